// Mask, blur and channel rules of the background removal, on hand-made score
// maps so that every expected pixel can be worked out.
#include <set>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "infer_of_onnx.h"

namespace {

// C × rows × cols scores, every plane `fill`.
cv::Mat scores(int classes, int rows, int cols, float fill) {
    const int size[] = {classes, rows, cols};
    return cv::Mat(3, size, CV_32F, cv::Scalar(fill));
}

cv::Mat plane(cv::Mat& pred, int c) {
    return {pred.size[1], pred.size[2], CV_32F, pred.ptr<float>(c)};
}

// Person where `mask` is non-zero (score 1), elsewhere -1, in a 2-class map.
cv::Mat person_scores(const cv::Mat& mask) {
    cv::Mat pred = scores(2, mask.rows, mask.cols, -1.0F);
    plane(pred, 1).setTo(1.0F, mask);
    return pred;
}

cv::Mat channel(const cv::Mat& image, int c) {
    cv::Mat out;
    cv::extractChannel(image, out, c);
    return out;
}

bool equal(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

const cv::Vec3b kColour(40, 80, 120);

}  // namespace

TEST(RemoveBackground, NoPersonGivesAllZero) {
    cv::Mat frame(8, 12, CV_8UC3);
    cv::randu(frame, 0, 256);
    // Scores of exactly 0 are background too; a positive earlier plane does
    // not count, only the last one.
    cv::Mat pred = scores(3, 8, 12, -2.0F);
    plane(pred, 0).setTo(5.0F);
    plane(pred, 2).setTo(0.0F);
    plane(pred, 2).at<float>(3, 3) = -0.0F;
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, pred);
    ASSERT_EQ(result.type(), CV_8UC4);
    ASSERT_EQ(result.size(), frame.size());
    EXPECT_EQ(cv::countNonZero(result.reshape(1)), 0);
}

TEST(RemoveBackground, OnePixelGrowsRightAndDownAndKeepsItsColour) {
    const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar(kColour));
    cv::Mat person = cv::Mat::zeros(8, 8, CV_8U);
    person.at<uchar>(3, 3) = 1;
    // A tiny positive score is a person pixel: the threshold is > 0.
    cv::Mat pred = scores(2, 8, 8, -1.0F);
    plane(pred, 1).at<float>(3, 3) = 1e-6F;
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, pred);

    cv::Mat expected = cv::Mat::zeros(8, 8, CV_8UC4);
    expected(cv::Rect(3, 3, 2, 2)).setTo(cv::Scalar(kColour[0], kColour[1], kColour[2], 255));
    EXPECT_TRUE(equal(result, expected)) << result;
}

TEST(RemoveBackground, AlphaIsTheUnblurredMaskAndBlurStaysInsideTheRectangle) {
    // An L: its bounding rectangle holds blacked-out pixels that the 2 × 2
    // blur colours from their left and upper neighbours.
    const cv::Mat frame(10, 10, CV_8UC3, cv::Scalar(kColour));
    cv::Mat person = cv::Mat::zeros(10, 10, CV_8U);
    for (auto [x, y] : {std::pair{2, 2}, {2, 3}, {2, 4}, {3, 4}, {4, 4}})
        person.at<uchar>(y, x) = 1;
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, person_scores(person));

    // Dilated: x 2..3 for y 2..5, and x 2..5 for y 4..5. Bounding box x 2..5, y 2..5.
    cv::Mat alpha = cv::Mat::zeros(10, 10, CV_8U);
    alpha(cv::Rect(2, 2, 2, 4)).setTo(255);
    alpha(cv::Rect(2, 4, 4, 2)).setTo(255);
    EXPECT_TRUE(equal(channel(result, 3), alpha)) << channel(result, 3);

    auto bgr = [&](int x, int y) {
        const cv::Vec4b p = result.at<cv::Vec4b>(y, x);
        return cv::Vec3b(p[0], p[1], p[2]);
    };
    // The rectangle's upper edge takes its missing neighbours from inside it
    // (default border), not from the black row above it.
    EXPECT_EQ(bgr(2, 2), kColour);
    EXPECT_EQ(bgr(3, 2), kColour);
    // Alpha 0 inside the rectangle, half of its neighbours coloured.
    EXPECT_EQ(result.at<cv::Vec4b>(2, 4), cv::Vec4b(20, 40, 60, 0));
    EXPECT_EQ(bgr(5, 3), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(result.at<cv::Vec4b>(3, 4), cv::Vec4b(20, 40, 60, 0));
    // Outside the rectangle everything is black and transparent.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            if (x < 2 || x > 5 || y < 2 || y > 5) {
                ASSERT_EQ(result.at<cv::Vec4b>(y, x), cv::Vec4b(0, 0, 0, 0));
            }
}

