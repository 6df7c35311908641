// The capture worker's status sequences, driven by scripted devices.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "camera_onnx_processing.h"
#include "onnx_model.h"
#include "support.h"

namespace {

// What the devices saw, shared between the test and the capture thread.
struct DeviceLog {
    // Guards the fields below: the capture thread writes them from the factory and the device
    // methods while the test polls them. Code that reads a field directly takes this lock as well.
    std::mutex m;
    std::vector<int> opened;                 // index of every open
    // Appended by set_frame_size, so a device that never gets that call leaves no entry.
    std::vector<std::pair<int, int>> sizes;  // size asked for, per opened device
    int released = 0;
    int reads = 0;
    // A snapshot under one lock, in the order opens, releases, reads. The tests index it, so
    // counts()[0] is opens and counts()[2] is reads.
    std::vector<int> counts() {
        std::lock_guard g(m);
        return {static_cast<int>(opened.size()), released, reads};
    }
};

// A device: not opened, or reading frames from `next` until it says no.
class ScriptedSource : public vcam::FrameSource {
  public:
    using Reader = std::function<bool(cv::Mat&)>;
    // The opened flag is fixed for the life of the source; release() does not change it.
    ScriptedSource(std::shared_ptr<DeviceLog> log, bool opened, Reader next)
        : log_(std::move(log)), opened_(opened), next_(std::move(next)) {}
    bool isOpened() const override { return opened_; }
    // The size is logged and otherwise ignored. Frames keep the size their reader gives them,
    // which lets a test play a device that does not honour the request.
    void set_frame_size(int w, int h) override {
        std::lock_guard g(log_->m);
        log_->sizes.emplace_back(w, h);
    }
    // Counts the attempt before asking the reader, so a refused read counts too: 50 frames and the
    // refusal after them make 51 reads.
    bool read(cv::Mat& frame) override {
        {
            // The lock ends before next_ runs. The endless reader sleeps, and holding the lock
            // over that would stall a test calling counts().
            std::lock_guard g(log_->m);
            ++log_->reads;
        }
        return next_(frame);
    }
    // Counts calls rather than setting a flag, so a device released twice would show up as 2.
    void release() override {
        std::lock_guard g(log_->m);
        ++log_->released;
    }

