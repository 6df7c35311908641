# Capture devices and person segmentation.
set(VC_CAPTURE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

add_library(vc_capture STATIC
  "${VC_CAPTURE_DIR}/infer_of_onnx.cpp" "${VC_CAPTURE_DIR}/infer_of_onnx.h"
  "${VC_CAPTURE_DIR}/onnx_model.cpp" "${VC_CAPTURE_DIR}/onnx_model.h"
  "${VC_CAPTURE_DIR}/fast_convolution.cpp" "${VC_CAPTURE_DIR}/fast_convolution.h"
  "${VC_CAPTURE_DIR}/camera_onnx_processing_source.cpp" "${VC_CAPTURE_DIR}/camera_onnx_processing_source.h"
  "${VC_CAPTURE_DIR}/camera_onnx_processing.cpp" "${VC_CAPTURE_DIR}/camera_onnx_processing.h"
  "${VC_CAPTURE_DIR}/get_camera_list.cpp" "${VC_CAPTURE_DIR}/get_camera_list.h")
# Both "module/get_camera_list.h" and "get_camera_list.h" resolve.
target_include_directories(vc_capture PUBLIC "${PROJECT_SOURCE_DIR}/src" "${VC_CAPTURE_DIR}")
target_link_libraries(vc_capture
  PUBLIC vc_options Qt6::Core Qt6::Gui Qt6::Multimedia
         opencv_core opencv_imgproc opencv_videoio opencv_dnn
  PRIVATE onnx_proto protobuf::libprotobuf)

# Writes small ONNX models: the stand-in portrait model at build time and the
# test models. Not part of the program.
add_library(vc_onnx_model_writer STATIC
  "${VC_CAPTURE_DIR}/onnx_model_writer.cpp" "${VC_CAPTURE_DIR}/onnx_model_writer.h")
target_include_directories(vc_onnx_model_writer PUBLIC "${VC_CAPTURE_DIR}")
target_link_libraries(vc_onnx_model_writer PUBLIC vc_options PRIVATE onnx_proto protobuf::libprotobuf)

# The per-frame pixel loops of the background removal and the model's own
# convolution loops must vectorise to keep a 1280 × 720 frame within a few
# milliseconds.
set_source_files_properties("${VC_CAPTURE_DIR}/infer_of_onnx.cpp"
  "${VC_CAPTURE_DIR}/fast_convolution.cpp" PROPERTIES COMPILE_OPTIONS "-O3")