TEST(RemoveBackground, SeparateRegionsAreBlurredSeparately) {
    // Blurred as one rectangle, the black gap would bleed into the right one.
    cv::Mat frame(6, 10, CV_8UC3, cv::Scalar(10, 20, 30));
    frame(cv::Rect(5, 0, 5, 6)).setTo(cv::Scalar(200, 100, 50));
    cv::Mat person = cv::Mat::zeros(6, 10, CV_8U);
    person.at<uchar>(1, 1) = 1;
    person.at<uchar>(1, 6) = 1;
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, person_scores(person));

    cv::Mat expected = cv::Mat::zeros(6, 10, CV_8UC4);
    expected(cv::Rect(1, 1, 2, 2)).setTo(cv::Scalar(10, 20, 30, 255));
    expected(cv::Rect(6, 1, 2, 2)).setTo(cv::Scalar(200, 100, 50, 255));
    EXPECT_TRUE(equal(result, expected)) << result;
}

TEST(RemoveBackground, IslandInAHoleIsNoContourOfItsOwn) {
    const int n = 14;
    const cv::Mat frame(n, n, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::Mat person = cv::Mat::zeros(n, n, CV_8U);
    person(cv::Rect(1, 1, 12, 12)).setTo(1);
    person(cv::Rect(4, 4, 7, 7)).setTo(0);  // hole
    person.at<uchar>(7, 7) = 1;             // island
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, person_scores(person));

    // Dilated hole: x, y 5..10; island block x, y 7..8. Blurred once, with
    // the ring's rectangle, the island's top-left pixel averages three black
    // neighbours; blurred again on its own it would be brighter.
    EXPECT_EQ(result.at<cv::Vec4b>(7, 7), cv::Vec4b(50, 50, 50, 255));
    EXPECT_EQ(result.at<cv::Vec4b>(8, 8), cv::Vec4b(200, 200, 200, 255));
    EXPECT_EQ(result.at<cv::Vec4b>(9, 9), cv::Vec4b(50, 50, 50, 0));
    EXPECT_EQ(result.at<cv::Vec4b>(6, 6), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(result.at<cv::Vec4b>(1, 1), cv::Vec4b(200, 200, 200, 255));
}

TEST(RemoveBackground, ScaledMaskKeepsPartialAlphaAndBgraOrder) {
    // Red frame (blue 0, green 0, red 255), person rectangle in a 256 × 144 map.
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 255));
    cv::Mat person = cv::Mat::zeros(144, 256, CV_8U);
    person(cv::Rect(80, 30, 90, 100)).setTo(1);
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, person_scores(person));
    ASSERT_EQ(result.size(), frame.size());

    // Well inside (frame x 400..850, y 150..650): opaque red in BGRA order.
    EXPECT_EQ(result.at<cv::Vec4b>(400, 640), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(result.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(result.at<cv::Vec4b>(719, 1279), cv::Vec4b(0, 0, 0, 0));

    // The bilinear outline is not thresholded again.
    const cv::Mat alpha = channel(result, 3);
    cv::Mat partial = (alpha > 0) & (alpha < 255);
    EXPECT_GT(cv::countNonZero(partial), 1000);
    std::set<int> levels;
    for (int x = 380; x < 420; ++x) levels.insert(alpha.at<uchar>(400, x));
    EXPECT_GE(levels.size(), 3U);
    // Every pixel carrying alpha has colour (a faint outline value included).
    EXPECT_EQ(cv::countNonZero((alpha > 0) & (channel(result, 2) == 0)), 0);
}

TEST(RemoveBackground, MaskAtTheFrameSizeIsNotScaled) {
    // 12 × 8 frame, 12 × 8 map: a single-pixel person stays 2 × 2 after
    // dilation; a resize of any kind would smear it.
    const cv::Mat frame(8, 12, CV_8UC3, cv::Scalar(kColour));
    cv::Mat person = cv::Mat::zeros(8, 12, CV_8U);
    person.at<uchar>(5, 9) = 1;
    const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, person_scores(person));
    EXPECT_EQ(cv::countNonZero(channel(result, 3)), 4);
    EXPECT_EQ(result.at<cv::Vec4b>(6, 10)[3], 255);
}

