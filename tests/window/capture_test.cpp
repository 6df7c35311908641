// The capture panel: device scans with their watchdog, the capture worker,
// the device view and the capture inset, driven through the real widgets.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/drawimage.h"
#include "module/movablepixmapitem.h"
#include "support.h"

namespace {

using test::count_key;
using test::keys;
using test::spin_until;

// Enabled state and style of the scan button, device list and start button.
struct PanelState {
    bool scan, devices, start;
    friend bool operator==(const PanelState&, const PanelState&) = default;
};
std::ostream& operator<<(std::ostream& out, const PanelState& s) {
    return out << "{scan " << s.scan << ", devices " << s.devices << ", start " << s.start << '}';
}

PanelState panel(const MyWidget& w) {
    auto styled = [](QWidget* c) {
        const QString want = c->isEnabled() ? QStringLiteral("color: black;font-size: 15px")
                                            : QStringLiteral("color: gray;font-size: 15px");
        EXPECT_EQ(c->styleSheet(), want) << c->objectName().toStdString();
        return c->isEnabled();
    };
    return {styled(w.pushButton_get_dev_list), styled(w.comboBox_dev),
            styled(w.pushButton_start_dev)};
}

QStringList texts(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* t : list) out << QString::fromUtf8(t);
    return out;
}

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

CameraRecord record(const char* name, DeviceFormats formats) {
    return CameraRecord{QByteArray(name), QString::fromUtf8(name), QStringLiteral("unspecified"),
                        std::move(formats)};
}

// Two devices at capture indexes 0 and 2, as Qt would list them.
QList<CameraRecord> two_records() {
    return {record("Front cam", {{QStringLiteral("320x240"), {320, 240}},
                                 {QStringLiteral("160x120"), {160, 120}}}),
            record("Desk cam", {{QStringLiteral("200x150"), {200, 150}}})};
}

bool is_colour(const QImage& image, QColor colour) {
    if (image.isNull()) return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
           std::abs(c.blue() - colour.blue()) < 8;
}

// The picture shown in the device view, or a null image.
QImage device_view_picture(const MyWidget& w) {
    const auto list = w.scene_dev->items();
    if (list.size() != 1) return {};
    auto* item = dynamic_cast<QGraphicsPixmapItem*>(list.front());
    return item ? item->pixmap().toImage() : QImage();
}

// The capture statuses of one worker, as the window's thread receives them.
struct StatusLog {
    struct Status {
        bool running, device;
        QImage picture;
    };
    QObject context;
    std::vector<Status> statuses;
    void watch(CameraProcessing* worker) {
        QObject::connect(worker, &CameraProcessing::signal, &context,
                         [this](bool r, bool d, const QImage& q) {
                             statuses.push_back({r, d, q});
                         });
    }
};

// A window whose scan finds the fake devices 0 (red) and 2 (blue).
struct CaptureRig {
    test::WindowEnvironment env;
    test::FakeDevices devices;
    std::unique_ptr<MyWidget> w;

    explicit CaptureRig(GetVideoList::QtDeviceList lister = {}) {
        devices.add(0, {cv::Scalar(0, 0, 255), 15});
        devices.add(2, {cv::Scalar(255, 0, 0), 15});
        env.seams.device_lister = lister ? lister : [] { return two_records(); };
        env.seams.device_probe = devices.probe();
        env.seams.frame_source = devices.factory();
    }
    // The file dialog offers a 64x36 grey picture.
    void offer_grey_picture() {
        const QString path = env.home() + QStringLiteral("/grey.png");
        QImage grey(64, 36, QImage::Format_RGB32);
        grey.fill(QColor(128, 128, 128));
        EXPECT_TRUE(grey.save(path));
        env.seams.image_file_dialog = [path](QWidget*) { return path; };
    }
    void make() {
        w = env.make();
        EXPECT_TRUE(spin_until([&] { return count_key(*w, "scan_devices_done") == 1; }));
    }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    bool wait_view(QColor colour) {
        return spin_until([&] { return is_colour(device_view_picture(*w), colour); });
    }
};

// ---------------------------------------------------------------------------
// Scans.

TEST(CaptureScan, RealStartUpScanWithoutDevicesLeavesTheScanButtonUsable) {
    test::WindowEnvironment env;
    env.seams.device_lister = {};
    env.seams.device_probe = {};
    auto w = env.make();
    EXPECT_EQ(panel(*w), (PanelState{false, false, false})) << "scanning";
    EXPECT_EQ(keys(*w), QStringList{QStringLiteral("scan_devices")});
    // The real probe of every capture index can take long on a loaded machine.
    ASSERT_TRUE(spin_until([&] { return count_key(*w, "device_not_found") == 1; }, 30000))
        << keys(*w).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(count_key(*w, "scan_devices_failed"), 0);
    EXPECT_TRUE(w->dev_list.isEmpty());
    EXPECT_EQ(w->comboBox_dev->count(), 0);
    EXPECT_EQ(w->comboBox_dev_resolution->count(), 0);
    // "done", but with nothing found a retry must stay possible.
    EXPECT_EQ(panel(*w), (PanelState{true, false, false}));
    EXPECT_FALSE(w->scan_devices_timer->isActive());
    EXPECT_EQ(w->resolution_dev, std::make_pair(1280, 720));

    // The start button is disabled; the handler itself reports the empty list.
    w->start_device();
    EXPECT_EQ(count_key(*w, "device_start"), 1);
    EXPECT_EQ(count_key(*w, "device_not_found"), 2);
    EXPECT_FALSE(w->worker_thread_device_startup);

    // The retry runs a second scan.
    QTest::mouseClick(w->pushButton_get_dev_list, Qt::LeftButton);
    EXPECT_EQ(count_key(*w, "scan_devices"), 2);
    EXPECT_TRUE(spin_until([&] { return count_key(*w, "device_not_found") == 3; }, 30000))
        << keys(*w).join(QLatin1Char(',')).toStdString();
}

