// Converts the selfie-segmentation TFLite graph into the ONNX model the
// program loads: input 1 × 3 × h × w float, RGB, (v / 255 − 0.5) / 0.229;
// output 1 × 2 × h × w raw scores [−z, z], z being the logit of the person
// probability that the TFLite graph's final sigmoid gives.
#pragma once

#include <string>

#include "tflite_model.h"

namespace vcam::tflite {

// Mistakes a conversion typically makes. Only the tests ask for them, to
// show that the comparison with the TFLite graph catches each one.
enum class Fault {
    none,
    pads_on_wrong_side,     // SAME's extra row and column before instead of after
    wrong_resize_mode,      // bilinear resize without half-pixel centres
    normalisation_left_in,  // the program's normalisation not undone
    red_blue_swapped,       // input channels reversed
    planes_swapped,         // person in plane 0
    transposed_kernel,      // kernel rows and columns exchanged
};

struct ConversionOptions {
    std::string input_name = "x";
    std::string output_name = "scores";
    std::string source;  // recorded in the model's metadata
    Fault fault = Fault::none;
};

// Metadata key of the model's origin.
inline constexpr const char* SOURCE_METADATA_KEY = "virtual_camera.source";

// The serialised ONNX model. Throws std::runtime_error for an operator, an
// option or a layout this converter does not provide for, naming it.
std::string convert_to_onnx(const Model& model, const ConversionOptions& options);

}  // namespace vcam::tflite
