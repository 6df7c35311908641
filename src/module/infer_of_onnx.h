// Person segmentation: removes the background around the person in one
// captured frame with the segmentation model.
#pragma once

#include <string>
#include <utility>

#include <opencv2/core/mat.hpp>
#include <opencv2/dnn.hpp>

class PaddleSegOnnx {
  public:
    // target_size is the model input (width, height). `sess` is the shared
    // network (a cv::dnn::Net copy refers to the same network); it is only
    // run, never changed.
    PaddleSegOnnx(std::pair<int, int> target_size, cv::dnn::Net sess, std::string input_name,
                  std::string output_name);

    // normalize, one inference, remove_background_with_rgba. original_image
    // is 8-bit BGR; the result is 8-bit BGRA at its size, alpha = person mask.
    // OpenCV errors (wrong frame, wrong model) pass to the caller.
    cv::Mat run(const cv::Mat& original_image);

    // run with the result written into `result` in the order red, green,
    // blue, alpha: the same pixels as run's with blue and red exchanged.
    // `result` is 8-bit, four channels, at the frame's size, allocated by
    // the caller (over a picture's own pixels, so that no conversion and no
    // copy follow).
    void run_rgba(const cv::Mat& original_image, cv::Mat& result);

    // The model input: a 1 × 3 × h × w CV_32F blob, channels red, green,
    // blue, each sample (v / 255 - 0.5) / 0.229.
    cv::Mat normalize(const cv::Mat& im) const;

    // pred: the class scores of one frame, C × h' × w' CV_32F (axes of length
    // 1, such as a batch axis, are dropped first); the last class is the
    // person. Returns H × W × 4 8-bit, channels blue, green, red, alpha.
    // Throws std::invalid_argument when pred is not C × h' × w' float with
    // C, h', w' all above 1.
    static cv::Mat remove_background_with_rgba(const cv::Mat& original_image, const cv::Mat& pred);

    enum class ChannelOrder { bgra, rgba };
    // remove_background_with_rgba into a given result (see run_rgba), in
    // either channel order.
    static void remove_background(const cv::Mat& original_image, const cv::Mat& pred,
                                  cv::Mat& result, ChannelOrder order);

    // normalize and one inference: pred of the frame, valid until the next
    // inference.
    cv::Mat infer(const cv::Mat& original_image);

    const std::pair<int, int> target_size;
    cv::dnn::Net sess;
    const std::string input_name;
    const std::string output_name;
};