TEST(CaptureScan, TwoDevicesSelectTheFirstDeviceAndFormat) {
    test::HangingLister hang;
    CaptureRig rig(hang.lister(two_records()));
    rig.w = rig.env.make();
    auto& w = *rig.w;
    ASSERT_TRUE(spin_until([&] { return hang.entered(); }));
    // As a settings load before the result would leave them.
    w.video_device = 4;
    w.resolution_dev = {1920, 1080};
    hang.release();
    ASSERT_TRUE(spin_until([&] { return count_key(w, "scan_devices_done") == 1; }));

    EXPECT_EQ(w.dev_list.size(), 2);
    EXPECT_EQ(items(w.comboBox_dev), (texts({"Front cam", "Desk cam"})));
    EXPECT_EQ(w.comboBox_dev->itemData(0).toInt(), 0);
    EXPECT_EQ(w.comboBox_dev->itemData(1).toInt(), 2);
    EXPECT_EQ(w.comboBox_dev->currentIndex(), 0);
    // Capture index 0 is a device like any other.
    EXPECT_EQ(w.video_device, 0);
    EXPECT_EQ(items(w.comboBox_dev_resolution), (texts({"320x240", "160x120"})));
    EXPECT_EQ(w.comboBox_dev_resolution->itemData(1).toList(), (QVariantList{160, 120}));
    EXPECT_EQ(w.resolution_dev, std::make_pair(320, 240));
    EXPECT_EQ(panel(w), (PanelState{false, true, true}));

    // Another device: its formats, its first format.
    w.comboBox_dev->setCurrentIndex(1);
    EXPECT_EQ(w.video_device, 2);
    EXPECT_EQ(items(w.comboBox_dev_resolution), (texts({"200x150"})));
    EXPECT_EQ(w.resolution_dev, std::make_pair(200, 150));

    // The settings load's selection by text.
    w.comboBox_dev->setCurrentIndex(0);
    w.select_video_resolution({160, 120});
    EXPECT_EQ(w.comboBox_dev_resolution->currentText(), QStringLiteral("160x120"));
    EXPECT_EQ(w.resolution_dev, std::make_pair(160, 120));
    w.select_video_resolution({999, 111});
    EXPECT_EQ(w.comboBox_dev_resolution->currentText(), QStringLiteral("160x120"));
    EXPECT_EQ(w.resolution_dev, std::make_pair(160, 120));
}

TEST(CaptureScan, FailingScanKeepsTheFormEntriesAndOffersARetry) {
    test::WindowEnvironment env;
    env.seams.device_lister = []() -> QList<CameraRecord> { throw std::runtime_error("driver"); };
    auto w = env.make();
    ASSERT_TRUE(spin_until([&] { return count_key(*w, "scan_devices_failed") == 1; }));
    EXPECT_EQ(panel(*w), (PanelState{true, false, false}));
    EXPECT_EQ(items(w->comboBox_dev_resolution),
              (texts({"960x540", "1280x720", "1920x1080", "2560x1440"})));
    // The form's entries carry no data: choosing one changes nothing.
    w->comboBox_dev_resolution->setCurrentIndex(2);
    EXPECT_EQ(w->resolution_dev, std::make_pair(1280, 720));
    w->select_video_resolution({2560, 1440});
    EXPECT_EQ(w->comboBox_dev_resolution->currentText(), QStringLiteral("2560x1440"));
    EXPECT_EQ(w->resolution_dev, std::make_pair(1280, 720));
    EXPECT_TRUE(spin_until([&] { return w->worker_thread_devices_list->isFinished(); }));
}

TEST(CaptureScan, HangingScanTimesOutRefusesASecondScanAndAppliesTheLateResult) {
    test::HangingLister hang;
    CaptureRig rig(hang.lister(two_records()));
    rig.env.seams.scan_timeout_ms = 150;
    rig.w = rig.env.make();
    auto& w = *rig.w;
    ASSERT_TRUE(spin_until([&] { return count_key(w, "scan_devices_timeout") == 1; }));
    EXPECT_TRUE(hang.entered());
    EXPECT_EQ(panel(w), (PanelState{true, false, false}));
    QPointer<QThread> first = w.worker_thread_devices_list.get();
    EXPECT_TRUE(first->isRunning());

    rig.click(w.pushButton_get_dev_list);
    EXPECT_EQ(count_key(w, "scan_devices_busy"), 1);
    EXPECT_EQ(count_key(w, "scan_devices"), 1) << "no second scan";
    EXPECT_EQ(w.worker_thread_devices_list.get(), first.data());
    EXPECT_FALSE(w.scan_devices_timer->isActive()) << "the watchdog is not restarted";
    EXPECT_EQ(panel(w), (PanelState{true, false, false}));

    hang.release();
    ASSERT_TRUE(spin_until([&] { return count_key(w, "scan_devices_done") == 1; }));
    EXPECT_EQ(items(w.comboBox_dev), (texts({"Front cam", "Desk cam"})));
    EXPECT_EQ(w.resolution_dev, std::make_pair(320, 240));
    EXPECT_EQ(panel(w), (PanelState{false, true, true}));
    // Asked to quit at the time-out, the thread ends once the scan returned.
    EXPECT_TRUE(spin_until([&] { return first.isNull() || first->isFinished(); }));
    EXPECT_EQ(count_key(w, "scan_devices_timeout"), 1);
}

// ---------------------------------------------------------------------------
// The capture worker.

