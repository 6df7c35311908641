/*
 * Evaluates a TFLite graph with plain loops in double precision, to give the numbers a converted
 * model is compared with. An interpreter walks the operators in the order the model lists them and
 * files each result under its tensor index, where later operators find their inputs; constant
 * tensors are decoded on first use and kept in the same map. Result shapes come mostly from the
 * model's own tensor table and are not derived from the inputs. An operator or option outside the
 * supported set throws, so a graph is never evaluated with a step left out.
 */
#include "tflite_reference.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace test {
namespace {

using vcam::tflite::Model;
using vcam::tflite::Operator;
namespace op = vcam::tflite;

size_t count(const std::vector<int>& shape) {
    // Starting from 1 makes an empty shape count as one element, a scalar; a dimension of 0 gives
    // an empty tensor.
    size_t n = 1;
    for (int d : shape) n *= static_cast<size_t>(d);
    return n;
}

NhwcTensor make(const std::vector<int>& shape) { return {shape, std::vector<double>(count(shape))}; }

// Element (n = 0, y, x, c) of a 1 × H × W × C tensor.
inline double& at(NhwcTensor& t, int y, int x, int c) {
    // Channels of one pixel lie next to each other: in a 1 × 144 × 256 × 3 tensor, (y 1, x 2, c 0)
    // is element (1 · 256 + 2) · 3 = 774. Nothing checks the indices or the rank here, so callers
    // must pass four axes and stay in range.
    return t.v[(static_cast<size_t>(y) * t.shape[2] + x) * t.shape[3] + c];
}
inline double at(const NhwcTensor& t, int y, int x, int c) {
    return t.v[(static_cast<size_t>(y) * t.shape[2] + x) * t.shape[3] + c];
}

// TFLite's SAME padding: out = ceil(in / stride); of the padding needed the
// smaller half goes before, the rest after.
int pad_before(vcam::tflite::Padding padding, int in, int k, int stride, int dilation) {
    if (padding == vcam::tflite::Padding::valid) return 0;
    const int out = (in + stride - 1) / stride;
    // The span the last kernel position reaches, less the input. For input 144, kernel 5, stride
    // 2: out = 72, needed = 142 + 4 + 1 - 144 = 3, so 1 goes before and 2 after. A stride larger
    // than the kernel can make it negative, hence the clamp to 0.
    const int needed = (out - 1) * stride + (k - 1) * dilation + 1 - in;
    return std::max(needed, 0) / 2;
}

// Applies the activation fused into an operator, in place on its finished result. An activation
// other than none or relu throws, since ignoring it would give a wrong reference without any sign.
void activate(const Operator& o, NhwcTensor& t) {
    switch (o.options.activation) {
        case vcam::tflite::Activation::none: return;
        case vcam::tflite::Activation::relu:
            for (double& x : t.v) x = std::max(x, 0.0);
            return;
        default: throw std::runtime_error("reference: unknown fused activation");
    }
}

class Interpreter {
  public:
    explicit Interpreter(const Model& m) : m_(m) {}

    // A negative tensor index selects the graph's first output. Every intermediate result stays in
    // the map, so an inner tensor, such as the input of the final sigmoid, can be asked for too;
    // the whole graph runs either way. An index that was neither computed nor read throws from the
    // lookup.
    NhwcTensor run(const NhwcTensor& input, int tensor) {
        values_[m_.inputs.at(0)] = input;
        for (const Operator& o : m_.operators) values_[o.outputs.at(0)] = apply(o);
        return values_.at(tensor < 0 ? m_.outputs.at(0) : tensor);
    }

  private:
    // Returns a stored result or decodes a constant. The order matters: computed tensors are
    // looked up first, and a tensor with neither a result nor data means an operator runs before
    // the one that produces its input. Callers hold several of these references at once, which
    // works because inserting into a std::map does not move its other elements.
    const NhwcTensor& value(int t) {
        auto it = values_.find(t);
        if (it != values_.end()) return it->second;
        const vcam::tflite::Tensor& tensor = m_.tensors.at(t);
        if (tensor.data.empty()) throw std::runtime_error("reference: tensor computed too late");
        const std::vector<float> f = vcam::tflite::float_values(tensor);
        return values_[t] = NhwcTensor{tensor.shape, std::vector<double>(f.begin(), f.end())};
    }
    const std::vector<int>& out_shape(const Operator& o) const {
        return m_.tensors.at(o.outputs.at(0)).shape;
    }

