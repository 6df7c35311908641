// Shared pieces of the output worker tests: a font folder standing in for
// the installation directory, a clock the test drives, and a receiver that
// records the worker's signals as the main window gets them (queued).
#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/v4l2loopback.h"
#include "virtual_camera.h"

namespace test {

// A folder holding a Latin and Chinese test font under the installation
// font's name.
class AppDir {
  public:
    AppDir();
    QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

// Steady time that moves only when the worker sleeps (or the test moves
// it), so a countdown of seconds runs in milliseconds and exactly.
class FakeClock {
  public:
    using ns = std::chrono::nanoseconds;
    CameraStart::Clocks clocks();
    long long now_ms() const { return now_.load() / 1000000; }
    void advance(ns by) { now_ += by.count(); }
    // Called on the output thread each time the worker reads the time.
    std::function<void(long long now_ms)> on_now;
    QDateTime wall = QDateTime(QDate(2024, 5, 6), QTime(14, 5, 0));

  private:
    const std::chrono::steady_clock::time_point base_ =
        std::chrono::steady_clock::time_point(std::chrono::hours(24));
    std::atomic<long long> now_{0};
};

struct Event {
    enum Kind { Frame, Camera } kind;
    bool first;
    bool second;
    QImage image;
};

class Recorder : public QObject {
    Q_OBJECT
  public:
    std::vector<Event> events;
    // "camera+", "camera-", "T F" (countdown), "F T" (time-up), "end".
    std::vector<std::string> trace() const;

  public Q_SLOTS:
    void on_signal(bool countdown_running, bool time_up_running, const QImage& preview);
    void on_camera(bool open);

  Q_SIGNALS:
    void recorded();
};

// Runs camera_countdown on an output thread of its own, connected as the
// main window connects it, waits until it returns and delivers the queued
// signals to `recorder`.
void run_worker(CameraStart& worker, Recorder& recorder);

raster::Image solid_rgba(int width, int height, cv::Scalar rgba);
raster::Image solid_rgb(int width, int height, cv::Scalar rgb);

// A loopback device of the driver model that accepts any format and keeps
// every write.
vcam::Syscalls keeping_device(std::vector<std::vector<std::uint8_t>>& writes);

// Hands every frame on to another camera as it gets it (the v4l2 back end
// over the driver model), and keeps what the whole frame converts to
// (YUYV) and scales to (a preview of `preview`), and what it was told of
// the changes.
class CameraTee final : public vcam::Camera {
  public:
    struct Seen {
        std::vector<std::vector<std::uint8_t>> whole;
        std::vector<QImage> previews;
        int told_whole = 0, told_part = 0, told_nothing = 0;
    };
    // `on_frame` gets the number of each frame, from 0.
    CameraTee(std::unique_ptr<vcam::Camera> inner, Seen& seen, QSize preview,
              std::function<void(int)> on_frame);
    ~CameraTee() override;

  private:
    void write_frame(const cv::Mat& rgb) override;
    void write_changed(const cv::Mat& rgb, const cv::Rect& changed) override;
    void keep(const cv::Mat& rgb);
    void close_device() noexcept override;

    std::unique_ptr<vcam::Camera> inner_;
    Seen& seen_;
    QSize preview_;
    std::function<void(int)> on_frame_;
};

}  // namespace test
