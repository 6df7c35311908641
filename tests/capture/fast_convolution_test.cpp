// The convolution layers against direct references in double precision, on
// the shapes a converted network gives and on awkward ones.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include "fast_convolution.h"
#include "onnx_model.h"

namespace {

// One shape of input and kernel. The pads stand in the order top, left, bottom, right, the same
// order in which the "pad" parameter takes them, and `what` doubles as the layer's name.
struct Case {
    const char* what;
    int batch, channels, h, w;
    int kh, kw, sh, sw, dh, dw;
    int top, left, bottom, right;
    bool bias;
};

// Builds a depthwise convolution: as many groups as channels and one output per group, so the
// weights have the shape channels x 1 x kh x kw. The second blob exists only with a bias, so code
// that reads it must check `c.bias` first.
cv::dnn::LayerParams params(const Case& c, cv::RNG& rng) {
    cv::dnn::LayerParams p;
    p.name = c.what;
    p.type = "Convolution";
    const int k[] = {c.kh, c.kw};
    const int s[] = {c.sh, c.sw};
    const int d[] = {c.dh, c.dw};
    const int pad[] = {c.top, c.left, c.bottom, c.right};
    p.set("kernel_size", cv::dnn::DictValue::arrayInt(k, 2));
    p.set("stride", cv::dnn::DictValue::arrayInt(s, 2));
    p.set("dilation", cv::dnn::DictValue::arrayInt(d, 2));
    p.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
    p.set("group", c.channels);
    p.set("num_output", c.channels);
    const int wshape[] = {c.channels, 1, c.kh, c.kw};
    cv::Mat weights(4, wshape, CV_32F);
    rng.fill(weights, cv::RNG::UNIFORM, -1.0, 1.0);
    p.blobs.push_back(weights);
    if (c.bias) {
        cv::Mat b(1, c.channels, CV_32F);
        rng.fill(b, cv::RNG::UNIFORM, -1.0, 1.0);
        p.blobs.push_back(b);
    }
    return p;
}

// out[n][c][y][x] = bias[c] + sum w[c][i][j] in[n][c][y sh - top + i dh][x sw - left + j dw],
// zero outside the input.
cv::Mat reference(const Case& c, const cv::dnn::LayerParams& p, const cv::Mat& in) {
    // A dilated kernel covers (k - 1) * d + 1 pixels, and the integer division drops a last step
    // that does not fit. For the case strided per axis, the height gives (17 + 1 + 3 - 5) / 3 + 1
    // = 6 and the width (23 + 0 + 5 - 7) / 2 + 1 = 11.
    const int oh = (c.h + c.top + c.bottom - ((c.kh - 1) * c.dh + 1)) / c.sh + 1;
    const int ow = (c.w + c.left + c.right - ((c.kw - 1) * c.dw + 1)) / c.sw + 1;
    const int shape[] = {c.batch, c.channels, oh, ow};
    cv::Mat out(4, shape, CV_32F);
    const cv::Mat& w = p.blobs[0];
    for (int n = 0; n < c.batch; ++n)
        for (int ch = 0; ch < c.channels; ++ch)
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    // Summed in double and rounded once on storing, so the difference from the
                    // layer's result is almost wholly the layer's own rounding.
                    double sum = c.bias ? p.blobs[1].ptr<float>()[ch] : 0.0;
                    for (int i = 0; i < c.kh; ++i)
                        for (int j = 0; j < c.kw; ++j) {
                            const int sy = y * c.sh - c.top + i * c.dh;
                            const int sx = x * c.sw - c.left + j * c.dw;
                            // Skipping a tap is the same as reading zero there. With a top pad of
                            // 2 and no dilation, output row 0 starts at input row -2, so the
                            // kernel's first two rows add nothing.
                            if (sy < 0 || sy >= c.h || sx < 0 || sx >= c.w) continue;
                            sum += double(w.ptr<float>(ch, 0)[i * c.kw + j]) *
                                   in.ptr<float>(n, ch)[sy * c.w + sx];
                        }
                    out.ptr<float>(n, ch)[y * ow + x] = static_cast<float>(sum);
                }
    return out;
}

// The program runs OpenCV on one thread, the tests by default on all cores:
// each layer's stripes are checked both ways.
cv::Mat run_on(cv::Ptr<cv::dnn::Layer> layer, const cv::Mat& in, int threads);

