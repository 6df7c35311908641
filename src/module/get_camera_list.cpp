/*
 * Joins the capture indexes that a probe can open with the names, positions and resolutions Qt
 * lists, and emits the outcome as a signal. A scan first gets the Qt records, from the function
 * stored at construction or from Qt directly, then opens and releases the indexes in turn, and
 * pairs both lists by position. A standard exception while reading one camera or opening one index
 * is logged and costs only that item; whatever reaches the slot makes the whole scan report
 * failure.
 */
#include "get_camera_list.h"

#include <exception>
#include <iostream>

#include <QCameraDevice>
#include <QCameraFormat>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

namespace {

QString position_text(QCameraDevice::Position position) {
    switch (position) {
        case QCameraDevice::FrontFace:
            return QStringLiteral("front");
        case QCameraDevice::BackFace:
            return QStringLiteral("back");
        case QCameraDevice::UnspecifiedPosition:
            break;
    }
    return QStringLiteral("unspecified");
}

QList<QCameraDevice> video_inputs() {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so on the application's thread,
    // or with no application object, Qt is asked directly.
    if (app == nullptr || QThread::currentThread() == app->thread())
        return QMediaDevices::videoInputs();
    QList<QCameraDevice> inputs;
    // The lambda can fill the local list by reference because the blocking connection holds this
    // function until it has run.
    QMetaObject::invokeMethod(
        app, [&inputs] { inputs = QMediaDevices::videoInputs(); }, Qt::BlockingQueuedConnection);
    return inputs;
}

// Runs once during static initialisation; a registered list type can travel as a queued signal
// argument to a receiver in another thread.
const int registered = [] {
    qRegisterMetaType<VideoDeviceEntry>();
    return qRegisterMetaType<QList<VideoDeviceEntry>>();
}();

}  // namespace

GetVideoList::GetVideoList(QObject* parent)
    : GetVideoList(nullptr, vcam::open_video_capture, parent) {}

GetVideoList::GetVideoList(QtDeviceList qt_device_list, vcam::FrameSourceFactory probe,
                           QObject* parent)
    : QObject(parent), qt_device_list_(std::move(qt_device_list)), probe_(std::move(probe)) {
    (void)registered;
    // Built on the application's thread (as the main window does): read Qt's
    // list here and now, so that the scan thread never waits for this thread,
    // which stops serving events at quit while a scan may still run. A
    // failure is kept and raised where the scan would have met it.
    QCoreApplication* app = QCoreApplication::instance();
    // A list function handed in is kept. Off the application's thread the member stays empty, and
    // each scan calls get_qt_device_list itself.
    if (!qt_device_list_ && app != nullptr && QThread::currentThread() == app->thread()) {
        QList<CameraRecord> records;
        std::exception_ptr error;
        try {
            records = get_qt_device_list();
        } catch (...) {
            error = std::current_exception();
        }
        // Each call returns a copy of the same snapshot, so repeated scans by this object see the
        // cameras Qt listed at construction, while the indexes are probed anew.
        qt_device_list_ = [records = std::move(records), error]() {
            if (error) std::rethrow_exception(error);
            return records;
        };
    }
}

QList<CameraRecord> GetVideoList::get_qt_device_list() {
    QList<CameraRecord> records;
    QList<QCameraDevice> cameras;
    try {
        cameras = video_inputs();
    } catch (const std::exception& e) {
        std::cerr << "listing the video inputs failed: " << e.what() << std::endl;
        return records;
    }
    for (const QCameraDevice& camera : cameras) {
        // A camera that throws is left out, which shortens the list: with three cameras, one
        // failing, and three open indexes, merge_devices compares 2 with 3 and uses no record at
        // all.
        try {
            CameraRecord record;
            record.id = camera.id();
            record.name = camera.description();
            record.position = position_text(camera.position());
            record.formats = get_camera_formats(camera);
            records.append(std::move(record));
        } catch (const std::exception& e) {
            std::cerr << "reading a video input failed: " << e.what() << std::endl;
        }
    }
    return records;
}

DeviceFormats GetVideoList::get_camera_formats(const QCameraDevice& camera) {
    QList<QSize> resolutions;
    for (const QCameraFormat& format : camera.videoFormats())
        resolutions.append(format.resolution());
    return formats_from_resolutions(resolutions);
}

DeviceFormats GetVideoList::formats_from_resolutions(const QList<QSize>& resolutions) {
    DeviceFormats formats;
    for (const QSize& size : resolutions) {
        const QString key =
            QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
        bool known = false;
        for (auto& entry : formats) {
            if (entry.first == key) {
                // The key holds both numbers, so this rewrites equal values and the entry keeps
                // its place: 1280x720, 640x480, 1280x720 gives two entries, 1280x720 first.
                entry.second = {size.width(), size.height()};
                known = true;
                break;
            }
        }
        if (!known) formats.append({key, {size.width(), size.height()}});
    }
    return formats;
}

QList<int> GetVideoList::get_opencv_device_indexes(const vcam::FrameSourceFactory& probe) {
    QList<int> indexes;
    for (int index = 0; index < VIDEO_DEVICE_INDEX_RANGE; ++index) {
        // Declared outside the try block so that the release below still reaches a capture whose
        // isOpened threw; it stays null when the probe itself threw.
        std::unique_ptr<vcam::FrameSource> capture;
        try {
            capture = probe(index);
            if (capture && capture->isOpened()) indexes.append(index);
        } catch (const std::exception& e) {
            std::cerr << "probing capture index " << index << " failed: " << e.what() << std::endl;
        }
        // Outside the guard: a device that cannot be released spoils the scan.
        if (capture) capture->release();
    }
    return indexes;
}

QList<VideoDeviceEntry> GetVideoList::merge_devices(const QList<int>& devices,
                                                    const QList<CameraRecord>& cameras) {
    // Only the counts are compared. With devices 0 and 2 and two cameras, index 2 gets the second
    // record.
    const bool matched = cameras.size() == devices.size();
    QList<VideoDeviceEntry> entries;
    for (qsizetype p = 0; p < devices.size(); ++p) {
        const CameraRecord* record = matched ? &cameras[p] : nullptr;
        VideoDeviceEntry entry;
        entry.capture_index = devices[p];
        if (record != nullptr) {
            entry.id = record->id;
            entry.position = record->position;
        }
        entry.name = record != nullptr && !record->name.isEmpty()
                         ? record->name
                         : QStringLiteral("Camera ") + QString::number(devices[p]);
        // An empty format list, even in a matched record, is replaced here, which keeps the
        // entry's formats from ever being empty.
        entry.formats = record != nullptr && !record->formats.isEmpty() ? record->formats
                                                                        : FALLBACK_DEVICE_FORMATS;
        entries.append(std::move(entry));
    }
    return entries;
}

void GetVideoList::get_video_devices() {
    QList<VideoDeviceEntry> result;
    try {
        const QList<CameraRecord> cameras =
            qt_device_list_ ? qt_device_list_() : get_qt_device_list();
        const QList<int> devices = get_opencv_device_indexes(probe_);
        result = merge_devices(devices, cameras);
    } catch (const std::exception& e) {
        std::cerr << "device scan failed: " << e.what() << std::endl;
        Q_EMIT signal(false, {});
        return;
    } catch (...) {
        std::cerr << "device scan failed" << std::endl;
        Q_EMIT signal(false, {});
        return;
    }
    // Emitted outside the try block, so an exception from a directly connected slot cannot lead to
    // a second emission reporting failure.
    Q_EMIT signal(true, result);
}
