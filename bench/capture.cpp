// Person segmentation costs per captured frame: the stand-in model (written
// by the benchmark) and the converted selfie-segmentation model that the
// build installed. Time is wall time; CPU counts every thread of the
// process, so work handed to OpenCV's threads shows.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_onnx_processing.h"
#include "infer_of_onnx.h"
#include "onnx_model.h"
#include "onnx_model_writer.h"
#include "platform/process_pools.h"

namespace {

// A 2 × 144 × 256 score map with a head and shoulders, as a portrait gives.
cv::Mat person_scores() {
    cv::Mat person(144, 256, CV_8U, cv::Scalar(0));
    cv::circle(person, {128, 45}, 22, cv::Scalar(1), cv::FILLED);
    cv::ellipse(person, {128, 144}, {70, 75}, 0, 180, 360, cv::Scalar(1), cv::FILLED);
    const int size[] = {2, 144, 256};
    cv::Mat pred(3, size, CV_32F, cv::Scalar(-3.0F));
    cv::Mat plane(144, 256, CV_32F, pred.ptr<float>(1));
    plane.setTo(3.0F, person);
    return pred;
}

cv::Mat frame(int width, int height) {
    cv::Mat f(height, width, CV_8UC3);
    cv::randu(f, 0, 256);
    return f;
}

// Argument: OpenCV threads (1 = one core, -1 = OpenCV's default).
void set_threads(benchmark::State& state) { cv::setNumThreads(static_cast<int>(state.range(0))); }

// The stand-in model, written to a temporary file.
bool load_stand_in(benchmark::State& state, vcam::SegmentationModel& model) {
    const std::string path = "/tmp/bench_capture_stand_in.onnx";
    try {
        vcam::write_model(vcam::stand_in_portrait_model(), path);
        model = vcam::load_segmentation_model(path);
        std::remove(path.c_str());
        return true;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
}

// The converted model of the installation directory; skips the benchmark
// when the build installed the stand-in instead.
bool load_installed(benchmark::State& state, vcam::SegmentationModel& model) {
    try {
        model = vcam::load_segmentation_model(std::string(VC_APP_DIR) + "/" +
                                              vcam::SEGMENTATION_MODEL_FILE);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    if (model.stand_in) {
        state.SkipWithError("the build installed the stand-in model");
        return false;
    }
    return true;
}

// A 1280 × 720 frame with a person: the portrait the tests use, in the
// middle of a plain wall; noise when the photo is not installed.
cv::Mat person_frame() {
    const cv::Mat photo = cv::imread(VC_PERSON_PHOTO);
    if (photo.empty()) return frame(1280, 720);
    cv::Mat f(720, 1280, CV_8UC3, cv::Scalar(90, 80, 70));
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(614, 720), 0, 0, cv::INTER_AREA);
    scaled.copyTo(f(cv::Rect(333, 0, 614, 720)));
    return f;
}

void BM_remove_background(benchmark::State& state, int width, int height) {
    set_threads(state);
    const cv::Mat image = frame(width, height);
    const cv::Mat pred = person_scores();
    for (auto _ : state)
        benchmark::DoNotOptimize(PaddleSegOnnx::remove_background_with_rgba(image, pred));
    cv::setNumThreads(-1);
}
BENCHMARK_CAPTURE(BM_remove_background, 1280x720, 1280, 720)
    ->Arg(1)
    ->Arg(-1)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_remove_background, 1920x1080, 1920, 1080)
    ->Arg(1)
    ->Arg(-1)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_normalize_1280x720(benchmark::State& state) {
    set_threads(state);
    const PaddleSegOnnx seg({256, 144}, cv::dnn::Net(), "x", "scores");
    const cv::Mat image = frame(1280, 720);
    for (auto _ : state) benchmark::DoNotOptimize(seg.normalize(image));
    cv::setNumThreads(-1);
}
BENCHMARK(BM_normalize_1280x720)->Arg(1)->Arg(-1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_stand_in_inference(benchmark::State& state) {
    set_threads(state);
    vcam::SegmentationModel model;
    if (!load_stand_in(state, model)) return;
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    const cv::Mat x = seg.normalize(frame(1280, 720));
    for (auto _ : state) {
        model.sess.setInput(x, model.input_name);
        benchmark::DoNotOptimize(model.sess.forward(model.label_name));
    }
    cv::setNumThreads(-1);
}
BENCHMARK(BM_stand_in_inference)->Arg(1)->Arg(-1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole run() of one 1280 × 720 frame with the stand-in model.
void BM_stand_in_run_1280x720(benchmark::State& state) {
    set_threads(state);
    vcam::SegmentationModel model;
    if (!load_stand_in(state, model)) return;
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    const cv::Mat image = frame(1280, 720);
    for (auto _ : state) benchmark::DoNotOptimize(seg.run(image));
    cv::setNumThreads(-1);
}
BENCHMARK(BM_stand_in_run_1280x720)->Arg(1)->Arg(-1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// One inference of the converted selfie-segmentation model.
void BM_selfie_inference(benchmark::State& state) {
    set_threads(state);
    vcam::SegmentationModel model;
    if (!load_installed(state, model)) return;
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    const cv::Mat x = seg.normalize(person_frame());
    for (auto _ : state) {
        model.sess.setInput(x, model.input_name);
        benchmark::DoNotOptimize(model.sess.forward(model.label_name));
    }
    cv::setNumThreads(-1);
}
BENCHMARK(BM_selfie_inference)->Arg(1)->Arg(-1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole run() of a 1280 × 720 frame with a person, converted model.
void BM_selfie_run_1280x720(benchmark::State& state) {
    set_threads(state);
    vcam::SegmentationModel model;
    if (!load_installed(state, model)) return;
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    const cv::Mat image = person_frame();
    for (auto _ : state) benchmark::DoNotOptimize(seg.run(image));
    cv::setNumThreads(-1);
}
BENCHMARK(BM_selfie_run_1280x720)->Arg(1)->Arg(-1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A webcam at 30 fps: read() waits for the next frame time, then hands over
// a copy of the frame. It also sums the time the worker spends between two
// reads, which is what one captured frame costs it in wall time.
class PacedCamera final : public vcam::FrameSource {
  public:
    struct Counts {
        std::atomic<long long> frames{0};
        std::atomic<long long> busy_ns{0};
    };
    PacedCamera(cv::Mat frame, std::shared_ptr<Counts> counts)
        : frame_(std::move(frame)), counts_(std::move(counts)) {}
    bool isOpened() const override { return true; }
    void set_frame_size(int, int) override {}
    bool read(cv::Mat& out) override {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        if (returned_) {
            counts_->busy_ns += duration_cast<nanoseconds>(now - *returned_).count();
            ++counts_->frames;
            next_ += microseconds(33333);
            if (next_ < now) next_ = now;
        } else {
            next_ = now;
        }
        std::this_thread::sleep_until(next_);
        frame_.copyTo(out);
        returned_ = steady_clock::now();
        return true;
    }
    void release() override {}

  private:
    cv::Mat frame_;
    std::shared_ptr<Counts> counts_;
    std::chrono::steady_clock::time_point next_;
    std::optional<std::chrono::steady_clock::time_point> returned_;
};

void spin_events(std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The capture worker as the window runs it: on a thread of its own, a
// 1280 x 720 webcam at 30 fps, background removal on with the installed
// model, its statuses queued to a receiver on this thread. After a second of
// warm-up the process's CPU time over four seconds is taken: cpu_ms per
// captured frame (every thread of the process), wall_ms the worker's time
// per frame from the end of one read to the start of the next.
void BM_paced_capture_segmentation_1280x720(benchmark::State& state) {
    using namespace std::chrono_literals;
    // The benchmarks above leave OpenCV's pool at its default.
    vcam::configure_process_pools();
    vcam::SegmentationModel model;
    if (!load_installed(state, model)) return;
    const cv::Mat picture = person_frame();
    for (auto _ : state) {
        auto counts = std::make_shared<PacedCamera::Counts>();
        CameraProcessing worker(0, {1280, 720}, QStringLiteral("on"), model.target_size, model.sess,
                                model.input_name, model.label_name, nullptr, [&](int) {
                                    return std::make_unique<PacedCamera>(picture, counts);
                                });
        QThread thread;
        worker.moveToThread(&thread);
        QObject receiver;
        long long delivered = 0;
        QObject::connect(&thread, &QThread::started, &worker, &CameraProcessing::seg_camera);
        QObject::connect(&worker, &CameraProcessing::signal, &receiver,
                         [&](bool, bool device, const QImage&) { delivered += device ? 1 : 0; });
        thread.start();
        spin_events(1s);
        const double cpu0 = process_cpu_seconds();
        const long long frames0 = counts->frames, busy0 = counts->busy_ns;
        spin_events(4s);
        const double cpu = process_cpu_seconds() - cpu0;
        const long long frames = counts->frames - frames0;
        const long long busy = counts->busy_ns - busy0;
        worker.stop_video_capture_device();
        worker.stop_video_capture();
        thread.quit();
        thread.wait();
        QCoreApplication::processEvents();
        state.SetIterationTime(cpu);
        state.counters["cpu_ms"] = benchmark::Counter(frames ? cpu * 1e3 / double(frames) : 0.0);
        state.counters["wall_ms"] =
            benchmark::Counter(frames ? double(busy) * 1e-6 / double(frames) : 0.0);
        state.counters["fps"] = benchmark::Counter(double(frames) / 4.0);
        state.counters["delivered"] = benchmark::Counter(double(delivered));
    }
}
BENCHMARK(BM_paced_capture_segmentation_1280x720)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    vcam::configure_process_pools();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