cv::Mat run(cv::Ptr<cv::dnn::Layer> layer, const cv::Mat& in) {
    const cv::Mat one = run_on(layer, in, 1);
    // At least four threads are asked for, so the work can be split even on a machine with fewer
    // cores.
    const cv::Mat many = run_on(layer, in, std::max(4, cv::getNumberOfCPUs()));
    // The comparison is exact: how the rows are divided must not change the arithmetic of a single
    // pixel, for instance by taking another path at a stripe's edge.
    EXPECT_EQ(cv::norm(one, many, cv::NORM_INF), 0.0) << "one thread and several disagree";
    return one;
}

cv::Mat run_on(cv::Ptr<cv::dnn::Layer> layer, const cv::Mat& in, int threads) {
    // The thread count is global to OpenCV, so it is put back afterwards for the tests that
    // follow.
    const int before = cv::getNumThreads();
    cv::setNumThreads(threads);
    std::vector<cv::dnn::MatShape> shapes{cv::dnn::shape(in)}, out_shapes, internal_shapes;
    // Used outside a network, the layer needs the steps a network would take, in this order:
    // shapes, allocation of the outputs, finalize, forward. run() goes through them twice on the
    // same layer, so finalize must cope with being called again.
    layer->getMemoryShapes(shapes, 1, out_shapes, internal_shapes);
    std::vector<cv::Mat> inputs{in};
    // Filled with a value far outside the possible results, so a pixel the layer fails to write
    // shows up as a large error and cannot pass for a plausible zero.
    std::vector<cv::Mat> outputs{cv::Mat(out_shapes.at(0), CV_32F, cv::Scalar(12345.0F))};
    std::vector<cv::Mat> internals;
    // The explicit wrappers pick the overload that takes array proxies; plain vectors would match
    // the deprecated one.
    layer->finalize(cv::_InputArray(inputs), cv::_OutputArray(outputs));
    layer->forward(inputs, outputs, internals);
    cv::setNumThreads(before);
    return outputs[0];
}

cv::Mat input(const Case& c, cv::RNG& rng) {
    const int shape[] = {c.batch, c.channels, c.h, c.w};
    cv::Mat in(4, shape, CV_32F);
    rng.fill(in, cv::RNG::UNIFORM, -2.0, 2.0);
    return in;
}

// The awkward rows aim at the borders. With pads of 4 around a 2 x 3 input, the output is 6 x 7
// and its top left pixel sees just one input pixel, through the kernel's last tap. The widths 5
// and 9 leave a row shorter than a chunk, or one pixel past it.
const Case CASES[] = {
    // what                          n   c   h    w   kh kw sh sw dh dw  t  l  b  r  bias
    {"5x5 as in the network", 1, 128, 9, 16, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, true},
    {"5x5 stride 2 padded by Pad", 1, 96, 21, 35, 5, 5, 2, 2, 1, 1, 0, 0, 0, 0, true},
    {"5x5 stride 2, SAME pads after", 1, 8, 18, 32, 5, 5, 2, 2, 1, 1, 1, 1, 2, 2, true},
    {"width below one chunk", 1, 3, 4, 5, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, true},
    {"width of a chunk and one", 1, 2, 7, 9, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, false},
    {"one output pixel", 1, 4, 5, 5, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, true},
    {"dilated", 1, 5, 12, 20, 5, 5, 1, 1, 2, 2, 4, 4, 4, 4, true},
    {"dilated and strided per axis", 1, 3, 17, 23, 5, 3, 3, 2, 1, 3, 1, 0, 3, 5, true},
    {"row kernel, stride 3", 1, 6, 10, 29, 1, 7, 1, 3, 1, 1, 0, 3, 0, 3, true},
    {"column kernel", 1, 6, 29, 10, 7, 1, 1, 1, 1, 1, 3, 0, 3, 0, false},
    {"pads wider than the input", 1, 2, 2, 3, 5, 5, 1, 1, 1, 1, 4, 4, 4, 4, true},
    {"a batch of two", 2, 7, 11, 13, 5, 5, 1, 2, 1, 1, 2, 2, 2, 2, true},
    {"1x1 kernel", 1, 9, 6, 19, 1, 1, 2, 1, 1, 1, 0, 0, 0, 0, true},
};