TEST(RemoveBackground, RefusesScoresItCannotRead) {
    const cv::Mat frame(4, 4, CV_8UC3, cv::Scalar::all(0));
    EXPECT_THROW(PaddleSegOnnx::remove_background_with_rgba(frame, scores(1, 4, 4, 1.0F)),
                 std::invalid_argument);
    EXPECT_THROW(
        PaddleSegOnnx::remove_background_with_rgba(frame, cv::Mat(4, 4, CV_32F, cv::Scalar(1))),
        std::invalid_argument);
    const cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(PaddleSegOnnx::remove_background_with_rgba(grey, scores(2, 4, 4, 1.0F)),
                 std::invalid_argument);
    // A batch axis of length 1 is dropped.
    const int size[] = {1, 2, 4, 4};
    const cv::Mat batched(4, size, CV_32F, cv::Scalar(1));
    EXPECT_EQ(
        cv::countNonZero(channel(PaddleSegOnnx::remove_background_with_rgba(frame, batched), 3)),
        16);
}

// The same steps written with OpenCV's own operations, one after the other.
cv::Mat reference_removal(const cv::Mat& frame, const cv::Mat& person_plane) {
    cv::Mat mask;
    cv::compare(person_plane, 0.0, mask, cv::CMP_GT);
    if (mask.size() != frame.size())
        cv::resize(cv::Mat(mask), mask, frame.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat dilated;
    cv::dilate(mask, dilated, cv::Mat::ones(2, 2, CV_8U));
    cv::Mat foreground;
    cv::bitwise_and(frame, frame, foreground, dilated);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        cv::Mat blurred;
        cv::blur(foreground(r).clone(), blurred, cv::Size(2, 2));
        blurred.copyTo(foreground(r));
    }
    std::vector<cv::Mat> planes;
    cv::split(foreground, planes);
    planes.push_back(dilated);
    cv::Mat result;
    cv::merge(planes, result);
    return result;
}

