# The person-segmentation model of the installation directory: MediaPipe's
# selfie segmentation, converted from the TFLite file that dev.sh fetches into
# a cache folder outside the sources, or the colour-rule stand-in when that
# file is missing or not the expected one.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(VC_DEFAULT_MODEL_CACHE_DIR "$ENV{XDG_CACHE_HOME}/virtual_camera")
else()
  set(VC_DEFAULT_MODEL_CACHE_DIR "$ENV{HOME}/.cache/virtual_camera")
endif()
set(VC_MODEL_CACHE_DIR "${VC_DEFAULT_MODEL_CACHE_DIR}" CACHE PATH
  "Folder holding selfie_segmentation_landscape.tflite (dev.sh fetches it there)")
set(VC_SELFIE_TFLITE "${VC_MODEL_CACHE_DIR}/selfie_segmentation_landscape.tflite"
  CACHE INTERNAL "The selfie-segmentation TFLite model the build converts")
set(VC_SELFIE_TFLITE_SHA256 "4aafe6223bb8dac6fac8ca8ed56852870a33051ef3f6238822d282a109962894"
  CACHE INTERNAL "")
set(VC_SELFIE_SOURCE "selfie_segmentation_landscape.tflite of @mediapipe/selfie_segmentation 0.1.1675465747 (Apache-2.0), converted by convert_segmentation_model"
  CACHE INTERNAL "")

add_executable(make_segmentation_model "${CMAKE_CURRENT_SOURCE_DIR}/make_segmentation_model.cpp")
target_link_libraries(make_segmentation_model PRIVATE vc_options vc_onnx_model_writer)

# The TFLite reader and the converter; the tests use them too.
add_library(vc_tflite STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/tflite_model.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tflite_model.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/tflite_to_onnx.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tflite_to_onnx.h")
target_include_directories(vc_tflite PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(vc_tflite PUBLIC vc_options PRIVATE onnx_proto protobuf::libprotobuf)

add_executable(convert_segmentation_model "${CMAKE_CURRENT_SOURCE_DIR}/convert_segmentation_model.cpp")
target_link_libraries(convert_segmentation_model PRIVATE vc_options vc_tflite)

set(VC_SEGMENTATION_MODEL "${VC_APP_DIR}/onnx_models/portrait_pp_humansegv2_lite_model.onnx")
set(VC_INSTALL_MODEL_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/install_segmentation_model.cmake"
  CACHE INTERNAL "")
if(NOT EXISTS "${VC_SELFIE_TFLITE}")
  message(WARNING "No ${VC_SELFIE_TFLITE}: the build installs the STAND-IN segmentation model, "
    "a green-screen colour rule, not person segmentation. Run ./dev.sh build to fetch the model.")
endif()
# Runs on every build, so that a model fetched or removed since the last one
# is taken into account; the installed file is only rewritten when it changes.
add_custom_target(vc_segmentation_model ALL
  COMMAND "${CMAKE_COMMAND}"
    "-DTFLITE=${VC_SELFIE_TFLITE}" "-DSHA256=${VC_SELFIE_TFLITE_SHA256}"
    "-DSOURCE=${VC_SELFIE_SOURCE}"
    "-DCONVERTER=$<TARGET_FILE:convert_segmentation_model>"
    "-DSTAND_IN=$<TARGET_FILE:make_segmentation_model>"
    "-DAPP_DIR=${VC_APP_DIR}" "-DMODEL=${VC_SEGMENTATION_MODEL}"
    -P "${VC_INSTALL_MODEL_SCRIPT}"
  BYPRODUCTS "${VC_SEGMENTATION_MODEL}"
  DEPENDS convert_segmentation_model make_segmentation_model
  COMMENT "Installing the segmentation model"
  VERBATIM)
