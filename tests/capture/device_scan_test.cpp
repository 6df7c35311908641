// The device scan: merging Qt's list with the indexes OpenCV opens.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "get_camera_list.h"
#include "support.h"

namespace {

// Keeps the order given and folds no duplicates, so an expected list must be written in the order
// the scan should report. The pair {640, 480} becomes the key "640x480" with the size 640 by 480.
DeviceFormats formats(std::initializer_list<std::pair<int, int>> sizes) {
    DeviceFormats f;
    for (auto [w, h] : sizes)
        f.append({QString::number(w) + QLatin1Char('x') + QString::number(h), {w, h}});
    return f;
}

// The position is fixed at "front" so that an entry taken from a Qt record can be told from one
// built from an index alone, whose position is expected to be empty.
CameraRecord record(const char* name, DeviceFormats f, const char* id = "dev") {
    return {QByteArray(id), QString::fromUtf8(name), QStringLiteral("front"), std::move(f)};
}

VideoDeviceEntry entry(int index, const char* id, const char* name, const char* position,
                       DeviceFormats f) {
    return {index, QByteArray(id), QString::fromUtf8(name), QString::fromUtf8(position),
            std::move(f)};
}

// A probe where the listed indexes open and `throwing` ones raise.
class Probe : public vcam::FrameSource {
  public:
    // Counts the probe as open even when `opened` is false, so a probe for an index that does not
    // open owes a release too. The destructor gives nothing back; only release() lowers the count.
    Probe(bool opened, std::atomic<int>& open_now, bool fail_release)
        : opened_(opened), open_now_(open_now), fail_release_(fail_release) {
        max_open = std::max(max_open, ++open_now_);
    }
    bool isOpened() const override { return opened_; }
    void set_frame_size(int, int) override {}
    bool read(cv::Mat&) override { return false; }
    void release() override {
        // The count drops before the throw, so a release that fails still leaves the probe counted
        // as released.
        --open_now_;
        if (fail_release_) throw std::runtime_error("release failed");
    }
    // Shared by all probes in the process, so a test that asserts on it has to reset it first.
    static inline int max_open = 0;

  private:
    bool opened_;
    std::atomic<int>& open_now_;
    bool fail_release_;
};

// The factory captures `this` and each probe keeps a reference to `open_now`, so the script must
// outlive the scan and its probes.
struct ProbeScript {
    std::set<int> open;
    std::set<int> throwing;
    int fail_release = -1;
    std::atomic<int> open_now{0};
    std::vector<int> tried;
    vcam::FrameSourceFactory factory() {
        return [this](int index) -> std::unique_ptr<vcam::FrameSource> {
            // Recorded before the throw, so `tried` also lists the indexes that raise.
            tried.push_back(index);
            if (throwing.count(index))
                throw std::runtime_error("probe " + std::to_string(index) + " exploded");
            return std::make_unique<Probe>(open.count(index) > 0, open_now, index == fail_release);
        };
    }
};

}  // namespace

