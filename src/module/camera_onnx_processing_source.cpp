/*
 * Adapts cv::VideoCapture to the FrameSource interface, forwarding each call to the one capture
 * object it owns.
 */
#include "camera_onnx_processing_source.h"

#include <opencv2/videoio.hpp>

namespace vcam {
namespace {

class VideoCaptureSource final : public FrameSource {
  public:
    explicit VideoCaptureSource(int index) : capture_(index, cv::CAP_ANY) {}
    bool isOpened() const override { return capture_.isOpened(); }
    // Width and height go out as two separate requests whose results are dropped, so only a frame
    // read afterwards shows the size in effect.
    void set_frame_size(int width, int height) override {
        capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
        capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    }
    bool read(cv::Mat& frame) override { return capture_.read(frame); }
    void release() override { capture_.release(); }

  private:
    cv::VideoCapture capture_;
};

}  // namespace

std::unique_ptr<FrameSource> open_video_capture(int capture_index) {
    return std::make_unique<VideoCaptureSource>(capture_index);
}

}  // namespace vcam
