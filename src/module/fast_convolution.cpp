#include "fast_convolution.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.hpp>
#include <opencv2/dnn/shape_utils.hpp>

namespace vcam {
namespace {

using cv::dnn::LayerParams;

// Outputs along an axis of `in` inputs with `pads` zeros added, kernel k,
// dilation d, stride s.
int out_size(int in, int pads, int k, int d, int s) {
    const int reach = (k - 1) * d + 1;
    return in + pads < reach ? 0 : (in + pads - reach) / s + 1;
}

// Kernel, stride and dilation per axis (height, width) and the zeros added
// before and after each axis.
struct Geometry {
    int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
    int top = 0, left = 0, bottom = 0, right = 0;

    // Width and height of the output of an input of h rows and w columns.
    cv::Size output(int h, int w) const {
        return {out_size(w, left + right, kw, dw, sw), out_size(h, top + bottom, kh, dh, sh)};
    }
};

// Output positions are computed in groups of this many.
constexpr int CHUNK = 8;

// The parameters an ONNX or OpenCV convolution may carry that this layer
// reads or may ignore; anything else (a padding mode, another framework's
// spelling) leaves the convolution to OpenCV.
const std::set<std::string>& known_parameters() {
    static const std::set<std::string> known{"kernel_size", "stride",    "dilation",
                                             "pad",         "group",     "num_output",
                                             "bias_term",   "has_dynamic_shapes"};
    return known;
}

// Two values of a parameter, or its default when absent; nothing when it
// has another count or a value outside [low, high].
std::optional<std::array<int, 2>> pair_of(const LayerParams& p, const char* key, int fallback,
                                          int low, int high) {
    if (!p.has(key)) return std::array<int, 2>{fallback, fallback};
    const cv::dnn::DictValue& v = p.get(key);
    if (!v.isInt() || v.size() != 2) return std::nullopt;
    std::array<int, 2> out{v.get<int>(0), v.get<int>(1)};
    for (int x : out)
        if (x < low || x > high) return std::nullopt;
    return out;
}

// Kernel, stride, dilation and padding of a 2-D convolution, when every
// parameter is one these layers read.
std::optional<Geometry> geometry(const LayerParams& p) {
    for (auto it = p.begin(); it != p.end(); ++it)
        if (!known_parameters().count(it->first)) return std::nullopt;
    if (!p.has("num_output") || !p.has("kernel_size")) return std::nullopt;
    constexpr int LIMIT = 1 << 12;
    const auto kernel = pair_of(p, "kernel_size", 1, 1, LIMIT);
    const auto stride = pair_of(p, "stride", 1, 1, LIMIT);
    const auto dilation = pair_of(p, "dilation", 1, 1, LIMIT);
    if (!kernel || !stride || !dilation) return std::nullopt;
    Geometry g{(*kernel)[0], (*kernel)[1], (*stride)[0], (*stride)[1], (*dilation)[0], (*dilation)[1]};
    if (p.has("pad")) {
        const cv::dnn::DictValue& v = p.get("pad");
        if (!v.isInt() || (v.size() != 2 && v.size() != 4)) return std::nullopt;
        std::array<int, 4> pad{};
        for (int i = 0; i < 4; ++i) {
            pad[i] = v.get<int>(v.size() == 2 ? i % 2 : i);
            if (pad[i] < 0 || pad[i] > LIMIT) return std::nullopt;
        }
        g.top = pad[0];
        g.left = pad[1];
        g.bottom = pad[2];
        g.right = pad[3];
    }
    return g;
}

// The weights are outputs x inputs x kh x kw floats (inputs per group),
// then optionally one bias per output.
bool weights_are(const LayerParams& p, int outputs, int inputs, const Geometry& g) {
    if (p.blobs.empty() || p.blobs.size() > 2 || p.get<int>("num_output") != outputs ||
        outputs < 1 || inputs < 1)
        return false;
    const cv::Mat& w = p.blobs[0];
    if (w.type() != CV_32F || w.dims != 4 || w.size[0] != outputs || w.size[1] != inputs ||
        w.size[2] != g.kh || w.size[3] != g.kw || !w.isContinuous())
        return false;
    if (p.blobs.size() == 2) {
        const cv::Mat& b = p.blobs[1];
        if (b.type() != CV_32F || b.total() != static_cast<size_t>(outputs) || !b.isContinuous())
            return false;
    }
    return true;
}

std::optional<Geometry> depthwise_geometry(const LayerParams& p) {
    const std::optional<Geometry> g = geometry(p);
    if (!g || !p.has("group")) return std::nullopt;
    // OpenCV has a vectorised path of its own for 3 x 3 depthwise kernels,
    // which is faster than this one; only other kernels go the slow way.
    if (g->kh == 3 && g->kw == 3) return std::nullopt;
    if (!weights_are(p, p.get<int>("group"), 1, *g)) return std::nullopt;
    return g;
}


// A zero-padded copy of input planes, laid out so that the inputs one
// kernel tap reads for adjacent outputs of a row are adjacent: each padded
// row is stored as sw phases, phase f holding the columns f, f + sw,
// f + 2 sw, ... Each phase row reaches `wide` outputs (the output width
// rounded up to what the kernel reads at once) past its tap's first column.
struct Padded {
    Padded(const Geometry& g, int H, int W, int OH, int OW, int chunk)
        : g(g),
          H(H),
          W(W),
          length((OW + chunk - 1) / chunk * chunk + (g.kw - 1) * g.dw / g.sw + 1),
          rows((OH - 1) * g.sh + (g.kh - 1) * g.dh + 1),
          row_stride(static_cast<size_t>(g.sw) * length),
          plane(static_cast<size_t>(rows) * row_stride),
          down(static_cast<size_t>(g.sh) * row_stride) {}

