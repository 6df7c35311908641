/*
 * Reads a TFLite flatbuffer into plain model structures, without generated schema code. Buffer
 * checks positions, Table finds fields by number on top of it, and read_model() walks from the
 * root through operator codes and data buffers to the tensors and operators of the first subgraph.
 * The codes and buffers come first because tensors and operators refer to them by index. Constants
 * stay as raw bytes in their tensors until float_values() or int_values() decodes them. Bad input
 * is reported as std::runtime_error.
 */
#include "tflite_model.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace vcam::tflite {
namespace {

// Numbers are copied out of the file byte for byte, without swapping, so the host must share the
// file's byte order.
static_assert(std::endian::native == std::endian::little, "flatbuffers are little-endian");

// Bounds-checked access to the flatbuffer: every offset is checked before it
// is followed, so a damaged file gives an error instead of a wild read.
class Buffer {
  public:
    // Keeps only a reference, so the string has to outlive the buffer and the tables made from it.
    explicit Buffer(const std::string& bytes) : bytes_(bytes) {}

    template <typename T>
    T read(size_t pos) const {
        need(pos, sizeof(T));
        T value;
        // Copied instead of cast, since a position in the file need not be aligned for T.
        std::memcpy(&value, bytes_.data() + pos, sizeof(T));
        return value;
    }
    void need(size_t pos, size_t size) const {
        // Written as a subtraction so that pos + size cannot overflow. With 100 bytes, a read of 4
        // at 98 fails because only 2 are left.
        if (pos > bytes_.size() || size > bytes_.size() - pos)
            throw std::runtime_error("TFLite model cut short or damaged (offset " +
                                     std::to_string(pos) + ")");
    }
    // The position an unsigned offset stored at pos points to.
    size_t follow(size_t pos) const { return pos + read<std::uint32_t>(pos); }
    // Does no check of its own; the callers here call need() for the whole range first.
    const char* at(size_t pos) const { return bytes_.data() + pos; }

  private:
    const std::string& bytes_;
};

// A view of one flatbuffer table. It holds a pointer to the Buffer, which must live at least as
// long, and copying it is cheap.
class Table {
  public:
    Table(const Buffer& buf, size_t pos) : buf_(&buf), pos_(pos) {
        // A table starts with a signed distance that is subtracted from its own position to find
        // the vtable, which may therefore lie on either side of it. The vtable begins with its own
        // size in bytes.
        const auto soffset = buf.read<std::int32_t>(pos);
        vtable_ = static_cast<size_t>(static_cast<std::int64_t>(pos) - soffset);
        vsize_ = buf.read<std::uint16_t>(vtable_);
    }

    // Byte offset of field id within the table, 0 when absent.
    size_t field(int id) const {
        // Two 16-bit sizes come before the entries, so field 3 has its entry at byte 10. A vtable
        // of only 10 bytes ends before it, and the field counts as absent, as it does in files
        // written before the field existed.
        const size_t entry = 4 + 2 * static_cast<size_t>(id);
        if (entry + 2 > vsize_) return 0;
        return buf_->read<std::uint16_t>(vtable_ + entry);
    }
    bool has(int id) const { return field(id) != 0; }