TEST(CaptureWorker, StartRestartWithAnotherDeviceAndStop) {
    CaptureRig rig;
    rig.make();
    auto& w = *rig.w;
    rig.click(w.pushButton_start_dev);
    EXPECT_EQ(count_key(w, "device_start"), 1);
    ASSERT_TRUE(rig.wait_view(Qt::red));
    EXPECT_TRUE(w.video_capture_is_running);
    EXPECT_TRUE(w.video_capture_device_is_running);
    EXPECT_EQ(w.scene_dev->items().front()->zValue(), 1000);
    QThread* thread = w.worker_thread_device_startup.get();
    CameraProcessing* worker = w.video_capture_device.get();

    StatusLog log;
    log.watch(worker);
    w.comboBox_dev->setCurrentIndex(1);
    rig.click(w.pushButton_start_dev);
    EXPECT_EQ(count_key(w, "device_start"), 2);
    ASSERT_TRUE(rig.wait_view(Qt::blue));
    EXPECT_EQ(w.worker_thread_device_startup.get(), thread) << "one thread, a session restart";
    EXPECT_EQ(w.video_capture_device.get(), worker);
    EXPECT_TRUE(thread->isRunning());
    // Frames of the old device, one status without a frame, frames of the new one.
    std::vector<int> kinds;  // 0 red frame, 1 end of session, 2 blue frame
    for (const auto& s : log.statuses) {
        const int kind = !s.device ? 1 : is_colour(s.picture, Qt::blue) ? 2 : 0;
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
        if (!s.device) {
            EXPECT_TRUE(s.picture.isNull());
        }
        EXPECT_TRUE(s.running);
    }
    EXPECT_EQ(kinds.back(), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 1);
    EXPECT_EQ(rig.devices.opened(), (std::vector<int>{0, 2}));
    EXPECT_EQ(rig.devices.sizes(), (std::vector<std::pair<int, int>>{{320, 240}, {200, 150}}));
    ASSERT_TRUE(spin_until([&] { return !log.statuses.empty() && log.statuses.back().device; }));
    EXPECT_EQ(log.statuses.back().picture.size(), QSize(200, 150));

    rig.click(w.pushButton_stop_dev);
    EXPECT_TRUE(thread->isFinished());
    EXPECT_FALSE(w.video_capture_is_running);
    ASSERT_TRUE(spin_until([&] { return !log.statuses.empty() && !log.statuses.back().running; }));
    test::spin_for(20);
    EXPECT_FALSE(w.video_capture_device_is_running);
    EXPECT_FALSE(w.video_capture_is_running);
    EXPECT_TRUE(w.scene_dev->items().isEmpty());
}

TEST(CaptureWorker, DoubleStartBeforeTheFirstFrameLeavesOneThread) {
    CaptureRig rig;
    rig.devices.add(0, {cv::Scalar(0, 0, 255), 400});  // the first frame comes late
    rig.make();
    auto& w = *rig.w;
    rig.click(w.pushButton_start_dev);
    QPointer<QThread> first = w.worker_thread_device_startup.get();
    // The first worker has opened its device; its first frame is still due.
    ASSERT_TRUE(spin_until([&] { return rig.devices.opened().size() == 1; }));
    EXPECT_FALSE(w.video_capture_is_running);
    rig.click(w.pushButton_start_dev);
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(w.worker_thread_device_startup.get(), first.data());
    EXPECT_TRUE(first->isFinished()) << "the first thread was ended before the second start";
    EXPECT_TRUE(w.worker_thread_device_startup->isRunning());
    ASSERT_TRUE(rig.wait_view(Qt::red));
    EXPECT_EQ(rig.devices.opened(), (std::vector<int>{0, 0}));
    // The replaced pair is freed once its statuses were delivered.
    EXPECT_TRUE(spin_until([&] { return first.isNull(); }));
    EXPECT_TRUE(w.video_capture_is_running);
}

TEST(CaptureWorker, DeviceThatFailsToOpenIsTriedAgainOnANewThread) {
    CaptureRig rig;
    rig.make();
    auto& w = *rig.w;
    rig.devices.add(0, {cv::Scalar(0, 0, 255), 15, false});  // unplugged after the scan
    rig.click(w.pushButton_start_dev);
    QPointer<QThread> failed = w.worker_thread_device_startup.get();
    ASSERT_TRUE(spin_until([&] { return rig.devices.opened().size() == 1; }));
    // This worker reports a failed open with its two end statuses, which
    // leave the mirrors false and end the thread.
    ASSERT_TRUE(spin_until([&] { return failed.isNull() || failed->isFinished(); }));
    test::spin_for(20);
    EXPECT_FALSE(w.video_capture_is_running);
    EXPECT_FALSE(w.video_capture_device_is_running);
    EXPECT_TRUE(w.scene_dev->items().isEmpty());

    rig.devices.add(0, {cv::Scalar(0, 0, 255), 15, true});
    rig.click(w.pushButton_start_dev);
    EXPECT_TRUE(failed.isNull() || failed->isFinished());
    EXPECT_NE(w.worker_thread_device_startup.get(), failed.data());
    EXPECT_TRUE(rig.wait_view(Qt::red));
    EXPECT_EQ(rig.devices.opened(), (std::vector<int>{0, 0}));
}

TEST(CaptureWorker, BackgroundRemovalIsWrittenIntoTheRunningWorker) {
    CaptureRig rig;
    rig.make();
    auto& w = *rig.w;
    // Before any frame: only the window's switch.
    rig.click(w.checkBox_remove_background);
    EXPECT_EQ(w.open_pphumanseg, QStringLiteral("on"));
    rig.click(w.checkBox_remove_background);
    EXPECT_EQ(w.open_pphumanseg, QStringLiteral("off"));
    rig.click(w.pushButton_start_dev);
    ASSERT_TRUE(rig.wait_view(Qt::red));
    rig.click(w.checkBox_remove_background);
    EXPECT_EQ(w.video_capture_device->capture_parameters().open_pphumanseg, QStringLiteral("on"));
    // A masked frame: its alpha is the person mask, no longer all opaque.
    EXPECT_TRUE(spin_until([&] {
        return !w.video_qimage.isNull() && w.video_qimage.hasAlphaChannel() &&
               w.video_qimage.pixelColor(0, 0).alpha() != 255;
    })) << "the model may call a solid red frame all person";
    rig.click(w.checkBox_remove_background);
    EXPECT_EQ(w.video_capture_device->capture_parameters().open_pphumanseg, QStringLiteral("off"));
}

// A device that takes 700 ms to open: requests made before its first
// status must still reach the worker.
constexpr int kSlowOpenMs = 700;