  private:
    std::shared_ptr<DeviceLog> log_;
    bool opened_;
    Reader next_;
};

// Frames of one colour (BGR) at a size, without end, a little apart.
ScriptedSource::Reader endless(cv::Scalar bgr, cv::Size size = {6, 4}) {
    // Colour and size are captured by value because the reader outlives this call.
    return [bgr, size](cv::Mat& frame) {
        QThread::msleep(2);
        // A new matrix for each read, so a frame the worker still holds is not painted over by the
        // next one.
        frame = cv::Mat(size, CV_8UC3, bgr);
        return true;
    };
}

// The given frames, then no more.
ScriptedSource::Reader frames(std::vector<cv::Mat> list) {
    // The queue is shared because std::function copies its target: copies of the reader continue
    // one sequence instead of each starting again. An empty list refuses the first read.
    auto queue = std::make_shared<std::deque<cv::Mat>>(list.begin(), list.end());
    return [queue](cv::Mat& frame) {
        if (queue->empty()) return false;
        frame = queue->front();
        queue->pop_front();
        return true;
    };
}

// One emission of the worker's signal, stored as it arrived.
struct Status {
    bool running;
    bool device;
    QImage image;
    // Both flags give F, running alone S, neither R. A device without a run gives '?', which no
    // expected shape contains, so such a status fails the comparison.
    char kind() const { return running && device ? 'F' : running ? 'S' : device ? '?' : 'R'; }
};

// Lives on the test's thread and collects the statuses there. They arrive through queued calls, so
// nothing is added until the test processes events, and the vector needs no lock.
class Receiver : public QObject {
  public:
    std::vector<Status> statuses;
    void on_status(bool running, bool device, const QImage& image) {
        statuses.push_back({running, device, image});
    }
    // F frame, S end of session, R end of run; runs of F folded to "F+".
    std::string shape() const {
        // Folding makes the result independent of how many frames got through: F F F S R becomes
        // "F+SR", and F S F S R becomes "F+SF+SR", since an S between frames starts a new run.
        std::string s;
        for (const Status& st : statuses) {
            if (st.kind() == 'F' && s.size() >= 2 && s.substr(s.size() - 2) == "F+") continue;
            s += st.kind() == 'F' ? std::string("F+") : std::string(1, st.kind());
        }
        return s;
    }
    // The unfolded count, for tests where the number of frames matters and shape() would hide it.
    int frames() const {
        int n = 0;
        for (const Status& st : statuses) n += st.kind() == 'F';
        return n;
    }
    // Looks at the last status only, so it turns false again if anything arrives after the R.
    bool ended() const { return !statuses.empty() && statuses.back().kind() == 'R'; }
};

// One worker on its own thread, wired like the main window wires it.
class Capture {
  public:
    using Factory = vcam::FrameSourceFactory;
    // Sets everything up but does not start the thread, so a test can call the worker's stop
    // methods before the run begins. A model passed in must outlive this object.
    explicit Capture(Factory factory, QString seg = QStringLiteral("off"), int index = 0,
                     std::pair<int, int> size = {1280, 720},
                     const vcam::SegmentationModel* model = nullptr) {
        // Static, so that whatever the worker is handed from this empty model stays alive as long
        // as any Capture.
        static const vcam::SegmentationModel none{};
        const vcam::SegmentationModel& m = model ? *model : none;
        worker = std::make_unique<CameraProcessing>(index, size, seg, m.target_size, m.sess,
                                                    m.input_name, m.label_name, nullptr,
                                                    std::move(factory));
        // After the move, seg_camera runs on the capture thread, because started is emitted there
        // and the worker now belongs to it.
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker.get(), &CameraProcessing::seg_camera);
        // Queued, so that on_status runs on the test's thread, and only while that thread
        // processes events.
        QObject::connect(worker.get(), &CameraProcessing::signal, &receiver, &Receiver::on_status,
                         Qt::QueuedConnection);
    }
    // Also cleans up when an ASSERT leaves a test early. The stop has to come first: quit() only
    // ends the event loop, which the thread does not reach until seg_camera returns. The wait is
    // needed because destroying a running QThread aborts the program.
    ~Capture() {
        worker->stop_video_capture();
        thread.quit();
        thread.wait();
    }
    void start() { thread.start(); }
    // Waits for the loop to return, then for every status to arrive.
    bool finish() {
        // Does not stop the capture loop. The test must have asked for a stop, or the run must end
        // by itself; otherwise the wait gives up after 5 seconds and the result is false.
        thread.quit();
        if (!thread.wait(5000)) return false;
        // The thread is done, but its last statuses may still be queued for this one. The R comes
        // last, so its arrival means the others are in.
        return test::spin_until([&] { return receiver.ended(); });
    }

    // Members are destroyed in reverse order: the worker first, then the thread, and the receiver
    // last.
    Receiver receiver;
    QThread thread;
    std::unique_ptr<CameraProcessing> worker;
};

// Shared ownership, because the test, the factory and each scripted device hold the log.
std::shared_ptr<DeviceLog> new_log() { return std::make_shared<DeviceLog>(); }

// Every open of `index` answers with reader(index).
Capture::Factory by_index(std::shared_ptr<DeviceLog> log,
                          std::function<ScriptedSource::Reader(int)> reader, bool opened = true) {
    // The open is logged before the source is made, so one that reports itself unopened still
    // counts. reader(index) runs at each open, so a finite list of frames starts afresh with every
    // session.
    return [log, reader, opened](int index) -> std::unique_ptr<vcam::FrameSource> {
        {
            std::lock_guard g(log->m);
            log->opened.push_back(index);
        }
        return std::make_unique<ScriptedSource>(log, opened, reader(index));
    };
}

// Every open answers with `reader`.
Capture::Factory always(std::shared_ptr<DeviceLog> log,
                        std::function<ScriptedSource::Reader()> reader, bool opened = true) {
    // Ignores the index; the log still records which one was asked for.
    return by_index(
        std::move(log), [reader](int) { return reader(); }, opened);
}

// Reads bytes in the order R, G, B, A, so the image must be Format_RGBA8888. Going through
// constScanLine respects any padding between rows.
cv::Vec4b rgba_at(const QImage& image, int x, int y) {
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// The 6 × 4 model of support.h (person where red >= 128), loaded.
vcam::SegmentationModel red_person_model_6x4() {
    // The file is needed only for loading and is removed before the model is returned.
    const std::string path = test::temp_path("worker_model.onnx");
    vcam::write_model(test::red_person_model(6, 4), path);
    vcam::SegmentationModel model = vcam::load_segmentation_model(path);
    std::remove(path.c_str());
    return model;
}

}  // namespace

