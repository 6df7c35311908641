// The virtual camera output layer: open a virtual camera for RGB frames of a
// fixed size, send one frame at a time, release it. The first back end of
// the running system that opens wins; when none does, the error names every
// back end tried and why it failed.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vcam {

enum class PixelFormat { RGB };

// One open virtual camera. send() checks the frame against the opened size
// before a back end sees it, so every back end refuses wrong frames alike.
class Camera {
  public:
    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int fps() const { return fps_; }
    const std::string& backend() const { return backend_; }
    const std::string& device() const { return device_; }

    // One 8-bit height × width × 3 RGB frame (CV_8UC3, exactly the opened
    // size). Throws std::invalid_argument for any other frame,
    // std::logic_error after release() and std::runtime_error when the
    // device refuses the frame.
    void send(const cv::Mat& frame);
    // The same, told that the frame may differ from the one sent just
    // before only inside `changed` (empty: the same frame again), so that a
    // back end that converts frames can redo only that part; what it sends
    // stays what the whole frame gives. A box reaching beyond the frame is
    // cut to it.
    void send(const cv::Mat& frame, const cv::Rect& changed);
    // Frees the device; later calls do nothing.
    void release() noexcept;
    bool released() const { return released_; }

  protected:
    Camera(std::string backend, std::string device, int width, int height, int fps);
    // The frame has been checked: CV_8UC3 at the opened size.
    virtual void write_frame(const cv::Mat& rgb) = 0;
    // `changed` lies within the frame. By default the whole frame is written.
    virtual void write_changed(const cv::Mat& rgb, const cv::Rect& changed);
    virtual void close_device() noexcept = 0;

  private:
    void check(const cv::Mat& frame) const;
    std::string backend_;
    std::string device_;
    int width_;
    int height_;
    int fps_;
    bool released_ = false;
};

// A way of providing a virtual camera on some system.
class Backend {
  public:
    virtual ~Backend();
    virtual std::string name() const = 0;
    // Throws std::runtime_error with the reason when it cannot open.
    virtual std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format) = 0;
};

// A back end of another system, or one this build was made without.
class UnavailableBackend final : public Backend {
  public:
    explicit UnavailableBackend(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::unique_ptr<Camera> open(int, int, int, PixelFormat) override;

  private:
    std::string name_;
};

// No back end opened. what() lists every back end with its failure.
class OpenError : public std::runtime_error {
  public:
    using Failure = std::pair<std::string, std::string>;  // back end, reason
    OpenError(const std::string& message, std::vector<Failure> failures)
        : std::runtime_error(message), failures_(std::move(failures)) {}
    const std::vector<Failure>& failures() const { return failures_; }

  private:
    std::vector<Failure> failures_;
};

// The back ends of the running system, in the order they are tried.
std::vector<std::unique_ptr<Backend>> system_backends();

// Opens the first of `backends` that opens. Throws std::invalid_argument for
// a size or rate below 1 and OpenError when none opens.
std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format,
                             const std::vector<std::unique_ptr<Backend>>& backends);
// The same over system_backends().
std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format = PixelFormat::RGB);

}  // namespace vcam