TEST(CaptureWorker, StopOrScanWhileTheDeviceOpensEndsTheCapture) {
    struct Case {
        const char* name;
        std::function<void(CaptureRig&)> request;
        bool scans;
    };
    const Case cases[] = {
        {"stop button", [](CaptureRig& r) { r.click(r.w->pushButton_stop_dev); }, false},
        // The scan button is disabled after a scan that found devices.
        {"scan request", [](CaptureRig& r) { r.w->get_video_devices_list(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        rig.devices.add(0, {cv::Scalar(0, 0, 255), 15, true, kSlowOpenMs});
        rig.make();
        auto& w = *rig.w;
        const std::size_t probes = rig.devices.held_at_probe().size();
        rig.click(w.pushButton_start_dev);
        QPointer<QThread> thread = w.worker_thread_device_startup.get();
        StatusLog log;
        log.watch(w.video_capture_device.get());
        test::spin_for(150);
        ASSERT_FALSE(w.video_capture_is_running) << "the device is still opening";

        c.request(rig);
        EXPECT_TRUE(thread.isNull() || thread->isFinished());
        test::spin_for(1500);
        EXPECT_FALSE(w.video_capture_is_running);
        EXPECT_FALSE(w.video_capture_device_is_running);
        EXPECT_TRUE(w.scene_dev->items().isEmpty()) << "the device view shows frames";
        EXPECT_EQ(std::count_if(log.statuses.begin(), log.statuses.end(),
                                [](const StatusLog::Status& s) { return s.device; }),
                  0)
            << "frames came after the stop";
        ASSERT_FALSE(log.statuses.empty());
        EXPECT_FALSE(log.statuses.back().running);
        EXPECT_EQ(rig.devices.opened(), std::vector<int>{0});
        if (c.scans) {
            ASSERT_TRUE(spin_until([&] { return count_key(w, "scan_devices_done") == 2; }));
            const std::vector<int> held = rig.devices.held_at_probe();
            ASSERT_GT(held.size(), probes);
            for (std::size_t i = probes; i < held.size(); ++i)
                EXPECT_EQ(held[i], 0) << "probed while the capture held a device";
        }
    }
}

TEST(CaptureWorker, BackgroundRemovalReachesAWorkerThatHasNoFrameYet) {
    struct Case {
        const char* name;
        bool between_sessions;
    };
    for (const Case c :
         {Case{"while the device opens", false}, Case{"between two sessions", true}}) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        rig.devices.add(0, {cv::Scalar(0, 0, 255), 15, true, c.between_sessions ? 0 : kSlowOpenMs});
        rig.devices.add(2, {cv::Scalar(0, 0, 255), 15, true, kSlowOpenMs});  // red as well
        rig.make();
        auto& w = *rig.w;
        rig.click(w.pushButton_start_dev);
        if (c.between_sessions) {
            ASSERT_TRUE(rig.wait_view(Qt::red));
            // Another device: the session ends, and the next one is slow to open.
            w.comboBox_dev->setCurrentIndex(1);
            rig.click(w.pushButton_start_dev);
            ASSERT_TRUE(spin_until([&] { return !w.video_capture_device_is_running; }));
            ASSERT_TRUE(spin_until([&] { return rig.devices.opened().size() == 2; }));
        } else {
            test::spin_for(150);
            ASSERT_FALSE(w.video_capture_is_running) << "the device is still opening";
        }
        ASSERT_FALSE(w.video_capture_device_is_running);
        rig.click(w.checkBox_remove_background);
        EXPECT_TRUE(w.checkBox_remove_background->isChecked());
        EXPECT_EQ(w.open_pphumanseg, QStringLiteral("on"));
        EXPECT_EQ(w.video_capture_device->capture_parameters().open_pphumanseg,
                  QStringLiteral("on"));
        // The first frames of the session already carry the person mask.
        EXPECT_TRUE(spin_until([&] {
            return w.video_capture_device_is_running && !w.video_qimage.isNull() &&
                   w.video_qimage.hasAlphaChannel() &&
                   w.video_qimage.pixelColor(0, 0).alpha() != 255;
        }));
    }
}

// The close does not wait for a device that is still opening: the process
// ends at once all the same.
TEST(CaptureWorker, ClosingWhileTheDeviceOpensEndsPromptly) {
    CaptureRig rig;
    rig.devices.add(0, {cv::Scalar(0, 0, 255), 15, true, 4000});
    rig.make();
    auto& w = *rig.w;
    rig.click(w.pushButton_start_dev);
    ASSERT_TRUE(spin_until([&] { return rig.devices.opened().size() == 1; }));
    QElapsedTimer timer;
    timer.start();
    w.close();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(*rig.env.exits, std::vector<int>{0});
}

TEST(CaptureWorker, ClosingWhileACaptureRunsAndAScanHangsEndsPromptly) {
    test::HangingLister hang;
    auto hanging = hang.lister(two_records());
    auto calls = std::make_shared<std::atomic<int>>(0);
    CaptureRig rig([calls, hanging] { return (*calls)++ == 0 ? two_records() : hanging(); });
    rig.make();
    auto& w = *rig.w;
    rig.click(w.pushButton_start_dev);
    ASSERT_TRUE(rig.wait_view(Qt::red));
    QPointer<QThread> capture = w.worker_thread_device_startup.get();

    // A scan request stops the capture first. The scan button is disabled
    // after a scan that found devices, so the request is made directly.
    w.get_video_devices_list();
    EXPECT_TRUE(capture->isFinished());
    EXPECT_FALSE(w.video_capture_is_running);
    ASSERT_TRUE(spin_until([&] { return hang.entered(); }));
    // The lists keep their devices while the scan runs; start from code,
    // as the start button is disabled meanwhile.
    w.start_device();
    // The run mirror, cleared by the stop, comes back with the new worker's
    // first frame (the device mirror may still show the old one).
    ASSERT_TRUE(spin_until([&] { return w.video_capture_is_running; }));

    QElapsedTimer timer;
    timer.start();
    w.close();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(*rig.env.exits, std::vector<int>{0});
    EXPECT_TRUE(w.worker_thread_device_startup->isFinished());
    EXPECT_TRUE(w.worker_thread_devices_list->isRunning()) << "the scan is not waited for";
    hang.release();
    EXPECT_TRUE(spin_until([&] { return w.worker_thread_devices_list->isFinished(); }));
}

// ---------------------------------------------------------------------------
// The capture inset in the preview and in the output.

// The output pixel (x, y) of a frame as (r, g, b).
cv::Vec3b pixel(const cv::Mat& frame, int x, int y) { return frame.at<cv::Vec3b>(y, x); }
bool is_rgb(const cv::Mat& frame, int x, int y, cv::Vec3b want) {
    const cv::Vec3b got = pixel(frame, x, y);
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(got[c]) - int(want[c])) > 3) return false;
    return true;
}
const cv::Vec3b kRed{255, 0, 0};
const cv::Vec3b kGrey{128, 128, 128};