TEST(DepthwiseConvolution, MatchesTheDirectSumOnEachShape) {
    // A fixed seed makes a failure repeatable. The generator runs on from case to case, so
    // inserting or moving a case changes the numbers drawn for those after it.
    cv::RNG rng(7);
    for (const Case& c : CASES) {
        const cv::dnn::LayerParams p = params(c, rng);
        const cv::Ptr<cv::dnn::Layer> layer = vcam::make_depthwise_convolution(p);
        // An empty pointer is how the factory declines a convolution. The test stops here, since
        // run() would call through it.
        ASSERT_FALSE(layer.empty()) << c.what;
        const cv::Mat in = input(c, rng);
        const cv::Mat want = reference(c, p, in);
        const cv::Mat got = run(layer, in);
        ASSERT_EQ(cv::dnn::shape(got), cv::dnn::shape(want)) << c.what;
        // Float sums of up to 49 products of numbers below 2.
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 2e-5) << c.what;
    }
}

TEST(DepthwiseConvolution, AppliesAFusedActivationPerChannel) {
    cv::RNG rng(11);
    const Case c{"fused", 1, 16, 9, 16, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, true};
    cv::dnn::LayerParams none;
    const struct {
        const char* what;
        cv::Ptr<cv::dnn::ActivationLayer> layer;
        // The activation on one number, as a reference for the fused one. For hard swish, -1 gives
        // -1 * 2 / 6 = -0.33, 4 gives 4 * 6 / 6 = 4, and -3 or less gives 0.
        double (*f)(double);
    } activations[] = {
        {"relu", cv::dnn::ReLULayer::create(none), [](double v) { return std::max(v, 0.0); }},
        {"hard swish", cv::dnn::HardSwishLayer::create(none),
         [](double v) { return v * std::clamp(v + 3.0, 0.0, 6.0) / 6.0; }},
    };
    for (const auto& a : activations) {
        const cv::dnn::LayerParams p = params(c, rng);
        const cv::Ptr<cv::dnn::Layer> layer = vcam::make_depthwise_convolution(p);
        // True means that the layer takes the activation over and applies it in its own forward
        // pass. It is set before run(), which finalizes the layer.
        ASSERT_TRUE(layer->setActivation(a.layer)) << a.what;
        const cv::Mat in = input(c, rng);
        cv::Mat want = reference(c, p, in);
        // The reference already includes the bias, so this also fixes the order: the activation
        // comes after the bias.
        for (auto it = want.begin<float>(); it != want.end<float>(); ++it)
            *it = static_cast<float>(a.f(*it));
        EXPECT_LE(cv::norm(run(layer, in), want, cv::NORM_INF), 2e-5) << a.what;
    }
}

TEST(DepthwiseConvolution, LeavesOtherConvolutionsToOpenCv) {
    cv::RNG rng(3);
    const Case depthwise{"depthwise", 1, 4, 9, 16, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2, true};
    const struct {
        const char* what;
        void (*change)(cv::dnn::LayerParams&);
    } cases[] = {
        // OpenCV's own 3 x 3 depthwise path is the faster one.
        {"3x3 kernel", [](cv::dnn::LayerParams& p) {
             // Kernel size and weights change together, so the parameters stay consistent and the
             // refusal is down to the kernel's size rather than to a mismatched blob.
             const int k[] = {3, 3};
             p.set("kernel_size", cv::dnn::DictValue::arrayInt(k, 2));
             const int shape[] = {4, 1, 3, 3};
             p.blobs[0] = cv::Mat(4, shape, CV_32F, cv::Scalar(1));
         }},
        {"two input channels per group", [](cv::dnn::LayerParams& p) {
             // Two groups over the input's four channels: each filter then reads two channels,
             // which the 2 in the second place of the weights' shape expresses.
             p.set("group", 2);
             p.set("num_output", 2);
             const int shape[] = {2, 2, 5, 5};
             p.blobs[0] = cv::Mat(4, shape, CV_32F, cv::Scalar(1));
             p.blobs[1] = cv::Mat(1, 2, CV_32F, cv::Scalar(0));
         }},
        {"two outputs per channel", [](cv::dnn::LayerParams& p) {
             // The group count stays 4, so eight outputs mean two filters for each channel.
             p.set("num_output", 8);
             const int shape[] = {8, 1, 5, 5};
             p.blobs[0] = cv::Mat(4, shape, CV_32F, cv::Scalar(1));
             p.blobs[1] = cv::Mat(1, 8, CV_32F, cv::Scalar(0));
         }},
        {"a padding mode", [](cv::dnn::LayerParams& p) { p.set("pad_mode", "SAME"); }},
        {"a parameter it does not read", [](cv::dnn::LayerParams& p) { p.set("adj", 1); }},
        {"a 3-D kernel", [](cv::dnn::LayerParams& p) {
             const int k[] = {5, 5, 5};
             p.set("kernel_size", cv::dnn::DictValue::arrayInt(k, 3));
         }},
        {"half-precision weights", [](cv::dnn::LayerParams& p) { p.blobs[0].convertTo(p.blobs[0], CV_16F); }},
        {"no weights", [](cv::dnn::LayerParams& p) { p.blobs.clear(); }},
    };
    // The unchanged parameters must be accepted first; otherwise the refusals below would prove
    // nothing about the single change each case makes.
    ASSERT_FALSE(vcam::make_depthwise_convolution(params(depthwise, rng)).empty());
    for (const auto& c : cases) {
        // Built anew for each case, because the change is made in place.
        cv::dnn::LayerParams p = params(depthwise, rng);
        c.change(p);
        EXPECT_TRUE(vcam::make_depthwise_convolution(p).empty()) << c.what;
    }
}

