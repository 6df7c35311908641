add_executable(make_assets "${CMAKE_CURRENT_SOURCE_DIR}/make_assets.cpp")
target_link_libraries(make_assets PRIVATE vc_options opencv_core opencv_imgproc opencv_imgcodecs)
