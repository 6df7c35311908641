/*
 * Checks how a frame is put together from background, capture inset, reminder and countdown or
 * time-up text, along with the helpers for sizes, colours, time text and image conversion. The
 * composing tests change the parameters in a Composer and call compose directly, without starting
 * the worker. The worker keeps state from one call to the next: the stored width and centre of the
 * time text, the drawn time-up text and the last frame. The order of compose calls within a test
 * therefore matters, and the steps in the tables build on each other. Where such reuse is under
 * test, fresh_frame supplies the same picture from a worker that has none of it.
 */
#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support.h"
#include "virtual_camera.h"

namespace {

using raster::Color;

// Opaque, so dropping the alpha gives exactly the RGB frame expected where nothing is drawn.
const cv::Scalar kBackground(20, 40, 60, 255);

// A worker that only composes, on the test thread.
struct Composer {
    // Members are built in this order and destroyed in reverse: the directory and the clock must
    // exist before the worker that is given them, and outlive it.
    test::AppDir app;
    test::FakeClock clock;
    // The tests' own copy, passed along with each compose. A change here shows in the next frame
    // without going through the worker's setters.
    OutputParameters p;
    CameraStart worker;

    Composer(int width = 1280, int height = 720)
        : worker(app.path(), raster::Image(), params(width, height)) {
        // Taken back from the worker, so that the tests start from the parameters as it holds
        // them.
        p = worker.parameters();
        worker.set_clocks(clock.clocks());
    }
    // Static because the initialiser list calls it while the Composer is still being built.
    static OutputParameters params(int width, int height) {
        OutputParameters p;
        p.pillow_image = test::solid_rgba(width, height, kBackground);
        p.resolution = {width, height};
        p.font_file = QStringLiteral(VC_TEST_FONT);
        p.time_text_font_size = 40;
        p.explanation_font_size = 30;
        return p;
    }
    // An empty countdown selects the time-up branch (clock or final text, if switched on); a value
    // selects the countdown text. Runs on the caller's thread and returns RGB.
    cv::Mat compose(const std::optional<QString>& countdown, Color color = {255, 255, 255}) {
        return worker.composite_image(p, p.pillow_image, p.video_qimage, countdown, p.explanation,
                                      color, p.resolution.first, p.resolution.second);
    }
};

// Reads the background as it is in c.p now, so call it after any change of pillow_image.
cv::Mat background_rgb(const Composer& c) {
    cv::Mat rgb;
    cv::cvtColor(c.p.pillow_image.pixels(), rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

// Size and type are compared first because cv::norm throws on arrays that differ in them. The
// largest difference over all channels must be 0, so this is exact equality.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Bounding box of the pixels that differ from the background.
cv::Rect changed(const cv::Mat& frame, const cv::Mat& background) {
    // The channel differences are weighed into one grey value, and a very faint one can round to
    // 0: 1 in blue alone gives 0.114. This is good for finding where something was drawn; for
    // equality use same().
    cv::Mat diff, mask;
    cv::absdiff(frame, background, diff);
    cv::cvtColor(diff, mask, cv::COLOR_RGB2GRAY);
    std::vector<cv::Point> pts;
    cv::findNonZero(mask > 0, pts);
    // With no difference the result is the empty rectangle, which the inset tests compare against
    // directly.
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

// The height is the stored width divided by the text's aspect, then truncated: 150 × 50 has aspect
// 3, so width 300 gives height 100. At 1000 × 1 the quotient is 0.001, which the lower limit lifts
// to 1.
TEST(OutputHelpers, TimeUpTextKeepsItsAspectAtTheStoredWidth) {
    struct Case {
        int stored, w, h, want_w, want_h;
    } cases[] = {
        {300, 150, 50, 300, 100},
        {1, 1, 93, 1, 92},   // 1 / (1 / 93) is 92.99999999999999 in doubles
        {1, 1000, 1, 1, 1},  // never below one pixel
        {201, 201, 60, 201, 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vcam::time_up_size(c.stored, c.w, c.h), std::make_pair(c.want_w, c.want_h))
            << c.stored << " " << c.w << "x" << c.h;
}

// The fraction is cut off, not rounded (638.9 gives 638), and zero or negative results become 1,
// since a picture needs at least one pixel each way. NaN has no integer value to truncate to and
// is refused.
TEST(OutputHelpers, PreviewSizeIsTruncatedAndAtLeastOnePixel) {
    EXPECT_EQ(vcam::preview_size({638.9, 358.2}), QSize(638, 358));
    EXPECT_EQ(vcam::preview_size({0.4, -3.0}), QSize(1, 1));
    EXPECT_THROW(vcam::preview_size({std::nan(""), 10.0}), std::range_error);
}

// Colour i lies i / (num - 1) of the way from start to end. For 100 colours a step is 255 / 99,
// about 2.576, so index 2 is 5.15 and gives 5, index 3 is 7.73 and gives 8. The midpoints hit
// exact halves: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2 and 127.5 gives 128, where rounding halves
// up would give 1, 2, 3 and 128.
TEST(GradientColor, RoundsHalvesToEvenAndEndsExactly) {
    struct Case {
        Color start, end;
        int num;
        std::vector<std::pair<int, Color>> at;  // index (negative from the end), colour
    } cases[] = {
        {{0, 0, 255},
         {255, 0, 0},
         100,
         {{0, {0, 0, 255}},
          {1, {3, 0, 252}},
          {2, {5, 0, 250}},
          {3, {8, 0, 247}},
          {-3, {250, 0, 5}},
          {-2, {252, 0, 3}},
          {-1, {255, 0, 0}}}},
        {{0, 0, 0}, {255, 255, 255}, 3, {{1, {128, 128, 128}}}},
        {{0, 0, 0}, {1, 3, 5}, 3, {{1, {0, 2, 2}}}},
        {{10, 20, 30}, {200, 100, 0}, 2, {{0, {10, 20, 30}}, {1, {200, 100, 0}}}},
    };
    for (const auto& c : cases) {
        const auto g = CameraStart::gradient_color(c.start, c.end, c.num);
        ASSERT_EQ(int(g.size()), c.num);
        for (auto [i, want] : c.at) {
            // Index -3 of 100 colours is entry 97, so the end of the gradient is checked without
            // spelling out its length.
            const Color got = g[std::size_t(i < 0 ? c.num + i : i)];
            EXPECT_EQ(got, want) << "num " << c.num << " index " << i << ": " << got.r << ","
                                 << got.g << "," << got.b;
        }
    }
}

// One colour would leave zero steps to divide the distance by, so it is an error, while a count of
// zero or less simply gives an empty list. Callers have to keep the two apart.
TEST(GradientColor, HasNoValueForOneColourAndNoneBelow) {
    EXPECT_THROW(CameraStart::gradient_color({0, 0, 0}, {9, 9, 9}, 1), std::invalid_argument);
    EXPECT_TRUE(CameraStart::gradient_color({0, 0, 0}, {9, 9, 9}, 0).empty());
    EXPECT_TRUE(CameraStart::gradient_color({0, 0, 0}, {9, 9, 9}, -4).empty());
}

// 359999 is 99 h 59 min 59 s; one second more needs a third digit for the hours, which two-digit
// padding must not cut off. 86400 stays at 24 hours and does not wrap to a new day.
TEST(TextTime, PadsToTwoDigitsWithoutCappingHours) {
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00:00"},     {1, "00:00:01"},      {61, "00:01:01"},
        {3599, "00:59:59"},  {3600, "01:00:00"},   {86399, "23:59:59"},
        {86400, "24:00:00"}, {359999, "99:59:59"}, {360000, "100:00:00"}};
    for (auto [t, want] : cases) EXPECT_EQ(CameraStart::text_time(t), QString::fromUtf8(want)) << t;
    EXPECT_THROW(CameraStart::text_time(-1), std::invalid_argument);
}

// The channels are taken in the order R, G, B, not OpenCV's usual B, G, R. Three RGB pixels make a
// row of 9 bytes, where a QImage that allocates its own rows would pad to 12, so the row length
// has to be passed along with the pixels. Mind the swapped axes: at(1, 2) is row 1, column 2, and
// pixel(2, 1) is the same place.
TEST(NumpyToQImage, WrapsPackedPixelsAndKeepsThemAlive) {
    QImage rgb, rgba;
    {
        cv::Mat a(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
        a.at<cv::Vec3b>(1, 2) = cv::Vec3b(7, 8, 9);
        rgb = numpy_to_qimage(a);
        cv::Mat b(2, 3, CV_8UC4, cv::Scalar(4, 5, 6, 7));
        rgba = numpy_to_qimage(b);
    }  // the arrays are gone; the images still hold their pixels
    EXPECT_EQ(rgb.format(), QImage::Format_RGB888);
    EXPECT_EQ(rgb.bytesPerLine(), 9);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(rgb.pixel(2, 1), qRgb(7, 8, 9));
    EXPECT_EQ(rgba.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(rgba.bytesPerLine(), 12);
    EXPECT_EQ(rgba.pixelColor(1, 1).rgba(), qRgba(4, 5, 6, 7));
}

// The cut-out's rows lie 18 bytes apart in the larger array but use only 9. If the gaps were taken
// for pixels, the black surroundings would show up in the second row.
TEST(NumpyToQImage, PacksAnArrayWithGapsBetweenRows) {
    cv::Mat big(4, 6, CV_8UC3, cv::Scalar(0, 0, 0));
    big(cv::Rect(2, 1, 3, 2)).setTo(cv::Scalar(50, 60, 70));
    const QImage q = numpy_to_qimage(big(cv::Rect(2, 1, 3, 2)));
    ASSERT_EQ(q.size(), QSize(3, 2));
    EXPECT_EQ(q.bytesPerLine(), 9);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(q.pixel(x, y), qRgb(50, 60, 70));
}

// Caught by hand rather than with EXPECT_THROW because the message is part of what is checked.
TEST(NumpyToQImage, RefusesOtherChannelCounts) {
    for (int type : {CV_8UC1, CV_8UC2}) {
        try {
            numpy_to_qimage(cv::Mat(2, 2, type));
            ADD_FAILURE() << "accepted type " << type;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "不支持的通道数");
        }
    }
}

// Three ways to be empty: no rows, no columns, and an empty range of an array that does have
// pixels, so a test for a null data pointer alone would not catch them all.
TEST(NumpyToQImage, EmptyArrayGivesANullImageAndKeepsNothing) {
    const cv::Mat empties[] = {cv::Mat(0, 5, CV_8UC3), cv::Mat(4, 0, CV_8UC4),
                               cv::Mat(3, 3, CV_8UC3).colRange(1, 1)};
    for (const cv::Mat& m : empties) EXPECT_TRUE(numpy_to_qimage(m).isNull());
#ifdef __GLIBC__
    // A null QImage never runs its clean-up: a block made for one would stay.
    const std::size_t before = mallinfo2().uordblks;
    // The limit of 1 MiB allows about 10 bytes a call, less than the smallest block malloc hands
    // out, so a leak of even one tiny block per call goes over it.
    for (int i = 0; i < 100000; ++i) numpy_to_qimage(empties[i % 3]);
    EXPECT_LT(mallinfo2().uordblks, before + (std::size_t(1) << 20));
#endif
}

// The source is painted black after the conversion, which would show in the result if the two
// shared pixels. RGB input gets alpha 255. RGBA keeps its colours as they are even at alpha 4;
// multiplying by alpha on the way would lose them.
TEST(QImageToPillow, GivesIndependentRgba) {
    QImage rgb(2, 1, QImage::Format_RGB888);
    rgb.setPixel(0, 0, qRgb(10, 20, 30));
    rgb.setPixel(1, 0, qRgb(40, 50, 60));
    const raster::Image img = qimage_to_pillow(rgb);
    ASSERT_EQ(img.mode(), raster::Mode::RGBA);
    rgb.fill(Qt::black);
    EXPECT_EQ(img.pixels().at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));
    EXPECT_EQ(img.pixels().at<cv::Vec4b>(0, 1), cv::Vec4b(40, 50, 60, 255));

    QImage rgba(1, 1, QImage::Format_RGBA8888);
    rgba.setPixelColor(0, 0, QColor(1, 2, 3, 4));
    EXPECT_EQ(qimage_to_pillow(rgba).pixels().at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));
}

// Knows a single text in the context "Form". For any other it returns a null string, which tells
// Qt to go on to the next translator or the source text.
class PrefixTranslator : public QTranslator {
  public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) == "Form" &&
            QString::fromUtf8(source) == QStringLiteral("现在时间:"))
            return QStringLiteral("Time:");
        return QString();
    }
    // The base class counts as empty when no file was loaded, and installTranslator would then
    // report failure.
    bool isEmpty() const override { return false; }
};

