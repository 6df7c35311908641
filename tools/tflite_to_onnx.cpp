/*
 * Translates a parsed TFLite graph into a serialised ONNX model, one operator at a time, with
 * every weight laid out anew for ONNX. A first pass gathers the constants and finds the closing
 * sigmoid with the tensor that feeds it. A second pass walks the operators in order and appends
 * nodes to a single graph, so a value's producer comes before its consumers. TFLite shapes stay
 * height, width, channels throughout, while the emitted values are channels first; each operator's
 * method bridges the two. Whatever the methods do not recognise ends in a std::runtime_error
 * rather than in an approximate model.
 */
#include "tflite_to_onnx.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <onnx/onnx_pb.h>

namespace vcam::tflite {
namespace {

// The first opset whose Resize has coordinate_transformation_mode; OpenCV
// 4.6 reads it.
constexpr int OPSET = 11;

// Being noreturn, it can close a switch branch or a function without a return after it; the
// operator's name goes in front of the message.
[[noreturn]] void fail(const Operator& op, const std::string& what) {
    throw std::runtime_error(op_name(op) + ": " + what);
}

// Holds the state of one conversion. The model and options are kept by reference and must outlive
// the object. It is meant for a single run(): emitted_output_ is not reset, so a second run could
// no longer notice an output that was never produced.
class Converter {
  public:
    Converter(const Model& model, const ConversionOptions& options)
        : m_(model), o_(options) {}

    // Both preparatory passes must come before the operator loop: conv() looks its weights up in
    // constants_, and output_of() compares tensors with logit_.
    std::string run() {
        if (m_.inputs.size() != 1 || m_.outputs.size() != 1)
            throw std::runtime_error("the TFLite graph must have one input and one output");
        collect_constants();
        find_final_sigmoid();

        onnx::ModelProto model;
        model.set_ir_version(6);
        model.set_producer_name("virtual_camera");
        auto* opset = model.add_opset_import();
        opset->set_domain("");
        opset->set_version(OPSET);
        if (!o_.source.empty()) {
            auto* meta = model.add_metadata_props();
            meta->set_key(SOURCE_METADATA_KEY);
            meta->set_value(o_.source);
        }
        // g_ points into the local model, so the methods that add nodes work only while run() is
        // active.
        g_ = model.mutable_graph();
        g_->set_name("selfie_segmentation");

        const Tensor& in = m_.tensors[m_.inputs[0]];
        if (in.shape.size() != 4 || in.shape[0] != 1 || in.shape[3] != 3)
            throw std::runtime_error("the TFLite input must be 1 x height x width x 3");
        // The input stage comes before the operators because ONNX wants nodes in topological
        // order, and its result carries the name under which the first operators look for the
        // TFLite input.
        input_stage(in.shape[1], in.shape[2]);

        // Iterating by reference matters: convert() recognises the final sigmoid by its address,
        // which a copy would not share.
        for (const Operator& op : m_.operators) convert(op);
        // Catches a logit made by an operator whose method never calls output_of(), such as a
        // resize or a mean; without this the model would have no declared output.
        if (!emitted_output_)
            throw std::runtime_error("the graph output does not come from a sigmoid of a "
                                     "convolution with one output channel");

        std::string bytes;
        // Protobuf reports failure through the return value, not by throwing.
        if (!model.SerializeToString(&bytes))
            throw std::runtime_error("cannot serialise the ONNX model");
        return bytes;
    }

  private:
    // TFLite tensor index -> ONNX value name.
    static std::string name(int t) { return "t" + std::to_string(t); }

    // Dimensions are in TFLite order, batch, height, width, channels, although the ONNX value of
    // the same tensor is 1 x C x H x W. Index 3 is therefore the channel count here.
    const std::vector<int>& shape(int t) const { return m_.tensors[t].shape; }