    template <typename T>
    T scalar(int id, T fallback) const {
        // Flatbuffers leave out fields that hold their default, so the fallback has to be the
        // schema's default for that field.
        const size_t off = field(id);
        return off == 0 ? fallback : buf_->read<T>(pos_ + off);
    }
    // Position of the table, vector or string a field refers to (0 when absent).
    size_t ref(int id) const {
        const size_t off = field(id);
        return off == 0 ? 0 : buf_->follow(pos_ + off);
    }
    Table table(int id) const {
        const size_t p = ref(id);
        if (p == 0) throw std::runtime_error("TFLite model lacks a required table");
        return {*buf_, p};
    }
    std::string string(int id) const {
        const size_t p = ref(id);
        if (p == 0) return {};
        // Strings and vectors start with a 32-bit count, and the content follows 4 bytes later. An
        // absent field gives an empty result.
        const auto n = buf_->read<std::uint32_t>(p);
        buf_->need(p + 4, n);
        return {buf_->at(p + 4), n};
    }
    template <typename T>
    std::vector<T> vector(int id) const {
        const size_t p = ref(id);
        if (p == 0) return {};
        const auto n = buf_->read<std::uint32_t>(p);
        buf_->need(p + 4, static_cast<size_t>(n) * sizeof(T));
        std::vector<T> out(n);
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (n != 0) std::memcpy(out.data(), buf_->at(p + 4), static_cast<size_t>(n) * sizeof(T));
        return out;
    }
    std::vector<Table> tables(int id) const {
        const size_t p = ref(id);
        if (p == 0) return {};
        const auto n = buf_->read<std::uint32_t>(p);
        std::vector<Table> out;
        out.reserve(n);
        // Each element is an offset counted from its own slot, not from the start of the vector;
        // element 2 is read at p + 12 and followed from there.
        for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(*buf_, buf_->follow(p + 4 + 4 * i));
        return out;
    }

  private:
    const Buffer* buf_;
    size_t pos_;
    size_t vtable_;
    size_t vsize_;
};

// An activation that is not modelled becomes "other" instead of an error, which leaves the
// decision to the user of the model.
Activation activation(std::int8_t code) {
    switch (code) {
        case 0: return Activation::none;
        case 1: return Activation::relu;
        default: return Activation::other;
    }
}

Padding padding(std::int8_t code) {
    if (code == 0) return Padding::same;
    if (code == 1) return Padding::valid;
    throw std::runtime_error("TFLite model has an unknown padding " + std::to_string(code));
}

// Field 4 of an operator is its options table, and the operator's code decides how its fields are
// read. Without a table, or for a code not listed, the defaults of Options stand.
Options read_options(int builtin, const Table& op) {
    Options o;
    if (op.ref(4) == 0) return o;
    const Table t = op.table(4);
    switch (builtin) {
        case CONV_2D:
            o.padding = padding(t.scalar<std::int8_t>(0, 0));
            o.stride_w = t.scalar<std::int32_t>(1, 1);
            o.stride_h = t.scalar<std::int32_t>(2, 1);
            o.activation = activation(t.scalar<std::int8_t>(3, 0));
            o.dilation_w = t.scalar<std::int32_t>(4, 1);
            o.dilation_h = t.scalar<std::int32_t>(5, 1);
            break;
        case DEPTHWISE_CONV_2D:
            o.padding = padding(t.scalar<std::int8_t>(0, 0));
            o.stride_w = t.scalar<std::int32_t>(1, 1);
            o.stride_h = t.scalar<std::int32_t>(2, 1);
            // The depth multiplier takes field 3, so activation and dilation sit one place later
            // than in CONV_2D.
            o.depth_multiplier = t.scalar<std::int32_t>(3, 1);
            o.activation = activation(t.scalar<std::int8_t>(4, 0));
            o.dilation_w = t.scalar<std::int32_t>(5, 1);
            o.dilation_h = t.scalar<std::int32_t>(6, 1);
            break;
        case ADD:
        case MUL: o.activation = activation(t.scalar<std::int8_t>(0, 0)); break;
        case MEAN: o.keep_dims = t.scalar<std::uint8_t>(0, 0) != 0; break;
        case RESIZE_BILINEAR:
            o.align_corners = t.scalar<std::uint8_t>(2, 0) != 0;
            o.half_pixel_centers = t.scalar<std::uint8_t>(3, 0) != 0;
            break;
        default: break;
    }
    return o;
}

// The custom transposed convolution keeps its options as a raw C struct:
// padding (1 same, 2 valid), stride width, stride height.
Options transposed_conv_options(const std::vector<std::uint8_t>& raw) {
    // Three 32-bit numbers need 12 bytes; anything after them is ignored.
    if (raw.size() < 12)
        throw std::runtime_error("transposed convolution options are shorter than 12 bytes");
    std::int32_t v[3];
    std::memcpy(v, raw.data(), sizeof v);
    Options o;
    if (v[0] == 1)
        o.padding = Padding::same;
    else if (v[0] == 2)
        o.padding = Padding::valid;
    else
        throw std::runtime_error("transposed convolution has an unknown padding " +
                                 std::to_string(v[0]));
    o.stride_w = v[1];
    o.stride_h = v[2];
    return o;
}

TensorType tensor_type(std::int8_t code) {
    switch (code) {
        case 0: return TensorType::float32;
        case 1: return TensorType::float16;
        case 2: return TensorType::int32;
        default: return TensorType::other;
    }
}

}  // namespace

