# The output worker and frame composition (virtual_camera).
add_library(vc_output STATIC
  ${CMAKE_CURRENT_LIST_DIR}/virtual_camera.h
  ${CMAKE_CURRENT_LIST_DIR}/virtual_camera.cpp)
target_include_directories(vc_output PUBLIC "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(vc_output PUBLIC vc_options vc_raster vc_platform Qt6::Core Qt6::Gui opencv_core opencv_imgproc)
# libyuv (Debian libyuv-dev) ships no CMake or pkg-config file.
find_path(VC_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(VC_LIBYUV_LIBRARY NAMES yuv REQUIRED)
target_include_directories(vc_output SYSTEM PRIVATE "${VC_LIBYUV_INCLUDE_DIR}")
target_link_libraries(vc_output PRIVATE "${VC_LIBYUV_LIBRARY}")
