// The converted selfie-segmentation model against the TFLite graph it comes
// from, and on a real photo. Skipped when the TFLite file was not fetched
// (./dev.sh build fetches it), so that the suite also passes offline.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "fast_convolution.h"
#include "infer_of_onnx.h"
#include "onnx_model.h"
#include "tflite_reference.h"
#include "tflite_to_onnx.h"

namespace {

namespace tfl = vcam::tflite;

constexpr int W = 256;
constexpr int H = 144;

bool have(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

#define SKIP_WITHOUT(path)                                                                  \
    if (!have(path)) GTEST_SKIP() << path << " is missing (./dev.sh build installs it)"

// A 1280 × 720 frame with the public-domain portrait of Grace Hopper (head
// and shoulders before a flag and a blue backdrop, 512 × 600) scaled to its
// height in the middle, on a dark grey-blue wall.
cv::Mat photo() {
    const cv::Mat full = cv::imread(VC_PERSON_PHOTO);
    if (full.empty()) throw std::runtime_error("cannot read " + std::string(VC_PERSON_PHOTO));
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 80, 70));
    cv::Mat scaled;
    cv::resize(full, scaled, cv::Size(614, 720), 0, 0, cv::INTER_AREA);
    scaled.copyTo(frame(cv::Rect(333, 0, 614, 720)));
    return frame;
}

