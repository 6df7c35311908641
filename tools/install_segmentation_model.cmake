# cmake -P script: installs the segmentation model into the installation
# directory. With TFLITE present and of the expected SHA256 it converts it and
# installs the licence and the notice beside it; otherwise it installs the
# stand-in, removes them and says so.
#   -DTFLITE= -DSHA256= -DSOURCE= -DCONVERTER= -DSTAND_IN= -DAPP_DIR= -DMODEL=
# LICENSE_TEXT (optional) is the Apache-2.0 text to install.
foreach(var TFLITE SHA256 CONVERTER STAND_IN APP_DIR MODEL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_segmentation_model: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED LICENSE_TEXT)
  set(LICENSE_TEXT "/usr/share/common-licenses/Apache-2.0")
endif()

set(reason "")
if(NOT EXISTS "${TFLITE}")
  set(reason "${TFLITE} is missing")
else()
  file(SHA256 "${TFLITE}" actual)
  if(NOT actual STREQUAL SHA256)
    set(reason "${TFLITE} has SHA256 ${actual}, not ${SHA256}")
  endif()
endif()

set(notice "${APP_DIR}/NOTICE")
set(licence "${APP_DIR}/LICENSE-Apache-2.0")
set(staged "${MODEL}.new")
if(reason STREQUAL "")
  execute_process(COMMAND "${CONVERTER}" "${TFLITE}" "${staged}" "${SOURCE}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${staged}")
    message(FATAL_ERROR "Converting ${TFLITE} failed (${rc})")
  endif()
  if(NOT EXISTS "${LICENSE_TEXT}")
    message(FATAL_ERROR "The Apache-2.0 licence text ${LICENSE_TEXT} is missing")
  endif()
  file(COPY_FILE "${LICENSE_TEXT}" "${licence}" ONLY_IF_DIFFERENT)
  file(WRITE "${notice}.new"
"onnx_models/portrait_pp_humansegv2_lite_model.onnx

This model is MediaPipe's selfie segmentation, landscape variant: the file
selfie_segmentation_landscape.tflite of the npm package
@mediapipe/selfie_segmentation, version 0.1.1675465747, licensed under the
Apache License, Version 2.0 (the file LICENSE-Apache-2.0 beside this one).

Changes: this program's build tool convert_segmentation_model rewrote the
TFLite graph as ONNX. It undoes the program's input normalisation in a first
1 x 1 convolution and replaces the final sigmoid by two score planes
(-z, z), z being the sigmoid's input; the weights are the original ones,
widened from 16-bit to 32-bit floats.
")
  file(COPY_FILE "${notice}.new" "${notice}" ONLY_IF_DIFFERENT)
  file(REMOVE "${notice}.new")
else()
  execute_process(COMMAND "${STAND_IN}" "${staged}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${staged}")
    message(FATAL_ERROR "Writing the stand-in segmentation model failed (${rc})")
  endif()
  file(REMOVE "${notice}" "${licence}")
  message(WARNING
    "\n*** STAND-IN SEGMENTATION MODEL ***\n"
    "${reason}, so ${MODEL} is the stand-in: a green-screen colour rule, not person "
    "segmentation. ./dev.sh build fetches the real model.\n")
endif()
file(COPY_FILE "${staged}" "${MODEL}" ONLY_IF_DIFFERENT)
file(REMOVE "${staged}")