// Two stop requests, one for the device and one for the run, must still give one S and one R,
// whichever comes first.
TEST(CaptureWorker, StopInEitherOrderEndsSessionThenRun) {
    for (bool device_first : {true, false}) {
        auto log = new_log();
        Capture cap(always(log, [] { return endless(cv::Scalar(1, 2, 3)); }));
        cap.start();
        // Two frames prove that a session is open, so the S expected below is the end of a real
        // session.
        ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 2; }));
        if (device_first) {
            cap.worker->stop_video_capture_device();
            cap.worker->stop_video_capture();
        } else {
            cap.worker->stop_video_capture();
            cap.worker->stop_video_capture_device();
        }
        ASSERT_TRUE(cap.finish());
        EXPECT_EQ(cap.receiver.shape(), "F+SR") << device_first;
        EXPECT_EQ(log->counts()[0], 1) << "no reopen after a stop";
        EXPECT_EQ(log->counts()[1], 1) << "device released";
        // The flags of a status are fixed by its kind; frames carry pictures.
        for (const Status& s : cap.receiver.statuses) EXPECT_EQ(s.image.isNull(), s.kind() != 'F');
    }
}

// A stop given before the start is remembered: the run ends without opening a device. With no
// session there is no S either, just the R.
TEST(CaptureWorker, StopBeforeStartOpensNothing) {
    auto log = new_log();
    Capture cap(always(log, [] { return endless(cv::Scalar(0, 0, 0)); }));
    cap.worker->stop_video_capture();
    cap.start();
    ASSERT_TRUE(cap.finish());
    EXPECT_EQ(cap.receiver.shape(), "R");
    EXPECT_EQ(log->counts()[0], 0);
}

// Unlike a stop of the whole run, a device stop given before the start must not carry over into
// the first session, which still opens and delivers frames.
TEST(CaptureWorker, DeviceStopBeforeStartIsAbsorbed) {
    auto log = new_log();
    Capture cap(always(log, [] { return endless(cv::Scalar(0, 0, 0)); }));
    cap.worker->stop_video_capture_device();
    cap.start();
    ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 1; }));
    cap.worker->stop_video_capture();
    ASSERT_TRUE(cap.finish());
    EXPECT_EQ(cap.receiver.shape(), "F+SR");
    EXPECT_EQ(log->counts()[0], 1);
}

// The two devices differ in frame size and red value, so each picture shows which device it came
// from.
TEST(CaptureWorker, ReopenTakesTheNewIndexAndSize) {
    auto log = new_log();
    // Device 1 ignores the size asked for and delivers 10 × 8.
    auto factory = by_index(log, [](int index) {
        return index == 0 ? endless(cv::Scalar(0, 0, 10)) : endless(cv::Scalar(0, 0, 20), {10, 8});
    });
    Capture cap(factory);
    cap.start();
    ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 1; }));
    // The parameters must be set before the device is stopped: the stop triggers the reopen, which
    // could otherwise still pick up the old index and size.
    cap.worker->set_capture_parameters(1, {640, 480}, QStringLiteral("off"));
    cap.worker->stop_video_capture_device();
    // Width 10 can only come from device 1. The kind is checked first because end statuses carry
    // no picture.
    ASSERT_TRUE(test::spin_until([&] {
        const auto& st = cap.receiver.statuses;
        return !st.empty() && st.back().kind() == 'F' && st.back().image.width() == 10;
    }));
    cap.worker->stop_video_capture();
    ASSERT_TRUE(cap.finish());

    EXPECT_EQ(cap.receiver.shape(), "F+SF+SR");
    {
        // Scoped, so the lock is dropped before the rest of the test.
        std::lock_guard g(log->m);
        EXPECT_EQ(log->opened, (std::vector<int>{0, 1}));
        EXPECT_EQ(log->sizes, (std::vector<std::pair<int, int>>{{1280, 720}, {640, 480}}));
        EXPECT_EQ(log->released, 2);
    }
    // Frames before the end of the first session come from device 0 only.
    bool second = false;
    // The first S flips the expectation from device 0 (6 × 4, red 10) to device 1 (10 × 8, red
    // 20). A late frame of the old session after that S would fail here.
    for (const Status& s : cap.receiver.statuses) {
        if (s.kind() == 'S') second = true;
        if (s.kind() == 'F') {
            EXPECT_EQ(s.image.size(), second ? QSize(10, 8) : QSize(6, 4));
            EXPECT_EQ(qRed(s.image.pixel(0, 0)), second ? 20 : 10);
        }
    }
}