// The prefix has to be looked up at each call, as the language can change while the program runs.
// The last check also matters to the clock test below, which expects the untranslated prefix.
TEST(NowTimePrefix, FollowsTheInstalledTranslators) {
    EXPECT_EQ(now_time_prefix(), QStringLiteral("现在时间:"));
    PrefixTranslator english;
    QCoreApplication::installTranslator(&english);
    EXPECT_EQ(now_time_prefix(), QStringLiteral("Time:"));
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(now_time_prefix(), QStringLiteral("现在时间:"));
}

// The stored width must stay unset here: it is fixed by the first text drawn, and a frame without
// text has none to measure.
TEST(CompositeImage, NothingToDrawGivesTheBackgroundAndLeavesItAlone) {
    Composer c;
    const cv::Mat before = c.p.pillow_image.to_array();
    const cv::Mat frame = c.compose(std::nullopt);  // both time-up switches off
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_TRUE(same(frame, background_rgb(c)));
    EXPECT_TRUE(same(c.p.pillow_image.pixels(), before));
    EXPECT_FALSE(c.worker.time_text_width.has_value());
}

// The point is 0.5 × 1280 = 640 and 0.25 × 720 = 180. The width is left + right of the text box,
// not right - left, so the margin before the ink is counted again after it. Dividing by 2.0 keeps
// the half pixel of an odd width.
TEST(CompositeImage, CountdownTextSitsAtItsFractionAndStoresItsCentre) {
    Composer c;
    c.p.time_text_pos_percentage = {0.5, 0.25};
    const cv::Mat frame = c.compose(QStringLiteral("00:00:05"));
    const auto box = raster::Font::load(VC_TEST_FONT, 40)->text_box("00:00:05");
    const int w = box.left + box.right, h = box.top + box.bottom;
    ASSERT_TRUE(c.worker.time_text_width.has_value());
    EXPECT_EQ(*c.worker.time_text_width, w);
    EXPECT_DOUBLE_EQ(*c.worker.time_text_center_x, 640 + w / 2.0);
    EXPECT_DOUBLE_EQ(*c.worker.time_text_center_y, 180 + h / 2.0);
    const cv::Rect ink = changed(frame, background_rgb(c));
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.x, 640);
    EXPECT_GE(ink.y, 180);
    EXPECT_LE(ink.br().x, 640 + w);
    EXPECT_LE(ink.br().y, 180 + h);
}

