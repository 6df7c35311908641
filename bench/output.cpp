// Frame costs of the output worker, counted as CPU time of the whole process
// (every thread, so work handed to a thread pool counts too): a composed
// frame, whole worker frames in each phase, the YUYV conversion of the v4l2
// back end, the real worker paced at 25 fps, and frames whose overlays are
// far larger than the frame.
// Run by hand: build/bench/bench_output
#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../tests/support/loopback_driver.h"
#include "../tests/support/process.h"
#include "../tests/support/text_ink.h"
#include "platform/process_pools.h"
#include "platform/recording_camera.h"
#include "platform/v4l2loopback.h"
#include "platform/yuyv.h"
#include "virtual_camera.h"

namespace {

const char* kAppFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// CPU seconds used so far by every thread of this process.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times each iteration by the process's CPU time and keeps the wall time
// beside it, so that work spread over other threads shows: the time column
// is CPU time, the counters give CPU and wall time per item.
class ProcessTimer {
  public:
    explicit ProcessTimer(benchmark::State& state) : state_(state) {}
    void start() {
        cpu0_ = process_cpu_seconds();
        wall0_ = wall_seconds();
    }
    void stop() {
        const double cpu = process_cpu_seconds() - cpu0_;
        cpu_ += cpu;
        wall_ += wall_seconds() - wall0_;
        state_.SetIterationTime(cpu);
    }
    void report(int items_per_iteration) {
        const double items = double(state_.iterations()) * items_per_iteration;
        state_.counters["cpu_ms"] = benchmark::Counter(cpu_ * 1e3 / items);
        state_.counters["wall_ms"] = benchmark::Counter(wall_ * 1e3 / items);
    }

