// The seam between the capture code and the capture devices. Production opens
// cv::VideoCapture by index; tests hand in sources of their own.
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

namespace vcam {

// One opened (or failed) capture device, like cv::VideoCapture.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual bool isOpened() const = 0;
    // Asks for a frame size; the device may ignore it.
    virtual void set_frame_size(int width, int height) = 0;
    // Waits for the next frame; false when the device delivers none.
    virtual bool read(cv::Mat& frame) = 0;
    virtual void release() = 0;
};

// Opens the device with that capture index. May throw; may return a source
// that is not opened.
using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>(int capture_index)>;

// cv::VideoCapture(index, cv::CAP_ANY).
std::unique_ptr<FrameSource> open_video_capture(int capture_index);

}  // namespace vcam
