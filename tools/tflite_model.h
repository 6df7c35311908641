// A reader of the TFLite flatbuffer tables that the selfie-segmentation
// model uses: tensors, buffers, operators and their options. Only float
// graphs are provided for; nothing is interpreted here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcam::tflite {

// TFLite's tensor element types that this reader tells apart.
enum class TensorType : int { float32 = 0, float16 = 1, int32 = 2, other = -1 };

// TFLite's builtin operator codes that the model uses.
enum BuiltinOp : int {
    ADD = 0,
    CONV_2D = 3,
    DEPTHWISE_CONV_2D = 4,
    DEQUANTIZE = 6,
    LOGISTIC = 14,
    MUL = 18,
    RELU = 19,
    RESIZE_BILINEAR = 23,
    CUSTOM = 32,
    MEAN = 40,
    HARD_SWISH = 117,
};

// MediaPipe's custom transposed convolution with bias.
inline constexpr const char* TRANSPOSED_CONV = "Convolution2DTransposeBias";

enum class Padding { same, valid };
enum class Activation { none, relu, other };

struct Tensor {
    std::string name;
    std::vector<int> shape;
    TensorType type = TensorType::other;
    std::vector<std::uint8_t> data;  // the constant's bytes; empty for computed tensors
};

// The union of the options of the operators above; each operator fills the
// fields its options table has.
struct Options {
    Padding padding = Padding::same;
    int stride_w = 1;
    int stride_h = 1;
    int dilation_w = 1;
    int dilation_h = 1;
    int depth_multiplier = 1;
    Activation activation = Activation::none;
    bool keep_dims = false;
    bool align_corners = false;
    bool half_pixel_centers = false;
};

struct Operator {
    int builtin = -1;    // BuiltinOp
    std::string custom;  // custom code when builtin == CUSTOM
    std::vector<int> inputs;
    std::vector<int> outputs;
    Options options;
};

struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;  // in execution order
    std::vector<int> inputs;
    std::vector<int> outputs;
};

// Parses the first subgraph of a TFLite file. Throws std::runtime_error for
// a buffer that is not a TFLite model, is cut short, or points outside itself.
// Options of the custom transposed convolution come from its raw struct
// (padding, stride width, stride height as 32-bit integers).
Model read_model(const std::string& bytes);

// Reads the file at path and parses it.
Model read_model_file(const std::string& path);

// The values of a constant float32 or float16 tensor as floats. Throws
// std::runtime_error for a computed tensor or another type.
std::vector<float> float_values(const Tensor& tensor);

// The values of a constant int32 tensor.
std::vector<std::int32_t> int_values(const Tensor& tensor);

// A short name of the operator for messages ("CONV_2D", "custom X").
std::string op_name(const Operator& op);

// IEEE half to float.
float half_to_float(std::uint16_t h);

}  // namespace vcam::tflite
