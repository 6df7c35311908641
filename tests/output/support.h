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
#include <functional>
#include <vector>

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

}  // namespace test