    NhwcTensor apply(const Operator& o) {
        switch (o.builtin) {
            // Constants are already widened to floating point when read, so the value passes
            // through unchanged.
            case op::DEQUANTIZE: return value(o.inputs.at(0));
            case op::CONV_2D: return conv(o);
            case op::DEPTHWISE_CONV_2D: return depthwise(o);
            case op::RELU: return map(o, [](double x) { return std::max(x, 0.0); });
            case op::LOGISTIC: return map(o, [](double x) { return 1.0 / (1.0 + std::exp(-x)); });
            case op::HARD_SWISH:
                // Zero up to -3, the identity from 3 on, and in between x · (x + 3) / 6: an input
                // of 1 gives 4 / 6.
                return map(o, [](double x) { return x * std::clamp(x + 3.0, 0.0, 6.0) / 6.0; });
            case op::ADD: return binary(o, [](double a, double b) { return a + b; });
            case op::MUL: return binary(o, [](double a, double b) { return a * b; });
            case op::MEAN: return mean(o);
            case op::RESIZE_BILINEAR: return resize(o);
            case op::CUSTOM:
                // Custom operators share one builtin code, so the name decides; other names fall
                // through to the throw below.
                if (o.custom == vcam::tflite::TRANSPOSED_CONV) return transposed(o);
                break;
            default: break;
        }
        throw std::runtime_error("reference: no " + vcam::tflite::op_name(o));
    }

    template <typename F>
    NhwcTensor map(const Operator& o, F f) {
        // A copy, because the input stays in the map and later operators may read it again.
        NhwcTensor t = value(o.inputs.at(0));
        for (double& x : t.v) x = f(x);
        return t;
    }

    // Broadcast over axes of length 1.
    template <typename F>
    NhwcTensor binary(const Operator& o, F f) {
        const NhwcTensor& a = value(o.inputs.at(0));
        const NhwcTensor& b = value(o.inputs.at(1));
        NhwcTensor out = make(out_shape(o));
        const int H = out.shape[1], W = out.shape[2], C = out.shape[3];
        // An axis of length 1 is read at index 0 for every output position. A 1 × 1 × 1 × C tensor
        // from the mean thus scales each channel of an H × W × C map.
        auto pick = [](const NhwcTensor& t, int y, int x, int c) {
            return at(t, t.shape[1] == 1 ? 0 : y, t.shape[2] == 1 ? 0 : x, t.shape[3] == 1 ? 0 : c);
        };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < C; ++c) at(out, y, x, c) = f(pick(a, y, x, c), pick(b, y, x, c));
        activate(o, out);
        return out;
    }

    // Weights O × kh × kw × I.
    NhwcTensor conv(const Operator& o) {
        const NhwcTensor& in = value(o.inputs.at(0));
        const NhwcTensor& w = value(o.inputs.at(1));
        const NhwcTensor& b = value(o.inputs.at(2));
        NhwcTensor out = make(out_shape(o));
        const auto& p = o.options;
        const int kh = w.shape[1], kw = w.shape[2], I = w.shape[3];
        const int top = pad_before(p.padding, in.shape[1], kh, p.stride_h, p.dilation_h);
        const int left = pad_before(p.padding, in.shape[2], kw, p.stride_w, p.dilation_w);
        for (int y = 0; y < out.shape[1]; ++y)
            for (int x = 0; x < out.shape[2]; ++x)
                for (int oc = 0; oc < out.shape[3]; ++oc) {
                    double sum = b.v[oc];
                    for (int ky = 0; ky < kh; ++ky) {
                        // Where this kernel row lands in the input. With stride 2, dilation 1 and
                        // top 1, output row 0 and kernel row 0 give -1, which lies in the padding
                        // and adds nothing.
                        const int iy = y * p.stride_h + ky * p.dilation_h - top;
                        if (iy < 0 || iy >= in.shape[1]) continue;  // zero padding
                        for (int kx = 0; kx < kw; ++kx) {
                            const int ix = x * p.stride_w + kx * p.dilation_w - left;
                            if (ix < 0 || ix >= in.shape[2]) continue;
                            const double* wp = &w.v[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * I];
                            for (int ic = 0; ic < I; ++ic) sum += at(in, iy, ix, ic) * wp[ic];
                        }
                    }
                    at(out, y, x, oc) = sum;
                }
        activate(o, out);
        return out;
    }

