// Shared pieces of the main window tests: a window built on the real
// installation directory with a temporary home, a virtual camera that keeps
// what reaches it, and capture devices that exist only in the test.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "window/mywidget.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace test {

// Runs the event loop until pred holds or the time is up.
bool spin_until(const std::function<bool()>& pred, int timeout_ms = 10000);
// Runs the event loop for a while.
void spin_for(int ms);

// The keys of the window's status history, oldest first, and how often one
// of them was logged.
QStringList keys(const MyWidget& w);
int count_key(const MyWidget& w, const char* key);

// What the virtual cameras of one window received. Only the last frames
// are kept (a run sends 25 a second), every frame is counted.
class CameraLog {
  public:
    struct Open {
        int width, height, fps;
    };
    void opened(int width, int height, int fps);
    void frame(const cv::Mat& rgb);
    void released();

    std::vector<Open> opens() const;
    int frames() const;
    int releases() const;
    // A deep copy of the last frame (empty before the first).
    cv::Mat last_frame() const;
    // Waits until `count` more frames than `after` arrived, spinning the
    // event loop meanwhile.
    bool wait_frames(int after, int count, int timeout_ms = 10000) const;
    // Waits for a frame for which pred holds, checked as frames arrive.
    bool wait_frame(const std::function<bool(const cv::Mat&)>& pred, int timeout_ms = 10000) const;

    // When set, opening fails with this text.
    std::string open_failure;
    // Opening takes this long (a camera that is slow to open).
    std::atomic<int> open_delay_ms{0};
    // While set, every frame is refused as by a device that has gone.
    std::atomic<bool> refuse_frames{false};

  private:
    mutable std::mutex mutex_;
    std::vector<Open> opens_;
    int frames_ = 0;
    int releases_ = 0;
    std::deque<cv::Mat> last_;
};

// An opener for MyWidget::Seams that logs into `log`.
CameraStart::CameraOpener logging_opener(std::shared_ptr<CameraLog> log);

// A capture device of the test: delivers solid frames of its colour at
// the asked size, about one per `period_ms`, until released.
struct FakeDevice {
    cv::Scalar bgr{0, 0, 255};
    int period_ms = 20;
    bool opens = true;
    int open_delay_ms = 0;  // a device that is slow to open
};
class FakeDevices {
  public:
    void add(int index, FakeDevice device);
    vcam::FrameSourceFactory factory();
    // Indexes opened so far, in order, and sizes asked for.
    std::vector<int> opened() const;
    std::vector<std::pair<int, int>> sizes() const;
    // A probe that opens exactly the added indexes (for the scan).
    vcam::FrameSourceFactory probe();
    // For every probe: how many devices a capture worker held open (or was
    // opening) at that moment.
    std::vector<int> held_at_probe() const;

  private:
    struct State;
    std::shared_ptr<State> state_;

  public:
    FakeDevices();
};

// A scan lister that blocks until released (a driver that hangs).
class HangingLister {
  public:
    GetVideoList::QtDeviceList lister(QList<CameraRecord> records = {});
    void release();
    bool entered() const { return entered_->load(); }

  private:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<bool>> entered_ = std::make_shared<std::atomic<bool>>(false);
};

// RUN_DIRECTORY is the build's installation directory, home a fresh
// temporary folder. Seams: a logging camera, no capture devices, the exit
// recorded instead of ending the process.
class WindowEnvironment {
  public:
    WindowEnvironment();
    ~WindowEnvironment();
    MyWidget::Seams seams;
    std::shared_ptr<CameraLog> camera = std::make_shared<CameraLog>();
    std::shared_ptr<std::vector<int>> exits = std::make_shared<std::vector<int>>();
    QString home() const { return home_.path(); }

    // The window, constructed (and, with init, init_ui run and shown).
    std::unique_ptr<MyWidget> make(bool init = true);

  private:
    QTemporaryDir home_;
    QString saved_run_directory_;
    QString saved_home_;
};

}  // namespace test