// A device that reports itself unopened, a null source and a throwing factory all have to end the
// run with S then R, and with a message on stderr. No stop is requested; the run ends on its own.
TEST(CaptureWorker, OpenFailureEndsTheRun) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<vcam::FrameSource>(std::shared_ptr<DeviceLog>)> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not opened",
         [](auto log) {
             return std::make_unique<ScriptedSource>(log, false, endless(cv::Scalar(0, 0, 0)));
         },
         "Fail to open camera"},
        {"no source", [](auto) { return std::unique_ptr<vcam::FrameSource>(); },
         "Fail to open camera"},
        {"open throws",
         [](auto) -> std::unique_ptr<vcam::FrameSource> {
             throw std::runtime_error("driver went away");
         },
         "driver went away"},
    };
    for (const Case& c : cases) {
        auto log = new_log();
        // The case is captured by reference, which holds because the vector outlives each Capture.
        Capture cap([&c, log](int) { return c.make(log); });
        // Capturing starts before the thread does, so an early message is not missed. It is ended
        // before the first ASSERT below, since googletest allows one stderr capture at a time and
        // an early return would leave this one open.
        testing::internal::CaptureStderr();
        cap.start();
        const bool finished = cap.finish();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished) << c.what;
        EXPECT_EQ(cap.receiver.shape(), "SR") << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        const auto counts = log->counts();
        EXPECT_EQ(counts[2], 0) << "no read after a failed open";
        // Only this case creates a device that could be released; in the other two the count stays
        // 0.
        if (std::string(c.what) == "not opened") {
            EXPECT_EQ(counts[1], 1) << "the failed device is released";
        }
    }
}

TEST(CaptureWorker, FailedReadEndsTheSessionAndReopensAtOnce) {
    auto log = new_log();
    // Atomic, because the capture thread counts and the test reads. It is declared before the
    // Capture, so it outlives the thread.
    std::atomic<int> opens{0};
    // First device: two frames, then no more. Second open fails.
    Capture cap([log, &opens](int) -> std::unique_ptr<vcam::FrameSource> {
        // The post-increment yields 0 on the first open, which succeeds, and 1 on the second,
        // which reports itself unopened and so ends the run without a stop.
        const bool first = opens++ == 0;
        return std::make_unique<ScriptedSource>(
            log, first,
            frames({cv::Mat(4, 6, CV_8UC3, cv::Scalar(5, 6, 7)),
                    cv::Mat(4, 6, CV_8UC3, cv::Scalar(5, 6, 7))}));
    });
    testing::internal::CaptureStderr();
    QElapsedTimer timer;
    timer.start();
    cap.start();
    ASSERT_TRUE(cap.finish());
    testing::internal::GetCapturedStderr();
    // The first S closes the session that had frames, the second belongs to the failed open, and
    // the R ends the run.
    EXPECT_EQ(cap.receiver.shape(), "F+SSR");
    EXPECT_EQ(opens.load(), 2);
    // The time covers the whole run, so a single reopen pause anywhere in it would break the
    // limit.
    EXPECT_LT(timer.elapsed(), CameraProcessing::REOPEN_DELAY.count())
        << "a session with frames reopens at once";
}

// Each open succeeds but its first read is refused, so no session has a frame.
TEST(CaptureWorker, SilentDeviceIsReopenedOnlyAfterAPause) {
    auto log = new_log();
    Capture cap(always(log, [] { return frames({}); }));
    cap.start();
    // The test thread processes no events here. That does not matter, because the opens are read
    // from the log and not from statuses.
    QThread::msleep(300);
    // Without the pause this would be thousands of sessions.
    EXPECT_LE(log->counts()[0], 2);
    ASSERT_TRUE(test::spin_until([&] { return log->counts()[0] >= 2; }, 3000));

    // A stop ends the pause at once.
    QElapsedTimer timer;
    timer.start();
    cap.worker->stop_video_capture();
    // Waits directly instead of through finish(), so that the time measured is that of the thread
    // ending and not of delivering queued statuses. The later finish() finds the thread already
    // done and only collects them.
    cap.thread.quit();
    ASSERT_TRUE(cap.thread.wait(2000));
    EXPECT_LT(timer.elapsed(), 200);
    ASSERT_TRUE(cap.finish());
    const std::string shape = cap.receiver.shape();
    // The number of sessions depends on timing, so only the pattern is checked: three sessions
    // give "SSSR", which is size 4 less 1 times S, then R.
    EXPECT_EQ(shape, std::string(shape.size() - 1, 'S') + "R");
}

