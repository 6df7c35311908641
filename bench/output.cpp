// Frame costs of the output worker: a composed frame, a default-picture
// frame through the whole worker, and the YUYV conversion of the v4l2
// back end. Run by hand: build/bench/bench_output
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/yuyv.h"
#include "virtual_camera.h"

namespace {

const char* kAppFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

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

void BM_composite_image(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    AppDir app;
    const OutputParameters p = frame_params(w, h);
    CameraStart worker(app.dir.path(), raster::Image(), p);
    for (auto _ : state) {
        cv::Mat frame =
            worker.composite_image(p, p.pillow_image, p.video_qimage, QStringLiteral("00:05:00"),
                                   p.explanation, {255, 128, 0}, w, h);
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_composite_image)
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

// A camera that packs every frame to YUYV as the v4l2 back end does, but
// writes nowhere.
class PackingCamera final : public vcam::Camera {
  public:
    PackingCamera(int w, int h, int fps)
        : Camera("bench", "memory", w, h, fps), buffer_(std::size_t(w) * h * 2) {}
    ~PackingCamera() override { release(); }

  private:
    void write_frame(const cv::Mat& rgb) override {
        vcam::rgb_to_yuyv(rgb, buffer_.data(), std::size_t(rgb.cols) * 2);
    }
    void close_device() noexcept override {}
    std::vector<std::uint8_t> buffer_;
};

// Whole worker frames (compose or resize, send, preview), unpaced.
void run_frames(benchmark::State& state, OutputParameters p, raster::Image default_image) {
    constexpr int kFrames = 50;
    AppDir app;
    for (auto _ : state) {
        CameraStart worker(app.dir.path(), default_image, p);
        int frames = 0;
        auto now = std::chrono::steady_clock::now();
        worker.set_clocks({[&] { return now; },
                           [&](std::chrono::steady_clock::time_point t) { now = t; },
                           [] { return QDateTime::currentDateTime(); }});
        worker.set_camera_opener([](int w, int h, int fps, vcam::PixelFormat) {
            return std::make_unique<PackingCamera>(w, h, fps);
        });
        QObject::connect(
            &worker, &CameraStart::signal, &worker,
            [&](bool a, bool b, const QImage&) {
                if ((a || b) && ++frames == kFrames) worker.stop_camera();
            },
            Qt::DirectConnection);
        worker.camera_countdown();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_worker_countdown_frame_1920x1080(benchmark::State& state) {
    OutputParameters p = frame_params(1920, 1080);
    p.countdown_seconds = 300;
    run_frames(state, p, raster::Image());
}
BENCHMARK(BM_worker_countdown_frame_1920x1080)->Unit(benchmark::kMillisecond);

void BM_worker_default_frame_1920x1080(benchmark::State& state) {
    OutputParameters p = frame_params(1920, 1080);
    p.default_image_play = QStringLiteral("on");
    raster::Image picture;
    try {
        picture = raster::Image::open(VC_APP_DIR "/default_images.jpg");
    } catch (const std::exception&) {
        picture = raster::Image::from_array(noise_rgb(1920, 1080, 3));
    }
    run_frames(state, p, picture);
}
BENCHMARK(BM_worker_default_frame_1920x1080)->Unit(benchmark::kMillisecond);

void BM_rgb_to_yuyv_1920x1080(benchmark::State& state) {
    const cv::Mat rgb = noise_rgb(1920, 1080, 3);
    std::vector<std::uint8_t> out(1920 * 1080 * 2);
    for (auto _ : state) {
        vcam::rgb_to_yuyv(rgb, out.data(), 1920 * 2);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_rgb_to_yuyv_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
