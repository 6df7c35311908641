// Text drawing and fitting costs: the per-frame countdown text of the output
// and the fit that runs on the user-interface thread at each preview redraw.
// Time is wall time; CPU counts every thread of the process.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "autodrawimage.h"
#include "raster/raster.h"

namespace {

const QString kFontCn = QStringLiteral(VC_TEST_FONT_CJK);
const QString kCountdown = QStringLiteral("00:05:00");
// About twenty Chinese characters, like a typical reminder line.
const QString kReminder = QString::fromUtf8("请在会议开始前准备好您的问题和相关材料谢谢");

// One fit request as the preview makes it, the preview about a third of the
// output.
void BM_ImageData(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::pair<double, double> ratio{640.0 / w, 360.0 / h};
    int emitted = 0;
    for (auto _ : state) {
        AutoDrawImage fit(kCountdown, kReminder, {w, h}, ratio, kFontCn, kFontCn,
                          raster::Color{255, 255, 255}, raster::Color{0, 0, 0}, 2);
        QObject::connect(&fit, &AutoDrawImage::time_text_signal,
                         [&](QImage, int, QPointF, QString) { ++emitted; });
        fit.image_data();
    }
    benchmark::DoNotOptimize(emitted);
}
BENCHMARK(BM_ImageData)->Args({1920, 1080})->Args({2560, 1440})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The output frame's time text: measured, canvas made and drawn with an
// outline, as every countdown frame does.
void BM_CountdownTextImage(benchmark::State& state) {
    const int size = int(state.range(0));
    const std::string path = kFontCn.toStdString();
    for (auto _ : state) {
        auto font = raster::Font::load(path, size);
        const raster::TextBox b = font->text_box("00:04:59");
        raster::Image canvas = raster::Image::new_rgba(b.left + b.right, b.top + b.bottom);
        raster::draw_text(canvas, 0, 0, "00:04:59", *font, raster::Color{255, 128, 0},
                          raster::Color{0, 0, 0}, 4);
        benchmark::DoNotOptimize(canvas.pixels().data);
    }
}
BENCHMARK(BM_CountdownTextImage)->Arg(300)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The clock's new second: "现在时间:HH:MM:SS" drawn at the countdown's size
// with an outline, then shrunk to the width of a countdown text of that
// size; range(1) 0 is the general resize, 1 the clock's own exact shrink.
void BM_ClockTextShrink(benchmark::State& state) {
    const int size = int(state.range(0));
    const bool exact = state.range(1) != 0;
    const std::string path = kFontCn.toStdString();
    const raster::TextImage countdown =
        raster::text_image(VC_TEST_FONT, size, "00:04:59", {255, 0, 0}, {0, 0, 0}, 4);
    const raster::TextImage clock = raster::text_image(
        path, size, "\xe7\x8e\xb0\xe5\x9c\xa8\xe6\x97\xb6\xe9\x97\xb4:14:05:00",
        {0, 0, 255}, {0, 0, 0}, 4);
    const int w = countdown.width;
    const int h = std::max(1, int(double(w) * clock.height / clock.width));
    state.counters["source_w"] = clock.width;
    state.counters["source_h"] = clock.height;
    for (auto _ : state) {
        raster::Image out = exact ? clock.image.shrink_area(w, h, {0, 0, w, h})
                                  : clock.image.resize_window(w, h, {0, 0, w, h});
        benchmark::DoNotOptimize(out.pixels().data);
    }
}
BENCHMARK(BM_ClockTextShrink)->ArgNames({"px", "exact"})->Args({300, 0})->Args({300, 1})->Args({240, 1})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The reminder line, drawn and pasted onto a 1920 × 1080 frame.
void BM_ReminderOnFrame(benchmark::State& state) {
    const std::string path = kFontCn.toStdString();
    const QByteArray text = kReminder.toUtf8();
    raster::Image frame = raster::Image::new_rgba(1920, 1080);
    for (auto _ : state) {
        auto font = raster::Font::load(path, 60);
        const raster::TextBox b = font->text_box(text.toStdString());
        raster::Image canvas = raster::Image::new_rgba(b.left + b.right, b.top + b.bottom);
        raster::draw_text(canvas, 0, 0, text.toStdString(), *font, raster::Color{255, 255, 255},
                          raster::Color{0, 0, 0}, 2);
        frame.paste(canvas, 100, 900);
        benchmark::DoNotOptimize(frame.pixels().data);
    }
}
BENCHMARK(BM_ReminderOnFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// A countdown text pasted onto a 1920 × 1080 frame.
void BM_PasteText(benchmark::State& state) {
    auto font = raster::Font::load(kFontCn.toStdString(), 300);
    const raster::TextBox b = font->text_box("00:04:59");
    raster::Image canvas = raster::Image::new_rgba(b.left + b.right, b.top + b.bottom);
    raster::draw_text(canvas, 0, 0, "00:04:59", *font, raster::Color{255, 128, 0},
                      raster::Color{0, 0, 0}, 4);
    raster::Image frame = raster::Image::new_rgba(1920, 1080);
    for (auto _ : state) {
        frame.paste(canvas, 200, 300);
        benchmark::DoNotOptimize(frame.pixels().data);
    }
}
BENCHMARK(BM_PasteText)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
