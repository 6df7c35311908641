// Loading the person-segmentation model once at start-up.
#pragma once

#include <string>
#include <utility>

#include <opencv2/dnn.hpp>

namespace vcam {

// Where the model lies, relative to the installation directory.
inline constexpr const char* SEGMENTATION_MODEL_FILE =
    "onnx_models/portrait_pp_humansegv2_lite_model.onnx";

// metadata_props key that marks the colour-rule stand-in model which the
// build installs when the real model could not be fetched.
inline constexpr const char* STAND_IN_METADATA_KEY = "virtual_camera.stand_in";

// The one line for standard error at start-up when the stand-in is installed.
inline constexpr const char* STAND_IN_MODEL_WARNING =
    "virtual_camera: the installed segmentation model is the stand-in: background removal is a "
    "green-screen colour rule, not person segmentation (see README.md, \"The segmentation "
    "model\")";

// The four values every capture worker gets. Copies of a cv::dnn::Net share
// one network, so `sess` may be handed around by value; only one capture
// worker runs it at a time.
struct SegmentationModel {
    cv::dnn::Net sess;
    std::string input_name;                 // first graph input that is not a weight
    std::string label_name;                 // first graph output
    std::pair<int, int> target_size{0, 0};  // (width, height) = (shape[3], shape[2])
    bool stand_in = false;                  // the file carries STAND_IN_METADATA_KEY
};

// Reads the names and the input shape from the ONNX file and builds the
// network with OpenCV. Throws std::runtime_error naming the path when the
// file is missing, is not a readable ONNX model, has no fixed 4-D float
// input or no output, or OpenCV cannot build it.
SegmentationModel load_segmentation_model(const std::string& path);

// Whether the model file at path is the stand-in (carries
// STAND_IN_METADATA_KEY). Throws std::runtime_error like
// load_segmentation_model for a missing or unreadable file.
bool is_stand_in_model(const std::string& path);

}  // namespace vcam