    // Where tap (c, i, j) reads for output (0, 0), c counting planes.
    std::vector<size_t> offsets(int planes) const {
        std::vector<size_t> offset;
        for (int c = 0; c < planes; ++c)
            for (int i = 0; i < g.kh; ++i)
                for (int j = 0; j < g.kw; ++j) {
                    const int col = j * g.dw;
                    offset.push_back(c * plane + static_cast<size_t>(i) * g.dh * row_stride +
                                     static_cast<size_t>(col % g.sw) * length + col / g.sw);
                }
        return offset;
    }

    // One H x W input plane into `out` (plane floats).
    void fill(float* out, const float* src) const {
        const int sw = g.sw;
        for (int r = 0; r < rows; ++r) {
            const int sr = r - g.top;
            float* row = out + static_cast<size_t>(r) * row_stride;
            std::memset(row, 0, sizeof(float) * row_stride);
            if (sr < 0 || sr >= H) continue;
            const float* in = src + static_cast<size_t>(sr) * W;
            for (int f = 0; f < sw; ++f) {
                // Column k of phase f is input column k * sw + f - left.
                float* phase = row + static_cast<size_t>(f) * length;
                const int k0 = std::max(0, (g.left - f + sw - 1) / sw);
                const int k1 = std::min(length, (W + g.left - f + sw - 1) / sw);
                if (sw == 1) {
                    if (k1 > k0)
                        std::memcpy(phase + k0, in + (k0 - g.left), sizeof(float) * (k1 - k0));
                } else {
                    for (int k = k0; k < k1; ++k) phase[k] = in[k * sw + f - g.left];
                }
            }
        }
    }

    Geometry g;
    int H, W;
    int length;         // floats of a phase row
    int rows;           // padded rows
    size_t row_stride;  // floats of a padded row, all phases
    size_t plane;       // floats of a padded plane
    size_t down;        // floats from one output row's inputs to the next's
};

// What the layers share: one float input of `inputs` channels, one output
// of `outputs`, an optional fused activation.
class FloatConvolution : public cv::dnn::Layer {
  public:
    FloatConvolution(const LayerParams& params, const char* layer_type, int inputs, int outputs,
                     int sums_per_output)
        : cv::dnn::Layer(params), inputs_(inputs), outputs_(outputs), sums_(sums_per_output) {
        type = layer_type;
        blobs = params.blobs;
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const final {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == inputs_);
        const cv::Size size = output_size(inputs[0][2], inputs[0][3]);
        CV_Assert(size.height >= 1 && size.width >= 1);
        outputs.assign(1, cv::dnn::MatShape{inputs[0][0], outputs_, size.height, size.width});
        return false;
    }

    bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) final {
        activation_ = layer;
        return !layer.empty();
    }

    int64 getFLOPS(const std::vector<cv::dnn::MatShape>&,
                   const std::vector<cv::dnn::MatShape>& outputs) const final {
        return 2 * static_cast<int64>(cv::dnn::total(outputs.at(0))) * sums_;
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays internals_arr) final {
        if (inputs_arr.depth() != CV_32F) {
            forward_fallback(inputs_arr, outputs_arr, internals_arr);
            return;
        }
        std::vector<cv::Mat> inputs;
        std::vector<cv::Mat> outputs;
        inputs_arr.getMatVector(inputs);
        outputs_arr.getMatVector(outputs);
        const cv::Mat& x = inputs.at(0);
        cv::Mat& y = outputs.at(0);
        CV_Assert(x.dims == 4 && y.dims == 4 && x.isContinuous() && y.isContinuous() &&
                  x.type() == CV_32F && y.type() == CV_32F && x.size[1] == inputs_ &&
                  y.size[1] == outputs_ && x.size[0] == y.size[0] &&
                  output_size(x.size[2], x.size[3]) == cv::Size(y.size[3], y.size[2]));
        compute(x, y);
    }

  protected:
    // Width and height of the output of an input of h rows and w columns.
    virtual cv::Size output_size(int h, int w) const = 0;
    virtual void compute(const cv::Mat& x, cv::Mat& y) const = 0;

    // The fused activation over the positions [first, last) of the planes
    // cn0 .. cn1 - 1 that follow `planes` at `plane` floats from each other.
    void activate(float* planes, size_t first, size_t last, size_t plane, int cn0, int cn1) const {
        if (activation_)
            activation_->forwardSlice(planes + first, planes + first,
                                      static_cast<int>(last - first), plane, cn0, cn1);
    }

    // One bias per output, 0 without a bias blob.
    static std::vector<float> bias_of(const LayerParams& params, int outputs) {
        if (params.blobs.size() < 2) return std::vector<float>(outputs, 0.0F);
        const float* b = params.blobs[1].ptr<float>();
        return std::vector<float>(b, b + outputs);
    }

    const int inputs_;
    const int outputs_;

  private:
    const int sums_;
    cv::Ptr<cv::dnn::ActivationLayer> activation_;
};

class DepthwiseConvolution final : public FloatConvolution {
  public:
    DepthwiseConvolution(const LayerParams& params, const Geometry& g)
        : FloatConvolution(params, DEPTHWISE_CONVOLUTION_TYPE, params.blobs[0].size[0],
                           params.blobs[0].size[0], g.kh * g.kw),
          g_(g),
          bias_(bias_of(params, outputs_)) {}

  private:
    cv::Size output_size(int h, int w) const override { return g_.output(h, w); }

    void compute(const cv::Mat& x, cv::Mat& y) const override {
        const int planes = x.size[0] * outputs_;
        const int stripes = std::max(1, std::min(planes, cv::getNumThreads() * 4));
        cv::parallel_for_(
            cv::Range(0, planes), [&](const cv::Range& r) { run(x, y, r.start, r.end); }, stripes);
    }

    // Planes [first, last) of the batch, each plane one channel of one image.
    void run(const cv::Mat& x, cv::Mat& y, int first, int last) const {
        const int H = x.size[2], W = x.size[3], OH = y.size[2], OW = y.size[3];
        const Padded padded(g_, H, W, OH, OW, CHUNK);
        std::vector<float> plane(padded.plane);
        const std::vector<size_t> offset = padded.offsets(1);
        const int taps = g_.kh * g_.kw;
        const float* weights = blobs[0].ptr<float>();
        for (int index = first; index < last; ++index) {
            const int c = index % outputs_;
            const float* src = x.ptr<float>() + static_cast<size_t>(index) * H * W;
            float* dst = y.ptr<float>() + static_cast<size_t>(index) * OH * OW;
            padded.fill(plane.data(), src);
            convolve(plane.data(), padded.down, offset, weights + static_cast<size_t>(c) * taps,
                     bias_[c], dst, OH, OW);
            activate(dst, 0, static_cast<size_t>(OH) * OW, static_cast<size_t>(OH) * OW, c, c + 1);
        }
    }

