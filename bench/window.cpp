// Preview redraw costs on the user-interface thread: what a drag, a size
// step or a text change waits for. Output at 1920 x 1080 with a 1280 x 720
// background, a countdown and a reminder line.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include "window/mywidget.h"

namespace {

class NoDevice final : public vcam::FrameSource {
  public:
    bool isOpened() const override { return false; }
    void set_frame_size(int, int) override {}
    bool read(cv::Mat&) override { return false; }
    void release() override {}
};

// One window for every case; the output worker finds no camera and idles,
// so nothing competes with the measured thread.
struct Bench {
    QTemporaryDir dir;
    std::unique_ptr<MyWidget> w;

    Bench() {
        RUN_DIRECTORY = QStringLiteral(VC_APP_DIR);
        home_directory = dir.path();
        QImage picture(1280, 720, QImage::Format_RGB32);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, 128));
        const QString path = dir.filePath(QStringLiteral("background.png"));
        picture.save(path);

        MyWidget::Seams s;
        s.camera_opener = [](int, int, int, vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> {
            throw std::runtime_error("no camera in the benchmark");
        };
        s.device_lister = [] { return QList<CameraRecord>(); };
        s.device_probe = [](int) { return std::make_unique<NoDevice>(); };
        s.frame_source = s.device_probe;
        s.image_file_dialog = [path](QWidget*) { return path; };
        s.exit = [](int) {};
        w = std::make_unique<MyWidget>(s);
        w->init_ui();
        w->show();
        QCoreApplication::processEvents();

        w->onclick_resolution_change_clicked();
        w->select_virtual_camera_resolution({1920, 1080});
        w->select_image();
        w->spinBox_minute->setValue(5);
        w->lineEdit_Countdown_text->setText(QString::fromUtf8("请在会议开始前准备好您的问题"));
        QCoreApplication::processEvents();
    }
    void automatic(bool on) {
        if ((w->open_auto_scaling == QStringLiteral("on")) != on) {
            w->checkBox_auto->setChecked(on);
            w->check_box_auto_clicked();
        }
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_ShowImagesManual(benchmark::State& state) {
    Bench& b = bench();
    b.automatic(false);
    for (auto _ : state) b.w->show_images();
}
BENCHMARK(BM_ShowImagesManual)->Unit(benchmark::kMillisecond);

void BM_ShowImagesAutomatic(benchmark::State& state) {
    Bench& b = bench();
    b.automatic(true);
    for (auto _ : state) b.w->show_images();
}
BENCHMARK(BM_ShowImagesAutomatic)->Unit(benchmark::kMillisecond);

// The redraw and the repaint of the preview view that the user sees.
void BM_ShowImagesManualPainted(benchmark::State& state) {
    Bench& b = bench();
    b.automatic(false);
    for (auto _ : state) {
        b.w->show_images();
        b.w->graphics_view_1->viewport()->repaint();
    }
}
BENCHMARK(BM_ShowImagesManualPainted)->Unit(benchmark::kMillisecond);

void BM_ShowImagesAutomaticPainted(benchmark::State& state) {
    Bench& b = bench();
    b.automatic(true);
    for (auto _ : state) {
        b.w->show_images();
        b.w->graphics_view_1->viewport()->repaint();
    }
}
BENCHMARK(BM_ShowImagesAutomaticPainted)->Unit(benchmark::kMillisecond);

// One press of the countdown's enlarge button with fitting on: the step,
// then the fit replaces it.
void BM_SizeStepAutomatic(benchmark::State& state) {
    Bench& b = bench();
    b.automatic(true);
    for (auto _ : state) b.w->time_text_increment();
}
BENCHMARK(BM_SizeStepAutomatic)->Unit(benchmark::kMillisecond);

// Typing the reminder with fitting on: every keystroke is a new text, so
// nothing of the previous fit's measurements applies.
void BM_TypingReminderAutomatic(benchmark::State& state) {
    Bench& b = bench();
    b.automatic(true);
    const QString base = QString::fromUtf8("请在会议开始前准备好您的问题");
    int n = 0;
    for (auto _ : state) {
        b.w->lineEdit_Countdown_text->setText(base + QString::number(n++));
    }
}
BENCHMARK(BM_TypingReminderAutomatic)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench().w.reset();
    return 0;
}