// Pointwise convolutions: out = bias + W x at each pixel, in double.
cv::Mat pointwise_reference(const cv::Mat& w, const cv::Mat* b, const cv::Mat& in) {
    const int n = in.size[0], cin = in.size[1], outs = w.size[0];
    // A 1 x 1 kernel never looks at neighbours, so rows and columns can be walked as one run of
    // pixels.
    const int plane = in.size[2] * in.size[3];
    const int shape[] = {n, outs, in.size[2], in.size[3]};
    cv::Mat out(4, shape, CV_32F);
    for (int k = 0; k < n; ++k)
        for (int o = 0; o < outs; ++o)
            for (int p = 0; p < plane; ++p) {
                double sum = b ? b->ptr<float>()[o] : 0.0;
                for (int i = 0; i < cin; ++i)
                    sum += double(w.ptr<float>(o, i)[0]) * in.ptr<float>(k, i)[p];
                out.ptr<float>(k, o)[p] = static_cast<float>(sum);
            }
    return out;
}

// Leaves "group" unset, so the factory has to take a missing key as one group. The weights have
// the shape cout x cin x 1 x 1.
cv::dnn::LayerParams pointwise_params(int cin, int cout, bool bias, cv::RNG& rng) {
    cv::dnn::LayerParams p;
    p.name = "pointwise";
    p.type = "Convolution";
    const int one[] = {1, 1};
    const int zero[] = {0, 0, 0, 0};
    p.set("kernel_size", cv::dnn::DictValue::arrayInt(one, 2));
    p.set("stride", cv::dnn::DictValue::arrayInt(one, 2));
    p.set("dilation", cv::dnn::DictValue::arrayInt(one, 2));
    p.set("pad", cv::dnn::DictValue::arrayInt(zero, 4));
    p.set("num_output", cout);
    const int shape[] = {cout, cin, 1, 1};
    cv::Mat w(4, shape, CV_32F);
    rng.fill(w, cv::RNG::UNIFORM, -1.0, 1.0);
    p.blobs.push_back(w);
    if (bias) {
        cv::Mat b(1, cout, CV_32F);
        rng.fill(b, cv::RNG::UNIFORM, -1.0, 1.0);
        p.blobs.push_back(b);
    }
    return p;
}

// Asks the processor at run time. The pointwise factory declines when either feature is missing,
// so tests that need its layer skip themselves on such a machine; the depthwise tests run without
// this check.
bool has_avx2_and_fma() {
    return cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
}

TEST(PointwiseConvolution, MatchesTheDirectSumOnEachShape) {
    if (!has_avx2_and_fma()) GTEST_SKIP() << "the layer needs AVX2 and FMA";
    cv::RNG rng(5);
    // The pixel counts 15, 51 and 33 are odd, so a loop that takes pixels in groups of an even
    // size is left with a tail. The output counts 7, 13, 6 and 1 do the same to a loop over four
    // outputs at a time.
    const struct {
        int batch, cin, cout, h, w;
        bool bias;
    } cases[] = {
        {1, 16, 16, 72, 128, true},  // as in the network
        {1, 3, 3, 144, 256, true},   {1, 96, 24, 1, 1, true},  // a squeeze gate
        {1, 24, 7, 3, 5, false},     // fewer pixels than a group, outputs not a multiple of 4
        {1, 5, 13, 17, 3, true},     // 51 pixels: three groups and a tail
        {2, 8, 6, 4, 8, true},       // a batch of two
        {1, 1, 1, 1, 33, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.batch << " x " << c.cin << " -> " << c.cout << " x "
                                          << c.h << " x " << c.w);
        const cv::dnn::LayerParams p = pointwise_params(c.cin, c.cout, c.bias, rng);
        const cv::Ptr<cv::dnn::Layer> layer = vcam::make_pointwise_convolution(p);
        ASSERT_FALSE(layer.empty());
        const int shape[] = {c.batch, c.cin, c.h, c.w};
        cv::Mat in(4, shape, CV_32F);
        rng.fill(in, cv::RNG::UNIFORM, -2.0, 2.0);
        const cv::Mat want = pointwise_reference(p.blobs[0], c.bias ? &p.blobs[1] : nullptr, in);
        const cv::Mat got = run(layer, in);
        ASSERT_EQ(cv::dnn::shape(got), cv::dnn::shape(want));
        // Wider than the depthwise bound because more terms are added up: the squeeze gate sums 96
        // products, each below 2 in size, for one output.
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 4e-5);
    }
}

