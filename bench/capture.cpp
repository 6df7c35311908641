// Person segmentation costs per captured frame. Run with the stand-in model
// staged in the installation directory (built with the project).
#include <string>

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "infer_of_onnx.h"
#include "onnx_model.h"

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

// The model staged in the installation directory; skips the benchmark when
// it is missing.
bool load_stand_in(benchmark::State& state, vcam::SegmentationModel& model) {
    try {
        model = vcam::load_segmentation_model(std::string(VC_APP_DIR) + "/" +
                                              vcam::SEGMENTATION_MODEL_FILE);
        return true;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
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
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_remove_background, 1920x1080, 1920, 1080)
    ->Arg(1)
    ->Arg(-1)
    ->Unit(benchmark::kMillisecond);

void BM_normalize_1280x720(benchmark::State& state) {
    set_threads(state);
    const PaddleSegOnnx seg({256, 144}, cv::dnn::Net(), "x", "scores");
    const cv::Mat image = frame(1280, 720);
    for (auto _ : state) benchmark::DoNotOptimize(seg.normalize(image));
    cv::setNumThreads(-1);
}
BENCHMARK(BM_normalize_1280x720)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_stand_in_inference)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond);

// The whole run() of one 1280 × 720 frame with the stand-in model.
void BM_run_1280x720(benchmark::State& state) {
    set_threads(state);
    vcam::SegmentationModel model;
    if (!load_stand_in(state, model)) return;
    PaddleSegOnnx seg(model.target_size, model.sess, model.input_name, model.label_name);
    const cv::Mat image = frame(1280, 720);
    for (auto _ : state) benchmark::DoNotOptimize(seg.run(image));
    cv::setNumThreads(-1);
}
BENCHMARK(BM_run_1280x720)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
