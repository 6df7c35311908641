// Preview redraw costs on the user-interface thread: what a drag, a size
// step or a text change waits for. Output at 1920 x 1080 with a 1280 x 720
// background, a countdown and a reminder line. Then the whole window paced
// at 25 fps in each output phase, with each tab in front.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/process_pools.h"
#include "platform/recording_camera.h"
#include "ui_virtual_camera.h"
#include "window/mywidget.h"

namespace {

class NoDevice final : public vcam::FrameSource {
  public:
    bool isOpened() const override { return false; }
    void set_frame_size(int, int) override {}
    bool read(cv::Mat&) override { return false; }
    void release() override {}
};

// A shown window with no capture device, output at 1920 x 1080 and a
// 1280 x 720 background picture chosen through the file dialog.
std::unique_ptr<MyWidget> make_window(const QTemporaryDir& dir,
                                      std::function<std::unique_ptr<vcam::Camera>(
                                          int, int, int, vcam::PixelFormat)> camera_opener) {
    RUN_DIRECTORY = QStringLiteral(VC_APP_DIR);
    home_directory = dir.path();
    QImage picture(1280, 720, QImage::Format_RGB32);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, 128));
    const QString path = dir.filePath(QStringLiteral("background.png"));
    picture.save(path);

    MyWidget::Seams s;
    s.camera_opener = std::move(camera_opener);
    s.device_lister = [] { return QList<CameraRecord>(); };
    s.device_probe = [](int) { return std::make_unique<NoDevice>(); };
    s.frame_source = s.device_probe;
    s.image_file_dialog = [path](QWidget*) { return path; };
    s.exit = [](int) {};
    auto w = std::make_unique<MyWidget>(s);
    w->init_ui();
    w->show();
    QCoreApplication::processEvents();

    w->onclick_resolution_change_clicked();
    w->select_virtual_camera_resolution({1920, 1080});
    w->select_image();
    return w;
}

// One window for every case; the output worker finds no camera and idles,
// so nothing competes with the measured thread.
struct Bench {
    QTemporaryDir dir;
    std::unique_ptr<MyWidget> w;

