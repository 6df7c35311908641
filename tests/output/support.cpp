/*
 * Drives the output worker without real time or a real device. FakeClock gives it a time that
 * jumps to each sleep's target, and run_worker runs it on its own thread while its signals queue
 * up for a Recorder, which gets them only once that thread has ended. CameraTee sits in front of
 * another camera, forwards each frame first, then stores its YUYV bytes and its preview for
 * comparison.
 */
#include "support.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include "../support/loopback_driver.h"
#include "platform/yuyv.h"

namespace test {

AppDir::AppDir() {
    if (!QFile::link(QStringLiteral(VC_TEST_FONT_APP),
                     dir_.filePath(QStringLiteral("AlibabaPuHuiTi-3-65-Medium.ttf"))))
        ADD_FAILURE() << "cannot link the test font";
}

CameraStart::Clocks FakeClock::clocks() {
    CameraStart::Clocks c;
    c.steady_now = [this] {
        // The hook runs before the time is read, so a hook that advances the clock already changes
        // the value returned here.
        if (on_now) on_now(now_ms());
        return base_ + ns(now_.load());
    };
    c.sleep_until = [this](std::chrono::steady_clock::time_point t) {
        const long long target = std::chrono::duration_cast<ns>(t - base_).count();
        long long cur = now_.load();
        // A failed exchange reloads cur, so time moved meanwhile by another thread is kept and the
        // clock never steps back: at 40 ms, a sleep until 30 ms leaves 40.
        while (cur < target && !now_.compare_exchange_weak(cur, target)) {
        }
    };
    c.wall_now = [this] { return wall; };
    return c;
}

std::vector<std::string> Recorder::trace() const {
    std::vector<std::string> t;
    for (const auto& e : events) {
        if (e.kind == Event::Camera)
            t.push_back(e.first ? "camera+" : "camera-");
        else if (!e.first && !e.second)
            t.push_back(e.image.isNull() ? "end" : "end with a picture");
        else
            t.push_back(std::string(e.first ? "T" : "F") + " " + (e.second ? "T" : "F"));
    }
    return t;
}

void Recorder::on_signal(bool countdown_running, bool time_up_running, const QImage& preview) {
    events.push_back({Event::Frame, countdown_running, time_up_running, preview});
    Q_EMIT recorded();
}

void Recorder::on_camera(bool open) {
    events.push_back({Event::Camera, open, false, QImage()});
    Q_EMIT recorded();
}

void run_worker(CameraStart& worker, Recorder& recorder) {
    QThread thread;
    QThread* home = QThread::currentThread();
    QObject::connect(&worker, &CameraStart::signal, &recorder, &Recorder::on_signal,
                     Qt::QueuedConnection);
    QObject::connect(&worker, &CameraStart::camera_signal, &recorder, &Recorder::on_camera,
                     Qt::QueuedConnection);
    worker.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &worker, &CameraStart::camera_countdown);
    // Runs after camera_countdown returns, since both slots are called directly on the new thread
    // in connection order. An object can only be pushed away from the thread it lives in, so the
    // move home has to happen here, before the thread quits.
    QObject::connect(&thread, &QThread::started, &worker, [&worker, home] {
        worker.moveToThread(home);
        QThread::currentThread()->quit();
    });
    thread.start();
    if (!thread.wait(std::chrono::seconds(60))) {
        ADD_FAILURE() << "the output run did not end";
        worker.stop_camera();
        thread.wait();
    }
    // The calling thread ran no event loop while waiting, so the queued signals reach the recorder
    // here, in the order sent.
    QCoreApplication::sendPostedEvents();
}

raster::Image solid_rgba(int width, int height, cv::Scalar rgba) {
    return raster::Image::from_array(cv::Mat(height, width, CV_8UC4, rgba));
}

raster::Image solid_rgb(int width, int height, cv::Scalar rgb) {
    return raster::Image::from_array(cv::Mat(height, width, CV_8UC3, rgb));
}

vcam::Syscalls keeping_device(std::vector<std::vector<std::uint8_t>>& writes) {
    return loopback_driver([&writes](const void* data, std::size_t size) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        writes.emplace_back(b, b + size);
    });
}

CameraTee::CameraTee(std::unique_ptr<vcam::Camera> inner, Seen& seen, QSize preview,
                     std::function<void(int)> on_frame)
    : Camera("tee", inner->device(), inner->width(), inner->height(), inner->fps()),
      inner_(std::move(inner)),
      seen_(seen),
      preview_(preview),
      on_frame_(std::move(on_frame)) {}

// Released here because a base destructor could no longer reach this class's close_device, and
// inner_ would be gone.
CameraTee::~CameraTee() { release(); }

void CameraTee::write_frame(const cv::Mat& rgb) {
    inner_->send(rgb);
    keep(rgb);
}

void CameraTee::write_changed(const cv::Mat& rgb, const cv::Rect& changed) {
    inner_->send(rgb, changed);
    if (changed.empty())
        ++seen_.told_nothing;
    else if (changed.size() == rgb.size())
        ++seen_.told_whole;
    else
        ++seen_.told_part;
    keep(rgb);
}

void CameraTee::keep(const cv::Mat& rgb) {
    // YUYV takes two bytes a pixel: a 1280x720 frame fills 1843200 bytes in rows of 2560.
    std::vector<std::uint8_t> bytes(std::size_t(rgb.total()) * 2);
    vcam::rgb_to_yuyv(rgb, bytes.data(), std::size_t(rgb.cols) * 2);
    seen_.whole.push_back(std::move(bytes));
    seen_.previews.push_back(vcam::scaled_here(numpy_to_qimage(rgb.clone()), preview_));
    // Called last, so the callback finds this frame's bytes and preview already stored under its
    // number.
    on_frame_(int(seen_.whole.size()) - 1);
}

void CameraTee::close_device() noexcept { inner_->release(); }

}  // namespace test