    static void convolve(const float* plane, size_t down, const std::vector<size_t>& offset,
                         const float* w, float b, float* dst, int OH, int OW) {
        const int taps = static_cast<int>(offset.size());
        for (int oy = 0; oy < OH; ++oy) {
            const float* base = plane + oy * down;
            float* out = dst + static_cast<size_t>(oy) * OW;
            for (int x0 = 0; x0 < OW; x0 += CHUNK) {
                alignas(16) float sum[CHUNK];
#if CV_SIMD128
                cv::v_float32x4 a0 = cv::v_setall_f32(b);
                cv::v_float32x4 a1 = a0;
                for (int t = 0; t < taps; ++t) {
                    const float* p = base + offset[t] + x0;
                    const cv::v_float32x4 k = cv::v_setall_f32(w[t]);
                    a0 = cv::v_fma(cv::v_load(p), k, a0);
                    a1 = cv::v_fma(cv::v_load(p + 4), k, a1);
                }
                cv::v_store_aligned(sum, a0);
                cv::v_store_aligned(sum + 4, a1);
#else
                std::fill(sum, sum + CHUNK, b);
                for (int t = 0; t < taps; ++t) {
                    const float* p = base + offset[t] + x0;
                    for (int i = 0; i < CHUNK; ++i) sum[i] += p[i] * w[t];
                }
#endif
                std::memcpy(out + x0, sum, sizeof(float) * std::min(CHUNK, OW - x0));
            }
        }
    }

    Geometry g_;
    std::vector<float> bias_;
};

// out[o * out_stride + p] = bias[o] + sum over t of w[o * taps + t] *
// base[offset[t] + p] for p in [first, last): a pointwise convolution when
// the taps are the input planes, a row of a direct one when they are the
// kernel's positions in a padded copy. Sixteen positions of four outputs
// are summed in registers; the sixteen inputs of a tap are read once per
// four outputs, from the first level cache.
__attribute__((target("avx2,fma"))) void sum_taps_avx2(const float* base, const size_t* offset,
                                                         int taps, const float* w,
                                                         const float* bias, int outputs,
                                                         float* out, size_t out_stride,
                                                         size_t first, size_t last) {
    size_t p = first;
    for (; p + 16 <= last; p += 16) {
        int o = 0;
        for (; o + 4 <= outputs; o += 4) {
            __m256 a[4][2];
            for (int k = 0; k < 4; ++k) a[k][0] = a[k][1] = _mm256_set1_ps(bias[o + k]);
            for (int t = 0; t < taps; ++t) {
                const float* xp = base + offset[t] + p;
                const __m256 x0 = _mm256_loadu_ps(xp);
                const __m256 x1 = _mm256_loadu_ps(xp + 8);
                for (int k = 0; k < 4; ++k) {
                    const __m256 wv = _mm256_broadcast_ss(w + static_cast<size_t>(o + k) * taps + t);
                    a[k][0] = _mm256_fmadd_ps(x0, wv, a[k][0]);
                    a[k][1] = _mm256_fmadd_ps(x1, wv, a[k][1]);
                }
            }
            for (int k = 0; k < 4; ++k) {
                float* op = out + (o + k) * out_stride + p;
                _mm256_storeu_ps(op, a[k][0]);
                _mm256_storeu_ps(op + 8, a[k][1]);
            }
        }
        for (; o < outputs; ++o) {
            __m256 a0 = _mm256_set1_ps(bias[o]);
            __m256 a1 = a0;
            for (int t = 0; t < taps; ++t) {
                const float* xp = base + offset[t] + p;
                const __m256 wv = _mm256_broadcast_ss(w + static_cast<size_t>(o) * taps + t);
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(xp), wv, a0);
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(xp + 8), wv, a1);
            }
            _mm256_storeu_ps(out + o * out_stride + p, a0);
            _mm256_storeu_ps(out + o * out_stride + p + 8, a1);
        }
    }
    for (; p < last; ++p)
        for (int o = 0; o < outputs; ++o) {
            float sum = bias[o];
            for (int t = 0; t < taps; ++t)
                sum = std::fma(w[static_cast<size_t>(o) * taps + t], base[offset[t] + p], sum);
            out[o * out_stride + p] = sum;
        }
}