TEST(DeviceScan, MergeDevices) {
    const DeviceFormats a = formats({{1920, 1080}, {640, 480}});
    const DeviceFormats b = formats({{800, 600}});
    const DeviceFormats fallback = formats({{1280, 720}});
    struct Case {
        const char* what;
        QList<int> devices;
        QList<CameraRecord> cameras;
        QList<VideoDeviceEntry> expected;
    };
    // Records are used only when both lists have the same length, and then by place in the list,
    // not by index: {0, 2} with A and B gives 0 to A and 2 to B. With {1} against two records
    // nothing tells which one is meant, so the entry gets the name "Camera 1", no id and the
    // fallback formats.
    const std::vector<Case> cases = {
        {"nothing opens", {}, {record("A", a)}, {}},
        {"counts equal: matched by position",
         {0, 2},
         {record("A", a, "a"), record("B", b, "b")},
         {entry(0, "a", "A", "front", a), entry(2, "b", "B", "front", b)}},
        {"more indexes than Qt devices",
         {0, 1},
         {record("A", a)},
         {entry(0, "", "Camera 0", "", fallback), entry(1, "", "Camera 1", "", fallback)}},
        {"fewer indexes than Qt devices",
         {1},
         {record("A", a), record("B", b)},
         {entry(1, "", "Camera 1", "", fallback)}},
        {"matched without name or formats",
         {3},
         {record("", {}, "x")},
         {entry(3, "x", "Camera 3", "front", fallback)}},
        {"Qt list failed", {4}, {}, {entry(4, "", "Camera 4", "", fallback)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetVideoList::merge_devices(c.devices, c.cameras), c.expected) << c.what;
    // Pins the value of the constant itself, because other tests compare against the constant and
    // would follow a change to it.
    EXPECT_EQ(FALLBACK_DEVICE_FORMATS, fallback);
}

TEST(DeviceScan, FormatKeysKeepTheirFirstPlace) {
    // The same size at other frame rates or pixel formats is one key.
    const DeviceFormats f = GetVideoList::formats_from_resolutions(
        {QSize(1280, 720), QSize(640, 480), QSize(1280, 720), QSize(1920, 1080), QSize(640, 480)});
    EXPECT_EQ(f, formats({{1280, 720}, {640, 480}, {1920, 1080}}));
    EXPECT_TRUE(GetVideoList::formats_from_resolutions({}).isEmpty());
}

TEST(DeviceScan, ProbesEveryIndexOneAtATime) {
    ProbeScript script;
    script.open = {0, 2, 4};
    // Index 3 raises, yet 4 must still be tried and found: one bad probe neither ends the loop nor
    // spoils the result.
    script.throwing = {3};
    Probe::max_open = 0;
    testing::internal::CaptureStderr();
    const QList<int> found = GetVideoList::get_opencv_device_indexes(script.factory());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, (QList<int>{0, 2, 4}));
    EXPECT_EQ(script.tried, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(err.find("probe 3 exploded"), std::string::npos) << err;
    EXPECT_EQ(Probe::max_open, 1);
    // Four probes were built, for 0, 1, 2 and 4. The count reaches zero only if index 1, which did
    // not open, was released as well.
    EXPECT_EQ(script.open_now.load(), 0) << "every probe released";
}

TEST(DeviceScan, EmitsExactlyOnce) {
    struct Case {
        const char* what;
        std::set<int> open;
        int fail_release;
        bool qt_throws;
        bool success;
        int entries;
    };
    // A failing release or a failing Qt list costs the whole result: in the third case both
    // indexes open, but the one emission carries false and an empty list.
    const std::vector<Case> cases = {
        {"no device", {}, -1, false, true, 0},
        {"two devices", {1, 3}, -1, false, true, 2},
        {"a release fails", {1, 3}, 3, false, false, 0},
        {"the Qt list fails", {0}, -1, true, false, 0},
    };
    for (const Case& c : cases) {
        ProbeScript script;
        script.open = c.open;
        script.fail_release = c.fail_release;
        const bool qt_throws = c.qt_throws;
        GetVideoList scan(
            [qt_throws]() -> QList<CameraRecord> {
                if (qt_throws) throw std::runtime_error("no multimedia");
                return {record("A", formats({{640, 480}})), record("B", {})};
            },
            script.factory());
        QSignalSpy spy(&scan, &GetVideoList::signal);
        testing::internal::CaptureStderr();
        scan.get_video_devices();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(spy.count(), 1) << c.what;
        EXPECT_EQ(spy[0][0].toBool(), c.success) << c.what;
        const auto devices = spy[0][1].value<QList<VideoDeviceEntry>>();
        EXPECT_EQ(devices.size(), c.entries) << c.what;
        // A successful scan must write nothing to stderr and a failed one must write something, so
        // the two flags are equal.
        EXPECT_EQ(err.empty(), c.success) << c.what << ": " << err;
        // Two indexes meet two records, so they are matched by place: index 1 takes the name A,
        // and index 3 takes B, whose empty formats are replaced by the fallback.
        if (c.entries == 2) {
            EXPECT_EQ(devices[0].name, QStringLiteral("A"));
            EXPECT_EQ(devices[1].formats, FALLBACK_DEVICE_FORMATS);
        }
    }
}

TEST(DeviceScan, ResultCrossesThreadsQueued) {
    // As the main window runs it: built here with the real Qt device list,
    // run on a scan thread of its own, the probe scripted.
    ProbeScript script;
    script.open = {2};
    QThread thread;
    auto* scan = new GetVideoList(nullptr, script.factory());
    QList<VideoDeviceEntry> received;
    int emissions = 0;
    bool success = false;
    // Lives in the test's thread, so the queued slot runs here and not on the scan thread. The
    // captured locals are therefore touched by one thread only.
    QObject context;
    QObject::connect(
        scan, &GetVideoList::signal, &context,
        [&](bool ok, const QList<VideoDeviceEntry>& devices) {
            ++emissions;
            success = ok;
            received = devices;
        },
        Qt::QueuedConnection);
    // Moved before the start, so that `started` runs the scan on the new thread. The scan then
    // belongs to that thread and is deleted through deleteLater once the thread finishes.
    scan->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, scan, &GetVideoList::get_video_devices);
    QObject::connect(&thread, &QThread::finished, scan, &QObject::deleteLater);
    thread.start();
    ASSERT_TRUE(test::spin_until([&] { return emissions > 0; }, 20000));
    thread.quit();
    ASSERT_TRUE(test::spin_until([&] { return thread.wait(10); }));
    EXPECT_EQ(emissions, 1);
    EXPECT_TRUE(success);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].capture_index, 2);
    // The machine's real Qt list may hold any number of devices, so the entry may be matched or a
    // fallback. Name and formats are filled in both cases, and no more can be asserted.
    EXPECT_FALSE(received[0].name.isEmpty());
    EXPECT_FALSE(received[0].formats.isEmpty());
}

TEST(DeviceScan, FinishesWhileTheApplicationThreadServesNoEvents) {
    // At quit the application thread stops serving events while a scan may
    // still run (it is never waited for); the scan must not hang on it.
    ProbeScript script;
    script.open = {0};
    GetVideoList scan(nullptr, script.factory());  // the real Qt list, built here
    int emissions = 0;
    bool success = false;
    QList<VideoDeviceEntry> received;
    // Without a context object the slot runs directly on the emitting thread. The locals it writes
    // are read only after wait() has seen that thread end.
    QObject::connect(&scan, &GetVideoList::signal,
                     [&](bool ok, const QList<VideoDeviceEntry>& devices) {
                         ++emissions;
                         success = ok;
                         received = devices;
                     });
    std::unique_ptr<QThread> thread(QThread::create([&scan] { scan.get_video_devices(); }));
    thread->start();
    const bool finished = thread->wait(5000);  // no event is served meanwhile
    // On a timeout, events are served until the scan ends, because destroying a running QThread
    // aborts the program. `finished` stays false, so the test still fails.
    if (!finished) {
        ASSERT_TRUE(test::spin_until([&] { return thread->wait(10); }));
    }
    EXPECT_TRUE(finished) << "the scan waited for the application thread";
    EXPECT_EQ(emissions, 1);
    EXPECT_TRUE(success);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].capture_index, 0);
}
