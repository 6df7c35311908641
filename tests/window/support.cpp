/*
 * Builds windows whose camera, capture devices, device scan, clock of waiting and exit are under
 * the test's control, and runs the Qt event loop while a test waits. WindowEnvironment fills the
 * seams and make hands them to the window, so a test replaces a seam before calling make. Frames
 * sent out pass through LoggingCamera into CameraLog; frames captured come from FakeSource, with
 * its activity recorded in the State of FakeDevices. The closures own these records through shared
 * pointers, and a mutex guards the recorded lists and counters because windows may use them from
 * worker threads.
 */
#include "support.h"

#include <QDir>
#include <QTest>

#include <chrono>
#include <map>
#include <thread>

#include <opencv2/core.hpp>

namespace test {

// pred is tested before the clock, so a condition that already holds succeeds even with a timeout
// of 0. Each round of events is followed by another test of pred, so a result that arrives in the
// last round still counts.
bool spin_until(const std::function<bool()>& pred, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void spin_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QStringList keys(const MyWidget& w) {
    QStringList out;
    for (const StatusEntry& e : w.status_history) out << e.key;
    return out;
}

int count_key(const MyWidget& w, const char* key) {
    int n = 0;
    for (const StatusEntry& e : w.status_history)
        if (e.key == QLatin1String(key)) ++n;
    return n;
}

void CameraLog::opened(int width, int height, int fps) {
    std::lock_guard lock(mutex_);
    opens_.push_back({width, height, fps});
}

void CameraLog::frame(const cv::Mat& rgb) {
    std::lock_guard lock(mutex_);
    ++frames_;
    // Copying a cv::Mat shares its pixels, so without the clone a later write into the sender's
    // buffer would also change the stored frame.
    last_.push_back(rgb.clone());
    while (last_.size() > 4) last_.pop_front();
}

void CameraLog::released() {
    std::lock_guard lock(mutex_);
    ++releases_;
}

std::vector<CameraLog::Open> CameraLog::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int CameraLog::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int CameraLog::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

cv::Mat CameraLog::last_frame() const {
    std::lock_guard lock(mutex_);
    return last_.empty() ? cv::Mat() : last_.back().clone();
}

// `after` is a total the caller read from frames() earlier: with after 10 and count 3 this returns
// at 13. The total keeps growing when old frames are dropped from last_, so the wait is not bound
// to the four kept.
bool CameraLog::wait_frames(int after, int count, int timeout_ms) const {
    return spin_until([&] { return frames() >= after + count; }, timeout_ms);
}

// Each poll looks at the newest frame only, so one that is replaced between two polls goes unseen;
// pred should describe a state that lasts. It runs on a copy, after the lock is given up.
bool CameraLog::wait_frame(const std::function<bool(const cv::Mat&)>& pred, int timeout_ms) const {
    return spin_until(
        [&] {
            const cv::Mat f = last_frame();
            return !f.empty() && pred(f);
        },
        timeout_ms);
}

namespace {

class LoggingCamera final : public vcam::Camera {
  public:
    LoggingCamera(std::shared_ptr<CameraLog> log, int width, int height, int fps)
        : Camera("test", "log", width, height, fps), log_(std::move(log)) {
        log_->opened(width, height, fps);
    }
    // Once the base destructor runs, a virtual call no longer reaches this class's close_device,
    // so release is called while log_ still exists.
    ~LoggingCamera() override { release(); }

  private:
    void write_frame(const cv::Mat& rgb) override {
        // The throw comes before the logging, so a refused frame is neither counted nor kept.
        if (log_->refuse_frames.load()) throw std::runtime_error("the device has gone");
        log_->frame(rgb);
    }
    void close_device() noexcept override { log_->released(); }
    std::shared_ptr<CameraLog> log_;
};

}  // namespace

// The delay runs before the failure check, so with both set the opening fails late. A failed
// opening never builds a LoggingCamera and is absent from opens(). open_failure is a plain string
// read without a lock: set it before the window can start a camera.
CameraStart::CameraOpener logging_opener(std::shared_ptr<CameraLog> log) {
    return [log](int width, int height, int fps, vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> {
        if (const int delay = log->open_delay_ms.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (!log->open_failure.empty()) throw std::runtime_error(log->open_failure);
        return std::make_unique<LoggingCamera>(log, width, height, fps);
    };
}

// ---------------------------------------------------------------------------

struct FakeDevices::State {
    std::mutex mutex;
    std::map<int, FakeDevice> devices;
    std::vector<int> opened;
    std::vector<std::pair<int, int>> sizes;
    int held = 0;  // capture sources opening or open, not yet released
    std::vector<int> held_at_probe;
};

namespace {

// A source without a device, or with one whose `opens` is false, still exists but reports closed
// and reads nothing. keep_ holds the State alive as shared_ptr<void>, because that type is private
// to FakeDevices and cannot be named here.
class FakeSource final : public vcam::FrameSource {
  public:
    FakeSource(std::shared_ptr<void> keep, std::optional<FakeDevice> device,
               std::function<void(int, int)> on_size, std::function<void()> on_release = {})
        : keep_(std::move(keep)),
          device_(std::move(device)),
          on_size_(std::move(on_size)),
          on_release_(std::move(on_release)) {}
    ~FakeSource() override { release(); }
    bool isOpened() const override { return device_ && device_->opens && !released_; }
    void set_frame_size(int width, int height) override {
        width_ = width;
        height_ = height;
        if (on_size_) on_size_(width, height);
    }
    bool read(cv::Mat& frame) override {
        if (!isOpened()) return false;
        // The sleep sets the pace of the reading thread: 20 ms per frame gives at most 50 frames a
        // second.
        std::this_thread::sleep_for(std::chrono::milliseconds(device_->period_ms));
        // cv::Mat takes rows before columns, hence height first. A new matrix per read leaves
        // frames handed out earlier unchanged.
        frame = cv::Mat(height_, width_, CV_8UC3, device_->bgr);
        return true;
    }
    void release() override {
        // release may be called by the user and again by the destructor; the flag lets the
        // callback run once, or `held` would be lowered twice for one opening.
        if (!released_ && on_release_) on_release_();
        released_ = true;
    }

  private:
    std::shared_ptr<void> keep_;
    std::optional<FakeDevice> device_;
    std::function<void(int, int)> on_size_;
    std::function<void()> on_release_;
    int width_ = 640;
    int height_ = 480;
    bool released_ = false;
};

}  // namespace

FakeDevices::FakeDevices() : state_(std::make_shared<State>()) {}

void FakeDevices::add(int index, FakeDevice device) {
    std::lock_guard lock(state_->mutex);
    state_->devices[index] = device;
}

vcam::FrameSourceFactory FakeDevices::factory() {
    auto state = state_;
    return [state](int index) -> std::unique_ptr<vcam::FrameSource> {
        std::optional<FakeDevice> device;
        {
            std::lock_guard lock(state->mutex);
            state->opened.push_back(index);
            // Raised before the delay below, so a probe made during a slow opening already sees
            // the device as held. Indexes without a device count too, and the source's release
            // takes the count back.
            ++state->held;
            const auto it = state->devices.find(index);
            if (it != state->devices.end()) device = it->second;
        }
        // The sleep is outside the lock, so other threads can open, probe or read the records
        // meanwhile.
        if (device && device->open_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(device->open_delay_ms));
        return std::make_unique<FakeSource>(
            state, device,
            [state](int w, int h) {
                std::lock_guard lock(state->mutex);
                state->sizes.emplace_back(w, h);
            },
            [state] {
                std::lock_guard lock(state->mutex);
                --state->held;
            });
    };
}

vcam::FrameSourceFactory FakeDevices::probe() {
    auto state = state_;
    return [state](int index) -> std::unique_ptr<vcam::FrameSource> {
        std::optional<FakeDevice> device;
        {
            std::lock_guard lock(state->mutex);
            state->held_at_probe.push_back(state->held);
            const auto it = state->devices.find(index);
            if (it != state->devices.end()) device = it->second;
        }
        // Without callbacks a probe's source leaves `sizes` and `held` alone, so scanning does not
        // disturb the counts of the capture sources.
        return std::make_unique<FakeSource>(state, device, nullptr);
    };
}

std::vector<int> FakeDevices::opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
}

std::vector<int> FakeDevices::held_at_probe() const {
    std::lock_guard lock(state_->mutex);
    return state_->held_at_probe;
}

std::vector<std::pair<int, int>> FakeDevices::sizes() const {
    std::lock_guard lock(state_->mutex);
    return state_->sizes;
}

// The closure shares the gate, so a thread still blocked in it may outlive the HangingLister.
// After release the gate stays open and later calls return at once.
GetVideoList::QtDeviceList HangingLister::lister(QList<CameraRecord> records) {
    auto gate = gate_;
    auto entered = entered_;
    return [gate, entered, records] {
        *entered = true;
        std::unique_lock lock(gate->m);
        // The condition covers a release that came before the wait, as well as spurious wake-ups.
        gate->cv.wait(lock, [&] { return gate->open; });
        return records;
    };
}

void HangingLister::release() {
    {
        std::lock_guard lock(gate_->m);
        gate_->open = true;
    }
    gate_->cv.notify_all();
}

// ---------------------------------------------------------------------------

WindowEnvironment::WindowEnvironment()
    : saved_run_directory_(RUN_DIRECTORY), saved_home_(home_directory) {
    RUN_DIRECTORY = QStringLiteral(VC_APP_DIR);
    home_directory = home_.path();
    seams.camera_opener = logging_opener(camera);
    // No capture devices: nothing listed, nothing opens.
    seams.device_lister = [] { return QList<CameraRecord>(); };
    FakeDevices none;
    seams.device_probe = none.probe();
    seams.frame_source = none.factory();
    auto exits_log = exits;
    seams.exit = [exits_log](int status) { exits_log->push_back(status); };
}

// The two directories are globals, so environments that overlap must be destroyed in reverse order
// of construction for the first values to come back.
WindowEnvironment::~WindowEnvironment() {
    RUN_DIRECTORY = saved_run_directory_;
    home_directory = saved_home_;
}

std::unique_ptr<MyWidget> WindowEnvironment::make(bool init) {
    auto window = std::make_unique<MyWidget>(seams);
    if (init) {
        window->init_ui();
        window->setWindowTitle(window->window_title());
        window->show();
    }
    return window;
}

}  // namespace test