TEST(PointwiseConvolution, AppliesAFusedActivationToEveryOutput) {
    if (!has_avx2_and_fma()) GTEST_SKIP() << "the layer needs AVX2 and FMA";
    cv::RNG rng(9);
    // Six outputs are not a multiple of 4 either, so the activation also has to reach the outputs
    // left over.
    const cv::dnn::LayerParams p = pointwise_params(16, 6, true, rng);
    const cv::Ptr<cv::dnn::Layer> layer = vcam::make_pointwise_convolution(p);
    cv::dnn::LayerParams none;
    ASSERT_TRUE(layer->setActivation(cv::dnn::HardSwishLayer::create(none)));
    // 37 pixels: the activation must reach the tail past the last group too.
    const int shape[] = {1, 16, 1, 37};
    cv::Mat in(4, shape, CV_32F);
    rng.fill(in, cv::RNG::UNIFORM, -2.0, 2.0);
    cv::Mat want = pointwise_reference(p.blobs[0], &p.blobs[1], in);
    for (auto it = want.begin<float>(); it != want.end<float>(); ++it)
        *it = *it * std::clamp(*it + 3.0F, 0.0F, 6.0F) / 6.0F;
    EXPECT_LE(cv::norm(run(layer, in), want, cv::NORM_INF), 4e-5);
}

TEST(PointwiseConvolution, LeavesOtherConvolutionsToOpenCv) {
    cv::RNG rng(13);
    const struct {
        const char* what;
        void (*change)(cv::dnn::LayerParams&);
    } cases[] = {
        {"a 3 x 3 kernel", [](cv::dnn::LayerParams& p) {
             const int k[] = {3, 3};
             p.set("kernel_size", cv::dnn::DictValue::arrayInt(k, 2));
             const int shape[] = {4, 8, 3, 3};
             p.blobs[0] = cv::Mat(4, shape, CV_32F, cv::Scalar(1));
         }},
        {"stride 2", [](cv::dnn::LayerParams& p) {
             const int s[] = {2, 2};
             p.set("stride", cv::dnn::DictValue::arrayInt(s, 2));
         }},
        {"padding", [](cv::dnn::LayerParams& p) {
             // Pads only the left and right columns. A check that looked at the first entry alone,
             // the top pad, would let this through.
             const int pad[] = {0, 1, 0, 1};
             p.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
         }},
        {"two groups", [](cv::dnn::LayerParams& p) {
             p.set("group", 2);
             // With two groups each of the four outputs reads 4 of the 8 inputs, so the weights
             // shrink to match.
             const int shape[] = {4, 4, 1, 1};
             p.blobs[0] = cv::Mat(4, shape, CV_32F, cv::Scalar(1));
         }},
        {"outputs unlike the weights", [](cv::dnn::LayerParams& p) { p.set("num_output", 5); }},
        {"a padding mode", [](cv::dnn::LayerParams& p) { p.set("pad_mode", "VALID"); }},
    };
    for (const auto& c : cases) {
        cv::dnn::LayerParams p = pointwise_params(8, 4, true, rng);
        c.change(p);
        EXPECT_TRUE(vcam::make_pointwise_convolution(p).empty()) << c.what;
    }
    // The unchanged parameters are accepted exactly when the processor has both features. Without
    // them the factory declines everything, and the refusals above hold for that reason alone.
    EXPECT_EQ(vcam::make_pointwise_convolution(pointwise_params(8, 4, true, rng)).empty(),
              !has_avx2_and_fma());
}

