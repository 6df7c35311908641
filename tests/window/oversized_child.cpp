// A window in a process of its own for one oversized overlay case (see
// oversized_cases.h): a countdown at 1920x1080 with a fake 1280x720 capture
// merged and both texts outlined, then one overlay made huge through the
// controls or a loaded settings file. Once it is set up at normal sizes the
// process bounds its own address space, so that an overlay made in full
// fails here instead of taking the machine.
//
//   oversized_child CASE
//
// Prints "name<TAB>value" lines: what the camera received in the few
// seconds after the first frame at the new size, and the peak memory
// before and after the change.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/process.h"
#include "../support/text_ink.h"
#include "oversized_cases.h"
#include "platform/process_pools.h"
#include "raster/raster.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;
using oversized::Overlay;
using oversized::Phase;
using oversized::Route;

// Room for the address space to grow once the window runs at normal sizes:
// the few hundred megabytes an overlay may cost, new threads' stacks, and
// the malloc arena that each thread that allocates may reserve (64 MiB,
// untouched; Qt's pool has a thread per core). An overlay made in full
// needs gigabytes.
rlim_t address_growth() {
    const rlim_t threads = std::max(1u, std::thread::hardware_concurrency()) + 8;
    return (rlim_t(1) << 30) + threads * (rlim_t(64) << 20);
}

const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kGrey(128, 128, 128);

// What reached the camera, as the output thread saw it.
struct FrameLog {
    struct Frame {
        Clock::time_point at;
        cv::Vec3b top_left, bottom_right;
        double covered = 0;  // share of samples neither background nor inset
        int phase = 0;       // 0 not told, 1 countdown, 2 time-up
    };
    mutable std::mutex m;
    std::vector<Frame> frames;
    std::vector<std::size_t> opens, releases, cycle_ends;  // frame count at each

    std::size_t count() const {
        std::lock_guard lock(m);
        return frames.size();
    }
};

class TimedCamera final : public vcam::Camera {
  public:
    TimedCamera(std::shared_ptr<FrameLog> log, int width, int height, int fps)
        : Camera("test", "timed", width, height, fps), log_(std::move(log)) {}
    ~TimedCamera() override { release(); }

  private:
    void write_frame(const cv::Mat& rgb) override {
        const Clock::time_point now = Clock::now();
        int samples = 0, covered = 0;
        for (int y = 0; y < rgb.rows; y += 16)
            for (int x = 0; x < rgb.cols; x += 16, ++samples) {
                const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
                if (p != kGrey && p != kGreen) ++covered;
            }
        std::lock_guard lock(log_->m);
        log_->frames.push_back({now, rgb.at<cv::Vec3b>(2, 2),
                                rgb.at<cv::Vec3b>(rgb.rows - 1, rgb.cols - 1),
                                double(covered) / samples, 0});
    }
    void close_device() noexcept override {
        std::lock_guard lock(log_->m);
        log_->releases.push_back(log_->frames.size());
    }
    std::shared_ptr<FrameLog> log_;
};

void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

