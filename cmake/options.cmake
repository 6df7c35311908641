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

# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer for every
# target; meant for a build folder of its own (see README). The tests then
# run with the suppressions of third-party leaks in tests/lsan.supp.
option(VC_SANITIZE "Build with ASan+UBSan (LeakSanitizer included)" OFF)
if(VC_SANITIZE)
  target_compile_options(vc_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vc_options INTERFACE -fsanitize=address,undefined)
endif()