MovablePixmapItem* inset(const MyWidget& w) {
    MovablePixmapItem* found = nullptr;
    for (QGraphicsItem* item : w.scene_preview->items()) {
        if (item->zValue() != 900) continue;
        EXPECT_EQ(found, nullptr) << "one inset at a time";
        found = dynamic_cast<MovablePixmapItem*>(item);
    }
    return found;
}

// A countdown on a grey background with merging on and a red 1280x720
// capture: the scan lists no Qt devices, so both get the fallback format.
struct MergeRig : CaptureRig {
    MergeRig() : CaptureRig([] { return QList<CameraRecord>(); }) {
        offer_grey_picture();
        make();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        click(w->pushButton_path);
        w->spinBox_second->setValue(30);
        EXPECT_TRUE(spin_until([&] { return w->camera_is_running; }));
        click(w->pushButton_start);
        EXPECT_TRUE(spin_until([&] { return w->countdown_is_running; }));
        click(w->checkBox_merge);
        EXPECT_EQ(w->open_merge, QStringLiteral("on"));
        click(w->pushButton_start_dev);
    }
    QGraphicsView* view() const { return w->graphics_view_1; }
    QPoint at(QPointF scene_point) const { return view()->mapFromScene(scene_point); }
    void move_to(QPoint p) {
        QMouseEvent e(QEvent::MouseMove, p, view()->viewport()->mapToGlobal(p), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &e);
    }
    // The output inset of 1280x720 x 0.3 at an output point: its centre red,
    // the pixel just past its right bottom corner not.
    std::function<bool(const cv::Mat&)> inset_at(int x, int y) const {
        return [x, y](const cv::Mat& f) {
            return is_rgb(f, x + 192, y + 108, kRed) && is_rgb(f, x + 1, y + 1, kRed) &&
                   is_rgb(f, x + 390, y + 220, kGrey);
        };
    }
};

TEST(CaptureInset, MergedWhileTheOutputRunsReachesPreviewAndOutput) {
    MergeRig rig;
    auto& w = *rig.w;
    ASSERT_TRUE(rig.env.camera->wait_frame(rig.inset_at(0, 0)))
        << "the inset at the top-left corner of the output frame";
    ASSERT_TRUE(spin_until([&] { return inset(w) != nullptr; }));
    MovablePixmapItem* item = inset(w);
    EXPECT_EQ(item->pos(), QPointF(0, 0));
    const QSize want(raster::trunc_pixels(1280 * w.percentage.first * 0.3),
                     raster::trunc_pixels(720 * w.percentage.second * 0.3));
    EXPECT_EQ(item->pixmap().size(), want);
    EXPECT_TRUE(is_colour(item->pixmap().toImage(), Qt::red));

    // A bigger inset: both take the new scale with the next status.
    w.video_device_image_size = 0.5;
    EXPECT_TRUE(rig.env.camera->wait_frame(
        [](const cv::Mat& f) { return is_rgb(f, 600, 340, kRed) && is_rgb(f, 650, 370, kGrey); }));
    EXPECT_TRUE(spin_until([&] {
        auto* i = inset(w);
        return i && i->pixmap().width() == raster::trunc_pixels(1280 * w.percentage.first * 0.5);
    }));

    // Merge off: the preview loses it at once, the output with the next status.
    rig.click(w.checkBox_merge);
    EXPECT_EQ(w.open_merge, QStringLiteral("off"));
    EXPECT_EQ(inset(w), nullptr);
    EXPECT_TRUE(
        rig.env.camera->wait_frame([](const cv::Mat& f) { return is_rgb(f, 100, 100, kGrey); }));
    test::spin_for(100);
    EXPECT_EQ(inset(w), nullptr);
    EXPECT_TRUE(is_rgb(rig.env.camera->last_frame(), 100, 100, kGrey));
}