    // Constants are weights or the outputs of DEQUANTIZE applied to weights.
    void collect_constants() {
        for (size_t t = 0; t < m_.tensors.size(); ++t)
            if (!m_.tensors[t].data.empty())
                constants_[static_cast<int>(t)] = float_or_empty(m_.tensors[t]);
        for (const Operator& op : m_.operators) {
            // Operators are taken in execution order, so the input of a DEQUANTIZE must already be
            // in the map. Its output then counts as a constant itself, and convert() can drop the
            // operator.
            if (op.builtin != DEQUANTIZE) continue;
            if (op.inputs.size() != 1 || op.outputs.size() != 1 || !constants_.count(op.inputs[0]))
                fail(op, "only constant weights can be dequantised");
            constants_[op.outputs[0]] = constants_[op.inputs[0]];
        }
    }
    static std::vector<float> float_or_empty(const Tensor& t) {
        if (t.type == TensorType::float32 || t.type == TensorType::float16) return float_values(t);
        return {};
    }
    // The reference stays valid while constants_ is unchanged, which holds once
    // collect_constants() is done. Callers that alter the values take a copy.
    const std::vector<float>& constant(const Operator& op, int t) const {
        const auto it = constants_.find(t);
        if (it == constants_.end() || it->second.empty())
            fail(op, "tensor '" + m_.tensors[t].name + "' must be a float constant");
        return it->second;
    }

    // The graph output is sigmoid(z); z's producer is emitted with two output
    // channels [-z, z] instead, and the sigmoid is left out.
    void find_final_sigmoid() {
        const int out = m_.outputs[0];
        for (const Operator& op : m_.operators)
            if (op.builtin == LOGISTIC && op.outputs.size() == 1 && op.outputs[0] == out) {
                final_sigmoid_ = &op;
                logit_ = op.inputs.at(0);
            }
        if (final_sigmoid_ == nullptr)
            throw std::runtime_error("the TFLite graph output is not a sigmoid");
        const std::vector<int>& s = shape(out);
        if (s.size() != 4 || s[3] != 1)
            throw std::runtime_error("the TFLite graph output must be 1 x height x width x 1");
    }

    // Appends to the end of the graph, so the order of calls is the order of execution. Inputs are
    // positional, as ONNX defines them for each operator. The pointer is returned for adding
    // attributes.
    onnx::NodeProto* node(const std::string& type, std::vector<std::string> inputs,
                          const std::string& output) {
        auto* n = g_->add_node();
        n->set_op_type(type);
        n->set_name(output);
        for (const auto& i : inputs) n->add_input(i);
        n->add_output(output);
        return n;
    }
    static void ints(onnx::NodeProto* n, const std::string& attr, std::vector<int64_t> v) {
        auto* a = n->add_attribute();
        a->set_name(attr);
        // Setting the payload does not set the type in protobuf; ONNX readers go by the type to
        // know which field to read. The three helpers below do likewise.
        a->set_type(onnx::AttributeProto::INTS);
        for (int64_t x : v) a->add_ints(x);
    }
    static void integer(onnx::NodeProto* n, const std::string& attr, int64_t v) {
        auto* a = n->add_attribute();
        a->set_name(attr);
        a->set_type(onnx::AttributeProto::INT);
        a->set_i(v);
    }
    static void real(onnx::NodeProto* n, const std::string& attr, float v) {
        auto* a = n->add_attribute();
        a->set_name(attr);
        a->set_type(onnx::AttributeProto::FLOAT);
        a->set_f(v);
    }
    static void text(onnx::NodeProto* n, const std::string& attr, const std::string& v) {
        auto* a = n->add_attribute();
        a->set_name(attr);
        a->set_type(onnx::AttributeProto::STRING);
        a->set_s(v);
    }
    // The product of dims must equal the number of values, as nothing here compares them. Values
    // are stored row-major, last dimension fastest.
    void weight(const std::string& n, std::vector<int64_t> dims, const std::vector<float>& values) {
        auto* t = g_->add_initializer();
        t->set_name(n);
        t->set_data_type(onnx::TensorProto::FLOAT);
        for (int64_t d : dims) t->add_dims(d);
        for (float v : values) t->add_float_data(v);
    }
    static void declare(onnx::ValueInfoProto* v, const std::string& n, std::vector<int64_t> dims) {
        v->set_name(n);
        auto* tensor = v->mutable_type()->mutable_tensor_type();
        tensor->set_elem_type(onnx::TensorProto::FLOAT);
        for (int64_t d : dims) tensor->mutable_shape()->add_dim()->set_dim_value(d);
    }