// The final text is switched on as well, to show that a stopping countdown does not fall through
// to it: a countdown value was passed, so the frame carries neither text.
TEST(CompositeImage, CountdownTextIsLeftOutWhileTheCountdownStops) {
    Composer c;
    c.p.checkbox_show_text_status = QStringLiteral("on");
    c.p.final_text = QStringLiteral("END");
    c.worker.stop_countdown();
    EXPECT_TRUE(same(c.compose(QStringLiteral("00:00:05")), background_rgb(c)));
    EXPECT_FALSE(c.worker.time_text_width.has_value());  // nor was the time-up branch taken
}

// The second Composer spells out prefix and time as a plain final text, so equal frames prove what
// the clock draws and that "END" was ignored. The fake clock has to start at 14:05:00 for this.
// The check against the background rules out that both frames are merely empty.
TEST(CompositeImage, ClockWinsOverTheFinalTextWithPrefixAndTime) {
    Composer clock;
    clock.p.checkbox_show_time_status = QStringLiteral("on");
    clock.p.checkbox_show_text_status = QStringLiteral("on");
    clock.p.final_text = QStringLiteral("END");
    Composer text;
    text.p.checkbox_show_text_status = QStringLiteral("on");
    text.p.final_text = QStringLiteral("现在时间:14:05:00");
    const cv::Mat a = clock.compose(std::nullopt);
    EXPECT_FALSE(same(a, background_rgb(clock)));
    EXPECT_TRUE(same(a, text.compose(std::nullopt)));
}

