// Loading the model file and running it end to end through OpenCV.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "infer_of_onnx.h"
#include "onnx_model.h"
#include "support.h"

namespace {

// Owns a model file on disk: written on construction, removed on destruction, so it also goes when
// a failed ASSERT leaves the test early. Keep the object alive while its path is still being
// loaded.
struct TempModel {
    explicit TempModel(const vcam::Conv1x1Model& m, const std::string& name)
        : path(test::temp_path(name)) {
        vcam::write_model(m, path);
    }
    ~TempModel() { std::remove(path.c_str()); }
    std::string path;
};

// Returns the message of the load failure, or an empty string when the load succeeds. Callers
// search the result for a phrase, so an unexpected success fails them too. Exceptions not derived
// from std::runtime_error pass through to the test.
std::string error_of(const std::string& path) {
    try {
        vcam::load_segmentation_model(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(LoadModel, NamesAndSizeComeFromTheFile) {
    for (bool listed : {false, true}) {
        vcam::Conv1x1Model m = test::red_person_model(12, 7);
        m.initializers_as_inputs = listed;  // weights listed before the picture
        TempModel file(m, "names.onnx");
        const vcam::SegmentationModel model = vcam::load_segmentation_model(file.path);
        // With the weights listed first, taking the first graph input would give a weight's name,
        // so the loader has to tell the picture from the initializers.
        EXPECT_EQ(model.input_name, "picture") << listed;
        EXPECT_EQ(model.label_name, "classes");
        // Width comes first. The two sides differ, so a swapped pair would be noticed.
        EXPECT_EQ(model.target_size, std::make_pair(12, 7));
        EXPECT_FALSE(model.sess.empty());
    }
}

TEST(LoadModel, FailsClearlyForMissingAndForeignFiles) {
    const std::string missing = test::temp_path("missing.onnx");
    EXPECT_NE(error_of(missing).find("not found: " + missing), std::string::npos)
        << error_of(missing);

    // The last literal is split because a, b and c are hex digits and would otherwise be read as
    // part of the \x03 escape. The explicit length 5 covers the two escaped bytes and the three
    // letters.
    for (const std::string& content : {std::string(), std::string("just some text\n"),
                                       std::string("\x0a\x03"
                                                   "abc",
                                                   5)}) {
        const std::string path = test::temp_path("foreign.onnx");
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before error_of opens the path.
        std::ofstream(path, std::ios::binary) << content;
        const std::string error = error_of(path);
        EXPECT_NE(error.find("not a readable ONNX"), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        std::remove(path.c_str());
    }
}

TEST(LoadModel, TheInstalledModelKeepsThePortraitInterface) {
    // Converted or stand-in, whichever the build installed.
    const std::string path = std::string(VC_APP_DIR) + "/" + vcam::SEGMENTATION_MODEL_FILE;
    vcam::SegmentationModel model = vcam::load_segmentation_model(path);
    EXPECT_EQ(model.target_size, std::make_pair(256, 144));
    EXPECT_EQ(model.stand_in, vcam::is_stand_in_model(path));

    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    // The 1280 × 720 frame is brought to the model's 256 × 144 input by normalize, the same
    // preparation the Normalize test checks in detail.
    model.sess.setInput(seg.normalize(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128))),
                        model.input_name);
    const cv::Mat out = model.sess.forward(model.label_name);
    // Must hold before the four sizes are read. They are batch, classes, rows and columns, so the
    // height of 144 comes before the width of 256, the reverse of target_size.
    ASSERT_EQ(out.dims, 4);
    EXPECT_EQ(out.size[0], 1);
    EXPECT_EQ(out.size[1], 2);
    EXPECT_EQ(out.size[2], 144);
    EXPECT_EQ(out.size[3], 256);
}

TEST(LoadModel, TheStandInIsMarkedAndKeepsItsColourRule) {
    TempModel file(vcam::stand_in_portrait_model(), "stand_in.onnx");
    vcam::SegmentationModel model = vcam::load_segmentation_model(file.path);
    EXPECT_TRUE(model.stand_in);
    EXPECT_TRUE(vcam::is_stand_in_model(file.path));
    EXPECT_EQ(model.target_size, std::make_pair(256, 144));

    // Green screen goes, the grey person stays.
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    cv::Mat frame(144, 256, CV_8UC3, cv::Scalar(0, 255, 0));
    // Covers x 100..159 and y 40..119. The frame already has the target size, so no scaling blurs
    // the edges; the pixel at row 80, column 130 lies well inside, and row 10, column 10 well
    // outside.
    frame(cv::Rect(100, 40, 60, 80)).setTo(cv::Scalar(128, 128, 128));
    const cv::Mat result = seg.run(frame);
    EXPECT_EQ(result.at<cv::Vec4b>(80, 130), cv::Vec4b(128, 128, 128, 255));
    EXPECT_EQ(result.at<cv::Vec4b>(10, 10), cv::Vec4b(0, 0, 0, 0));

    // Other models carry no mark.
    TempModel other(test::red_person_model(8, 6), "unmarked.onnx");
    EXPECT_FALSE(vcam::load_segmentation_model(other.path).stand_in);
    EXPECT_FALSE(vcam::is_stand_in_model(other.path));
    // A missing file throws instead of answering false, so false means that a file was really
    // there.
    EXPECT_THROW(vcam::is_stand_in_model(test::temp_path("absent.onnx")), std::runtime_error);
}

TEST(Segmentation, RunFollowsTheModelsRule) {
    struct Case {
        const char* what;
        int stride;
    };
    // Stride 2: 4 × 3 score planes, scaled up to the 8 × 6 frame.
    for (const Case c : {Case{"planes at the frame size", 1}, Case{"smaller planes", 2}}) {
        TempModel file(test::red_person_model(8, 6, c.stride), "run.onnx");
        vcam::SegmentationModel model = vcam::load_segmentation_model(file.path);
        PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);

        // Left half red (person), right half blue.
        cv::Mat frame(6, 8, CV_8UC3, cv::Scalar(255, 0, 0));
        frame(cv::Rect(0, 0, 4, 6)).setTo(cv::Scalar(0, 0, 255));
        const cv::Mat result = seg.run(frame);
        ASSERT_EQ(result.type(), CV_8UC4) << c.what;
        ASSERT_EQ(result.size(), frame.size()) << c.what;
        // Columns 1 and 7 lie far enough from the colour change between columns 3 and 4 to have
        // the same values for both strides.
        EXPECT_EQ(result.at<cv::Vec4b>(3, 1), cv::Vec4b(0, 0, 255, 255)) << c.what;
        EXPECT_EQ(result.at<cv::Vec4b>(3, 7), cv::Vec4b(0, 0, 0, 0)) << c.what;
        // Only unscaled planes give a mask of pure 0 and 255. With stride 2 the bilinear
        // enlargement leaves about 191 at column 3 and 64 at column 4 before dilation, so the
        // exact comparison would not hold.
        if (c.stride == 1) {
            // Person columns 0..3, grown by one to the right.
            cv::Mat alpha;
            cv::extractChannel(result, alpha, 3);
            cv::Mat expected = cv::Mat::zeros(6, 8, CV_8U);
            // The end column is exclusive, so this sets columns 0..4.
            expected.colRange(0, 5).setTo(255);
            EXPECT_EQ(cv::countNonZero(alpha != expected), 0) << alpha;
        }
    }
}

TEST(Segmentation, FrameAtTargetSizeAndLargerFrameGiveTheSameMaskShape) {
    TempModel file(test::red_person_model(16, 8), "sizes.onnx");
    vcam::SegmentationModel model = vcam::load_segmentation_model(file.path);
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    for (int scale : {1, 5}) {
        cv::Mat frame(8 * scale, 16 * scale, CV_8UC3, cv::Scalar(0, 0, 0));
        // Everything grows with the scale: the person covers x 4..11, y 2..5 at scale 1 and x
        // 20..59, y 10..29 at scale 5. The pixel checked below, at row 4, column 8 or row 20,
        // column 40, is inside both times.
        frame(cv::Rect(4 * scale, 2 * scale, 8 * scale, 4 * scale)).setTo(cv::Scalar(0, 0, 200));
        const cv::Mat result = seg.run(frame);
        ASSERT_EQ(result.size(), frame.size());
        EXPECT_EQ(result.at<cv::Vec4b>(4 * scale, 8 * scale), cv::Vec4b(0, 0, 200, 255)) << scale;
        EXPECT_EQ(result.at<cv::Vec4b>(0, 0)[3], 0) << scale;
    }
    // An empty frame must end in an OpenCV exception, not in an empty result.
    EXPECT_THROW(seg.run(cv::Mat()), cv::Exception);
}
