# Compiler settings every target of the project links against.
add_library(vc_options INTERFACE)
target_compile_features(vc_options INTERFACE cxx_std_20)
set_target_properties(vc_options PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)
target_compile_options(vc_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(VC_WERROR)
  target_compile_options(vc_options INTERFACE -Werror)
endif()
# Qt: no implicit ASCII casts of char*, so every text states its encoding.
target_compile_definitions(vc_options INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS)
set(CMAKE_AUTOMOC ON)