// The time-up text is measured in VC_TEST_FONT_APP, not in the countdown's font_file. With nothing
// stored, the first text sets width and centre from its own size at 0.25 × 1280 = 320 and 0.5 ×
// 720 = 360.
TEST(CompositeImage, FirstTimeUpTextSetsTheWidthThatLaterOnesKeep) {
    Composer c;
    c.p.checkbox_show_text_status = QStringLiteral("on");
    c.p.final_text = QStringLiteral("END");
    c.p.time_text_pos_percentage = {0.25, 0.5};
    c.compose(std::nullopt);
    const auto box = raster::Font::load(VC_TEST_FONT_APP, 40)->text_box("END");
    const int w = box.left + box.right, h = box.top + box.bottom;
    ASSERT_TRUE(c.worker.time_text_width.has_value());
    EXPECT_EQ(*c.worker.time_text_width, w);
    EXPECT_DOUBLE_EQ(*c.worker.time_text_center_x, 320 + w / 2.0);
    EXPECT_DOUBLE_EQ(*c.worker.time_text_center_y, 360 + h / 2.0);

    // Much longer, yet it has to be squeezed into the width "END" left behind, still between 320
    // and 320 + w.
    c.p.final_text = QStringLiteral("THE END OF THE DAY");
    const cv::Mat frame = c.compose(std::nullopt);
    EXPECT_EQ(*c.worker.time_text_width, w);
    const cv::Rect ink = changed(frame, background_rgb(c));
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.x, 320);
    EXPECT_LE(ink.br().x, 320 + w);
}

// Width 300 around centre 640 spans columns 490 to 790. The position fraction plays no part once a
// centre is stored. Vertically one pixel is allowed on each side for rounding half the height.
TEST(CompositeImage, TimeUpTextIsResizedToTheStoredWidthAroundTheStoredCentre) {
    Composer c;
    c.p.checkbox_show_text_status = QStringLiteral("on");
    c.p.final_text = QStringLiteral("END");
    c.worker.time_text_width = 300;
    c.worker.time_text_center_x = 640.0;
    c.worker.time_text_center_y = 360.0;
    const cv::Mat frame = c.compose(std::nullopt, {255, 0, 0});
    const auto box = raster::Font::load(VC_TEST_FONT_APP, 40)->text_box("END");
    const auto [w, h] = vcam::time_up_size(300, box.left + box.right, box.top + box.bottom);
    const cv::Rect ink = changed(frame, background_rgb(c));
    EXPECT_GE(ink.x, 490);
    EXPECT_LE(ink.br().x, 790);
    EXPECT_GE(ink.width, 240);  // enlarged, not drawn at its own 40 px size
    EXPECT_GE(ink.y, 360 - h / 2 - 1);
    EXPECT_LE(ink.br().y, 360 + h / 2 + 1);
    EXPECT_EQ(w, 300);
}

// At width 40000 around 640 the text runs from column -19360 to 20640, and its height grows by the
// same factor. Only the part inside the frame may be worked out, so the cost must not follow the
// scaled size. The last check makes sure the text was not simply skipped.
TEST(CompositeImage, NarrowTimeUpTextScaledFarBeyondTheFrameStaysCheap) {
    Composer c;
    c.p.checkbox_show_text_status = QStringLiteral("on");
    c.p.final_text = QStringLiteral("i");  // a whole-frame resize would be gigabytes
    c.worker.time_text_width = 40000;
    c.worker.time_text_center_x = 640.0;
    c.worker.time_text_center_y = 360.0;
    const auto t0 = std::chrono::steady_clock::now();
    const cv::Mat frame = c.compose(std::nullopt, {255, 0, 0});
    // Milliseconds here, seconds under a sanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_FALSE(same(frame, background_rgb(c)));
}