cv::Mat at_model_size(const cv::Mat& frame) {
    cv::Mat small;
    cv::resize(frame, small, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    return small;
}

struct Picture {
    const char* name;
    cv::Mat bgr;  // H × W
};

std::vector<Picture> pictures() {
    cv::Mat noise(H, W, CV_8UC3);
    cv::RNG rng(12);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    return {{"noise", noise},
            {"flat grey", cv::Mat(H, W, CV_8UC3, cv::Scalar(128, 128, 128))},
            {"photo", at_model_size(photo())}};
}

struct Reference {
    std::vector<double> p;      // the graph output, the person probability
    std::vector<double> logit;  // the input of its final sigmoid
};

// The input of the sigmoid that gives the graph output.
int logit_tensor(const tfl::Model& model) {
    for (const tfl::Operator& op : model.operators)
        if (op.outputs.at(0) == model.outputs.at(0) && op.builtin == tfl::LOGISTIC)
            return op.inputs.at(0);
    throw std::runtime_error("the graph output is not a sigmoid");
}

// The TFLite graph on an 8-bit BGR picture, fed as RGB / 255.
Reference reference(const tfl::Model& model, const cv::Mat& bgr) {
    test::NhwcTensor in{{1, H, W, 3}, std::vector<double>(static_cast<size_t>(H) * W * 3)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                in.v[(static_cast<size_t>(y) * W + x) * 3 + c] =
                    bgr.at<cv::Vec3b>(y, x)[2 - c] / 255.0;
    Reference r;
    r.logit = test::run_reference(model, in, logit_tensor(model)).v;
    for (double z : r.logit) r.p.push_back(1.0 / (1.0 + std::exp(-z)));
    return r;
}

struct Agreement {
    double max_error = 0;        // largest |p - p_ref| of the person probability
    double max_logit_error = 0;  // largest |z - z_ref| / (1 + |z_ref|), z up to about 240
    int side_changes = 0;        // pixels whose score sign disagrees with p_ref > 1/2
    double max_asymmetry = 0;    // largest |plane0 + plane1|
    // The probability saturates far from the outline, so the scores are
    // compared too, relative to their size (float32 through some 80 layers
    // stays near 1e-5; each fault shows above 0.4).
    bool ok() const {
        return max_error <= 1e-4 && max_logit_error <= 1e-3 && side_changes == 0 &&
               max_asymmetry == 0;
    }
};

std::ostream& operator<<(std::ostream& os, const Agreement& a) {
    return os << "max error " << a.max_error << ", score error " << a.max_logit_error << ", "
              << a.side_changes << " side changes, asymmetry " << a.max_asymmetry;
}

// Runs the ONNX model through OpenCV as the program does and compares it
// with the reference probabilities.
Agreement compare(const std::string& onnx, const cv::Mat& bgr, const Reference& ref) {
    vcam::use_fast_convolutions();
    cv::dnn::Net net = cv::dnn::readNetFromONNX(onnx.data(), onnx.size());
    const PaddleSegOnnx seg({W, H}, net, "x", "scores");
    net.setInput(seg.normalize(bgr), "x");
    const cv::Mat out = net.forward("scores");
    EXPECT_EQ(out.total(), 2 * ref.p.size());
    const float* background = out.ptr<float>(0, 0);
    const float* person = out.ptr<float>(0, 1);
    Agreement a;
    for (size_t i = 0; i < ref.p.size(); ++i) {
        const double z = person[i];
        a.max_error = std::max(a.max_error, std::abs(1.0 / (1.0 + std::exp(-z)) - ref.p[i]));
        a.max_logit_error = std::max(a.max_logit_error,
                                     std::abs(z - ref.logit[i]) / (1.0 + std::abs(ref.logit[i])));
        if ((z > 0) != (ref.p[i] > 0.5)) ++a.side_changes;
        a.max_asymmetry =
            std::max(a.max_asymmetry, std::abs(static_cast<double>(background[i]) + person[i]));
    }
    return a;
}

// Weights are stored as IEEE halves; the converter and the reference share
// this decoding, so it is checked on its own.
TEST(TfliteReader, DecodesHalves) {
    struct Case {
        std::uint16_t bits;
        float value;
    };
    for (const Case c : {Case{0x3C00, 1.0F}, Case{0xC000, -2.0F}, Case{0x7BFF, 65504.0F},
                         Case{0x0400, 0x1p-14F}, Case{0x0001, 0x1p-24F}, Case{0x03FF, 1023 * 0x1p-24F},
                         Case{0x3555, 0.333251953125F}, Case{0x0000, 0.0F}})
        EXPECT_EQ(tfl::half_to_float(c.bits), c.value) << std::hex << c.bits;
    EXPECT_TRUE(std::signbit(tfl::half_to_float(0x8000)));
    EXPECT_TRUE(std::isinf(tfl::half_to_float(0x7C00)));
}

TEST(TfliteReader, RejectsForeignAndCutShortFiles) {
    EXPECT_THROW(tfl::read_model(""), std::runtime_error);
    EXPECT_THROW(tfl::read_model(std::string(64, '\0')), std::runtime_error);
    SKIP_WITHOUT(VC_SELFIE_TFLITE);
    std::ifstream in(VC_SELFIE_TFLITE, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every cut falls inside some table, vector or weight buffer.
    for (size_t size : {size_t{8}, size_t{100}, bytes.size() / 2, bytes.size() - 100})
        EXPECT_THROW(tfl::read_model(bytes.substr(0, size)), std::runtime_error) << size;
    const tfl::Model m = tfl::read_model(bytes);
    EXPECT_EQ(m.operators.size(), 246U);
    EXPECT_EQ(m.tensors.at(m.inputs.at(0)).shape, (std::vector<int>{1, 144, 256, 3}));
}

class SelfieModel : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT(VC_SELFIE_TFLITE);
        SKIP_WITHOUT(VC_PERSON_PHOTO);
        model_ = tfl::read_model_file(VC_SELFIE_TFLITE);
    }
    tfl::Model model_;
};

TEST_F(SelfieModel, ConversionAgreesWithTheTfliteGraph) {
    const std::string onnx = tfl::convert_to_onnx(model_, {});
    for (const Picture& pic : pictures()) {
        const Reference ref = reference(model_, pic.bgr);
        const Agreement a = compare(onnx, pic.bgr, ref);
        EXPECT_TRUE(a.ok()) << pic.name << ": " << a;
    }
}

TEST_F(SelfieModel, TheComparisonCatchesEachTypicalConversionFault) {
    std::vector<Picture> pics = pictures();
    std::vector<Reference> refs;
    for (const Picture& pic : pics) refs.push_back(reference(model_, pic.bgr));

    struct Case {
        const char* what;
        tfl::Fault fault;
    };
    for (const Case c : {Case{"padding on the wrong side", tfl::Fault::pads_on_wrong_side},
                         Case{"wrong resize mode", tfl::Fault::wrong_resize_mode},
                         Case{"normalisation left in", tfl::Fault::normalisation_left_in},
                         Case{"red and blue swapped", tfl::Fault::red_blue_swapped},
                         Case{"planes swapped", tfl::Fault::planes_swapped},
                         Case{"transposed kernel", tfl::Fault::transposed_kernel}}) {
        tfl::ConversionOptions options;
        options.fault = c.fault;
        const std::string onnx = tfl::convert_to_onnx(model_, options);
        bool caught = false;
        std::string figures;
        for (size_t i = 0; i < pics.size(); ++i) {
            const Agreement a = compare(onnx, pics[i].bgr, refs[i]);
            caught = caught || !a.ok();
            figures += std::string(pics[i].name) + ": " + ::testing::PrintToString(a) + "; ";
        }
        EXPECT_TRUE(caught) << c.what << " passes: " << figures;
    }
}

// The converted model as the build installed it, through the program's own
// path: the face is person, the backdrop and the wall around it are not.
TEST(InstalledSelfieModel, SeparatesThePersonFromTheBackdropInAPhoto) {
    SKIP_WITHOUT(VC_PERSON_PHOTO);
    const std::string path = std::string(VC_APP_DIR) + "/" + vcam::SEGMENTATION_MODEL_FILE;
    vcam::SegmentationModel model = vcam::load_segmentation_model(path);
    if (model.stand_in) GTEST_SKIP() << "the build installed the stand-in model";

    const cv::Mat frame = photo();
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    const cv::Mat result = seg.run(frame);
    ASSERT_EQ(result.size(), frame.size());
    cv::Mat alpha;
    cv::extractChannel(result, alpha, 3);

    // Both eyes, between nose and mouth, the uniform.
    for (const cv::Point p : {cv::Point(600, 250), cv::Point(700, 250), cv::Point(650, 330),
                              cv::Point(640, 650)})
        EXPECT_EQ(alpha.at<uchar>(p), 255) << p;
    // The flag at the photo's top left, the blue backdrop at its top right,
    // the wall in the frame's four corners: background, and black.
    for (const cv::Rect r : {cv::Rect(345, 20, 60, 80), cv::Rect(880, 60, 50, 80),
                             cv::Rect(0, 0, 160, 120), cv::Rect(1120, 0, 160, 120),
                             cv::Rect(0, 600, 160, 120), cv::Rect(1120, 600, 160, 120)}) {
        EXPECT_EQ(cv::countNonZero(alpha(r)), 0) << r;
        EXPECT_EQ(cv::countNonZero(cv::Mat(result(r)).reshape(1)), 0) << r;
    }
    // A person, not the whole picture (about 30 % here).
    const double person = cv::countNonZero(alpha) / static_cast<double>(alpha.total());
    EXPECT_GT(person, 0.15);
    EXPECT_LT(person, 0.5);
}

}  // namespace
