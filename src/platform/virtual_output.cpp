/*
 * Holds what the virtual cameras share and the search for a back end that works. A frame is
 * checked against the size fixed at opening before it reaches the device-specific writer, and
 * release closes the device once, after which sending is an error. Opening tries the back ends in
 * order and returns the first camera obtained; if none succeeds, the collected failures go into
 * one OpenError.
 */
#include "platform/virtual_output.h"

#include <sstream>

#ifdef __linux__
#include "platform/v4l2loopback.h"
#endif

namespace vcam {

Camera::Camera(std::string backend, std::string device, int width, int height, int fps)
    : backend_(std::move(backend)),
      device_(std::move(device)),
      width_(width),
      height_(height),
      fps_(fps) {}

// Does not release: by now the derived part is gone and close_device() can't be reached, so
// derived classes call release() in their own destructors.
Camera::~Camera() = default;

void Camera::check(const cv::Mat& frame) const {
    if (released_) throw std::logic_error("virtual camera: send after release");
    if (frame.type() != CV_8UC3 || frame.dims != 2 || frame.cols != width_ ||
        frame.rows != height_) {
        std::ostringstream s;
        s << "virtual camera: frame must be " << width_ << "x" << height_ << " 8-bit RGB, got "
          << frame.cols << "x" << frame.rows << " with " << frame.channels()
          << " channel(s) of depth " << frame.depth();
        throw std::invalid_argument(s.str());
    }
}

void Camera::send(const cv::Mat& frame) {
    check(frame);
    write_frame(frame);
}

void Camera::send(const cv::Mat& frame, const cv::Rect& changed) {
    check(frame);
    // Clipped to the frame: x -10 with width 30 becomes x 0 with width 20, and a rectangle wholly
    // outside becomes empty.
    write_changed(frame, changed & cv::Rect(0, 0, frame.cols, frame.rows));
}

// For back ends that can't update in part: the region is ignored and the whole frame written.
void Camera::write_changed(const cv::Mat& rgb, const cv::Rect&) { write_frame(rgb); }

// Later calls do nothing, so an explicit release followed by the destructor closes the device
// once.
void Camera::release() noexcept {
    if (released_) return;
    released_ = true;
    close_device();
}

Backend::~Backend() = default;

std::unique_ptr<Camera> UnavailableBackend::open(int, int, int, PixelFormat) {
    throw std::runtime_error("not available in this build");
}

std::vector<std::unique_ptr<Backend>> system_backends() {
    std::vector<std::unique_ptr<Backend>> b;
#if defined(_WIN32)
    b.push_back(std::make_unique<UnavailableBackend>("OBS Virtual Camera"));
    b.push_back(std::make_unique<UnavailableBackend>("Unity Video Capture"));
#elif defined(__APPLE__)
    b.push_back(std::make_unique<UnavailableBackend>("OBS Virtual Camera"));
#elif defined(__linux__)
    b.push_back(std::make_unique<V4l2LoopbackBackend>(Syscalls::system()));
#endif
    return b;
}

std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format,
                             const std::vector<std::unique_ptr<Backend>>& backends) {
    if (width < 1 || height < 1 || fps < 1) {
        std::ostringstream s;
        s << "virtual camera: invalid size or rate " << width << "x" << height << " @ " << fps
          << " fps";
        throw std::invalid_argument(s.str());
    }
    std::vector<OpenError::Failure> failures;
    for (const auto& backend : backends) {
        try {
            return backend->open(width, height, fps, format);
        } catch (const std::exception& e) {
            // Only std::exception counts as a back end's failure and moves on to the next;
            // anything else thrown ends the search.
            failures.emplace_back(backend->name(), e.what());
        }
    }
    std::ostringstream s;
    s << "no virtual camera could be opened at " << width << "x" << height << " @ " << fps
      << " fps";
    if (failures.empty()) s << ": this system has no virtual camera back end";
    for (const auto& [name, why] : failures) s << "\n  " << name << ": " << why;
    throw OpenError(s.str(), std::move(failures));
}

std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format) {
    return open(width, height, fps, format, system_backends());
}

}  // namespace vcam
