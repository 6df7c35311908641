// A back end that keeps what it is sent, for tests of code that feeds a
// virtual camera. The record outlives the camera, so a test can look at it
// after the sender has dropped the camera; read it only once the sending
// thread has finished.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual_output.h"

namespace vcam {

struct Recording {
    int opens = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    std::vector<cv::Mat> frames;  // deep copies of every frame, in the order sent
    bool released = false;
    // Called on the sending thread after a frame was recorded, with its
    // index; a throw fails that send. Lets a test act at an exact frame.
    std::function<void(int index, const cv::Mat& frame)> on_send;
    std::function<void()> on_release;
};

class RecordingCamera final : public Camera {
  public:
    RecordingCamera(std::shared_ptr<Recording> record, int width, int height, int fps);
    ~RecordingCamera() override { release(); }

  private:
    void write_frame(const cv::Mat& rgb) override;
    void close_device() noexcept override;
    std::shared_ptr<Recording> record_;
};

// Opens a RecordingCamera, or fails with `failure` when that is not empty.
class RecordingBackend final : public Backend {
  public:
    explicit RecordingBackend(std::shared_ptr<Recording> record, std::string failure = {})
        : record_(std::move(record)), failure_(std::move(failure)) {}
    std::string name() const override { return "recording"; }
    std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format) override;

  private:
    std::shared_ptr<Recording> record_;
    std::string failure_;
};

}  // namespace vcam
