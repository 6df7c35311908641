// Writes the stand-in person-segmentation model (see onnx_model_writer.h) to
// the path given.
#include <exception>
#include <iostream>

#include "onnx_model_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_segmentation_model OUTPUT.onnx\n";
        return 2;
    }
    try {
        vcam::write_model(vcam::stand_in_portrait_model(), argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make_segmentation_model: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