bool has_avx2_and_fma() {
    static const bool has =
        cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
    return has;
}

class PointwiseConvolution final : public FloatConvolution {
  public:
    explicit PointwiseConvolution(const LayerParams& params)
        : FloatConvolution(params, POINTWISE_CONVOLUTION_TYPE, params.blobs[0].size[1],
                           params.blobs[0].size[0], params.blobs[0].size[1]),
          bias_(bias_of(params, outputs_)) {}

  private:
    cv::Size output_size(int h, int w) const override { return {w, h}; }

    void compute(const cv::Mat& x, cv::Mat& y) const override {
        const size_t plane = static_cast<size_t>(x.size[2]) * x.size[3];
        // Stripes of whole 16-pixel groups of one image each.
        const int groups = static_cast<int>((plane + 15) / 16);
        const int images = x.size[0];
        const int stripes = std::max(1, std::min(images * groups, cv::getNumThreads() * 4));
        const float* w = blobs[0].ptr<float>();
        std::vector<size_t> offset(inputs_);
        for (int i = 0; i < inputs_; ++i) offset[i] = i * plane;
        cv::parallel_for_(
            cv::Range(0, images * groups),
            [&](const cv::Range& r) {
                for (int n = r.start / groups; n <= (r.end - 1) / groups; ++n) {
                    const int g0 = std::max(r.start, n * groups) - n * groups;
                    const int g1 = std::min(r.end, (n + 1) * groups) - n * groups;
                    const size_t first = static_cast<size_t>(g0) * 16;
                    const size_t last = std::min(plane, static_cast<size_t>(g1) * 16);
                    const float* xn = x.ptr<float>() + static_cast<size_t>(n) * inputs_ * plane;
                    float* yn = y.ptr<float>() + static_cast<size_t>(n) * outputs_ * plane;
                    sum_taps_avx2(xn, offset.data(), inputs_, w, bias_.data(), outputs_, yn, plane,
                                  first, last);
                    activate(yn, first, last, plane, 0, outputs_);
                }
            },
            stripes);
    }

    std::vector<float> bias_;
};

// A convolution of one group with few input channels, each output row summed
// over the kernel's positions in a padded copy of the input planes.
class DirectConvolution final : public FloatConvolution {
  public:
    DirectConvolution(const LayerParams& params, const Geometry& g)
        : FloatConvolution(params, DIRECT_CONVOLUTION_TYPE, params.blobs[0].size[1],
                           params.blobs[0].size[0], params.blobs[0].size[1] * g.kh * g.kw),
          g_(g),
          bias_(bias_of(params, outputs_)) {}

  private:
    cv::Size output_size(int h, int w) const override { return g_.output(h, w); }