    // The program feeds (v / 255 - 0.5) / 0.229; the TFLite graph takes
    // v / 255. A 1 x 1 convolution undoes the normalisation.
    void input_stage(int h, int w) {
        declare(g_->add_input(), o_.input_name, {1, 3, h, w});
        std::vector<float> k(9, 0.0F);
        std::vector<float> b(3, 0.5F);
        for (int c = 0; c < 3; ++c) {
            const int from = o_.fault == Fault::red_blue_swapped ? 2 - c : c;
            // The kernel is a 3 x 3 matrix with output channels as rows and input channels as
            // columns. Normally only the diagonal is set, so the channels do not mix; the swapped
            // fault fills the other diagonal.
            k[3 * c + from] = 0.229F;
        }
        if (o_.fault == Fault::normalisation_left_in) {
            std::fill(k.begin(), k.end(), 0.0F);
            for (int c = 0; c < 3; ++c) k[3 * c + c] = 1.0F;
            std::fill(b.begin(), b.end(), 0.0F);
        }
        weight("input.weight", {3, 3, 1, 1}, k);
        weight("input.bias", {3}, b);
        ints(node("Conv", {o_.input_name, "input.weight", "input.bias"}, name(m_.inputs[0])),
             "kernel_shape", {1, 1});
    }

    // SAME padding as TFLite computes it: the odd row or column goes after.
    std::pair<int, int> same_pads(int in, int out, int k, int stride, int dilation) const {
        const int effective = (k - 1) * dilation + 1;
        const int total = std::max((out - 1) * stride + effective - in, 0);
        const int before = total / 2;
        const int after = total - before;
        if (o_.fault == Fault::pads_on_wrong_side) return {after, before};
        return {before, after};
    }
    std::vector<int64_t> pads(const Operator& op, int in_h, int in_w, int out_h, int out_w, int kh,
                              int kw) const {
        if (op.options.padding == Padding::valid) return {0, 0, 0, 0};
        const auto [top, bottom] = same_pads(in_h, out_h, kh, op.options.stride_h, op.options.dilation_h);
        const auto [left, right] = same_pads(in_w, out_w, kw, op.options.stride_w, op.options.dilation_w);
        // ONNX lists the beginnings of both axes first and then the ends, not pairs per axis.
        return {top, left, bottom, right};
    }

    // OHWI (TFLite) to OIHW (ONNX); the transposed-kernel fault reads the
    // kernel as OWHI.
    std::vector<float> ohwi_to_oihw(const std::vector<float>& w, int o, int kh, int kw, int i) const {
        std::vector<float> out(w.size());
        const bool transpose = o_.fault == Fault::transposed_kernel;
        for (int a = 0; a < o; ++a)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    for (int c = 0; c < i; ++c) {
                        const int sy = transpose ? x : y;
                        const int sx = transpose ? y : x;
                        out[((static_cast<size_t>(a) * i + c) * kh + y) * kw + x] =
                            w[((static_cast<size_t>(a) * kh + sy) * kw + sx) * i + c];
                    }
        return out;
    }

    // The logit's producer gets channels [-z, z]; the fault swaps them.
    void split_logit(std::vector<float>& w, std::vector<float>& b) const {
        const float first = o_.fault == Fault::planes_swapped ? 1.0F : -1.0F;
        std::vector<float> w2;
        std::vector<float> b2;
        for (float sign : {first, -first}) {
            for (float v : w) w2.push_back(sign * v);
            for (float v : b) b2.push_back(sign * v);
        }
        w = std::move(w2);
        b = std::move(b2);
    }