  private:
    benchmark::State& state_;
    double cpu0_ = 0, wall0_ = 0, cpu_ = 0, wall_ = 0;
};

// The installation folder: the staged font if the build made it, else the
// Debian font it is staged from.
struct AppDir {
    QTemporaryDir dir;
    AppDir() {
        const QString staged = QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf");
        QString source = staged;
        if (!QFile::exists(source)) source = QString::fromUtf8(kAppFont);
        QFile::link(source, dir.filePath(QStringLiteral("AlibabaPuHuiTi-3-65-Medium.ttf")));
    }
};

cv::Mat noise_rgb(int w, int h, int channels) {
    cv::Mat m(h, w, CV_8UC(channels));
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    if (channels == 4) {
        std::vector<cv::Mat> planes;
        cv::split(m, planes);
        planes[3].setTo(255);
        cv::merge(planes, m);
    }
    return m;
}

raster::Image default_picture() {
    try {
        return raster::Image::open(VC_APP_DIR "/default_images.jpg");
    } catch (const std::exception&) {
        return raster::Image::from_array(noise_rgb(1920, 1080, 3));
    }
}

OutputParameters frame_params(int w, int h) {
    OutputParameters p;
    p.pillow_image = raster::Image::from_array(noise_rgb(w, h, 4));
    p.resolution = {w, h};
    p.font_file = QStringLiteral(VC_TEST_FONT);
    p.time_text_font_size = 300 * h / 1080;
    p.time_text_pos_percentage = {0.12, 0.2};
    p.explanation = QStringLiteral("会议将在倒计时结束后开始 The meeting starts soon");
    p.explanation_font_size = 60 * h / 1080;
    p.explanation_pos_percentage = {0.1, 0.75};
    p.stroke_fill_color = {0, 0, 0};
    p.stroke_width = 4;
    p.start_color_array = {255, 0, 0};
    p.end_color_array = {0, 0, 255};
    p.num_colors = 10;
    p.final_text = QStringLiteral("Time's up 时间到");
    // A segmented capture: a person-shaped opaque block in a clear frame.
    QImage capture(1280, 720, QImage::Format_RGBA8888);
    capture.fill(QColor(0, 0, 0, 0));
    for (int y = 100; y < 720; ++y)
        for (int x = 400; x < 880; ++x) capture.setPixelColor(x, y, QColor(200, 160, 140, 255));
    p.video_qimage = capture;
    p.video_device_image_size = 0.3;
    p.video_device_pos_percentage = {0.7, 0.65};
    p.scene_preview_size = {638.0, 358.875};
    return p;
}

enum class Phase { countdown, clock, final_text, default_picture };

OutputParameters phase_params(Phase phase) {
    OutputParameters p = frame_params(1920, 1080);
    switch (phase) {
        case Phase::countdown:
            p.countdown_seconds = 3600;
            break;
        case Phase::clock:
            p.countdown_seconds = 0;
            p.checkbox_show_time_status = QStringLiteral("on");
            break;
        case Phase::final_text:
            p.countdown_seconds = 0;
            p.checkbox_show_text_status = QStringLiteral("on");
            break;
        case Phase::default_picture:
            p.default_image_play = QStringLiteral("on");
            break;
    }
    return p;
}

// A time-up phase follows a countdown, whose last text sets the width and
// centre that the clock or final text is resized to: draw one first.
void prime_time_text(CameraStart& worker, const OutputParameters& p) {
    worker.composite_image(p, p.pillow_image, p.video_qimage, QStringLiteral("00:00:01"),
                           p.explanation, p.start_color_array, p.resolution.first,
                           p.resolution.second);
}

// range(2): 0 composes the same frame again (the worker keeps what did not
// change), 1 a new countdown text at every call (drawn anew), 2 a new
// capture picture at every call (scaled anew), 3 both.
void BM_composite_image(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool new_text = state.range(2) & 1, new_capture = state.range(2) & 2;
    AppDir app;
    OutputParameters p = frame_params(w, h);
    const QImage captures[2] = {p.video_qimage, p.video_qimage.mirrored(true, false)};
    CameraStart worker(app.dir.path(), raster::Image(), p);
    ProcessTimer timer(state);
    long long n = 0;
    for (auto _ : state) {
        const QString text = CameraStart::text_time(new_text ? 3600 - n % 3600 : 300);
        timer.start();
        cv::Mat frame = worker.composite_image(p, p.pillow_image,
                                               captures[new_capture ? n % 2 : 0], text,
                                               p.explanation, {255, 128, 0}, w, h);
        benchmark::DoNotOptimize(frame.data);
        timer.stop();
        ++n;
    }
    timer.report(1);
}
BENCHMARK(BM_composite_image)
    ->ArgNames({"w", "h", "new"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({1920, 1080, 3})
    ->Args({2560, 1440, 3})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);


// A camera that packs every frame to YUYV through the v4l2 back end (which
// converts only what the worker says changed), writing nowhere; frames also
// go to `also` when given.
class PackingCamera final : public vcam::Camera {
  public:
    PackingCamera(int w, int h, int fps, std::unique_ptr<vcam::Camera> also = nullptr)
        : Camera("bench", "memory", w, h, fps),
          v4l2_(vcam::V4l2LoopbackBackend(test::loopback_driver())
                    .open(w, h, fps, vcam::PixelFormat::RGB)),
          also_(std::move(also)) {}
    ~PackingCamera() override { release(); }

  private:
    void write_frame(const cv::Mat& rgb) override {
        v4l2_->send(rgb);
        if (also_) also_->send(rgb);
    }
    void write_changed(const cv::Mat& rgb, const cv::Rect& changed) override {
        v4l2_->send(rgb, changed);
        if (also_) also_->send(rgb, changed);
    }
    void close_device() noexcept override {
        v4l2_->release();
        if (also_) also_->release();
    }
    std::unique_ptr<vcam::Camera> v4l2_;
    std::unique_ptr<vcam::Camera> also_;
};

// Whole worker frames (compose or take the default picture, YUYV, preview)
// at 1920x1080, unpaced; each iteration is one run of kFrames frames, from
// the opening of the camera on; cpu_ms and wall_ms are per frame. With
// range(0) = 0 the clocks stand still, so that the frames stay alike, as
// they do between two seconds of a real run; with 1 every frame is a new
// second (a new countdown or clock text to draw), with 2 also a new
// capture picture, the costliest frame there is.
void BM_worker_frame_1920x1080(benchmark::State& state, Phase phase) {
    using namespace std::chrono_literals;
    constexpr int kFrames = 100;
    const bool new_second = state.range(0) >= 1, new_capture = state.range(0) >= 2;
    AppDir app;
    const OutputParameters p = phase_params(phase);
    const QImage captures[2] = {p.video_qimage, p.video_qimage.mirrored(true, false)};
    const raster::Image picture = default_picture();
    ProcessTimer timer(state);
    std::uint64_t draws = 0;
    for (auto _ : state) {
        CameraStart worker(app.dir.path(), picture, p);
        prime_time_text(worker, p);
        int frames = 0;
        auto now = std::chrono::steady_clock::now();
        const QDateTime wall = QDateTime::currentDateTime();
        worker.set_clocks({[&] { return now; },
                           [&](std::chrono::steady_clock::time_point t) {
                               now = new_second ? t + 960ms : t;
                           },
                           [&] { return new_second ? wall.addSecs(frames) : wall; }});
        worker.set_camera_opener([](int w, int h, int fps, vcam::PixelFormat) {
            return std::make_unique<PackingCamera>(w, h, fps);
        });
        QObject::connect(
            &worker, &CameraStart::signal, &worker,
            [&](bool a, bool b, const QImage&) {
                if ((a || b) && ++frames == kFrames) worker.stop_camera();
                if (new_capture)
                    worker.set_video(captures[frames % 2], p.video_device_image_size,
                                     p.video_device_pos_percentage);
            },
            Qt::DirectConnection);
        timer.start();
        worker.camera_countdown();
        timer.stop();
        draws += worker.time_up_text_draws();
    }
    timer.report(kFrames);
    // Time-up pictures made per frame (drawn and resized, ahead of time or not).
    state.counters["time_up_draws"] =
        benchmark::Counter(double(draws) / double(state.iterations() * kFrames));
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_worker_countdown_frame_1920x1080(benchmark::State& state) {
    BM_worker_frame_1920x1080(state, Phase::countdown);
}
void BM_worker_clock_frame_1920x1080(benchmark::State& state) {
    BM_worker_frame_1920x1080(state, Phase::clock);
}
void BM_worker_final_text_frame_1920x1080(benchmark::State& state) {
    BM_worker_frame_1920x1080(state, Phase::final_text);
}
void BM_worker_default_frame_1920x1080(benchmark::State& state) {
    BM_worker_frame_1920x1080(state, Phase::default_picture);
}
BENCHMARK(BM_worker_countdown_frame_1920x1080)->ArgName("new")->Arg(0)->Arg(1)->Arg(2)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_worker_clock_frame_1920x1080)->ArgName("new")->Arg(0)->Arg(1)->Arg(2)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_worker_final_text_frame_1920x1080)->ArgName("new")->Arg(0)->Arg(1)->Arg(2)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_worker_default_frame_1920x1080)->ArgName("new")->Arg(0)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// While it lives, the process may map only `growth` bytes more than it has:
// an overlay made in full then fails its allocation instead of taking the
// machine's memory.
class AddressSpaceBound {
  public:
    explicit AddressSpaceBound(rlim_t growth) {
        if (test::kAddressSanitizer || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit bound = saved_;
        bound.rlim_cur =
            std::min(saved_.rlim_max, rlim_t(test::status_kib("VmSize")) * 1024 + growth);
        active_ = setrlimit(RLIMIT_AS, &bound) == 0;
    }
    ~AddressSpaceBound() {
        if (active_) setrlimit(RLIMIT_AS, &saved_);
    }

  private:
    rlimit saved_{};
    bool active_ = false;
};

// Both texts at 8999 px with an outline of 9 and a 1280x720 inset at factor
// 300 at 1920x1080, each placed so that the frame shows its ink or its
// opaque part: a whole worker frame (as BM_worker_countdown_frame_1920x1080)
// with a new second at every frame, whose visible digits change; with
// range(0) = 2 also a new capture picture at every frame. Such a frame should
// cost what the frame shows, not what the overlays would be in full. cpu_ms
// per frame; peak_rss_mb is the process's peak resident memory (of every
// benchmark run so far: run it alone with --benchmark_filter). A run that
// outgrows its address space bound or its time is reported as an error.
void BM_worker_oversized_overlays_1920x1080(benchmark::State& state) {
    using namespace std::chrono_literals;
    constexpr int kFrames = 100;
    constexpr auto kLongestRun = 30s;
    const bool new_capture = state.range(0) >= 2;
    AppDir app;
    OutputParameters p = phase_params(Phase::countdown);
    const int size = 8999;
    p.time_text_font_size = size;
    p.explanation_font_size = size;
    p.stroke_width = 9;
    // The countdown over its seconds, which change at every frame; the
    // reminder over the lower half, its ink beginning at the middle.
    const QString shown = CameraStart::text_time(3599);
    {
        const QByteArray prefix = shown.left(shown.size() - 2).toUtf8();
        const int seconds_x = raster::Font::load(p.font_file.toStdString(), size)
                                  ->text_box({prefix.constData(), std::size_t(prefix.size())})
                                  .right;
        const cv::Point at =
            test::inkiest_part(p.font_file.toStdString(), size, shown, {1920, 1080}, seconds_x);
        p.time_text_pos_percentage = {-at.x / 1920.0, -at.y / 1080.0};
    }
    {
        const std::string font =
            app.dir.filePath(QStringLiteral("AlibabaPuHuiTi-3-65-Medium.ttf")).toStdString();
        const QByteArray text = p.explanation->toUtf8();
        const int ink_top = raster::Font::load(font, size)
                                ->text_box({text.constData(), std::size_t(text.size())})
                                .top;
        const cv::Point at =
            test::inkiest_part(font, size, *p.explanation, {1920, 540}, 0, ink_top);
        p.explanation_pos_percentage = {-at.x / 1920.0, (540.0 - at.y) / 1080.0};
    }
    // The frame shows the capture's person block from its left edge on.
    p.video_device_image_size = 300;
    p.video_device_pos_percentage = {-398.0 * 300 / 1920, -300.0 * 300 / 1080};
    const QImage captures[2] = {p.video_qimage, p.video_qimage.mirrored(true, false)};
    const raster::Image picture = default_picture();
    ProcessTimer timer(state);
    for (auto _ : state) {
        const AddressSpaceBound bound(rlim_t(2) << 30);
        CameraStart worker(app.dir.path(), picture, p);
        int frames = 0;
        bool too_slow = false;
        auto now = std::chrono::steady_clock::now();
        const auto started = std::chrono::steady_clock::now();
        worker.set_clocks({[&] { return now; },
                           [&](std::chrono::steady_clock::time_point t) { now = t + 960ms; },
                           [] { return QDateTime::currentDateTime(); }});
        worker.set_camera_opener([](int w, int h, int fps, vcam::PixelFormat) {
            return std::make_unique<PackingCamera>(w, h, fps);
        });
        QObject::connect(
            &worker, &CameraStart::signal, &worker,
            [&](bool a, bool b, const QImage&) {
                if ((a || b) && ++frames == kFrames) worker.stop_camera();
                if (std::chrono::steady_clock::now() - started > kLongestRun) {
                    too_slow = true;
                    worker.stop_camera();
                }
                if (new_capture)
                    worker.set_video(captures[frames % 2], p.video_device_image_size,
                                     p.video_device_pos_percentage);
            },
            Qt::DirectConnection);
        timer.start();
        worker.camera_countdown();
        timer.stop();
        if (too_slow) {
            state.SkipWithError(("only " + std::to_string(frames) + " frames in " +
                                 std::to_string(kLongestRun.count()) + " s")
                                    .c_str());
            break;
        }
        if (frames < kFrames) {
            state.SkipWithError(("the worker stopped after " + std::to_string(frames) +
                                 " frames (see its error above)")
                                    .c_str());
            break;
        }
    }
    timer.report(kFrames);
    // What such a frame shows, to tell that the overlays are over it: the
    // share of pixels in the text colour or its outline, and of the inset.
    if (!state.error_occurred()) {
        const AddressSpaceBound bound(rlim_t(2) << 30);
        CameraStart worker(app.dir.path(), picture, p);
        const raster::Color fill{255, 0, 0};
        const cv::Mat frame = worker.composite_image(p, p.pillow_image, p.video_qimage, shown,
                                                     p.explanation, fill, 1920, 1080);
        double text = 0, inset = 0;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b c = frame.at<cv::Vec3b>(y, x);
                if (c == cv::Vec3b(255, 0, 0) || c == cv::Vec3b(0, 0, 0)) ++text;
                if (c == cv::Vec3b(200, 160, 140)) ++inset;
            }
        state.counters["text_pct"] = benchmark::Counter(100.0 * text / double(frame.total()));
        state.counters["inset_pct"] = benchmark::Counter(100.0 * inset / double(frame.total()));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = benchmark::Counter(double(usage.ru_maxrss) / 1024.0);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_worker_oversized_overlays_1920x1080)
    ->ArgName("new")
    ->Arg(1)
    ->Arg(2)
    ->MinTime(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The real worker on the system clocks, paced at 25 fps at 1920x1080, with
// the recording back end; with range(0) = 1 each frame also goes through the
// v4l2 back end's YUYV packing, the work it adds. After a second of warm-up the
// process's CPU time over four seconds of wall time is taken: core_pct is
// the share of one core, fps the frames sent meanwhile, max_gap_ms the
// longest time between two frames sent (40 ms when every frame keeps time).
void BM_paced_worker(benchmark::State& state, Phase phase, int font_size = 300) {
    using namespace std::chrono_literals;
    const bool pack = state.range(0) != 0;
    AppDir app;
    OutputParameters p = phase_params(phase);
    p.time_text_font_size = font_size;
    const raster::Image picture = default_picture();
    for (auto _ : state) {
        CameraStart worker(app.dir.path(), picture, p);
        prime_time_text(worker, p);
        auto record = std::make_shared<vcam::Recording>();
        std::atomic<int> frames{0};
        std::atomic<bool> measuring{false};
        double last_sent = 0, max_gap = 0;  // output thread only while it runs
        vcam::Recording* r = record.get();
        record->on_send = [&, r](int, const cv::Mat&) {
            ++frames;
            const double now = wall_seconds();
            if (measuring.load() && last_sent > 0) max_gap = std::max(max_gap, now - last_sent);
            last_sent = now;
            r->frames.clear();  // keep the memory flat; the frame is not used after this
        };
        worker.set_camera_opener(
            [record, pack](int w, int h, int fps, vcam::PixelFormat f) -> std::unique_ptr<vcam::Camera> {
                auto recording = vcam::RecordingBackend(record).open(w, h, fps, f);
                if (!pack) return recording;
                return std::make_unique<PackingCamera>(w, h, fps, std::move(recording));
            });
        std::thread output([&] { worker.camera_countdown(); });
        std::this_thread::sleep_for(1s);
        const double cpu0 = process_cpu_seconds(), wall0 = wall_seconds();
        const int frames0 = frames.load();
        measuring = true;
        std::this_thread::sleep_for(4s);
        measuring = false;
        const double cpu = process_cpu_seconds() - cpu0, wall = wall_seconds() - wall0;
        const int sent = frames.load() - frames0;
        worker.stop_countdown();
        worker.stop_time_up();
        worker.stop_camera();
        output.join();
        state.SetIterationTime(cpu);
        state.counters["core_pct"] = benchmark::Counter(100.0 * cpu / wall);
        state.counters["fps"] = benchmark::Counter(sent / wall);
        state.counters["cpu_ms_per_frame"] = benchmark::Counter(sent ? cpu * 1e3 / sent : 0.0);
        state.counters["max_gap_ms"] = benchmark::Counter(max_gap * 1e3);
    }
}

void BM_paced_worker_countdown(benchmark::State& state) {
    BM_paced_worker(state, Phase::countdown);
}
void BM_paced_worker_time_up_clock(benchmark::State& state) {
    BM_paced_worker(state, Phase::clock);
}
void BM_paced_worker_time_up_final_text(benchmark::State& state) {
    BM_paced_worker(state, Phase::final_text);
}
void BM_paced_worker_default_picture(benchmark::State& state) {
    BM_paced_worker(state, Phase::default_picture);
}
// The clock after a 240 px countdown with an outline: a new second's frame
// must not hold up the write that follows it.
void BM_paced_worker_time_up_clock_240px(benchmark::State& state) {
    BM_paced_worker(state, Phase::clock, 240);
}
#define PACED(name) \
    BENCHMARK(name)->ArgName("yuyv")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
PACED(BM_paced_worker_countdown);
PACED(BM_paced_worker_time_up_clock);
PACED(BM_paced_worker_time_up_final_text);
PACED(BM_paced_worker_default_picture);
PACED(BM_paced_worker_time_up_clock_240px);

void BM_rgb_to_yuyv_1920x1080(benchmark::State& state) {
    const cv::Mat rgb = noise_rgb(1920, 1080, 3);
    std::vector<std::uint8_t> out(1920 * 1080 * 2);
    ProcessTimer timer(state);
    for (auto _ : state) {
        timer.start();
        vcam::rgb_to_yuyv(rgb, out.data(), 1920 * 2);
        benchmark::DoNotOptimize(out.data());
        timer.stop();
    }
    timer.report(1);
}
BENCHMARK(BM_rgb_to_yuyv_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor the issue compares with: one copy of a 1920x1080 RGB frame.
void BM_copy_rgb_1920x1080(benchmark::State& state) {
    const cv::Mat rgb = noise_rgb(1920, 1080, 3);
    cv::Mat out(rgb.size(), rgb.type());
    ProcessTimer timer(state);
    for (auto _ : state) {
        timer.start();
        rgb.copyTo(out);
        benchmark::DoNotOptimize(out.data);
        timer.stop();
    }
    timer.report(1);
}
BENCHMARK(BM_copy_rgb_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vcam::configure_process_pools();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