    void compute(const cv::Mat& x, cv::Mat& y) const override {
        const int H = x.size[2], W = x.size[3], OH = y.size[2], OW = y.size[3];
        const Padded padded(g_, H, W, OH, OW, 1);
        const std::vector<size_t> offset = padded.offsets(inputs_);
        std::vector<float> planes(padded.plane * inputs_);
        const size_t out_plane = static_cast<size_t>(OH) * OW;
        const int taps = static_cast<int>(offset.size());
        const float* w = blobs[0].ptr<float>();
        const int stripes = std::max(1, std::min(OH, cv::getNumThreads() * 4));
        for (int n = 0; n < x.size[0]; ++n) {
            const float* xn = x.ptr<float>() + static_cast<size_t>(n) * inputs_ * H * W;
            float* yn = y.ptr<float>() + static_cast<size_t>(n) * outputs_ * out_plane;
            for (int c = 0; c < inputs_; ++c)
                padded.fill(planes.data() + c * padded.plane, xn + static_cast<size_t>(c) * H * W);
            cv::parallel_for_(
                cv::Range(0, OH),
                [&](const cv::Range& r) {
                    for (int oy = r.start; oy < r.end; ++oy)
                        sum_taps_avx2(planes.data() + oy * padded.down, offset.data(), taps, w,
                                      bias_.data(), outputs_, yn + static_cast<size_t>(oy) * OW,
                                      out_plane, 0, OW);
                    activate(yn, static_cast<size_t>(r.start) * OW, static_cast<size_t>(r.end) * OW,
                             out_plane, 0, outputs_);
                },
                stripes);
        }
    }

    Geometry g_;
    std::vector<float> bias_;
};

// A transposed convolution whose kernel equals its stride and which has no
// padding: every output comes from one input position, so it is a pointwise
// convolution to outputs x kh x kw planes whose pixels are then spread over
// kh x kw blocks.
class BlockTransposedConvolution final : public FloatConvolution {
  public:
    BlockTransposedConvolution(const LayerParams& params, int outputs)
        : FloatConvolution(params, BLOCK_TRANSPOSED_CONVOLUTION_TYPE, params.blobs[0].size[0],
                           outputs, params.blobs[0].size[0]),
          kh_(params.blobs[0].size[2]),
          kw_(params.blobs[0].size[3]) {
        // ONNX's inputs x outputs x kh x kw as rows (o, a, b) of inputs.
        const float* w = params.blobs[0].ptr<float>();
        const std::vector<float> bias = bias_of(params, outputs_);
        const int block = kh_ * kw_;
        weights_.resize(static_cast<size_t>(outputs_) * block * inputs_);
        bias_.resize(static_cast<size_t>(outputs_) * block);
        for (int o = 0; o < outputs_; ++o)
            for (int k = 0; k < block; ++k) {
                bias_[o * block + k] = bias[o];
                for (int i = 0; i < inputs_; ++i)
                    weights_[(static_cast<size_t>(o) * block + k) * inputs_ + i] =
                        w[(static_cast<size_t>(i) * outputs_ + o) * block + k];
            }
    }

  private:
    cv::Size output_size(int h, int w) const override { return {w * kw_, h * kh_}; }

    void compute(const cv::Mat& x, cv::Mat& y) const override {
        const int H = x.size[2], W = x.size[3];
        const size_t plane = static_cast<size_t>(H) * W;
        const int block = kh_ * kw_;
        const int rows = outputs_ * block;
        std::vector<size_t> offset(inputs_);
        for (int i = 0; i < inputs_; ++i) offset[i] = i * plane;
        std::vector<float> spread(static_cast<size_t>(rows) * plane);
        const int OW = W * kw_;
        const size_t out_plane = plane * block;
        for (int n = 0; n < x.size[0]; ++n) {
            const float* xn = x.ptr<float>() + static_cast<size_t>(n) * inputs_ * plane;
            float* yn = y.ptr<float>() + static_cast<size_t>(n) * outputs_ * out_plane;
            sum_taps_avx2(xn, offset.data(), inputs_, weights_.data(), bias_.data(), rows,
                          spread.data(), plane, 0, plane);
            for (int o = 0; o < outputs_; ++o)
                for (int a = 0; a < kh_; ++a)
                    for (int yy = 0; yy < H; ++yy) {
                        float* out = yn + o * out_plane + static_cast<size_t>(yy * kh_ + a) * OW;
                        for (int b = 0; b < kw_; ++b) {
                            const float* in = spread.data() +
                                              static_cast<size_t>((o * kh_ + a) * kw_ + b) * plane +
                                              static_cast<size_t>(yy) * W;
                            for (int xx = 0; xx < W; ++xx) out[xx * kw_ + b] = in[xx];
                        }
                    }
            activate(yn, 0, out_plane, out_plane, 0, outputs_);
        }
    }

