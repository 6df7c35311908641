// Writes small segmentation models: a single 1 × 1 convolution from the
// three normalised input channels (red, green, blue) to per-class scores.
// The build uses it for the stand-in portrait model and the tests for models
// whose masks follow a known rule.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vcam {

struct Conv1x1Model {
    std::string input_name = "x";
    std::string output_name = "scores";
    int height = 144;  // input rows
    int width = 256;   // input columns
    int classes = 2;
    // classes × 3 weights, row per class, columns red, green, blue.
    std::vector<float> weights;
    std::vector<float> bias;  // one per class
    // A stride above 1 makes the score planes smaller than the input.
    int stride = 1;
    // Older exporters also list the weights among the graph inputs.
    bool initializers_as_inputs = false;
    int opset = 11;
    // metadata_props entries (key, value).
    std::vector<std::pair<std::string, std::string>> metadata;
};

// The serialised ONNX model. Throws std::invalid_argument for sizes that do
// not fit (weights not classes × 3, bias not classes, size or stride < 1).
std::string serialize_model(const Conv1x1Model& model);

// Writes serialize_model(model) to path; throws std::runtime_error when the
// file cannot be written.
void write_model(const Conv1x1Model& model, const std::string& path);

// The stand-in for the portrait model: input 1 × 3 × 144 × 256, output
// 1 × 2 × 144 × 256. It scores as person every pixel whose green does not
// stand out from its red and blue (about 15 levels above their mean), so a
// green screen becomes background and other scenes are kept whole. It
// carries the metadata entry by which vcam::is_stand_in_model knows it.
Conv1x1Model stand_in_portrait_model();

}  // namespace vcam