    // Output name of the op's result, and whether it is the graph output.
    std::string output_of(const Operator& op, bool& is_logit) {
        is_logit = op.outputs.at(0) == logit_;
        if (!is_logit) return name(op.outputs[0]);
        const std::vector<int>& s = shape(logit_);
        declare(g_->add_output(), o_.output_name, {1, 2, s[1], s[2]});
        emitted_output_ = true;
        return o_.output_name;
    }

    // Must directly follow the node() call of the same operator, because it renames the output of
    // the last node in the graph. Consumers keep using the tensor's own name and so receive the
    // value after the Relu.
    void activation(const Operator& op, const std::string& out) {
        if (op.options.activation == Activation::none) return;
        if (op.options.activation == Activation::relu) {
            // Rename the result: the Relu writes the tensor's own name.
            g_->mutable_node(g_->node_size() - 1)->set_output(0, out + ".linear");
            node("Relu", {out + ".linear"}, out);
            return;
        }
        fail(op, "fused activations other than RELU are not provided for");
    }

    void conv(const Operator& op, bool depthwise) {
        if (op.inputs.size() < 2) fail(op, "needs input and weights");
        const int x = op.inputs[0];
        const std::vector<int>& xs = shape(x);
        const std::vector<int>& ws = shape(op.inputs[1]);
        const std::vector<int>& ys = shape(op.outputs.at(0));
        if (xs.size() != 4 || ws.size() != 4 || ys.size() != 4) fail(op, "tensors must be 4-D");
        const int kh = ws[1];
        const int kw = ws[2];
        const int in_c = xs[3];
        const int out_c = ys[3];
        std::vector<float> w;
        int64_t group = 1;
        std::vector<int64_t> wdims;
        if (depthwise) {
            // 1 x kh x kw x (C * multiplier) to (C * multiplier) x 1 x kh x kw.
            if (ws[0] != 1 || ws[3] != out_c) fail(op, "unexpected depthwise weight shape");
            w = ohwi_to_oihw(transpose_1hwo(constant(op, op.inputs[1]), kh, kw, out_c), out_c, kh,
                             kw, 1);
            // One group per input channel: with 16 channels and multiplier 1 the weights are 16 x
            // 1 x kh x kw in 16 groups.
            group = in_c;
            wdims = {out_c, 1, kh, kw};
        } else {
            if (ws[0] != out_c || ws[3] != in_c) fail(op, "unexpected weight shape");
            w = ohwi_to_oihw(constant(op, op.inputs[1]), out_c, kh, kw, in_c);
            wdims = {out_c, in_c, kh, kw};
        }
        // A negative index marks an omitted optional input in TFLite; a zero bias then stands in,
        // so the node has three inputs in either case. b is a copy, which split_logit() may
        // overwrite.
        std::vector<float> b = op.inputs.size() > 2 && op.inputs[2] >= 0
                                   ? constant(op, op.inputs[2])
                                   : std::vector<float>(out_c, 0.0F);
        bool is_logit = false;
        const std::string out = output_of(op, is_logit);
        if (is_logit) {
            if (out_c != 1 || depthwise) fail(op, "the logit must come from one output channel");
            split_logit(w, b);
            // Only the output dimension doubles. A depthwise logit was refused above, so group is
            // still 1 and the input dimension is unaffected.
            wdims[0] = 2;
        }
        weight(out + ".weight", wdims, w);
        weight(out + ".bias", {wdims[0]}, b);
        auto* n = node("Conv", {name(x), out + ".weight", out + ".bias"}, out);
        ints(n, "kernel_shape", {kh, kw});
        ints(n, "strides", {op.options.stride_h, op.options.stride_w});
        ints(n, "dilations", {op.options.dilation_h, op.options.dilation_w});
        ints(n, "pads", pads(op, xs[1], xs[2], ys[1], ys[2], kh, kw));
        if (group != 1) integer(n, "group", group);
        // A Relu after the split would act on each plane separately: z = 2 gives [-2, 2], which it
        // would turn into [0, 2].
        if (is_logit && op.options.activation != Activation::none)
            fail(op, "the logit cannot have a fused activation");
        activation(op, out);
    }