// -0.0005 × 1280 is -0.64 and gives 0, -1.28 gives -1 and -3.2 gives -3; rounding down would give
// -1, -2 and -4.
TEST(CompositeImage, NegativePointsTruncateTowardZero) {
    // Fraction of a 1280-wide frame and the columns the reminder moves left.
    const std::pair<double, int> cases[] = {{-0.0005, 0}, {-0.001, 1}, {-0.0025, 3}};
    Composer c;
    c.p.explanation = QStringLiteral("Hello");
    c.p.explanation_pos_percentage = {0.0, 0.1};
    const cv::Mat at_zero = c.compose(std::nullopt);
    for (auto [fraction, shift] : cases) {
        c.p.explanation_pos_percentage = {fraction, 0.1};
        const cv::Mat frame = c.compose(std::nullopt);
        // A shift to the left moves column x + shift to x. The last columns are left out, as their
        // counterparts in the unshifted frame lie beyond its right edge.
        const cv::Rect keep(0, 0, 1280 - shift, 720);
        EXPECT_TRUE(same(frame(keep), at_zero(cv::Rect(shift, 0, 1280 - shift, 720)))) << fraction;
    }
}

// 0.3 × 1280 = 384 and 0.3 × 720 = 216, placed at 640, 360. The clear half takes up the first 192
// columns, so the ink starts at 832. An exact match also means that no green of the clear pixels
// leaks across the boundary.
TEST(CompositeImage, InsetIsScaledPlacedAndMaskedByItsAlpha) {
    Composer c;
    QImage capture(1280, 720, QImage::Format_RGBA8888);
    capture.fill(QColor(0, 255, 0, 255));
    for (int y = 0; y < 720; ++y)  // left half transparent: a removed background
        for (int x = 0; x < 640; ++x) capture.setPixelColor(x, y, QColor(0, 255, 0, 0));
    c.p.video_qimage = capture;
    c.p.video_device_image_size = 0.3;
    c.p.video_device_pos_percentage = {0.5, 0.5};
    const cv::Rect ink = changed(c.compose(std::nullopt), background_rgb(c));
    EXPECT_EQ(ink, cv::Rect(640 + 192, 360, 192, 216));  // 384 × 216 inset, right half opaque
}

// The inset is 100 × 50 here. -0.05 × 1280 = -64 leaves 36 columns, and -0.05 × 720 = -36 leaves
// 14 rows. 0.95 puts it at column 1216 or row 684, with 64 columns or 36 rows to spare. At -0.5 it
// starts at -640 and nothing is left.
TEST(CompositeImage, InsetIsCutOffAtEveryEdge) {
    struct Case {
        std::pair<double, double> at;
        cv::Rect visible;
    } cases[] = {
        {{-0.05, 0.5}, cv::Rect(0, 360, 100 - 64, 50)},
        {{0.5, -0.05}, cv::Rect(640, 0, 100, 50 - 36)},
        {{0.95, 0.5}, cv::Rect(1216, 360, 64, 50)},
        {{0.5, 0.95}, cv::Rect(640, 684, 100, 36)},
        {{-0.5, 0.5}, cv::Rect()},
    };
    for (const auto& k : cases) {
        Composer c;
        QImage capture(100, 50, QImage::Format_RGB888);
        capture.fill(QColor(255, 0, 255));
        c.p.video_qimage = capture;
        c.p.video_device_pos_percentage = k.at;
        EXPECT_EQ(changed(c.compose(std::nullopt), background_rgb(c)), k.visible)
            << k.at.first << "," << k.at.second;
    }
}

// 0.0005 × 1280 is 0.64, less than one pixel. The reminder is there to show that leaving out the
// inset does not end the drawing of the rest.
TEST(CompositeImage, NoInsetForNoPictureOrAScaleBelowOnePixel) {
    QImage capture(1280, 720, QImage::Format_RGBA8888);
    capture.fill(QColor(0, 255, 0));
    const std::pair<QImage, double> cases[] = {
        {QImage(), 1.0}, {capture, 0.0005}, {capture, 0.0}, {capture, -1.0}};
    for (const auto& [picture, scale] : cases) {
        Composer c;
        c.p.explanation = QStringLiteral("still drawn");
        c.p.video_qimage = picture;
        c.p.video_device_image_size = scale;
        Composer ref;
        ref.p.explanation = QStringLiteral("still drawn");
        EXPECT_TRUE(same(c.compose(std::nullopt), ref.compose(std::nullopt))) << scale;
    }
}

