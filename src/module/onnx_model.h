// Loading the person-segmentation model once at start-up.
#pragma once

#include <string>
#include <utility>

#include <opencv2/dnn.hpp>

namespace vcam {

// Where the model lies, relative to the installation directory.
inline constexpr const char* SEGMENTATION_MODEL_FILE =
    "onnx_models/portrait_pp_humansegv2_lite_model.onnx";

// The four values every capture worker gets. Copies of a cv::dnn::Net share
// one network, so `sess` may be handed around by value; only one capture
// worker runs it at a time.
struct SegmentationModel {
    cv::dnn::Net sess;
    std::string input_name;                 // first graph input that is not a weight
    std::string label_name;                 // first graph output
    std::pair<int, int> target_size{0, 0};  // (width, height) = (shape[3], shape[2])
};

// Reads the names and the input shape from the ONNX file and builds the
// network with OpenCV. Throws std::runtime_error naming the path when the
// file is missing, is not a readable ONNX model, has no fixed 4-D float
// input or no output, or OpenCV cannot build it.
SegmentationModel load_segmentation_model(const std::string& path);

}  // namespace vcam