    // 1 x kh x kw x C as C x kh x kw x 1, so that the OHWI reorder applies.
    static std::vector<float> transpose_1hwo(const std::vector<float>& w, int kh, int kw, int c) {
        std::vector<float> out(w.size());
        for (int y = 0; y < kh; ++y)
            for (int x = 0; x < kw; ++x)
                for (int o = 0; o < c; ++o)
                    out[(static_cast<size_t>(o) * kh + y) * kw + x] =
                        w[(static_cast<size_t>(y) * kw + x) * c + o];
        return out;
    }

    // Unlike Conv, ConvTranspose wants the input channel outermost in its weights, so the OIHW
    // planes are reordered once more. The padding is then worked out backwards from the output
    // size and checked.
    void transposed_conv(const Operator& op) {
        if (op.inputs.size() != 3) fail(op, "needs input, weights and bias");
        const int x = op.inputs[0];
        const std::vector<int>& xs = shape(x);
        const std::vector<int>& ws = shape(op.inputs[1]);
        const std::vector<int>& ys = shape(op.outputs.at(0));
        if (xs.size() != 4 || ws.size() != 4 || ys.size() != 4) fail(op, "tensors must be 4-D");
        const int out_c = ws[0];
        const int kh = ws[1];
        const int kw = ws[2];
        const int in_c = ws[3];
        if (in_c != xs[3] || out_c != ys[3]) fail(op, "unexpected weight shape");
        // OHWI to ONNX's I x O x kh x kw.
        const std::vector<float> oihw = ohwi_to_oihw(constant(op, op.inputs[1]), out_c, kh, kw, in_c);
        std::vector<float> w(oihw.size());
        const size_t plane = static_cast<size_t>(kh) * kw;
        // Whole kh x kw planes move from position o * in_c + i to i * out_c + o; the values within
        // a plane keep their order.
        for (int o = 0; o < out_c; ++o)
            for (int i = 0; i < in_c; ++i)
                std::copy_n(oihw.begin() + (static_cast<size_t>(o) * in_c + i) * plane, plane,
                            w.begin() + (static_cast<size_t>(i) * out_c + o) * plane);
        std::vector<float> b = constant(op, op.inputs[2]);
        bool is_logit = false;
        const std::string out = output_of(op, is_logit);
        int64_t channels = out_c;
        if (is_logit) {
            if (out_c != 1) fail(op, "the logit must come from one output channel");
            // I x 1 x k x k: the sign pair goes into a new second axis.
            std::vector<float> w2;
            const float first = o_.fault == Fault::planes_swapped ? 1.0F : -1.0F;
            // The pair has to be repeated within each input channel, giving -K0, K0, -K1, K1.
            // Appending a negated copy of the entire array would put planes under the wrong input
            // channels.
            for (int i = 0; i < in_c; ++i)
                for (float sign : {first, -first})
                    for (size_t k = 0; k < plane; ++k) w2.push_back(sign * w[i * plane + k]);
            w = std::move(w2);
            b = {first * b[0], -first * b[0]};
            channels = 2;
        }
        weight(out + ".weight", {in_c, channels, kh, kw}, w);
        weight(out + ".bias", {channels}, b);
        auto* n = node("ConvTranspose", {name(x), out + ".weight", out + ".bias"}, out);
        ints(n, "kernel_shape", {kh, kw});
        ints(n, "strides", {op.options.stride_h, op.options.stride_w});
        // The output size is the TFLite one: (in - 1) * stride + k - pads.
        std::vector<int64_t> p{0, 0, 0, 0};
        if (op.options.padding == Padding::same) {
            // Input and output change places, because a transposed convolution is sized like the
            // forward one that maps its output back to its input. For 64 to 128 with k 3 and
            // stride 2, total is 63 * 2 + 3 - 128 = 1.
            const auto [top, bottom] = same_pads(ys[1], xs[1], kh, op.options.stride_h, 1);
            const auto [left, right] = same_pads(ys[2], xs[2], kw, op.options.stride_w, 1);
            p = {top, left, bottom, right};
        }
        ints(n, "pads", p);
        // Continuing that example, 63 * 2 + 3 - 0 - 1 = 128 matches. With k 1 the padding is
        // clamped to 0 and 127 results, so the operator is refused. Swapping the pads of an axis
        // leaves the sum unchanged, so the wrong-side fault passes this check.
        const int64_t want_h = static_cast<int64_t>(xs[1] - 1) * op.options.stride_h + kh - p[0] - p[2];
        const int64_t want_w = static_cast<int64_t>(xs[2] - 1) * op.options.stride_w + kw - p[1] - p[3];
        if (want_h != ys[1] || want_w != ys[2]) fail(op, "output size does not follow from padding");
    }