    Bench() {
        w = make_window(dir, [](int, int, int, vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> {
            throw std::runtime_error("no camera in the benchmark");
        });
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

std::unique_ptr<Bench> bench_window;
Bench& bench() {
    if (!bench_window) bench_window = std::make_unique<Bench>();
    return *bench_window;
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

// One captured 1280 x 720 frame status on the user-interface thread: the
// device view (and with merge:1 the preview inset) made from a picture as
// the capture worker delivers it, a new one each time. Process CPU, so the
// pixmap conversion's helper threads count too.
void BM_capture_status_1280x720(benchmark::State& state) {
    Bench& b = bench();
    const bool merge = state.range(0) != 0;
    b.w->checkBox_merge->setChecked(merge);
    b.w->check_box_merge_clicked();
    QImage source(1280, 720, QImage::Format_RGBA8888);
    for (int y = 0; y < 720; ++y) {
        uchar* line = source.scanLine(y);
        for (int x = 0; x < 1280; ++x) {
            const bool person = (x - 640) * (x - 640) + (y - 500) * (y - 500) < 300 * 300;
            line[4 * x] = uchar(x);
            line[4 * x + 1] = uchar(y);
            line[4 * x + 2] = uchar(x + y);
            line[4 * x + 3] = person ? 255 : (x % 7 == 0 ? 128 : 0);
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        QImage picture = source.copy();
        state.ResumeTiming();
        b.w->video_capture_device_status_change(true, true, picture);
    }
    b.w->checkBox_merge->setChecked(false);
    b.w->check_box_merge_clicked();
    b.w->video_capture_device_status_change(true, false, QImage());
}
BENCHMARK(BM_capture_status_1280x720)
    ->ArgName("merge")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The whole window as a user runs it: output at 1920 x 1080 and 25 fps into
// a recording back end (which copies every frame, as a driver does), the
// statuses shown in the output view, one tab in front. The CPU of every
// thread of the process is counted.

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void spin_events(std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Phase { default_picture, countdown, clock, final_text, countdown_reminder_outline };

struct PacedWindow {
    QTemporaryDir dir;
    std::unique_ptr<MyWidget> w;
    std::shared_ptr<std::atomic<long long>> frames = std::make_shared<std::atomic<long long>>(0);

    PacedWindow() {
        auto counter = frames;
        w = make_window(dir, [counter](int width, int height, int fps, vcam::PixelFormat format) {
            auto record = std::make_shared<vcam::Recording>();
            vcam::Recording* r = record.get();
            // Counted, then dropped: the memory stays flat.
            record->on_send = [counter, r](int, const cv::Mat&) {
                ++*counter;
                r->frames.clear();
            };
            return vcam::RecordingBackend(record).open(width, height, fps, format);
        });
        w->spinBox_minute->setValue(30);
        spin_events(std::chrono::milliseconds(500));
    }

    // As the user's click: the check state changes, then clicked is emitted.
    void click(QAbstractButton* button) { button->click(); }
    void check(QCheckBox* box, bool on) {
        if (box->isChecked() != on) click(box);
    }

    // Reminder and outline on or off; takes effect with the next start.
    void extras(bool on) {
        w->lineEdit_Countdown_text->setText(on ? QString::fromUtf8("请在会议开始前准备好您的问题")
                                               : QString());
        check(w->checkBox_Stroke, on);
        if (on) w->spinBox_Stroke->setValue(4);
    }

    void enter(Phase phase) {
        switch (phase) {
            case Phase::default_picture:
                extras(false);
                click(w->pushButton_start);
                click(w->pushButton_close);
                break;
            case Phase::countdown:
                extras(false);
                click(w->pushButton_start);
                break;
            case Phase::clock:
            case Phase::final_text:
                extras(false);
                check(w->checkBox_show_time, phase == Phase::clock);
                check(w->checkBox_show_text, phase == Phase::final_text);
                click(w->pushButton_start);
                spin_events(std::chrono::milliseconds(500));
                click(w->pushButton_stop);
                break;
            case Phase::countdown_reminder_outline:
                extras(true);
                click(w->pushButton_start);
                break;
        }
    }
};

std::unique_ptr<PacedWindow> paced;
PacedWindow& paced_window() {
    if (!paced) paced = std::make_unique<PacedWindow>();
    return *paced;
}

// range(0): the tab in front (0 basic, 1 advanced, 2 capture, 3 other).
// After a second in the phase, four seconds are measured: core_pct is the
// process's share of one core, ui_pct that of the user-interface thread,
// fps the frames sent meanwhile.
void BM_paced_window(benchmark::State& state, Phase phase) {
    using namespace std::chrono_literals;
    PacedWindow& p = paced_window();
    p.w->ui->tabWidget->setCurrentIndex(int(state.range(0)));
    p.enter(phase);
    for (auto _ : state) {
        spin_events(1000ms);
        const double cpu0 = process_cpu_seconds(), ui0 = thread_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        const long long frames0 = *p.frames;
        spin_events(4000ms);
        const double cpu = process_cpu_seconds() - cpu0, ui = thread_cpu_seconds() - ui0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const long long sent = *p.frames - frames0;
        state.SetIterationTime(cpu);
        state.counters["core_pct"] = benchmark::Counter(100.0 * cpu / wall);
        state.counters["ui_pct"] = benchmark::Counter(100.0 * ui / wall);
        state.counters["fps"] = benchmark::Counter(double(sent) / wall);
    }
}

void BM_paced_window_default_picture(benchmark::State& state) {
    BM_paced_window(state, Phase::default_picture);
}
void BM_paced_window_countdown(benchmark::State& state) {
    BM_paced_window(state, Phase::countdown);
}
void BM_paced_window_clock(benchmark::State& state) { BM_paced_window(state, Phase::clock); }
void BM_paced_window_final_text(benchmark::State& state) {
    BM_paced_window(state, Phase::final_text);
}
void BM_paced_window_countdown_reminder_outline(benchmark::State& state) {
    BM_paced_window(state, Phase::countdown_reminder_outline);
}
#define PACED_WINDOW(name)                                                                   \
    BENCHMARK(name)->ArgName("tab")->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit( \
        benchmark::kMillisecond)
PACED_WINDOW(BM_paced_window_default_picture);
PACED_WINDOW(BM_paced_window_countdown);
PACED_WINDOW(BM_paced_window_clock);
PACED_WINDOW(BM_paced_window_final_text);
PACED_WINDOW(BM_paced_window_countdown_reminder_outline);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vcam::configure_process_pools();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The windows go while the application object exists.
    bench_window.reset();
    paced.reset();
    return 0;
}
