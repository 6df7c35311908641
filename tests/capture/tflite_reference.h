// A plain reference interpreter of the TFLite operators of the selfie-
// segmentation graph, in double precision and TFLite's own NHWC layout, so
// that the converted ONNX model can be held against the original graph.
// Written from TFLite's definitions of the operators, not from the converter.
#pragma once

#include <vector>

#include "tflite_model.h"

namespace test {

struct NhwcTensor {
    std::vector<int> shape;  // TFLite's axes
    std::vector<double> v;
};

// Runs the whole graph on `input` (1 × h × w × 3, samples in [0, 1]) and
// returns the tensor of that index (by default the graph output). Throws
// std::runtime_error for an operator it does not know.
NhwcTensor run_reference(const vcam::tflite::Model& model, const NhwcTensor& input,
                         int tensor = -1);

}  // namespace test