    // Constants are refused because no initializer is written for them here, so the node would
    // name a value that does not exist.
    void elementwise(const Operator& op, const std::string& type) {
        if (op.inputs.size() != 2) fail(op, "needs two inputs");
        for (int t : op.inputs) {
            if (constants_.count(t)) fail(op, "constant operands are not provided for");
            // Broadcasting aligns shapes from the right. Two 4-D operands keep their axes paired
            // after the move to channels first: 1 x 1 x 1 x 16 against 1 x 32 x 32 x 16 becomes 1
            // x 16 x 1 x 1 against 1 x 16 x 32 x 32. A 1-D operand of 16 would meet the width
            // instead of the channels.
            if (shape(t).size() != 4) fail(op, "operands must be 4-D");
        }
        const std::vector<int>& a = shape(op.inputs[0]);
        const std::vector<int>& b = shape(op.inputs[1]);
        for (int d = 0; d < 4; ++d)
            if (a[d] != b[d] && a[d] != 1 && b[d] != 1) fail(op, "operands do not broadcast");
        bool is_logit = false;
        const std::string out = output_of(op, is_logit);
        if (is_logit) fail(op, "the logit must come from a convolution");
        node(type, {name(op.inputs[0]), name(op.inputs[1])}, out);
        activation(op, out);
    }

    void unary(const Operator& op, const std::string& type) {
        bool is_logit = false;
        const std::string out = output_of(op, is_logit);
        // The sign pair is made by doubling kernel weights, which these operators do not have.
        if (is_logit) fail(op, "the logit must come from a convolution");
        node(type, {name(op.inputs.at(0))}, out);
    }

    // x * HardSigmoid(x) with TFLite's relu6(x + 3) / 6: OpenCV 4.6 knows
    // neither HardSwish nor Clip with bound inputs.
    void hard_swish(const Operator& op) {
        const std::string x = name(op.inputs.at(0));
        const std::string out = name(op.outputs.at(0));
        auto* n = node("HardSigmoid", {x}, out + ".gate");
        real(n, "alpha", 1.0F / 6.0F);
        real(n, "beta", 0.5F);
        node("Mul", {x, out + ".gate"}, out);
    }

    // Mean over height and width in two average poolings: OpenCV's global
    // pooling sums a whole plane in one float pass, which the
    // squeeze-and-excitation gates amplify.
    void mean(const Operator& op) {
        const std::vector<int> axes = int_values(m_.tensors[op.inputs.at(1)]);
        const std::vector<int>& s = shape(op.inputs[0]);
        // Axes 1 and 2 are height and width in TFLite order. Comparing sets accepts either order;
        // negative axis numbers are refused.
        if (std::set<int>(axes.begin(), axes.end()) != std::set<int>{1, 2} || !op.options.keep_dims ||
            s.size() != 4)
            fail(op, "only a mean over height and width that keeps the axes is provided for");
        const std::string x = name(op.inputs[0]);
        const std::string out = name(op.outputs.at(0));
        // The first pooling averages each column, the second averages those results. All columns
        // have the same length, so this equals the overall mean: rows [1, 2] and [3, 4] give [2,
        // 3], then 2.5. Without padding, a kernel as long as the axis leaves a single position.
        auto* rows = node("AveragePool", {x}, out + ".rows");
        ints(rows, "kernel_shape", {s[1], 1});
        auto* cols = node("AveragePool", {out + ".rows"}, out);
        ints(cols, "kernel_shape", {1, s[2]});
    }