// Widens a half-precision number: 1 sign bit, 5 exponent bits, 10 mantissa bits. For 0x3C00 the
// exponent is 15 and the mantissa 0, so the value is 1024 * 2^(15 - 25) = 1.
float half_to_float(std::uint16_t h) {
    const int sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float value;
    // Exponent 0 marks zero and the subnormal numbers, which lack the implied leading 1024; the
    // smallest is 2^-24.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa == 0 ? std::numeric_limits<float>::infinity()
                              : std::numeric_limits<float>::quiet_NaN();
    else
        value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    return sign != 0 ? -value : value;
}

Model read_model(const std::string& bytes) {
    // The first four bytes are the offset of the root table and the next four the identifier, so a
    // shorter file cannot be a model.
    if (bytes.size() < 8 || bytes.compare(4, 4, "TFL3") != 0)
        throw std::runtime_error("not a TFLite model (no TFL3 identifier)");
    const Buffer buf(bytes);
    const Table root(buf, buf.follow(0));

    struct Code {
        int builtin;
        std::string custom;
    };
    std::vector<Code> codes;
    for (const Table& c : root.tables(1)) {
        // Newer files keep codes above 127 in a second field; the larger of
        // the two is the code.
        const int deprecated = c.scalar<std::int8_t>(0, 0);
        const int code = c.scalar<std::int32_t>(3, 0);
        codes.push_back({std::max(deprecated, code), c.string(1)});
    }

    std::vector<std::vector<std::uint8_t>> buffers;
    for (const Table& b : root.tables(4)) {
        // An offset above 1 points to data stored after the flatbuffer, which this reader does not
        // load.
        if (b.scalar<std::uint64_t>(1, 0) > 1)
            throw std::runtime_error("TFLite buffers outside the flatbuffer are not supported");
        buffers.push_back(b.vector<std::uint8_t>(0));
    }

    const std::vector<Table> subgraphs = root.tables(2);
    if (subgraphs.empty()) throw std::runtime_error("TFLite model has no subgraph");
    // Further subgraphs are ignored.
    const Table& graph = subgraphs.front();

    Model model;
    for (const Table& t : graph.tables(0)) {
        Tensor tensor;
        tensor.name = t.string(3);
        tensor.shape = t.vector<std::int32_t>(0);
        tensor.type = tensor_type(t.scalar<std::int8_t>(1, 0));
        // Tensors name their data by buffer index and get a copy of it, so the model does not
        // depend on the file's bytes afterwards. A tensor without constant data ends up with an
        // empty vector.
        const auto index = t.scalar<std::uint32_t>(2, 0);
        if (index >= buffers.size())
            throw std::runtime_error("TFLite tensor '" + tensor.name + "' names a missing buffer");
        tensor.data = buffers[index];
        model.tensors.push_back(std::move(tensor));
    }
    model.inputs = graph.vector<std::int32_t>(1);
    model.outputs = graph.vector<std::int32_t>(2);

    const auto tensor_count = static_cast<int>(model.tensors.size());
    // Lets -1 through, TFLite's mark for an optional tensor left out, so users of the lists must
    // test for it before indexing.
    auto check = [&](const std::vector<int>& ids) {
        for (int id : ids)
            if (id < -1 || id >= tensor_count)
                throw std::runtime_error("TFLite operator names a missing tensor");
    };
    check(model.inputs);
    check(model.outputs);
    for (const Table& o : graph.tables(3)) {
        const auto index = o.scalar<std::uint32_t>(0, 0);
        if (index >= codes.size())
            throw std::runtime_error("TFLite operator has an unknown operator code");
        Operator op;
        op.builtin = codes[index].builtin;
        op.custom = codes[index].custom;
        op.inputs = o.vector<std::int32_t>(1);
        op.outputs = o.vector<std::int32_t>(2);
        check(op.inputs);
        check(op.outputs);
        // Builtin operators keep their options in a table, custom ones as raw bytes in field 5.
        // Other custom operators keep default options and can be told apart by name.
        if (op.builtin != CUSTOM)
            op.options = read_options(op.builtin, o);
        else if (op.custom == TRANSPOSED_CONV)
            op.options = transposed_conv_options(o.vector<std::uint8_t>(5));
        model.operators.push_back(std::move(op));
    }
    return model;
}