TEST(CaptureInset, HoldingFreezesThePreviewInsetAndReleaseMovesBoth) {
    MergeRig rig;
    auto& w = *rig.w;
    ASSERT_TRUE(rig.env.camera->wait_frame(rig.inset_at(0, 0)));
    ASSERT_TRUE(spin_until([&] { return inset(w) != nullptr; }));
    const QPointF centre = inset(w)->sceneBoundingRect().center();

    QTest::mousePress(rig.view()->viewport(), Qt::LeftButton, {}, rig.at(centre));
    EXPECT_FALSE(w.is_updating_video);
    QPointer<MovablePixmapItem> held = inset(w);
    ASSERT_TRUE(held);
    // Frames keep coming: the preview inset stays the same item, the output
    // gets every new picture at the old place.
    const qint64 key = w.video_qimage.cacheKey();
    const int frames = rig.env.camera->frames();
    ASSERT_TRUE(spin_until([&] { return w.video_qimage.cacheKey() != key; }));
    ASSERT_TRUE(rig.env.camera->wait_frames(frames, 5));
    EXPECT_EQ(inset(w), held.data());
    EXPECT_TRUE(rig.inset_at(0, 0)(rig.env.camera->last_frame()));

    // Dragged by (150, 80) scene pixels and let go.
    const QPoint target = rig.at(centre + QPointF(150, 80));
    rig.move_to(rig.at(centre + QPointF(70, 40)));
    rig.move_to(target);
    EXPECT_EQ(inset(w), held.data()) << "still held: not replaced";
    QTest::mouseRelease(rig.view()->viewport(), Qt::LeftButton, {}, target);
    EXPECT_TRUE(w.is_updating_video);
    const auto [px, py] = w.video_device_item_pos;
    EXPECT_NEAR(px, 150, 1.0);
    EXPECT_NEAR(py, 80, 1.0);
    const auto [sw, sh] = *w.scene_preview_size;
    EXPECT_DOUBLE_EQ(w.video_device_pos_percentage.first, px / sw);
    EXPECT_DOUBLE_EQ(w.video_device_pos_percentage.second, py / sh);

    // With the next status both move there.
    ASSERT_TRUE(spin_until([&] { return held.isNull(); })) << "replaced after the release";
    ASSERT_TRUE(spin_until([&] { return inset(w) != nullptr; }));
    EXPECT_EQ(inset(w)->pos(), QPointF(px, py));
    const int ox = raster::trunc_pixels(1280 * w.video_device_pos_percentage.first);
    const int oy = raster::trunc_pixels(720 * w.video_device_pos_percentage.second);
    EXPECT_TRUE(rig.env.camera->wait_frame(
        [&](const cv::Mat& f) { return rig.inset_at(ox, oy)(f) && is_rgb(f, 10, 10, kGrey); }));
}

// An inset dragged to mid-preview stays where the output draws it when the
// output's aspect ratio changes: the preview places it from its fraction.
TEST(CaptureInset, AfterAnAspectChangePreviewAndOutputAgree) {
    MergeRig rig;
    auto& w = *rig.w;
    ASSERT_TRUE(spin_until([&] { return inset(w) != nullptr; }));
    const auto [sw0, sh0] = *w.scene_preview_size;
    const QPointF centre = inset(w)->sceneBoundingRect().center();
    const QPoint target = rig.at(centre + QPointF(sw0 / 2, sh0 / 2));
    QTest::mousePress(rig.view()->viewport(), Qt::LeftButton, {}, rig.at(centre));
    rig.move_to(rig.at(centre + QPointF(sw0 / 4, sh0 / 4)));
    rig.move_to(target);
    QTest::mouseRelease(rig.view()->viewport(), Qt::LeftButton, {}, target);
    const MyWidget::Fraction fraction = w.video_device_pos_percentage;
    ASSERT_NEAR(fraction.first, 0.5, 0.02);
    ASSERT_NEAR(fraction.second, 0.5, 0.02);

    for (const char* choice : {"720x1280", "2560x1440"}) {
        SCOPED_TRACE(choice);
        rig.click(w.pushButton_resolution);
        ASSERT_TRUE(spin_until([&] { return w.comboBox_resolution->isEnabled(); }));
        w.comboBox_resolution->setCurrentText(QString::fromLatin1(choice));
        ASSERT_TRUE(spin_until([&] { return w.camera_is_running; }));
        rig.click(w.pushButton_start);
        const auto [width, height] = w.resolution;
        const auto [sw, sh] = *w.scene_preview_size;

        // The output keeps the inset at its fraction of the frame...
        EXPECT_EQ(w.video_device_pos_percentage, fraction);
        const int ox = raster::trunc_pixels(width * fraction.first);
        const int oy = raster::trunc_pixels(height * fraction.second);
        EXPECT_TRUE(rig.env.camera->wait_frame([&](const cv::Mat& f) {
            return f.cols == width && is_rgb(f, ox + 1, oy + 1, kRed) &&
                   is_rgb(f, ox - 5, oy + 50, kGrey);
        })) << "output inset at "
            << ox << ", " << oy;
        // ...and the preview draws it at the same fraction of its scene.
        ASSERT_TRUE(spin_until([&] {
            auto* i = inset(w);
            return i && !i->pixmap().isNull();
        }));
        const QPointF at = inset(w)->pos();
        EXPECT_NEAR(at.x() / sw, fraction.first, 1e-9);
        EXPECT_NEAR(at.y() / sh, fraction.second, 1e-9);
        EXPECT_LT(at.x(), sw) << "the preview inset left the scene";
        EXPECT_EQ(w.video_device_item_pos, (MyWidget::Point{at.x(), at.y()}));
    }
}