TEST(CaptureWorker, ReopenRequestDuringThePauseIsServedAtOnce) {
    // Device 0 opens but delivers nothing; while the worker pauses before
    // opening it again, new parameters arrive with a reopen request.
    auto log = new_log();
    auto factory = by_index(
        log, [](int index) { return index == 0 ? frames({}) : endless(cv::Scalar(0, 0, 20)); });
    Capture cap(factory);
    cap.start();
    // The first status is the S of the empty session on device 0, so from here on the worker is on
    // its way into the pause.
    ASSERT_TRUE(test::spin_until([&] { return !cap.receiver.statuses.empty(); }));
    QElapsedTimer timer;
    timer.start();
    cap.worker->set_capture_parameters(1, {640, 480}, QStringLiteral("off"));
    cap.worker->stop_video_capture_device();
    ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 1; }));
    // Staying below four fifths of the full delay shows that the pause was cut short and did not
    // simply run out.
    EXPECT_LT(timer.elapsed(), CameraProcessing::REOPEN_DELAY.count() * 4 / 5)
        << "the request ends the pause";
    cap.worker->stop_video_capture();
    ASSERT_TRUE(cap.finish());
    // The request between the sessions is absorbed: no extra session.
    EXPECT_EQ(cap.receiver.shape(), "SF+SR");
    std::lock_guard g(log->m);
    EXPECT_EQ(log->opened, (std::vector<int>{0, 1}));
    EXPECT_EQ(log->sizes, (std::vector<std::pair<int, int>>{{1280, 720}, {640, 480}}));
}

// A frame that cannot be processed is not sent. The run ends with S and R instead of going on to
// the next frame or opening the device again.
TEST(CaptureWorker, ProcessingErrorEndsTheRunWithoutTheFrame) {
    struct Case {
        const char* what;
        const char* seg;
        cv::Mat frame;
    };
    const std::vector<Case> cases = {
        // Two channels after the alpha plane is joined.
        {"grey frame, removal off", "off", cv::Mat(4, 6, CV_8UC1, cv::Scalar(9))},
        // The segmenter refuses a frame that is not BGR.
        {"grey frame, removal on", "on", cv::Mat(4, 6, CV_8UC1, cv::Scalar(9))},
    };
    // Loaded once for both cases and kept outside the loop, so it outlives each Capture.
    const vcam::SegmentationModel model = red_person_model_6x4();
    for (const Case& c : cases) {
        auto log = new_log();
        const cv::Mat frame = c.frame;
        Capture cap(always(log,
                           [frame] {
                               // The second frame is there to be noticed: a run that went on after
                               // the error would read it.
                               return frames({frame, frame});
                           }),
                    QString::fromUtf8(c.seg), 0, {1280, 720}, &model);
        testing::internal::CaptureStderr();
        cap.start();
        const bool finished = cap.finish();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished) << c.what;
        EXPECT_EQ(cap.receiver.shape(), "SR") << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
        EXPECT_EQ(log->counts()[0], 1) << c.what;
        EXPECT_EQ(log->counts()[1], 1) << c.what;
    }
}