TEST(RemoveBackground, MatchesOpenCvsOwnOperations) {
    // Random frames and blobs: thin rectangles, overlapping bounding boxes,
    // score maps at the frame size and smaller.
    cv::RNG rng(12345);
    for (int i = 0; i < 300; ++i) {
        const int w = rng.uniform(1, 90);
        const int h = rng.uniform(1, 60);
        cv::Mat frame(h, w, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        const bool same = rng.uniform(0, 2) == 0;
        const int pw = same ? w : rng.uniform(2, 40);
        const int ph = same ? h : rng.uniform(2, 30);
        if (pw < 2 || ph < 2) continue;
        cv::Mat blobs(ph, pw, CV_8U, cv::Scalar(0));
        for (int k = rng.uniform(0, 5); k > 0; --k) {
            const cv::Point a(rng.uniform(0, pw), rng.uniform(0, ph));
            if (rng.uniform(0, 2))
                cv::circle(blobs, a, rng.uniform(0, 8), cv::Scalar(1), cv::FILLED);
            else
                cv::line(blobs, a, {rng.uniform(0, pw), rng.uniform(0, ph)}, cv::Scalar(1),
                         rng.uniform(1, 3));
        }
        cv::Mat pred = person_scores(blobs);
        const cv::Mat expected = reference_removal(frame, plane(pred, 1));
        const cv::Mat result = PaddleSegOnnx::remove_background_with_rgba(frame, pred);
        ASSERT_TRUE(equal(result, expected))
            << "case " << i << ": frame " << w << "x" << h << ", map " << pw << "x" << ph;
    }
    // A capture-sized frame with a portrait-sized map.
    cv::Mat frame(720, 1280, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    cv::Mat blobs(144, 256, CV_8U, cv::Scalar(0));
    cv::circle(blobs, {128, 45}, 22, cv::Scalar(1), cv::FILLED);
    cv::ellipse(blobs, {128, 144}, {70, 75}, 0, 180, 360, cv::Scalar(1), cv::FILLED);
    cv::circle(blobs, {20, 20}, 6, cv::Scalar(1), cv::FILLED);
    cv::Mat pred = person_scores(blobs);
    EXPECT_TRUE(equal(PaddleSegOnnx::remove_background_with_rgba(frame, pred),
                      reference_removal(frame, plane(pred, 1))));
}

TEST(Normalize, ConstantsChannelOrderAndShape) {
    PaddleSegOnnx seg({3, 2}, cv::dnn::Net(), "x", "y");
    // 6 × 4 BGR frame, uniform per 2 × 2 block so the halving resize is exact.
    cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(0, 51, 255));
    frame(cv::Rect(4, 2, 2, 2)).setTo(cv::Scalar(255, 0, 51));
    const cv::Mat x = seg.normalize(frame);
    ASSERT_EQ(x.dims, 4);
    EXPECT_EQ(x.size[0], 1);
    EXPECT_EQ(x.size[1], 3);
    EXPECT_EQ(x.size[2], 2);
    EXPECT_EQ(x.size[3], 3);
    ASSERT_EQ(x.type(), CV_32F);
    auto at = [&](int c, int y, int xx) { return x.ptr<float>(0, c)[y * 3 + xx]; };
    // (v / 255 - 0.5) / 0.229 for 255, 51 and 0; channel 0 is red.
    const float high = 2.18340611F;
    const float mid = -1.31004367F;
    const float low = -2.18340611F;
    EXPECT_NEAR(at(0, 0, 0), high, 1e-6);
    EXPECT_NEAR(at(1, 0, 0), mid, 1e-6);
    EXPECT_NEAR(at(2, 0, 0), low, 1e-6);
    EXPECT_NEAR(at(0, 1, 2), mid, 1e-6);
    EXPECT_NEAR(at(1, 1, 2), low, 1e-6);
    EXPECT_NEAR(at(2, 1, 2), high, 1e-6);
}

TEST(RemoveBackground, CaptureSizesInBothChannelOrdersMatchOpenCvsOwnOperations) {
    // The portrait map at the capture sizes a webcam offers, the person in
    // the middle, touching an edge or a corner, small, or absent; the work
    // is confined to the person's area, and the result must not show it.
    struct Place {
        const char* name;
        cv::Point head;
        int radius;
    };
    const Place places[] = {{"middle", {128, 45}, 22},        {"left edge", {8, 60}, 30},
                            {"right edge", {250, 70}, 25},    {"top corner", {0, 0}, 12},
                            {"bottom corner", {255, 143}, 9}, {"speck", {100, 100}, 0},
                            {"nobody", {-100, -100}, 1}};
    // Whole-number enlargements of the 256 x 144 map (up to 8 and past it)
    // and others, and the map's own size.
    const cv::Size sizes[] = {{1280, 720},  {512, 288}, {768, 288}, {2048, 1152}, {2304, 1296},
                              {1920, 1080}, {640, 360}, {640, 480}, {256, 144},   {160, 120}};
    cv::RNG rng(7);
    for (const cv::Size size : sizes) {
        cv::Mat frame(size, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        for (const Place& p : places) {
            cv::Mat blobs(144, 256, CV_8U, cv::Scalar(0));
            cv::circle(blobs, p.head, p.radius, cv::Scalar(1), cv::FILLED);
            if (p.radius > 20)
                cv::ellipse(blobs, p.head + cv::Point(0, 99), {70, 75}, 0, 180, 360, cv::Scalar(1),
                            cv::FILLED);
            cv::Mat pred = person_scores(blobs);
            const cv::Mat expected = reference_removal(frame, plane(pred, 1));
            cv::Mat bgra(size, CV_8UC4, cv::Scalar::all(77));
            PaddleSegOnnx::remove_background(frame, pred, bgra, PaddleSegOnnx::ChannelOrder::bgra);
            EXPECT_TRUE(equal(bgra, expected)) << size << " " << p.name;
            cv::Mat rgba(size, CV_8UC4, cv::Scalar::all(77));
            PaddleSegOnnx::remove_background(frame, pred, rgba, PaddleSegOnnx::ChannelOrder::rgba);
            cv::Mat expected_rgba;
            cv::cvtColor(expected, expected_rgba, cv::COLOR_BGRA2RGBA);
            EXPECT_TRUE(equal(rgba, expected_rgba)) << size << " " << p.name;
        }
    }
}
