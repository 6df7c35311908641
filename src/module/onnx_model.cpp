#include "onnx_model.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <onnx/onnx_pb.h>

#include "fast_convolution.h"

namespace vcam {

namespace {

onnx::ModelProto read_model_proto(const std::string& path) {
    std::error_code ec;
    // With the error_code overload a failed status query returns false instead of throwing, so it
    // ends in the same message as an absent file.
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error("segmentation model not found: " + path);

    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the segmentation model: " + path);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    onnx::ModelProto model;
    // Protobuf accepts many byte strings (the empty one included) as a model
    // with unknown fields, so an absent graph counts as unreadable too.
    if (!model.ParseFromString(bytes) || !model.has_graph())
        throw std::runtime_error("not a readable ONNX segmentation model: " + path);
    return model;
}

bool has_stand_in_mark(const onnx::ModelProto& model) {
    for (const auto& meta : model.metadata_props())
        if (meta.key() == STAND_IN_METADATA_KEY) return true;
    return false;
}

}  // namespace

bool is_stand_in_model(const std::string& path) { return has_stand_in_mark(read_model_proto(path)); }

SegmentationModel load_segmentation_model(const std::string& path) {
    const std::string not_onnx = "not a readable ONNX segmentation model: " + path;
    const onnx::ModelProto model = read_model_proto(path);
    const onnx::GraphProto& graph = model.graph();

    // Initializer names are collected first so that weights listed as graph inputs can be passed
    // over: with inputs classify.weight, classify.bias and x, the loop picks x.
    std::set<std::string> weights;
    for (const auto& init : graph.initializer()) weights.insert(init.name());
    const onnx::ValueInfoProto* input = nullptr;
    for (const auto& candidate : graph.input()) {
        if (!weights.count(candidate.name())) {
            input = &candidate;
            break;
        }
    }
    if (input == nullptr || graph.output_size() == 0)
        throw std::runtime_error(not_onnx + " (no input or no output)");

    const auto& type = input->type();
    if (!type.has_tensor_type() || type.tensor_type().elem_type() != onnx::TensorProto::FLOAT)
        throw std::runtime_error(not_onnx + " (input '" + input->name() +
                                 "' is not a float tensor)");
    const auto& shape = type.tensor_type().shape();
    // A symbolic dimension has no dim_value and is refused. The upper bound of 1048576 keeps both
    // sizes within int for the casts below.
    if (shape.dim_size() != 4 || !shape.dim(2).has_dim_value() || !shape.dim(3).has_dim_value() ||
        shape.dim(2).dim_value() < 1 || shape.dim(3).dim_value() < 1 ||
        shape.dim(2).dim_value() > (1 << 20) || shape.dim(3).dim_value() > (1 << 20))
        throw std::runtime_error(not_onnx + " (input '" + input->name() +
                                 "' is not batch x channel x height x width with a fixed size)");

    SegmentationModel result;
    result.input_name = input->name();
    result.label_name = graph.output(0).name();
    result.stand_in = has_stand_in_mark(model);
    // The order turns from height, width to width, height: an input of 1 x 3 x 144 x 256 gives
    // {256, 144}.
    result.target_size = {static_cast<int>(shape.dim(3).dim_value()),
                          static_cast<int>(shape.dim(2).dim_value())};
    use_fast_convolutions();
    try {
        result.sess = cv::dnn::readNetFromONNX(path);
    } catch (const cv::Exception& e) {
        // Rethrown as std::runtime_error, so a caller handles OpenCV's refusal like the other load
        // errors.
        throw std::runtime_error("OpenCV cannot build the segmentation model " + path + ": " +
                                 e.what());
    }
    if (result.sess.empty())
        throw std::runtime_error("OpenCV cannot build the segmentation model " + path);
    return result;
}

}  // namespace vcam