// The mode is compared exactly: "On" and the empty text leave the background in place, just like
// "off".
TEST(CaptureWorker, BackgroundRemovalOnlyForExactlyOn) {
    const vcam::SegmentationModel model = red_person_model_6x4();
    // Left half red (person), right half green-blue.
    cv::Mat frame(4, 6, CV_8UC3, cv::Scalar(200, 100, 0));
    // Paints columns 0 and 1 red; columns 2 to 5 keep the background colour.
    frame(cv::Rect(0, 0, 2, 4)).setTo(cv::Scalar(0, 0, 255));

    struct Case {
        const char* seg;
        bool removes;
    };
    for (const Case c :
         {Case{"on", true}, Case{"off", false}, Case{"", false}, Case{"On", false}}) {
        auto log = new_log();
        Capture cap(always(log, [frame] { return frames({frame}); }), QString::fromUtf8(c.seg), 0,
                    {1280, 720}, &model);
        cap.start();
        ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 1; })) << c.seg;
        cap.worker->stop_video_capture();
        ASSERT_TRUE(cap.finish());
        // The device has one frame per open and may be opened again before the stop arrives, so
        // the test takes the first status, which is the first frame.
        const QImage& image = cap.receiver.statuses.front().image;
        ASSERT_EQ(image.format(), QImage::Format_RGBA8888) << c.seg;
        ASSERT_EQ(image.size(), QSize(6, 4));
        // Samples the outermost columns, 0 and 5, away from the edge between the colours. Red is
        // BGR (0, 0, 255) and comes out as RGBA (255, 0, 0, 255) in every mode.
        EXPECT_EQ(rgba_at(image, 0, 1), cv::Vec4b(255, 0, 0, 255)) << c.seg;
        // BGR (200, 100, 0) becomes RGBA (0, 100, 200, 255) when kept. When removed, the colour is
        // zeroed along with the alpha.
        const cv::Vec4b right = c.removes ? cv::Vec4b(0, 0, 0, 0) : cv::Vec4b(0, 100, 200, 255);
        EXPECT_EQ(rgba_at(image, 5, 1), right) << c.seg;
    }
}

// Turning removal on in mid-session takes effect on a following frame. The single open and the
// single S at the end show that the device was not reopened for it.
TEST(CaptureWorker, SwitchChangesTheNextFrameWithoutANewSession) {
    const vcam::SegmentationModel model = red_person_model_6x4();
    auto log = new_log();
    Capture cap(always(log, [] { return endless(cv::Scalar(255, 0, 0)); }), QStringLiteral("off"),
                0, {1280, 720}, &model);
    cap.start();
    ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 1; }));
    // The frame is pure blue with removal off, so it must arrive fully opaque.
    EXPECT_EQ(qAlpha(cap.receiver.statuses.front().image.pixel(0, 0)), 255);
    cap.worker->set_open_pphumanseg(QStringLiteral("on"));
    // No red: nothing is a person once removal is on.
    ASSERT_TRUE(test::spin_until(
        [&] { return qAlpha(cap.receiver.statuses.back().image.pixel(0, 0)) == 0; }));
    cap.worker->stop_video_capture();
    ASSERT_TRUE(cap.finish());
    EXPECT_EQ(cap.receiver.shape(), "F+SR");
    EXPECT_EQ(log->counts()[0], 1);
}

// While the receiver is busy, frames must not pile up in its queue, but no end status may be lost.
TEST(CaptureWorker, BusyReceiverGetsOneFrameAndEveryEndStatus) {
    auto log = new_log();
    std::atomic<int> opens{0};
    std::vector<cv::Mat> many;
    for (int i = 0; i < 50; ++i) many.emplace_back(4, 6, CV_8UC3, cv::Scalar(i, i, i));
    Capture cap([log, &opens, many](int) -> std::unique_ptr<vcam::FrameSource> {
        // The first open delivers 50 frames. The second reports itself unopened, which ends the
        // run without a stop.
        return std::make_unique<ScriptedSource>(log, opens++ == 0, frames(many));
    });
    testing::internal::CaptureStderr();
    cap.start();
    // The receiver's thread is held until the loop has ended on its own.
    cap.thread.quit();
    // Blocks the test's thread, so no status is delivered until the run is over.
    ASSERT_TRUE(cap.thread.wait(5000));
    testing::internal::GetCapturedStderr();
    // 50 frames plus the refused read; the failed second open adds none. The worker therefore kept
    // reading although its frames were not being taken.
    EXPECT_EQ(log->counts()[2], 51);
    ASSERT_TRUE(cap.finish());
    // One frame out of 50 was queued. This needs its own check, because shape() folds any number
    // of frames into the same "F+".
    EXPECT_EQ(cap.receiver.frames(), 1);
    EXPECT_EQ(cap.receiver.shape(), "F+SSR");
}