    int kh_;
    int kw_;
    std::vector<float> weights_;
    std::vector<float> bias_;
};

// A convolution of one group, outputs x inputs x kh x kw weights, on a
// processor with AVX2 and FMA.
std::optional<Geometry> one_group_geometry(const LayerParams& params) {
    const std::optional<Geometry> g = geometry(params);
    if (!g || !has_avx2_and_fma() || params.get<int>("group", 1) != 1) return std::nullopt;
    if (params.blobs.empty() || params.blobs[0].dims != 4 ||
        !weights_are(params, params.blobs[0].size[0], params.blobs[0].size[1], *g))
        return std::nullopt;
    return g;
}

cv::Ptr<cv::dnn::Layer> create_convolution(LayerParams& params) {
    if (cv::Ptr<cv::dnn::Layer> layer = make_depthwise_convolution(params)) return layer;
    if (cv::Ptr<cv::dnn::Layer> layer = make_pointwise_convolution(params)) return layer;
    if (cv::Ptr<cv::dnn::Layer> layer = make_direct_convolution(params)) return layer;
    return cv::dnn::ConvolutionLayer::create(params);
}

cv::Ptr<cv::dnn::Layer> create_deconvolution(LayerParams& params) {
    if (cv::Ptr<cv::dnn::Layer> layer = make_block_transposed_convolution(params)) return layer;
    return cv::dnn::DeconvolutionLayer::create(params);
}

}  // namespace

cv::Ptr<cv::dnn::Layer> make_depthwise_convolution(const LayerParams& params) {
    const std::optional<Geometry> g = depthwise_geometry(params);
    if (!g) return {};
    return cv::makePtr<DepthwiseConvolution>(params, *g);
}

cv::Ptr<cv::dnn::Layer> make_pointwise_convolution(const LayerParams& params) {
    const std::optional<Geometry> g = one_group_geometry(params);
    if (!g || g->kh != 1 || g->kw != 1 || g->sh != 1 || g->sw != 1 || g->dh != 1 || g->dw != 1 ||
        g->top != 0 || g->left != 0 || g->bottom != 0 || g->right != 0)
        return {};
    return cv::makePtr<PointwiseConvolution>(params);
}

cv::Ptr<cv::dnn::Layer> make_direct_convolution(const LayerParams& params) {
    const std::optional<Geometry> g = one_group_geometry(params);
    if (!g) return {};
    // OpenCV's own convolution is quick once each output sums many inputs.
    if (params.blobs[0].size[1] * g->kh * g->kw > DIRECT_CONVOLUTION_TAPS) return {};
    return cv::makePtr<DirectConvolution>(params, *g);
}

cv::Ptr<cv::dnn::Layer> make_block_transposed_convolution(const LayerParams& params) {
    const std::optional<Geometry> g = geometry(params);
    if (!g || !has_avx2_and_fma() || params.get<int>("group", 1) != 1) return {};
    if (g->kh != g->sh || g->kw != g->sw || g->dh != 1 || g->dw != 1 || g->top != 0 ||
        g->left != 0 || g->bottom != 0 || g->right != 0)
        return {};
    if (params.blobs.empty() || params.blobs[0].dims != 4) return {};
    // ONNX's weights are inputs x outputs x kh x kw.
    const int outputs = params.blobs[0].size[1];
    const cv::Mat& w = params.blobs[0];
    if (w.type() != CV_32F || !w.isContinuous() || w.size[2] != g->kh || w.size[3] != g->kw ||
        params.get<int>("num_output") != outputs || params.blobs.size() > 2)
        return {};
    if (params.blobs.size() == 2 && (params.blobs[1].type() != CV_32F ||
                                     params.blobs[1].total() != static_cast<size_t>(outputs) ||
                                     !params.blobs[1].isContinuous()))
        return {};
    return cv::makePtr<BlockTransposedConvolution>(params, outputs);
}

void use_fast_convolutions() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("Convolution", create_convolution);
        cv::dnn::LayerFactory::registerLayer("Deconvolution", create_deconvolution);
    });
}

}  // namespace vcam
