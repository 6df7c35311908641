// Converts MediaPipe's selfie-segmentation TFLite model into the ONNX
// segmentation model the program loads (see tflite_to_onnx.h).
#include <exception>
#include <fstream>
#include <iostream>

#include "tflite_to_onnx.h"

int main(int argc, char** argv) {
    // argc counts the program name, so this means two or three arguments. Wrong usage exits with
    // 2, a failed conversion with 1.
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: convert_segmentation_model INPUT.tflite OUTPUT.onnx [SOURCE]\n";
        return 2;
    }
    try {
        vcam::tflite::ConversionOptions options;
        if (argc == 4) options.source = argv[3];
        // The whole result is built before the output is opened, so a failed conversion leaves an
        // existing file untouched.
        const std::string bytes =
            vcam::tflite::convert_to_onnx(vcam::tflite::read_model_file(argv[1]), options);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream, so the check below also catches late write errors.
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "convert_segmentation_model: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