// A scale no memory could hold: the frame goes out without the inset, the
// reason is said once while it lasts, and again after the inset was back.
TEST(CompositeImage, AnInsetThatCannotBeMadeIsLeftOutAndSaidOnce) {
    QImage capture(1280, 720, QImage::Format_RGBA8888);
    capture.fill(QColor(0, 255, 0));
    Composer c;
    c.p.explanation = QStringLiteral("still drawn");
    c.p.video_qimage = capture;
    Composer ref;
    ref.p.explanation = QStringLiteral("still drawn");
    // Counts how often the phrase occurs in the captured output, so the message has to contain it
    // exactly once.
    auto said = [](const std::string& err) {
        int lines = 0;
        for (std::size_t at = err.find("capture inset"); at != std::string::npos;
             at = err.find("capture inset", at + 1))
            ++lines;
        return lines;
    };
    testing::internal::CaptureStderr();
    // 1e7 × 1280 is 1.28e10 pixels across, more than an int can hold.
    c.p.video_device_image_size = 1e7;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(same(c.compose(std::nullopt), ref.compose(std::nullopt))) << i;
    c.p.video_device_image_size = 0.5;
    // A frame with a working inset comes between the failures; it is what allows the reason to be
    // given again.
    EXPECT_FALSE(same(c.compose(std::nullopt), ref.compose(std::nullopt)));
    c.p.video_device_image_size = 1e7;
    EXPECT_TRUE(same(c.compose(std::nullopt), ref.compose(std::nullopt)));
    // One for the three failing frames in a row, one for the failure after the inset had been
    // back.
    EXPECT_EQ(said(testing::internal::GetCapturedStderr()), 2);
}

// Unlike an inset that cannot be made, a missing font is not passed over: the exception reaches
// the caller of composite_image.
TEST(CompositeImage, UnreadableFontFails) {
    Composer c;
    c.p.font_file = QStringLiteral("/nonexistent/font.ttf");
    EXPECT_THROW(c.compose(QStringLiteral("00:00:05")), std::runtime_error);
}

// A worker that has composed nothing yet, with the same stored width and
// centre: what the frame must look like when nothing is taken over.
cv::Mat fresh_frame(Composer& c, const std::optional<QString>& countdown, Color color) {
    // Shares the parameters and the clock of c, so a difference between the frames can only come
    // from what c.worker kept from earlier calls.
    CameraStart fresh(c.app.path(), raster::Image(), c.p);
    fresh.set_clocks(c.clock.clocks());
    // Without these the new worker would take its first time-up text as the measure and draw it at
    // its natural size instead of the stored width.
    fresh.time_text_width = c.worker.time_text_width;
    fresh.time_text_center_x = c.worker.time_text_center_x;
    fresh.time_text_center_y = c.worker.time_text_center_y;
    return fresh.composite_image(c.p, c.p.pillow_image, c.p.video_qimage, countdown,
                                 c.p.explanation, color, c.p.resolution.first,
                                 c.p.resolution.second);
}

// Each step changes one thing on top of all steps before it, so their order is part of the test.
// Two things are checked: the number of text drawings, and that the frame is still the right one.
// A text kept too long fails the second check, one drawn needlessly the first.
TEST(CompositeImage, FinalTextIsRedrawnOnlyWhenWhatItShowsChanges) {
    Composer c;
    c.p.checkbox_show_text_status = QStringLiteral("on");
    c.p.final_text = QStringLiteral("END");
    // Stored beforehand, so that the first frame already works with a fixed width. A new font size
    // must then redraw the text even though its width stays 300.
    c.worker.time_text_width = 300;
    c.worker.time_text_center_x = 640.0;
    c.worker.time_text_center_y = 360.0;
    Color color{255, 0, 0};
    QImage capture(64, 36, QImage::Format_RGBA8888);
    capture.fill(QColor(0, 200, 0, 255));
    struct Step {
        const char* what;
        std::function<void()> change;
        bool redraws;
    };
    const Step steps[] = {
        {"first frame", [] {}, true},
        {"the same frame", [] {}, false},
        {"a reminder", [&] { c.p.explanation = QStringLiteral("soon"); }, false},
        {"the reminder's size and place",
         [&] {
             c.p.explanation_font_size = 20;
             c.p.explanation_pos_percentage = {0.2, 0.8};
         },
         false},
        {"a capture inset", [&] { c.p.video_qimage = capture; }, false},
        {"another background",
         [&] { c.p.pillow_image = test::solid_rgba(1280, 720, cv::Scalar(90, 10, 10, 255)); },
         false},
        {"the countdown's font", [&] { c.p.font_file = QStringLiteral(VC_TEST_FONT_APP); }, false},
        {"the colour", [&] { color = {0, 0, 255}; }, true},
        {"the same colour again", [] {}, false},
        {"the size", [&] { c.p.time_text_font_size = 60; }, true},
        {"the outline", [&] { c.p.stroke_width = 2; }, true},
        {"the outline's colour", [&] { c.p.stroke_fill_color = {255, 255, 0}; }, true},
        {"the text", [&] { c.p.final_text = QStringLiteral("FIN"); }, true},
        {"the stored width", [&] { c.worker.time_text_width = 200; }, true},
        {"no reminder", [&] { c.p.explanation.reset(); }, false},
        {"no inset", [&] { c.p.video_qimage = QImage(); }, false},
        {"the frame after that", [] {}, false},
    };
    for (const Step& step : steps) {
        // The counter only grows, so the difference belongs to this step. The drawing done for the
        // comparison frame is counted by its own worker.
        const std::uint64_t before = c.worker.time_up_text_draws();
        step.change();
        const cv::Mat frame = c.compose(std::nullopt, color);
        EXPECT_EQ(c.worker.time_up_text_draws() - before, step.redraws ? 1u : 0u) << step.what;
        EXPECT_TRUE(same(frame, fresh_frame(c, std::nullopt, color))) << step.what;
    }
}

