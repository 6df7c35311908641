# The stand-in segmentation model, written into the installation directory.
add_executable(make_segmentation_model "${CMAKE_CURRENT_SOURCE_DIR}/make_segmentation_model.cpp")
target_link_libraries(make_segmentation_model PRIVATE vc_options vc_onnx_model_writer)

set(VC_SEGMENTATION_MODEL "${VC_APP_DIR}/onnx_models/portrait_pp_humansegv2_lite_model.onnx")
add_custom_command(
  OUTPUT "${VC_SEGMENTATION_MODEL}"
  COMMAND make_segmentation_model "${VC_SEGMENTATION_MODEL}"
  DEPENDS make_segmentation_model
  COMMENT "Writing the stand-in segmentation model")
add_custom_target(vc_segmentation_model ALL DEPENDS "${VC_SEGMENTATION_MODEL}")