    // Weights 1 × kh × kw × (C · multiplier); output channel c · m + j
    // reads input channel c.
    NhwcTensor depthwise(const Operator& o) {
        const NhwcTensor& in = value(o.inputs.at(0));
        const NhwcTensor& w = value(o.inputs.at(1));
        const NhwcTensor& b = value(o.inputs.at(2));
        NhwcTensor out = make(out_shape(o));
        const auto& p = o.options;
        const int kh = w.shape[1], kw = w.shape[2], C = out.shape[3];
        const int mult = p.depth_multiplier;
        const int top = pad_before(p.padding, in.shape[1], kh, p.stride_h, p.dilation_h);
        const int left = pad_before(p.padding, in.shape[2], kw, p.stride_w, p.dilation_w);
        for (int y = 0; y < out.shape[1]; ++y)
            for (int x = 0; x < out.shape[2]; ++x)
                for (int oc = 0; oc < C; ++oc) {
                    double sum = b.v[oc];
                    for (int ky = 0; ky < kh; ++ky) {
                        const int iy = y * p.stride_h + ky * p.dilation_h - top;
                        if (iy < 0 || iy >= in.shape[1]) continue;
                        for (int kx = 0; kx < kw; ++kx) {
                            const int ix = x * p.stride_w + kx * p.dilation_w - left;
                            if (ix < 0 || ix >= in.shape[2]) continue;
                            // The division undoes the channel numbering: with a multiplier of 2,
                            // output channel 5 reads input channel 2. The last weight axis runs
                            // over output channels, so C is its stride.
                            sum += at(in, iy, ix, oc / mult) *
                                   w.v[(static_cast<size_t>(ky) * kw + kx) * C + oc];
                        }
                    }
                    at(out, y, x, oc) = sum;
                }
        activate(o, out);
        return out;
    }

    NhwcTensor mean(const Operator& o) {
        const NhwcTensor& in = value(o.inputs.at(0));
        const std::vector<int> axes = vcam::tflite::int_values(m_.tensors.at(o.inputs.at(1)));
        // The comparison is exact, including the order of the axes. Keeping the reduced axes is
        // required because the other operators index four of them.
        if (axes != std::vector<int>{1, 2} || !o.options.keep_dims)
            throw std::runtime_error("reference: MEAN only over height and width");
        NhwcTensor out = make({1, 1, 1, in.shape[3]});
        for (int c = 0; c < in.shape[3]; ++c) {
            double sum = 0;
            for (int y = 0; y < in.shape[1]; ++y)
                for (int x = 0; x < in.shape[2]; ++x) sum += at(in, y, x, c);
            out.v[c] = sum / (static_cast<double>(in.shape[1]) * in.shape[2]);
        }
        return out;
    }