Model read_model_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return read_model(bytes);
    } catch (const std::runtime_error& e) {
        // Adds the path, since the messages from read_model() do not say which file was at fault.
        throw std::runtime_error(path + ": " + e.what());
    }
}

namespace {
// An empty shape is a scalar and gives 1; a dimension of 0 gives 0. Negative sizes, used for
// dimensions left open, are refused.
size_t element_count(const Tensor& t) {
    size_t n = 1;
    for (int d : t.shape) {
        if (d < 0) throw std::runtime_error("tensor '" + t.name + "' has an open shape");
        n *= static_cast<size_t>(d);
    }
    return n;
}
}  // namespace

std::vector<float> float_values(const Tensor& t) {
    const size_t n = element_count(t);
    std::vector<float> out(n);
    // The byte count must match the shape exactly, which also turns away tensors computed at run
    // time, as they carry no data.
    if (t.type == TensorType::float32 && t.data.size() == 4 * n) {
        std::memcpy(out.data(), t.data.data(), 4 * n);
    } else if (t.type == TensorType::float16 && t.data.size() == 2 * n) {
        for (size_t i = 0; i < n; ++i) {
            std::uint16_t h;
            std::memcpy(&h, t.data.data() + 2 * i, 2);
            out[i] = half_to_float(h);
        }
    } else {
        throw std::runtime_error("tensor '" + t.name + "' is not a float constant");
    }
    return out;
}

std::vector<std::int32_t> int_values(const Tensor& t) {
    const size_t n = element_count(t);
    // The size is checked before the copy, which relies on exactly 4 bytes for each element.
    if (t.type != TensorType::int32 || t.data.size() != 4 * n)
        throw std::runtime_error("tensor '" + t.name + "' is not an int32 constant");
    std::vector<std::int32_t> out(n);
    std::memcpy(out.data(), t.data.data(), 4 * n);
    return out;
}

// Gives a readable name for messages; codes not listed appear by number, such as "builtin 200".
std::string op_name(const Operator& op) {
    switch (op.builtin) {
        case ADD: return "ADD";
        case CONV_2D: return "CONV_2D";
        case DEPTHWISE_CONV_2D: return "DEPTHWISE_CONV_2D";
        case DEQUANTIZE: return "DEQUANTIZE";
        case LOGISTIC: return "LOGISTIC";
        case MUL: return "MUL";
        case RELU: return "RELU";
        case RESIZE_BILINEAR: return "RESIZE_BILINEAR";
        case CUSTOM: return "custom " + op.custom;
        case MEAN: return "MEAN";
        case HARD_SWISH: return "HARD_SWISH";
        default: return "builtin " + std::to_string(op.builtin);
    }
}

}  // namespace vcam::tflite