// A frame lasts 40 ms: frame 24 is at 960 ms and still shows the first second, frame 25 at 1000 ms
// brings the second drawing. After 75 frames there have been three.
TEST(CompositeImage, ClockIsRedrawnWhenItsSecondChanges) {
    Composer c;
    c.p.checkbox_show_time_status = QStringLiteral("on");
    c.worker.time_text_width = 400;
    c.worker.time_text_center_x = 640.0;
    c.worker.time_text_center_y = 360.0;
    // On a whole second, so that the text changes exactly at multiples of 25 frames.
    const QDateTime start(QDate(2024, 5, 6), QTime(14, 5, 0));
    // Frames at 25 per second over three seconds: one drawing per second.
    for (int frame = 0; frame < 75; ++frame) {
        c.clock.wall = start.addMSecs(40 * frame);
        const cv::Mat out = c.compose(std::nullopt);
        EXPECT_EQ(c.worker.time_up_text_draws(), std::uint64_t(frame / 25 + 1)) << frame;
        // The first and the last frame of each second, where a text changed too late or too early
        // would show.
        if (frame % 25 == 0 || frame % 25 == 24) {
            EXPECT_TRUE(same(out, fresh_frame(c, std::nullopt, {255, 255, 255}))) << frame;
        }
    }
}

// Frames drawn over the last one (only the places of its overlays
// restored) must equal frames drawn from scratch.
TEST(CompositeImage, FramesDrawnOverTheLastOneEqualFreshOnes) {
    // The steps add up, and each leaves something of the last frame to be cleared away: a text
    // that changed, an overlay that moved, was covered or went. A place not restored stays visible
    // and breaks the match with the fresh frame.
    Composer c;
    c.p.explanation = QStringLiteral("soon");
    c.p.time_text_pos_percentage = {0.1, 0.1};
    QImage capture(200, 120, QImage::Format_RGBA8888);
    // Alpha 160 makes the inset see-through, so blending it a second time over its own remains
    // would change the colour.
    capture.fill(QColor(0, 200, 0, 160));
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* countdown;
    };
    // For the inset under the reminder the places do overlap: 0.45 × 1280 = 576 and 0.8 × 720 =
    // 576, so 200 × 120 pixels from there cover the reminder's start at 640, 648.
    const Step steps[] = {
        {"first frame", [] {}, "00:00:05"},
        {"the same frame", [] {}, "00:00:05"},
        {"the next second", [] {}, "00:00:04"},
        {"the reminder moves",
         [&] { c.p.explanation_pos_percentage = {0.5, 0.9}; }, "00:00:04"},
        {"an inset, under the countdown", [&] { c.p.video_qimage = capture; }, "00:00:04"},
        {"the next second over the inset", [] {}, "00:00:03"},
        {"the inset under the reminder", [&] { c.p.video_device_pos_percentage = {0.45, 0.8}; },
         "00:00:03"},
        {"the inset moves off the edge",
         [&] { c.p.video_device_pos_percentage = {0.95, -0.05}; }, "00:00:04"},
        {"the countdown moves", [&] { c.p.time_text_pos_percentage = {0.4, 0.5}; }, "00:00:03"},
        {"no reminder", [&] { c.p.explanation.reset(); }, "00:00:03"},
        {"another background",
         [&] { c.p.pillow_image = test::solid_rgba(1280, 720, cv::Scalar(5, 90, 5, 255)); },
         "00:00:02"},
        {"no inset", [&] { c.p.video_qimage = QImage(); }, "00:00:01"},
    };
    for (const Step& step : steps) {
        step.change();
        // The frame is let go at the end of each round, and this allows the next one to be drawn
        // over it. Keeping the frames in a list would give each its own block and leave that path
        // untested.
        const cv::Mat frame = c.compose(QString::fromLatin1(step.countdown));
        EXPECT_TRUE(same(frame, fresh_frame(c, QString::fromLatin1(step.countdown),
                                            {255, 255, 255})))
            << step.what;
    }
}