    // TFLite's reference ResizeBilinear.
    NhwcTensor resize(const Operator& o) {
        const NhwcTensor& in = value(o.inputs.at(0));
        NhwcTensor out = make(out_shape(o));
        const bool half = o.options.half_pixel_centers;
        const bool corners = o.options.align_corners;
        // With aligned corners the first and last samples of both grids coincide: 4 to 7 gives 3 /
        // 6 = 0.5, and output 6 reads input 3. An output of size 1 takes the plain ratio, which
        // avoids dividing by zero.
        auto scale = [&](int in_size, int out_size) {
            return corners && out_size > 1 ? (in_size - 1.0) / (out_size - 1.0)
                                           : static_cast<double>(in_size) / out_size;
        };
        const double sy = scale(in.shape[1], out.shape[1]);
        const double sx = scale(in.shape[2], out.shape[2]);
        // Returns the unclamped position and the two neighbours clamped to the image. Doubling
        // with half-pixel centres, output 1 lies at 1.5 · 0.5 - 0.5 = 0.25, between inputs 0 and
        // 1.
        auto source = [&](int v, double s, int size, int& lo, int& hi) {
            const double f = half ? (v + 0.5) * s - 0.5 : v * s;
            lo = std::max(static_cast<int>(std::floor(f)), 0);
            hi = std::min(static_cast<int>(std::ceil(f)), size - 1);
            return f;
        };
        for (int y = 0; y < out.shape[1]; ++y) {
            int y0, y1;
            const double fy = source(y, sy, in.shape[1], y0, y1);
            for (int x = 0; x < out.shape[2]; ++x) {
                int x0, x1;
                const double fx = source(x, sx, in.shape[2], x0, x1);
                // At a border the fraction can leave 0 to 1: position -0.25 has both neighbours at
                // 0 and weights 1.25 and -0.25. They still sum to 1 on the same pixel, so the edge
                // value is repeated.
                const double dy = fy - y0, dx = fx - x0;
                for (int c = 0; c < out.shape[3]; ++c)
                    at(out, y, x, c) = at(in, y0, x0, c) * (1 - dy) * (1 - dx) +
                                       at(in, y1, x0, c) * dy * (1 - dx) +
                                       at(in, y0, x1, c) * (1 - dy) * dx + at(in, y1, x1, c) * dy * dx;
            }
        }
        return out;
    }

    // MediaPipe's transposed convolution with bias: weights O × kh × kw × I;
    // input pixel (iy, ix) adds its kernel at (iy · stride − pad, ix · stride − pad).
    NhwcTensor transposed(const Operator& o) {
        const NhwcTensor& in = value(o.inputs.at(0));
        const NhwcTensor& w = value(o.inputs.at(1));
        const NhwcTensor& b = value(o.inputs.at(2));
        NhwcTensor out = make(out_shape(o));
        const auto& p = o.options;
        const int kh = w.shape[1], kw = w.shape[2], I = w.shape[3], O = w.shape[0];
        // The overhang of the full result over the declared output size, with the smaller half cut
        // off in front. From 72 to 144 with kernel 4 and stride 2 it is 142 + 4 - 144 = 2, so pad
        // is 1.
        auto pad = [&](int in_size, int out_size, int k, int s) {
            if (p.padding == vcam::tflite::Padding::valid) return 0;
            return std::max((in_size - 1) * s + k - out_size, 0) / 2;
        };
        const int top = pad(in.shape[1], out.shape[1], kh, p.stride_h);
        const int left = pad(in.shape[2], out.shape[2], kw, p.stride_w);
        // The bias goes in once per output pixel before the kernels are spread. Kernels of
        // neighbouring input pixels overlap, so adding it in the loop below would count it several
        // times.
        for (int y = 0; y < out.shape[1]; ++y)
            for (int x = 0; x < out.shape[2]; ++x)
                for (int oc = 0; oc < O; ++oc) at(out, y, x, oc) = b.v[oc];
        for (int iy = 0; iy < in.shape[1]; ++iy)
            for (int ix = 0; ix < in.shape[2]; ++ix)
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        const int y = iy * p.stride_h + ky - top;
                        const int x = ix * p.stride_w + kx - left;
                        // Kernel cells that fall outside the output are the cut-off padding.
                        if (y < 0 || y >= out.shape[1] || x < 0 || x >= out.shape[2]) continue;
                        for (int oc = 0; oc < O; ++oc) {
                            const double* wp = &w.v[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * I];
                            double sum = 0;
                            for (int ic = 0; ic < I; ++ic) sum += at(in, iy, ix, ic) * wp[ic];
                            at(out, y, x, oc) += sum;
                        }
                    }
        return out;
    }

    // Held by reference, so the model must outlive the interpreter.
    const Model& m_;
    std::map<int, NhwcTensor> values_;
};

}  // namespace

// Each call uses a new interpreter, so no values carry over from an earlier input, and the result
// is returned by value.
NhwcTensor run_reference(const vcam::tflite::Model& model, const NhwcTensor& input, int tensor) {
    return Interpreter(model).run(input, tensor);
}

}  // namespace test