[[noreturn]] void fail(const std::string& what) {
    std::printf("setup_failed\t%s\n", what.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

void need(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

}  // namespace

int main(int argc, char** argv) {
    // Each line out at once: what was measured before a crash still reaches the test.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    vcam::configure_process_pools();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const oversized::Case* c =
        args.size() == 2 ? oversized::find_case(args[1].toStdString()) : nullptr;
    if (!c) {
        std::cerr << "usage: oversized_child CASE (a name of oversized_cases.h)" << std::endl;
        return 2;
    }

    auto log = std::make_shared<FrameLog>();
    test::WindowEnvironment env;
    env.seams.camera_opener = [log](int width, int height, int fps,
                                    vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> {
        {
            std::lock_guard lock(log->m);
            log->opens.push_back(log->frames.size());
        }
        return std::make_unique<TimedCamera>(log, width, height, fps);
    };
    // A green 1280x720 capture (a colour no text has) at about 30 frames a
    // second; the scan lists no Qt devices, so it takes the fallback format.
    test::FakeDevices devices;
    devices.add(0, {cv::Scalar(0, 255, 0), 33});
    env.seams.device_lister = [] { return QList<CameraRecord>(); };
    env.seams.device_probe = devices.probe();
    env.seams.frame_source = devices.factory();
    const QString picture = env.home() + QStringLiteral("/grey.png");
    {
        QImage grey(320, 180, QImage::Format_RGB32);
        grey.fill(QColor(128, 128, 128));
        need(grey.save(picture), "write the background picture");
    }
    env.seams.image_file_dialog = [picture](QWidget*) { return picture; };

    auto w = env.make();
    MyWidget& win = *w;
    need(test::spin_until([&] { return test::count_key(win, "scan_devices_done") == 1; }), "scan");
    need(QTest::qWaitForWindowExposed(w.get()), "window exposed");
    need(test::spin_until([&] { return win.camera_is_running; }), "output at start-up");

    // Phase tags and cycle ends straight from the output thread; each worker
    // is watched once, as soon as the window made it.
    CameraStart* watched = nullptr;
    const auto watch = [&] {
        CameraStart* worker = win.virtual_cam.get();
        if (!worker || worker == watched) return;
        watched = worker;
        QObject::connect(
            worker, &CameraStart::signal, worker,
            [log](bool countdown, bool time_up, const QImage&) {
                std::lock_guard lock(log->m);
                if (!countdown && !time_up)
                    log->cycle_ends.push_back(log->frames.size());
                else if (!log->frames.empty() && log->frames.back().phase == 0)
                    log->frames.back().phase = time_up ? 2 : 1;
            },
            Qt::DirectConnection);
    };

    click(win.pushButton_resolution);
    need(test::spin_until([&] { return win.comboBox_resolution->isEnabled(); }), "resolution list");
    QTest::keyClick(win.comboBox_resolution, Qt::Key_Down);
    need(win.comboBox_resolution->currentText() == QStringLiteral("1920x1080"), "1920x1080 chosen");
    watch();
    need(test::spin_until([&] {
             std::lock_guard lock(log->m);
             return win.camera_is_running && log->opens.size() == 2 &&
                    log->frames.size() > log->opens[1];
         }),
         "output at 1920x1080");

    click(win.pushButton_path);
    click(win.checkBox_Stroke);
    win.spinBox_Stroke->setValue(9);
    need(win.stroke_width == 9, "outline of 9");
    win.lineEdit_Countdown_text->setText(QString::fromUtf8("请保持安静 Please keep quiet"));
    win.spinBox_minute->setValue(10);
    click(win.pushButton_start_dev);
    need(test::spin_until([&] { return !win.video_qimage.isNull(); }), "capture running");
    click(win.checkBox_merge);
    click(win.pushButton_start);
    watch();
    // The countdown with the inset at its usual size in the top-left corner.
    need(test::spin_until([&] {
             std::lock_guard lock(log->m);
             return win.countdown_is_running && !log->frames.empty() &&
                    log->frames.back().top_left == kGreen &&
                    log->frames.back().bottom_right != kGreen;
         }),
         "countdown with the inset at 0.3");
    test::spin_for(500);

    const long hwm_before = test::status_kib("VmHWM");
    const long size_before = test::status_kib("VmSize");
    if (!test::kAddressSanitizer) {
        rlimit as{};
        getrlimit(RLIMIT_AS, &as);
        as.rlim_cur = std::min(as.rlim_max, rlim_t(size_before) * 1024 + address_growth());
        need(setrlimit(RLIMIT_AS, &as) == 0, "address space limit");
    }

    // The change, and from which frame on the camera gets the new size.
    Clock::time_point handed_over;
    std::size_t from = 0;   // frames before the change
    std::size_t ends = 0;   // cycle ends before a restart
    std::size_t opens = 0;  // camera opens before a load's start
    bool restarted = false, loaded = false;

    if (c->route == Route::settings_file) {
        click(win.pushButton_save_config);
        need(test::count_key(win, "config_saved") == 1, "settings saved");
        const std::string file =
            (env.home() + QStringLiteral("/.camera/config.json")).toStdString();
        nlohmann::ordered_json record;
        {
            std::ifstream in(file);
            record = nlohmann::ordered_json::parse(in);
        }
        if (c->overlay == Overlay::inset) {
            record["video_device_image_size"] = c->value;
        } else if (c->overlay == Overlay::texts) {
            const int size = int(c->value);
            record["time_text_font_size"] = size;
            record["explanation_font_size"] = size;
            // Both texts placed so that the frame shows their ink.
            const auto [pw, ph] = *win.scene_preview_size;
            const auto place = [&](const char* pos, const char* fraction, const QString& font,
                                   const QString& text) {
                const cv::Point p =
                    test::inkiest_part(font.toStdString(), size, text, {1920, 1080});
                const double fx = -p.x / 1920.0, fy = -p.y / 1080.0;
                record[fraction] = {fx, fy};
                record[pos] = {fx * pw, fy * ph};
            };
            place("time_text_item_pos", "time_text_pos_percentage", win.font_file,
                  QStringLiteral("00"));
            place("explanation_item_pos", "explanation_pos_percentage", win.font_path_cn,
                  *win.explanation);
        }
        {
            std::ofstream out(file, std::ios::trunc);
            out << record.dump(4);
        }
        from = log->count();
        handed_over = Clock::now();
        click(win.pushButton_load_config);
        need(test::count_key(win, "config_loaded") == 1, "settings loaded");
        {
            std::lock_guard lock(log->m);
            opens = log->opens.size();
        }
        click(win.pushButton_start);
        watch();
        loaded = true;
    } else {
        from = log->count();
        handed_over = Clock::now();
        if (c->overlay == Overlay::inset) {
            // +0.01 a press, from 0.3.
            const int presses = int(std::lround((c->value - win.video_device_image_size) / 0.01));
            for (int i = 0; i < presses; ++i) click(win.pushButton_merge1);
            // The factor reaches the output with the next captured frame;
            // the frame being made then may still have the one before.
            need(test::spin_until([&] {
                     return std::abs(win.virtual_cam->parameters().video_device_image_size -
                                     c->value) < 1e-6;
                 }),
                 "inset factor handed over");
            from = log->count() + 1;
        } else {
            if (c->overlay == Overlay::texts) {
                // +3 px a press, from 80 and 50.
                while (win.time_text_font_size < c->value) click(win.pushButton_time_text1);
                while (win.explanation_font_size < c->value) click(win.pushButton_explanation1);
                need(win.time_text_font_size == int(c->value) &&
                         win.explanation_font_size == int(c->value),
                     "text sizes reached");
            } else if (c->overlay == Overlay::reminder) {
                const QString piece =
                    QString::fromUtf8("请保持安静，会议马上开始。Please keep quiet. ");
                QString longest;
                while (longest.size() < win.lineEdit_Countdown_text->maxLength()) longest += piece;
                longest.truncate(win.lineEdit_Countdown_text->maxLength());
                win.lineEdit_Countdown_text->setText(longest);
                need(win.explanation && win.explanation->size() == 32767,
                     "reminder of 32767 characters");
                if (c->fitting) click(win.checkBox_auto);
                need(win.open_auto_scaling ==
                         (c->fitting ? QStringLiteral("on") : QStringLiteral("off")),
                     "automatic fitting");
            }
            {
                std::lock_guard lock(log->m);
                ends = log->cycle_ends.size();
            }
            handed_over = Clock::now();
            click(win.pushButton_start);  // the running output takes the new set
            restarted = true;
        }
    }
    if (c->overlay == Overlay::inset)
        need(std::abs(win.video_device_image_size - c->value) < 1e-6, "inset factor reached");

    // The first frame at the new size.
    constexpr int kFirstFrameMs = 5000;
    const auto first_new = [&]() -> long {
        std::lock_guard lock(log->m);
        std::size_t i = from;
        if (restarted) {
            if (log->cycle_ends.size() <= ends) return -1;
            i = std::max(i, log->cycle_ends[ends]);
        }
        if (loaded) {
            if (log->opens.size() <= opens) return -1;
            i = std::max(i, log->opens[opens]);
        }
        for (; i < log->frames.size(); ++i)
            if (c->overlay != Overlay::inset || log->frames[i].bottom_right == kGreen)
                return long(i);
        return -1;
    };
    long first = -1;
    test::spin_until([&] { return (first = first_new()) >= 0; }, kFirstFrameMs);
    if (first < 0) {
        std::printf("first_frame_ms\t-1\n");
    } else {
        Clock::time_point at;
        {
            std::lock_guard lock(log->m);
            at = log->frames[std::size_t(first)].at;
        }
        std::printf(
            "first_frame_ms\t%lld\n",
            (long long)std::chrono::duration_cast<std::chrono::milliseconds>(at - handed_over)
                .count());
    }

    // The time-up phases begin with the stop button, after the countdown
    // reached the new size (it sets the size the time-up text is made at).
    const int want_phase = c->phase == Phase::countdown ? 1 : 2;
    if (first >= 0 && c->phase != Phase::countdown) {
        if (c->phase == Phase::clock) click(win.checkBox_show_time);
        need(win.checkbox_show_time_status ==
                 (c->phase == Phase::clock ? QStringLiteral("on") : QStringLiteral("off")),
             "time-up choice");
        // The stop button acts once the window has seen the new countdown.
        test::spin_until([&] { return win.countdown_is_running; }, kFirstFrameMs);
        const std::size_t stop_from = log->count();
        handed_over = Clock::now();
        click(win.pushButton_stop);
        first = -1;
        test::spin_until(
            [&] {
                std::lock_guard lock(log->m);
                for (std::size_t i = stop_from; i < log->frames.size(); ++i)
                    if (log->frames[i].phase == 2) {
                        first = long(i);
                        return true;
                    }
                return false;
            },
            kFirstFrameMs);
        Clock::time_point at = handed_over;
        if (first >= 0) {
            std::lock_guard lock(log->m);
            at = log->frames[std::size_t(first)].at;
        }
        std::printf("first_time_up_frame_ms\t%lld\n",
                    first < 0 ? -1LL
                              : (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                    at - handed_over)
                                    .count());
    }

    if (first >= 0) {
        Clock::time_point t0;
        {
            std::lock_guard lock(log->m);
            t0 = log->frames[std::size_t(first)].at;
        }
        const Clock::time_point t1 = t0 + std::chrono::milliseconds(oversized::kMeasureMs);
        test::spin_until([&] { return Clock::now() >= t1 + std::chrono::milliseconds(100); },
                         oversized::kMeasureMs + 60000);
        std::lock_guard lock(log->m);
        int frames = 0, inset = 0, phase = 0, late = 0;
        double max_gap = 0, covered_min = 1, covered_max = 0;
        Clock::time_point last = t0;
        for (std::size_t i = std::size_t(first); i < log->frames.size() && log->frames[i].at <= t1;
             ++i) {
            const FrameLog::Frame& f = log->frames[i];
            const double gap = std::chrono::duration<double, std::milli>(f.at - last).count();
            max_gap = std::max(max_gap, gap);
            if (gap > 45) ++late;
            last = f.at;
            ++frames;
            if (f.bottom_right == kGreen) ++inset;
            if (f.phase == want_phase) ++phase;
            covered_min = std::min(covered_min, f.covered);
            covered_max = std::max(covered_max, f.covered);
        }
        // Silence up to the end of the window counts as a gap too.
        max_gap = std::max(max_gap, std::chrono::duration<double, std::milli>(t1 - last).count());
        int releases = 0;
        for (std::size_t r : log->releases)
            if (r > std::size_t(first)) ++releases;
        std::printf("frames\t%d\n", frames);
        std::printf("max_gap_ms\t%.1f\n", max_gap);
        std::printf("gaps_over_45_ms\t%d\n", late);
        std::printf("inset_frames\t%d\n", inset);
        std::printf("phase_frames\t%d\n", phase);
        std::printf("releases\t%d\n", releases);
        std::printf("covered_min_pct\t%.1f\n", 100 * covered_min);
        std::printf("covered_max_pct\t%.1f\n", 100 * covered_max);
    }
    // What the output was given, to tell that it had the sizes asked for.
    if (win.virtual_cam) {
        const OutputParameters p = win.virtual_cam->parameters();
        std::printf("output_inset\t%.6g\n", p.video_device_image_size);
        std::printf("output_countdown_size\t%d\n", p.time_text_font_size);
        std::printf("output_reminder_size\t%d\n", p.explanation_font_size);
        std::printf("output_reminder_length\t%lld\n",
                    (long long)(p.explanation ? p.explanation->size() : 0));
    }
    std::printf("hwm_before_kib\t%ld\n", hwm_before);
    std::printf("size_before_kib\t%ld\n", size_before);
    std::printf("hwm_kib\t%ld\n", test::status_kib("VmHWM"));
    std::printf("peak_size_kib\t%ld\n", test::status_kib("VmPeak"));
    std::fflush(stdout);
    // The window and its workers end as at a normal close.
    w.reset();
    std::printf("ended\t1\n");
    std::fflush(stdout);
    return 0;
}