// While a still refers to its pixels, the worker has to take another block for the next frame;
// otherwise a picture already handed out would change under its holder.
TEST(CompositeImage, FrameHeldByTheCallerIsNotDrawnOver) {
    Composer c;
    const cv::Mat a = c.compose(QStringLiteral("00:00:05"));
    const cv::Mat kept = a.clone();
    const cv::Mat b = c.compose(QStringLiteral("00:00:04"));
    EXPECT_NE(a.data, b.data);
    EXPECT_TRUE(same(a, kept));
    EXPECT_FALSE(same(a, b));
    // Once no one holds it, the next frame is drawn in the same block.
    const uchar* block = c.compose(QStringLiteral("00:00:03")).data;
    // The frame of the statement before was a temporary and is already released, while a and b
    // still hold theirs. The old address is only compared, not read through.
    EXPECT_EQ(c.compose(QStringLiteral("00:00:02")).data, block);
}

// Size, scale and place stay the same and only the pixels differ, so a scaled inset kept by its
// size alone would show the previous colour. The last picture is see-through and also shows
// whether the background was restored beneath it.
TEST(CompositeImage, InsetFollowsEveryNewPicture) {
    Composer c;
    c.p.video_device_image_size = 0.5;
    c.p.video_device_pos_percentage = {0.1, 0.1};
    for (const QColor colour : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255, 128)}) {
        QImage picture(128, 72, QImage::Format_RGBA8888);  // same size each time
        picture.fill(colour);
        c.p.video_qimage = picture;
        EXPECT_TRUE(same(c.compose(std::nullopt), fresh_frame(c, std::nullopt, {255, 255, 255})))
            << colour.name().toStdString();
    }
}

// Pixels of random colour and alpha, a quarter of them clear or nearly so
// (Qt's scaling drops the colour of clear pixels; those of alpha 1 are left
// out, as Qt's own code paths round them differently).
QImage random_picture(int w, int h, QImage::Format format, cv::RNG& rng) {
    // Works for formats of 3 or 4 bytes a pixel; only w * bpp bytes of a row are written, not the
    // padding Qt may add to RGB rows.
    QImage q(w, h, format);
    const int bpp = q.depth() / 8;
    for (int y = 0; y < h; ++y) {
        uchar* row = q.scanLine(y);
        for (int x = 0; x < w * bpp; ++x) row[x] = uchar(rng.uniform(0, 256));
        // Only with an alpha channel. Alpha 1 is always replaced, and a quarter of the other
        // pixels too, by 0 or 2 with equal chance.
        if (bpp == 4)
            for (int x = 0; x < w; ++x)
                if (row[4 * x + 3] == 1 || rng.uniform(0, 4) == 0)
                    row[4 * x + 3] = rng.uniform(0, 2) ? 0 : 2;
    }
    return q;
}

// The reference is QImage::scaled with its defaults, which ignore the aspect ratio and do not
// smooth, and the match must be exact to the byte. The sizes cover shrinking, enlarging, odd
// ratios, a loss of one row and one column, and single pixels, rows and columns, where a slightly
// different rounding of the source position would pick another pixel.
TEST(OutputHelpers, ScaledHereEqualsQtScaling) {
    cv::RNG rng(13);
    const QSize pairs[][2] = {
        {{1920, 1080}, {638, 358}}, {{64, 36}, {32, 18}},   {{1920, 1080}, {1919, 1079}},
        {{640, 360}, {1280, 720}},  {{1280, 720}, {384, 216}}, {{7, 5}, {3, 2}},
        {{3, 2}, {7, 5}},           {{1080, 1920}, {201, 358}}, {{1920, 1080}, {1, 1}},
        {{1, 1}, {5, 3}},           {{1, 40}, {3, 80}},       {{100, 1}, {203, 2}},
    };
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBA8888}) {
        for (const auto& pair : pairs) {
            const QImage picture =
                random_picture(pair[0].width(), pair[0].height(), format, rng);
            const QImage mine = vcam::scaled_here(picture, pair[1]);
            EXPECT_EQ(mine.format(), format);
            EXPECT_TRUE(mine == picture.scaled(pair[1]))
                << int(format) << ": " << pair[0].width() << "x" << pair[0].height() << " to "
                << pair[1].width() << "x" << pair[1].height();
        }
    }
}

// At an unchanged size QImage::scaled returns a picture that shares its pixels with the source, so
// this case needs a copy of its own, for RGB as well as for the formats left to Qt. constBits is
// used because bits() would itself detach the image and hide the sharing. A null picture stays
// null whatever size is asked for.
TEST(OutputHelpers, ScaledHereOwnsItsPixelsAndLeavesOtherFormatsToQt) {
    cv::RNG rng(7);
    const QImage picture = random_picture(40, 30, QImage::Format_RGB888, rng);
    const QImage same_size = vcam::scaled_here(picture, picture.size());
    EXPECT_EQ(same_size, picture);
    EXPECT_NE(same_size.constBits(), picture.constBits());

    QImage grey(40, 30, QImage::Format_Grayscale8);
    grey.fill(77);
    EXPECT_EQ(vcam::scaled_here(grey, QSize(20, 10)), grey.scaled(20, 10));
    EXPECT_NE(vcam::scaled_here(grey, grey.size()).constBits(), grey.constBits());
    EXPECT_TRUE(vcam::scaled_here(QImage(), QSize(4, 4)).isNull());
}

}  // namespace
