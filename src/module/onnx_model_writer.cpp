/*
 * Builds an ONNX model in memory as protobuf messages and turns it into bytes. The graph is one
 * Conv node, tied to its weights, its input and its output by name alone, so a name must be
 * spelled alike wherever it occurs. A description is checked before anything is built from it, and
 * the file writer goes through the same serialisation.
 */
#include "onnx_model_writer.h"

#include <fstream>
#include <stdexcept>

#include <onnx/onnx_pb.h>

namespace vcam {
namespace {

void set_shape(onnx::ValueInfoProto* value, const std::string& name,
               std::initializer_list<int64_t> dims) {
    value->set_name(name);
    auto* tensor = value->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    auto* shape = tensor->mutable_shape();
    for (int64_t d : dims) shape->add_dim()->set_dim_value(d);
}

// Does not compare the number of values with the product of dims; serialize_model has checked that
// beforehand. The returned tensor belongs to the graph.
onnx::TensorProto* add_tensor(onnx::GraphProto* graph, const std::string& name,
                              std::initializer_list<int64_t> dims,
                              const std::vector<float>& values) {
    auto* t = graph->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (int64_t d : dims) t->add_dims(d);
    for (float v : values) t->add_float_data(v);
    return t;
}

}  // namespace

std::string serialize_model(const Conv1x1Model& m) {
    if (m.classes < 1 || m.height < 1 || m.width < 1 || m.stride < 1)
        throw std::invalid_argument("model sizes and stride must be at least 1");
    // The size test above comes first because a negative class count would become a huge size_t
    // here. The cast precedes the multiplication, so classes x 3 is not computed in int.
    if (m.weights.size() != static_cast<size_t>(m.classes) * 3 ||
        m.bias.size() != static_cast<size_t>(m.classes))
        throw std::invalid_argument("a model needs classes x 3 weights and one bias per class");

    onnx::ModelProto model;
    model.set_ir_version(6);
    model.set_producer_name("virtual_camera");
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(m.opset);
    for (const auto& [key, value] : m.metadata) {
        auto* meta = model.add_metadata_props();
        meta->set_key(key);
        meta->set_value(value);
    }

    auto* graph = model.mutable_graph();
    graph->set_name("segmentation");
    // An unpadded 1 x 1 kernel samples rows 0, stride, 2 x stride and so on: 144 rows at stride 5
    // give 143 / 5 + 1 = 29, and stride 1 keeps all 144.
    const int out_h = (m.height - 1) / m.stride + 1;
    const int out_w = (m.width - 1) / m.stride + 1;

    auto* node = graph->add_node();
    node->set_op_type("Conv");
    node->set_name("classify");
    // Conv tells its inputs apart by position: picture, weights, then bias.
    node->add_input(m.input_name);
    node->add_input("classify.weight");
    node->add_input("classify.bias");
    node->add_output(m.output_name);
    auto* kernel = node->add_attribute();
    kernel->set_name("kernel_shape");
    kernel->set_type(onnx::AttributeProto::INTS);
    kernel->add_ints(1);
    kernel->add_ints(1);
    auto* strides = node->add_attribute();
    strides->set_name("strides");
    strides->set_type(onnx::AttributeProto::INTS);
    strides->add_ints(m.stride);
    strides->add_ints(m.stride);

    // The axes are output channels, input channels, kernel height and kernel width. Stored row by
    // row, this matches the one-row-per-class layout of m.weights, so the values go in unchanged.
    add_tensor(graph, "classify.weight", {m.classes, 3, 1, 1}, m.weights);
    add_tensor(graph, "classify.bias", {m.classes}, m.bias);

    if (m.initializers_as_inputs) {
        // Listed first, so that a reader that takes graph.input(0) blindly
        // picks a weight instead of the picture.
        set_shape(graph->add_input(), "classify.weight", {m.classes, 3, 1, 1});
        set_shape(graph->add_input(), "classify.bias", {m.classes});
    }
    set_shape(graph->add_input(), m.input_name, {1, 3, m.height, m.width});
    set_shape(graph->add_output(), m.output_name, {1, m.classes, out_h, out_w});

    std::string bytes;
    if (!model.SerializeToString(&bytes))
        throw std::runtime_error("cannot serialise the ONNX model");
    return bytes;
}

void write_model(const Conv1x1Model& model, const std::string& path) {
    // Serialised before the file is opened, so a rejected model throws without truncating an
    // existing file.
    const std::string bytes = serialize_model(model);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the single check below catches a failed open, write or flush.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

Conv1x1Model stand_in_portrait_model() {
    Conv1x1Model m;
    m.input_name = "x";
    m.output_name = "scores";
    m.height = 144;
    m.width = 256;
    // Class 0 is the background and class 1 the person, since the mask code takes the last class
    // as the person.
    m.classes = 2;
    // Inputs are (v / 255 - 0.5) / 0.229, so 0.25 is about 15 levels.
    // person = (r + b) / 2 - g + 0.25; background is its negative.
    m.weights = {-0.5F, 1.0F,  -0.5F,  //
                 0.5F,  -1.0F, 0.5F};
    // The bias settles ties for the person: grey has r = g = b and scores 0.25 against -0.25. Pure
    // green has r = b = -2.18 and g = 2.18, so the person scores about -4.12 and the background
    // 4.12.
    m.bias = {-0.25F, 0.25F};
    // The key is STAND_IN_METADATA_KEY of onnx_model.h.
    m.metadata = {{"virtual_camera.stand_in", "green-screen colour rule, not person segmentation"}};
    return m;
}

}  // namespace vcam