// Checks both accepted layouts, the swap from BGR to RGB order, and that the picture keeps its
// pixels after the matrix is gone.
TEST(Cv2ToQImage, FormatsPixelsAndOwnership) {
    cv::Mat bgr(2, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    QImage rgb = CameraProcessing::cv2_to_qimage(bgr);
    // Released before the pixels are read, so a picture that merely pointed into the matrix would
    // be caught.
    bgr.release();
    EXPECT_EQ(rgb.format(), QImage::Format_RGB888);
    EXPECT_EQ(rgb.size(), QSize(5, 2));
    // The last pixel of the second row. Five RGB pixels take 15 bytes but QImage aligns rows to 4,
    // so a conversion that ignored the padding would be off by one byte here.
    const uchar* p = rgb.constScanLine(1) + 3 * 4;
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);

    cv::Mat bgra(3, 4, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    const QImage rgba = CameraProcessing::cv2_to_qimage(bgra);
    bgra.setTo(cv::Scalar::all(0));  // the picture owns its pixels
    EXPECT_EQ(rgba.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(rgba.bytesPerLine(), 16);
    // BGRA (10, 20, 30, 40) becomes RGBA (30, 20, 10, 40): blue and red change places, green and
    // alpha stay.
    EXPECT_EQ(rgba_at(rgba, 3, 2), cv::Vec4b(30, 20, 10, 40));

    // Channel counts other than 3 and 4 must be refused. ADD_FAILURE is reached only if the call
    // returns without throwing.
    for (int channels : {1, 2, 5}) {
        const cv::Mat odd(2, 2, CV_8UC(channels), cv::Scalar::all(0));
        try {
            CameraProcessing::cv2_to_qimage(odd);
            ADD_FAILURE() << channels << " channels accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "不支持的图像格式：必须是 RGB 或 RGBA") << channels;
        }
    }
    // Three channels but 16 bits each: the channel count alone does not make a matrix acceptable.
    EXPECT_THROW(CameraProcessing::cv2_to_qimage(cv::Mat(2, 2, CV_16UC3, cv::Scalar::all(0))),
                 std::invalid_argument);
}

TEST(CaptureWorker, PicturesAreTheConvertedResultsAtCaptureSizes) {
    // The worker writes BGR frames straight into the picture; it must be
    // the picture that the BGRA result (or the frame with an opaque alpha
    // plane) converts to. A textured frame with a red person, so that the
    // outline, its partial alpha and the blur all show.
    const std::string path = test::temp_path("worker_model_256x144.onnx");
    vcam::write_model(test::red_person_model(256, 144, 2), path);
    const vcam::SegmentationModel model = vcam::load_segmentation_model(path);
    std::remove(path.c_str());
    // The second size is odd in both directions, so rows and scaling do not fall on round numbers.
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(333, 187)}) {
        cv::Mat frame(size, CV_8UC3);
        // Seeded with the width, so each size gets the same texture on every run.
        cv::RNG rng(size.width);
        // The upper bound is exclusive, so the texture stays at 99 or below in each channel and
        // does not count as red enough for a person.
        rng.fill(frame, cv::RNG::UNIFORM, 0, 100);
        // The upper half of an ellipse standing on the bottom edge. At 1280 × 720 the centre is
        // (640, 720) and the half axes are 256 and 540, so it reaches up to row 180. Its red of
        // 230 makes it the person.
        cv::ellipse(frame, {size.width / 2, size.height}, {size.width / 5, size.height * 3 / 4}, 0,
                    180, 360, cv::Scalar(40, 90, 230), cv::FILLED);
        for (const char* seg : {"on", "off"}) {
            cv::Mat bgra;
            if (std::string(seg) == "on") {
                // A separate segmenter on the same model gives the reference, so the comparison
                // does not depend on the worker's own instance.
                PaddleSegOnnx reference(model.target_size, model.sess, model.input_name,
                                        model.label_name);
                bgra = reference.run(frame);
            } else {
                cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
            }
            // Built on the test's thread before the worker starts, by way of the BGRA matrix that
            // the worker skips.
            const QImage expected = CameraProcessing::cv2_to_qimage(bgra);
            auto log = new_log();
            Capture cap(always(log, [frame] { return frames({frame}); }), QString::fromUtf8(seg), 0,
                        {1280, 720}, &model);
            cap.start();
            ASSERT_TRUE(test::spin_until([&] { return cap.receiver.frames() >= 1; })) << seg;
            cap.worker->stop_video_capture();
            ASSERT_TRUE(cap.finish());
            const QImage& image = cap.receiver.statuses.front().image;
            // Compares the whole picture, so a single differing pixel at the outline or in the
            // blur fails the test.
            EXPECT_EQ(image, expected) << size << " " << seg;
            EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
        }
    }
}