    void resize(const Operator& op) {
        const std::vector<int> size = int_values(m_.tensors[op.inputs.at(1)]);
        const std::vector<int>& s = shape(op.inputs[0]);
        if (size.size() != 2 || s.size() != 4) fail(op, "needs a 4-D input and a size of two");
        // The modes differ in where they sample: when doubling a size, output position 1 reads
        // input position 0.5 in asymmetric and 0.25 in half_pixel. convert() refuses both flags
        // together, so the order of these two tests does not decide anything.
        std::string mode = "asymmetric";
        if (op.options.align_corners) mode = "align_corners";
        if (op.options.half_pixel_centers) mode = "half_pixel";
        if (o_.fault == Fault::wrong_resize_mode)
            mode = mode == "asymmetric" ? "half_pixel" : "asymmetric";
        const std::string out = name(op.outputs.at(0));
        // Resize takes its inputs by position, so roi and scales are filled with zero-length
        // tensors to reach sizes in fourth place. An empty scales tells the operator to go by
        // sizes.
        weight(out + ".roi", {0}, {});
        weight(out + ".scales", {0}, {});
        auto* sizes = g_->add_initializer();
        sizes->set_name(out + ".sizes");
        sizes->set_data_type(onnx::TensorProto::INT64);
        sizes->add_dims(4);
        // The target is written channels first, and the channel count is the input's, so only
        // height and width change.
        for (int64_t v : {int64_t{1}, int64_t{s[3]}, int64_t{size[0]}, int64_t{size[1]}})
            sizes->add_int64_data(v);
        auto* n = node("Resize", {name(op.inputs[0]), out + ".roi", out + ".scales", out + ".sizes"},
                       out);
        text(n, "mode", "linear");
        text(n, "coordinate_transformation_mode", mode);
    }

    void convert(const Operator& op) {
        // Its effect is left to whoever reads the scores; other sigmoids in the graph become
        // ordinary nodes below.
        if (&op == final_sigmoid_) return;
        switch (op.builtin) {
            case DEQUANTIZE: return;  // folded into the weights
            case CONV_2D: return conv(op, false);
            case DEPTHWISE_CONV_2D: return conv(op, true);
            case RELU: return unary(op, "Relu");
            case LOGISTIC: return unary(op, "Sigmoid");
            case HARD_SWISH: return hard_swish(op);
            case ADD: return elementwise(op, "Add");
            case MUL: return elementwise(op, "Mul");
            case MEAN: return mean(op);
            case RESIZE_BILINEAR:
                if (op.options.align_corners && op.options.half_pixel_centers)
                    fail(op, "align_corners with half-pixel centres is not provided for");
                return resize(op);
            case CUSTOM:
                if (op.custom == TRANSPOSED_CONV) return transposed_conv(op);
                fail(op, "this custom operator is not provided for");
            default: fail(op, "this operator is not provided for");
        }
    }

    const Model& m_;
    const ConversionOptions& o_;
    onnx::GraphProto* g_ = nullptr;
    // Keyed by tensor index; an empty vector means a constant that is not float.
    std::map<int, std::vector<float>> constants_;
    // Points into m_.operators, so that vector must not change during a conversion.
    const Operator* final_sigmoid_ = nullptr;
    int logit_ = -1;
    bool emitted_output_ = false;
};

}  // namespace

std::string convert_to_onnx(const Model& model, const ConversionOptions& options) {
    return Converter(model, options).run();
}

}  // namespace vcam::tflite
