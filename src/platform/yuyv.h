// RGB to packed YUYV 4:2:2, BT.601 with limited range (Y 16..235, U and V
// 16..240): the form that browsers and meeting programs expect from a
// v4l2loopback camera. Chroma is taken from the mean colour of each pair of
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vcam {

// `rgb` is CV_8UC3 with an even width; `out` receives rgb.rows rows of
// 2 × width bytes, `stride` bytes apart (stride ≥ 2 × width; padding is left
// untouched). Throws std::invalid_argument for any other input.
void rgb_to_yuyv(const cv::Mat& rgb, std::uint8_t* out, std::size_t stride);

}  // namespace vcam