TEST(CaptureInset, HeldInsetClearedByARedrawComesBack) {
    MergeRig rig;
    auto& w = *rig.w;
    ASSERT_TRUE(spin_until([&] { return inset(w) != nullptr; }));
    const QPoint at = rig.at(inset(w)->sceneBoundingRect().center());
    QTest::mousePress(rig.view()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_FALSE(w.is_updating_video);

    // A typed reminder redraws the preview while the inset is held.
    QTest::keyClicks(w.lineEdit_Countdown_text, QStringLiteral("Hi"));
    ASSERT_EQ(w.explanation, std::optional<QString>(QStringLiteral("Hi")));
    EXPECT_TRUE(w.is_updating_video) << "the held inset left the scene";
    EXPECT_TRUE(spin_until([&] { return inset(w) != nullptr; }))
        << "the next status brings it back";
    // The release of the vanished item finds nothing and changes nothing.
    QTest::mouseRelease(rig.view()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(w.is_updating_video);
    EXPECT_EQ(w.video_device_item_pos, (MyWidget::Point{0.0, 0.0}));
}

TEST(CaptureInset, StoppedCaptureLeavesAnEmptyInsetAndNoneInTheOutput) {
    MergeRig rig;
    auto& w = *rig.w;
    ASSERT_TRUE(rig.env.camera->wait_frame(rig.inset_at(0, 0)));
    rig.click(w.pushButton_stop_dev);
    ASSERT_TRUE(spin_until([&] { return !w.video_capture_device_is_running; }));
    // The end statuses carry no picture: an empty inset, none in the output.
    ASSERT_NE(inset(w), nullptr);
    EXPECT_TRUE(inset(w)->pixmap().isNull());
    EXPECT_TRUE(w.scene_dev->items().isEmpty());
    EXPECT_TRUE(
        rig.env.camera->wait_frame([](const cv::Mat& f) { return is_rgb(f, 100, 100, kGrey); }));
}

// Merging switched off while a new output worker opens its camera: the
// capture statuses meanwhile reach that worker, so it never sends the inset.
TEST(CaptureInset, MergeOffWhileTheOutputOpensReachesTheNewWorker) {
    CaptureRig rig([] { return QList<CameraRecord>(); });
    rig.devices.add(0, {cv::Scalar(0, 0, 255), 250});  // red, statuses far apart
    rig.offer_grey_picture();
    rig.make();
    auto& w = *rig.w;
    rig.click(w.pushButton_path);
    w.spinBox_second->setValue(30);
    rig.click(w.checkBox_merge);
    rig.click(w.pushButton_start_dev);
    ASSERT_TRUE(spin_until([&] { return !w.video_qimage.isNull(); }));
    rig.click(w.pushButton_resolution);  // stopped; the next start counts down at once

    rig.env.camera->open_delay_ms = 700;
    const int before = rig.env.camera->frames();
    rig.click(w.pushButton_start);  // built with the red picture as its inset
    test::spin_for(150);
    ASSERT_FALSE(w.camera_is_running) << "the camera is still opening";
    rig.click(w.checkBox_merge);
    ASSERT_EQ(w.open_merge, QStringLiteral("off"));
    ASSERT_TRUE(rig.env.camera->wait_frames(before, 1));
    EXPECT_FALSE(
        rig.env.camera->wait_frame([](const cv::Mat& f) { return is_rgb(f, 1, 1, kRed); }, 600))
        << "the webcam picture reached the output with merging off";
    EXPECT_TRUE(is_rgb(rig.env.camera->last_frame(), 1, 1, kGrey));
}

}  // namespace

namespace {

// With merging off the captured picture never reaches the output, not even
// for the frames between a start press and the next capture status.
TEST(CaptureInset, MergeOffKeepsTheCapturedPictureOutOfARestartedOutput) {
    CaptureRig rig([] { return QList<CameraRecord>(); });
    rig.devices.add(0, {cv::Scalar(0, 0, 255), 600});  // red, statuses far apart
    rig.offer_grey_picture();
    rig.make();
    auto& w = *rig.w;
    rig.click(w.pushButton_path);
    w.spinBox_second->setValue(30);
    ASSERT_TRUE(spin_until([&] { return w.camera_is_running; }));
    rig.click(w.pushButton_start_dev);
    ASSERT_TRUE(spin_until([&] { return !w.video_qimage.isNull(); }));
    ASSERT_EQ(w.open_merge, QStringLiteral("off"));

    rig.click(w.pushButton_start);
    EXPECT_FALSE(
        rig.env.camera->wait_frame([](const cv::Mat& f) { return is_rgb(f, 1, 1, kRed); }, 400))
        << "the webcam picture appeared in the output with merging off";
    EXPECT_TRUE(is_rgb(rig.env.camera->last_frame(), 1, 1, kGrey));
}

}  // namespace

TEST(CaptureInset, DeviceViewAndInsetShowThePicturesOfTheFullConversion) {
    // The views show the captured picture scaled without smoothing; however
    // it reaches a pixmap, they must show what scaling the picture's full
    // premultiplied conversion shows: colours, partial alpha and all.
    test::WindowEnvironment env;
    auto w = env.make();
    QTest::mouseClick(w->checkBox_merge, Qt::LeftButton);
    ASSERT_EQ(w->open_merge, QStringLiteral("on"));
    for (const QSize size : {QSize(1280, 720), QSize(640, 480), QSize(333, 187)}) {
        QImage picture(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y) {
            uchar* line = picture.scanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                line[4 * x] = uchar(x * 3);
                line[4 * x + 1] = uchar(y * 5);
                line[4 * x + 2] = uchar(x ^ y);
                line[4 * x + 3] = uchar((x * 7 + y * 11) % 256);
            }
        }
        w->video_capture_device_status_change(true, true, picture);
        const QPixmap full = QPixmap::fromImage(picture);
        const auto scaled = [&](int width, int height) {
            return full.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        const QImage view = device_view_picture(*w);
        ASSERT_FALSE(view.isNull()) << size.width();
        EXPECT_EQ(view.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  scaled(raster::trunc_pixels(w->scene_dev_size->first),
                         raster::trunc_pixels(w->scene_dev_size->second)))
            << size.width();
        ASSERT_NE(inset(*w), nullptr);
        EXPECT_EQ(
            inset(*w)->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            scaled(raster::trunc_pixels(size.width() * w->percentage.first * 0.3),
                   raster::trunc_pixels(size.height() * w->percentage.second * 0.3)))
            << size.width();
    }
}

// ---------------------------------------------------------------------------
// Capture insets with more pixels than the preview scene.

namespace {

// A captured picture whose every pixel differs from its neighbours; with
// alpha, every level of it occurs.
QImage patterned_frame(QSize size, QImage::Format format) {
    QImage picture(size, format);
    const int bpp = format == QImage::Format_RGB888 ? 3 : 4;
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            uchar* p = line + bpp * x;
            p[0] = uchar(x * 3);
            p[1] = uchar(y * 5);
            p[2] = uchar(x ^ y);
            if (bpp == 4) p[3] = uchar((x * 7 + y * 11) % 256);
        }
    }
    return picture;
}

