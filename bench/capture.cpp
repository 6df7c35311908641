// Person segmentation costs per captured frame: the stand-in model (written
// by the benchmark) and the converted selfie-segmentation model that the
// build installed. Time is wall time; CPU counts every thread of the
// process, so work handed to OpenCV's threads shows.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "infer_of_onnx.h"
#include "onnx_model.h"
#include "onnx_model_writer.h"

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

}  // namespace

BENCHMARK_MAIN();