// Convolutions of one group: out[n][o][y][x] = bias[o] + sum over c, i, j of
// w[o][c][i][j] in[n][c][y sh - top + i dh][x sw - left + j dw], in double.
cv::Mat direct_reference(const Case& c, int outputs, const cv::dnn::LayerParams& p,
                         const cv::Mat& in) {
    // For the network's shape this gives (145 - 3) / 2 + 1 = 72 rows and (257 - 3) / 2 + 1 = 128
    // columns.
    const int oh = (c.h + c.top + c.bottom - ((c.kh - 1) * c.dh + 1)) / c.sh + 1;
    const int ow = (c.w + c.left + c.right - ((c.kw - 1) * c.dw + 1)) / c.sw + 1;
    const int shape[] = {c.batch, outputs, oh, ow};
    cv::Mat out(4, shape, CV_32F);
    const cv::Mat& w = p.blobs[0];
    for (int n = 0; n < c.batch; ++n)
        for (int o = 0; o < outputs; ++o)
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    double sum = c.bias ? p.blobs[1].ptr<float>()[o] : 0.0;
                    // Unlike the depthwise reference, each output sums over all input channels, so
                    // the weights are picked by output and channel.
                    for (int ch = 0; ch < c.channels; ++ch)
                        for (int i = 0; i < c.kh; ++i)
                            for (int j = 0; j < c.kw; ++j) {
                                const int sy = y * c.sh - c.top + i * c.dh;
                                const int sx = x * c.sw - c.left + j * c.dw;
                                if (sy < 0 || sy >= c.h || sx < 0 || sx >= c.w) continue;
                                sum += double(w.ptr<float>(o, ch)[i * c.kw + j]) *
                                       in.ptr<float>(n, ch)[sy * c.w + sx];
                            }
                    out.ptr<float>(n, o)[y * ow + x] = static_cast<float>(sum);
                }
    return out;
}

// The depthwise parameters of `c` made into one group of `outputs`.
cv::dnn::LayerParams direct_params(const Case& c, int outputs, cv::RNG& rng) {
    cv::dnn::LayerParams p = params(c, rng);
    // Removing the key, rather than setting it to 1, leaves the group count to the factory's
    // default.
    p.erase("group");
    p.set("num_output", outputs);
    const int wshape[] = {outputs, c.channels, c.kh, c.kw};
    // The weights from params() have one channel per filter. They are made anew with all input
    // channels and then filled again, since create() does not initialise what it allocates.
    p.blobs[0].create(4, wshape, CV_32F);
    rng.fill(p.blobs[0], cv::RNG::UNIFORM, -1.0, 1.0);
    if (c.bias) {
        // The bias needs one value per output; params() had sized it by the input channels.
        p.blobs[1].create(1, outputs, CV_32F);
        rng.fill(p.blobs[1], cv::RNG::UNIFORM, -1.0, 1.0);
    }
    return p;
}

TEST(DirectConvolution, MatchesTheDirectSumOnEachShape) {
    if (!has_avx2_and_fma()) GTEST_SKIP() << "the layer needs AVX2 and FMA";
    cv::RNG rng(17);
    // What matters is the number of taps, channels * kh * kw. The last row has 4 * 4 * 4 = 64 and
    // must still be accepted. The 1x1 row has 8 channels but only 8 taps, so the channel count
    // alone is no ground for refusal.
    const struct {
        Case c;
        int outputs;
    } cases[] = {
        // what                             n  c   h    w   kh kw sh sw dh dw  t  l  b  r  bias
        {{"3x3 stride 2 as in the network", 1, 3, 145, 257, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, true}, 16},
        {{"SAME pads after", 1, 3, 20, 34, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1, true}, 6},
        {{"dilated 5x5 of two channels", 1, 2, 19, 21, 5, 5, 1, 1, 2, 2, 4, 4, 4, 4, false}, 5},
        {{"row kernel, stride 3", 1, 4, 6, 40, 1, 7, 1, 3, 1, 1, 0, 3, 0, 3, true}, 9},
        {{"1x1 with stride 2", 1, 8, 9, 17, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0, true}, 3},
        {{"a batch of two, narrow", 2, 1, 7, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true}, 4},
        {{"the most taps", 1, 4, 12, 31, 4, 4, 1, 1, 1, 1, 1, 2, 2, 1, true}, 7},
    };
    for (const auto& [c, outputs] : cases) {
        const cv::dnn::LayerParams p = direct_params(c, outputs, rng);
        const cv::Ptr<cv::dnn::Layer> layer = vcam::make_direct_convolution(p);
        ASSERT_FALSE(layer.empty()) << c.what;
        const cv::Mat in = input(c, rng);
        const cv::Mat want = direct_reference(c, outputs, p, in);
        const cv::Mat got = run(layer, in);
        ASSERT_EQ(cv::dnn::shape(got), cv::dnn::shape(want)) << c.what;
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 4e-5) << c.what;
    }
    // With a fused activation over several stripes of rows.
    const Case c{"activated", 1, 3, 30, 18, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true};
    const cv::dnn::LayerParams p = direct_params(c, 5, rng);
    const cv::Ptr<cv::dnn::Layer> layer = vcam::make_direct_convolution(p);
    cv::dnn::LayerParams none;
    ASSERT_TRUE(layer->setActivation(cv::dnn::ReLULayer::create(none)));
    const cv::Mat in = input(c, rng);
    cv::Mat want = direct_reference(c, 5, p, in);
    // ReLU is the larger of the value and zero, so one call over the whole array stands for the
    // activation.
    want = cv::max(want, 0.0F);
    EXPECT_LE(cv::norm(run(layer, in), want, cv::NORM_INF), 4e-5);
}