QImage premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The preview inset made whole as the window makes an inset of normal size.
QPixmap whole_inset(const MyWidget& w, const QImage& picture) {
    return QPixmap::fromImage(picture, Qt::NoFormatConversion)
        .scaled(
            raster::trunc_pixels(picture.width() * w.percentage.first * w.video_device_image_size),
            raster::trunc_pixels(picture.height() * w.percentage.second *
                                 w.video_device_image_size),
            Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QSizeF preview_scene(const MyWidget& w) {
    return QSizeF(w.scene_preview_size->first, w.scene_preview_size->second);
}

// A window merging the captured pictures given to it, with no camera
// opened, so that only the preview draws them.
struct InsetRig {
    test::WindowEnvironment env;
    std::unique_ptr<MyWidget> w;
    InsetRig() {
        env.camera->open_failure = "no camera";
        w = env.make();
        QTest::mouseClick(w->checkBox_merge, Qt::LeftButton);
        EXPECT_EQ(w->open_merge, QStringLiteral("on"));
    }
    MovablePixmapItem* show(const QImage& picture, double factor, MyWidget::Point at) {
        w->video_device_image_size = factor;
        w->video_device_handle_position(at);
        w->video_capture_device_status_change(true, true, picture);
        return inset(*w);
    }
};

TEST(CaptureInset, LargerThanTheSceneHoldsTheWholeScaledPictureWhereItShows) {
    struct Case {
        const char* name;
        QSize size;
        QImage::Format format;
        double factor;
        MyWidget::Point at;
    };
    const Case cases[] = {
        {"partly clear, at the corner", {333, 187}, QImage::Format_RGBA8888, 4.0, {0.0, 0.0}},
        {"opaque, over the left edge", {640, 480}, QImage::Format_RGB888, 2.5, {-100.5, 30.0}},
        {"partly clear, over the top and right edges",
         {1280, 720},
         QImage::Format_RGBA8888,
         1.7,
         {150.0, -60.25}},
    };
    InsetRig rig;
    MyWidget& w = *rig.w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = patterned_frame(c.size, c.format);
        MovablePixmapItem* item = rig.show(picture, c.factor, c.at);
        ASSERT_NE(item, nullptr);
        const MyWidget::Fraction fraction = w.video_device_pos_percentage;
        const QPixmap whole = whole_inset(w, picture);
        ASSERT_FALSE(vcam::preview_whole(whole.size(), preview_scene(w))) << "the case needs a cut";
        EXPECT_EQ(item->pos(), QPointF(c.at.first, c.at.second));
        const QRect window = vcam::scene_window(whole.size(), item->pos(), preview_scene(w));
        EXPECT_EQ(item->offset(), QPointF(window.topLeft()));
        EXPECT_EQ(premultiplied(item->pixmap().toImage()),
                  premultiplied(whole.toImage().copy(window)));
        EXPECT_EQ(w.video_device_item_pos, c.at);
        EXPECT_EQ(w.video_device_pos_percentage, fraction);
    }
}

// The peak resident memory of this process so far (VmHWM), in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Factors a settings file can hold: made whole, 80 took the preview past
// two gigabytes and 300 ended it. The last is past what Qt's own picks are
// taken for.
TEST(CaptureInset, HugeFactorsHoldOnlyWhatTheSceneShows) {
    InsetRig rig;
    MyWidget& w = *rig.w;
    const long before = peak_kib();
    ASSERT_GT(before, 0);
    const QSize bound(int(std::ceil(w.scene_preview_size->first)) + 1,
                      int(std::ceil(w.scene_preview_size->second)) + 1);
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBA8888}) {
        QImage red(1280, 720, format);
        red.fill(QColor(255, 0, 0));
        for (const double factor : {80.0, 300.0, 3000.0, 30000.0}) {
            SCOPED_TRACE(std::to_string(factor) +
                         (format == QImage::Format_RGB888 ? " rgb" : " rgba"));
            MovablePixmapItem* item = rig.show(red, factor, {20.5, 10.0});
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->pos(), QPointF(20.5, 10.0));
            EXPECT_LE(item->pixmap().width(), bound.width());
            EXPECT_LE(item->pixmap().height(), bound.height());
            EXPECT_EQ(item->offset(), QPointF(0, 0));
            EXPECT_TRUE(is_colour(item->pixmap().toImage(), Qt::red));
        }
    }
    EXPECT_LT(peak_kib() - before, 300 * 1024) << "peak resident memory grew (KiB)";
}

void send_mouse(QGraphicsView* view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, view->viewport()->mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &e);
}

// Released elsewhere while no new picture comes, a cut inset shows the part
// of the whole scaled picture that now lies on the scene.
TEST(CaptureInset, ACutInsetReleasedElsewhereShowsWhatNowLiesOnTheScene) {
    InsetRig rig;
    MyWidget& w = *rig.w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QImage picture = patterned_frame({640, 360}, QImage::Format_RGB888);
    QPointer<MovablePixmapItem> item = rig.show(picture, 3.0, {10.0, 10.0});
    ASSERT_TRUE(item);
    const QPixmap whole = whole_inset(w, picture);
    ASSERT_FALSE(vcam::preview_whole(whole.size(), preview_scene(w)));

    QGraphicsView* view = w.graphics_view_1;
    const QPoint grab = view->mapFromScene(QPointF(60.5, 60.5));
    const QPoint drop = view->mapFromScene(QPointF(60.5 - 250, 60.5 - 90));
    send_mouse(view, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    EXPECT_FALSE(w.is_updating_video);
    send_mouse(view, QEvent::MouseMove, (grab + drop) / 2, Qt::LeftButton);
    send_mouse(view, QEvent::MouseMove, drop, Qt::LeftButton);
    send_mouse(view, QEvent::MouseButtonRelease, drop, Qt::NoButton);
    EXPECT_TRUE(w.is_updating_video);
    ASSERT_TRUE(item) << "made again in place, not replaced";
    EXPECT_EQ(inset(w), item.data());
    const QPointF at = item->pos();
    EXPECT_NEAR(at.x(), 10 - 250, 1.0);
    EXPECT_NEAR(at.y(), 10 - 90, 1.0);
    EXPECT_EQ(w.video_device_item_pos, (MyWidget::Point{at.x(), at.y()}));
    const QRect window = vcam::scene_window(whole.size(), at, preview_scene(w));
    EXPECT_NEAR(window.x(), 240, 1);
    EXPECT_EQ(item->offset(), QPointF(window.topLeft()));
    EXPECT_EQ(premultiplied(item->pixmap().toImage()), premultiplied(whole.toImage().copy(window)));
}

}  // namespace
