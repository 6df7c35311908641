/*
 * Keeps a deep copy of each frame it is sent in a record shared with the test, and runs the test's
 * hooks on send and on release.
 */
#include "platform/recording_camera.h"

namespace vcam {

RecordingCamera::RecordingCamera(std::shared_ptr<Recording> record, int width, int height, int fps)
    : Camera("recording", "memory", width, height, fps), record_(std::move(record)) {}

void RecordingCamera::write_frame(const cv::Mat& rgb) {
    // A plain cv::Mat copy shares its pixels, so a sender reusing its buffer would overwrite
    // earlier recordings.
    record_->frames.push_back(rgb.clone());
    if (record_->on_send) record_->on_send(int(record_->frames.size()) - 1, record_->frames.back());
}

void RecordingCamera::close_device() noexcept {
    record_->released = true;
    if (record_->on_release) {
        // An exception leaving this noexcept function would end the program.
        try {
            record_->on_release();
        } catch (...) {
        }
    }
}

std::unique_ptr<Camera> RecordingBackend::open(int width, int height, int fps, PixelFormat) {
    if (!failure_.empty()) throw std::runtime_error(failure_);
    ++record_->opens;
    record_->width = width;
    record_->height = height;
    record_->fps = fps;
    return std::make_unique<RecordingCamera>(record_, width, height, fps);
}

}  // namespace vcam
