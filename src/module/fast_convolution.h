// Convolution layers for OpenCV's dnn module on the CPU, where
// OpenCV 4.6 spends several times the arithmetic on the small planes and
// few channels of a segmentation network:
// - depthwise (one input channel per group, one output per input channel)
//   with kernels other than 3 x 3: OpenCV runs one small matrix product per
//   channel; a 5 x 5 kernel over 128 channels of 9 x 16 takes a third of a
//   millisecond. This layer sums each channel directly over a zero-padded
//   copy of its plane.
// - pointwise (1 x 1, stride 1, no padding, one group), on processors with
//   AVX2 and FMA: 16 to 16 channels over 72 x 128 take OpenCV 0.29 ms,
//   this layer 0.12 ms; 3 to 3 channels over 144 x 256 0.21 ms against 0.03.
// - direct (one group, few input channels x kernel positions), same
//   processors: 3 to 16 channels, 3 x 3, stride 2 over 145 x 257 take OpenCV
//   0.27 ms, this layer 0.14 ms.
// - transposed with the kernel equal to the stride and no padding, same
//   processors: 16 to 2 channels, 2 x 2 over 72 x 128, 0.34 ms against 0.09.
#pragma once

#include <opencv2/dnn.hpp>

namespace vcam {

// Makes every network that OpenCV builds afterwards in this process run
// those convolutions with these layers; any other convolution, and one with
// parameters these layers do not read, stays OpenCV's. Idempotent and
// thread-safe.
void use_fast_convolutions();

// The layer for `params` of a "Convolution" layer when it is a depthwise,
// pointwise, respectively direct convolution these layers provide for on this
// processor, otherwise empty. For the tests.
cv::Ptr<cv::dnn::Layer> make_depthwise_convolution(const cv::dnn::LayerParams& params);
cv::Ptr<cv::dnn::Layer> make_pointwise_convolution(const cv::dnn::LayerParams& params);
cv::Ptr<cv::dnn::Layer> make_direct_convolution(const cv::dnn::LayerParams& params);
// For the "Deconvolution" layer OpenCV makes of an ONNX ConvTranspose.
cv::Ptr<cv::dnn::Layer> make_block_transposed_convolution(const cv::dnn::LayerParams& params);

// The most input channels x kernel positions a direct convolution takes.
inline constexpr int DIRECT_CONVOLUTION_TAPS = 64;

// The layer types the network reports for these layers.
inline constexpr const char* DEPTHWISE_CONVOLUTION_TYPE = "DepthwiseConvolution";
inline constexpr const char* POINTWISE_CONVOLUTION_TYPE = "PointwiseConvolution";
inline constexpr const char* DIRECT_CONVOLUTION_TYPE = "DirectConvolution";
inline constexpr const char* BLOCK_TRANSPOSED_CONVOLUTION_TYPE = "BlockTransposedConvolution";

}  // namespace vcam