TEST(DirectConvolution, LeavesWideInputsAndGroupsToOpenCv) {
    cv::RNG rng(19);
    // 8 channels with a 3 x 3 kernel make 72 taps, past the 64 that the shape test still expects
    // to be accepted.
    const Case wide{"wide", 1, 8, 9, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true};
    EXPECT_TRUE(vcam::make_direct_convolution(direct_params(wide, 4, rng)).empty());
    cv::dnn::LayerParams grouped = direct_params(wide, 4, rng);
    grouped.set("group", 2);
    EXPECT_TRUE(vcam::make_direct_convolution(grouped).empty());
    // One channel less makes 7 * 9 = 63 taps, which is accepted wherever the processor allows it.
    const Case narrow{"narrow", 1, 7, 9, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, true};
    EXPECT_EQ(vcam::make_direct_convolution(direct_params(narrow, 4, rng)).empty(),
              !has_avx2_and_fma());
}

// The weights of a transposed convolution put the inputs first, inputs x outputs x kh x kw, the
// reverse of the other builders here. The stride is set to the kernel size, so the blocks written
// for neighbouring input pixels touch but never overlap.
cv::dnn::LayerParams transposed_params(int inputs, int outputs, int kh, int kw, bool bias,
                                       cv::RNG& rng) {
    cv::dnn::LayerParams p;
    p.name = "transposed";
    p.type = "Deconvolution";
    const int k[] = {kh, kw};
    const int zero[] = {0, 0, 0, 0};
    p.set("kernel_size", cv::dnn::DictValue::arrayInt(k, 2));
    p.set("stride", cv::dnn::DictValue::arrayInt(k, 2));
    p.set("pad", cv::dnn::DictValue::arrayInt(zero, 4));
    p.set("num_output", outputs);
    p.set("bias_term", bias);
    const int shape[] = {inputs, outputs, kh, kw};
    cv::Mat w(4, shape, CV_32F);
    rng.fill(w, cv::RNG::UNIFORM, -1.0, 1.0);
    p.blobs.push_back(w);
    if (bias) {
        cv::Mat b(1, outputs, CV_32F);
        rng.fill(b, cv::RNG::UNIFORM, -1.0, 1.0);
        p.blobs.push_back(b);
    }
    return p;
}

