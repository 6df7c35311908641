# Overlay texts for the previews: DrawImage and the automatic fitter.
add_library(vc_text STATIC
  "${CMAKE_CURRENT_LIST_DIR}/drawimage.h" "${CMAKE_CURRENT_LIST_DIR}/drawimage.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/autodrawimage.h" "${CMAKE_CURRENT_LIST_DIR}/autodrawimage.cpp")
target_include_directories(vc_text PUBLIC "${CMAKE_CURRENT_LIST_DIR}/.." "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(vc_text PUBLIC vc_options vc_raster Qt6::Core Qt6::Gui)

# The draggable preview item the main window places its overlays with.
add_library(vc_items STATIC
  "${CMAKE_CURRENT_LIST_DIR}/movablepixmapitem.h" "${CMAKE_CURRENT_LIST_DIR}/movablepixmapitem.cpp")
target_include_directories(vc_items PUBLIC "${CMAKE_CURRENT_LIST_DIR}/.." "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(vc_items PUBLIC vc_options Qt6::Widgets)