TEST(BlockTransposedConvolution, SpreadsEachInputOverItsBlock) {
    if (!has_avx2_and_fma()) GTEST_SKIP() << "the layer needs AVX2 and FMA";
    cv::RNG rng(23);
    // The second row uses a 3 x 2 kernel and the last a 1 x 3 one, so a mix-up of kernel height
    // and width shows. On 7 x 9 pixels, 3 x 2 blocks give an output of 21 x 18.
    const struct {
        int batch, inputs, outputs, h, w, kh, kw;
        bool bias;
    } cases[] = {
        {1, 16, 2, 72, 128, 2, 2, true},  // as in the network
        {1, 3, 5, 7, 9, 3, 2, true},
        {2, 4, 3, 5, 6, 2, 2, false},
        {1, 1, 1, 1, 1, 1, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.inputs << " -> " << c.outputs << ", " << c.kh << " x "
                                          << c.kw << " over " << c.h << " x " << c.w);
        const cv::dnn::LayerParams p = transposed_params(c.inputs, c.outputs, c.kh, c.kw, c.bias, rng);
        const cv::Ptr<cv::dnn::Layer> layer = vcam::make_block_transposed_convolution(p);
        ASSERT_FALSE(layer.empty());
        const int shape[] = {c.batch, c.inputs, c.h, c.w};
        cv::Mat in(4, shape, CV_32F);
        rng.fill(in, cv::RNG::UNIFORM, -2.0, 2.0);
        const int out_shape[] = {c.batch, c.outputs, c.h * c.kh, c.w * c.kw};
        cv::Mat want(4, out_shape, CV_32F);
        const cv::Mat& w = p.blobs[0];
        for (int n = 0; n < c.batch; ++n)
            for (int o = 0; o < c.outputs; ++o)
                for (int y = 0; y < c.h * c.kh; ++y)
                    for (int x = 0; x < c.w * c.kw; ++x) {
                        // Without overlap, an output pixel depends on one input pixel per channel:
                        // the quotients find that pixel and the remainders the weight. With a 3 x
                        // 2 kernel and w = 9, output (7, 5) reads input (2, 2), at 2 * 9 + 2 = 20,
                        // and weight (1, 1), at 1 * 2 + 1 = 3.
                        double sum = c.bias ? p.blobs[1].ptr<float>()[o] : 0.0;
                        for (int i = 0; i < c.inputs; ++i)
                            sum += double(w.ptr<float>(i, o)[(y % c.kh) * c.kw + x % c.kw]) *
                                   in.ptr<float>(n, i)[(y / c.kh) * c.w + x / c.kw];
                        want.ptr<float>(n, o)[y * c.w * c.kw + x] = static_cast<float>(sum);
                    }
        const cv::Mat got = run(layer, in);
        ASSERT_EQ(cv::dnn::shape(got), cv::dnn::shape(want));
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 4e-5);
    }
}

TEST(BlockTransposedConvolution, LeavesOverlappingOrPaddedOnesToOpenCv) {
    cv::RNG rng(29);
    cv::dnn::LayerParams overlapping = transposed_params(4, 2, 3, 3, true, rng);
    const int two[] = {2, 2};
    // A 3 x 3 kernel moved by 2 makes neighbouring blocks share a row or column, where their
    // contributions would have to be added together.
    overlapping.set("stride", cv::dnn::DictValue::arrayInt(two, 2));
    EXPECT_TRUE(vcam::make_block_transposed_convolution(overlapping).empty());
    cv::dnn::LayerParams padded = transposed_params(4, 2, 2, 2, true, rng);
    // Padding a transposed convolution crops its output, so the edge blocks would no longer be
    // whole.
    const int pad[] = {1, 1, 1, 1};
    padded.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
    EXPECT_TRUE(vcam::make_block_transposed_convolution(padded).empty());
    cv::dnn::LayerParams output_padding = transposed_params(4, 2, 2, 2, true, rng);
    // "adj" enlarges the output beyond the blocks, so its size is no longer the input size times
    // the kernel size.
    output_padding.set("adj", cv::dnn::DictValue::arrayInt(two, 2));
    EXPECT_TRUE(vcam::make_block_transposed_convolution(output_padding).empty());
}

// The program's model loader puts the layers into the network it builds; the
// network's results are held against the original graph by the conversion
// tests.
TEST(FastConvolution, TheLoadedSegmentationModelUsesThem) {
    const std::string path = std::string(VC_APP_DIR) + "/" + vcam::SEGMENTATION_MODEL_FILE;
    vcam::SegmentationModel model = vcam::load_segmentation_model(path);
    if (model.stand_in) GTEST_SKIP() << "the build installed the stand-in model";
    // Gathers the type of every layer in the loaded network, since the factories' work shows there
    // only in the layer types.
    std::vector<std::string> types;
    for (const std::string& name : model.sess.getLayerNames())
        types.push_back(model.sess.getLayer(model.sess.getLayerId(name))->type);
    EXPECT_NE(std::find(types.begin(), types.end(), vcam::DEPTHWISE_CONVOLUTION_TYPE), types.end());
    // The depthwise layer is expected on every machine, the other three only where the processor
    // has both features; elsewhere their factories decline.
    if (has_avx2_and_fma()) {
        for (const char* type : {vcam::POINTWISE_CONVOLUTION_TYPE, vcam::DIRECT_CONVOLUTION_TYPE,
                                 vcam::BLOCK_TRANSPOSED_CONVOLUTION_TYPE})
            EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
    // OpenCV's own convolutions remain for everything else.
    EXPECT_NE(std::find(types.begin(), types.end(), "Convolution"), types.end());
}

}  // namespace
