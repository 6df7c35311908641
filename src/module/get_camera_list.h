// The device scan: which capture indexes OpenCV opens, with the names and
// resolutions Qt lists for them.
#pragma once

#include <functional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>

#include "camera_onnx_processing_source.h"

class QCameraDevice;

// Resolution text ("1280x720") to (width, height), in insertion order, each
// key once. A list of pairs rather than a map: the order is the device's.
using DeviceFormats = QList<std::pair<QString, std::pair<int, int>>>;

// One usable capture device of a scan.
struct VideoDeviceEntry {
    int capture_index = 0;  // what the capture worker opens
    QByteArray id;          // the matched Qt device's id, or empty
    QString name;           // its description, or "Camera <index>"
    QString position;       // "unspecified", "front", "back", or empty
    DeviceFormats formats;  // never empty
    friend bool operator==(const VideoDeviceEntry&, const VideoDeviceEntry&) = default;
};
Q_DECLARE_METATYPE(VideoDeviceEntry)

// What one Qt video input gives: `name` may be empty, `formats` too.
struct CameraRecord {
    QByteArray id;
    QString name;
    QString position;
    DeviceFormats formats;
};

inline constexpr int VIDEO_DEVICE_INDEX_RANGE = 5;

// Every entry without Qt formats gets a copy of this.
inline const DeviceFormats FALLBACK_DEVICE_FORMATS{{QStringLiteral("1280x720"), {1280, 720}}};

class GetVideoList : public QObject {
    Q_OBJECT

  public:
    using QtDeviceList = std::function<QList<CameraRecord>()>;

    // The scan of the real devices. Built on the application's thread, the
    // worker takes Qt's list at once (see get_qt_device_list), so the scan
    // thread never depends on the application's event loop.
    explicit GetVideoList(QObject* parent = nullptr);
    // Tests: the Qt list and the capture probe handed in; a null Qt list
    // means Qt's own, taken as above.
    GetVideoList(QtDeviceList qt_device_list, vcam::FrameSourceFactory probe,
                 QObject* parent = nullptr);

    // Qt's video inputs as records, in Qt's order. Qt Multimedia keeps its
    // device list on the application's thread, so from any other thread the
    // list is fetched there (blocking until that thread's event loop serves
    // it); only a worker built off that thread gets there.
    QList<CameraRecord> get_qt_device_list();
    static DeviceFormats get_camera_formats(const QCameraDevice& camera);
    // The resolution map of a format list: first occurrence keeps its place.
    static DeviceFormats formats_from_resolutions(const QList<QSize>& resolutions);
    // Capture indexes 0 .. VIDEO_DEVICE_INDEX_RANGE - 1 that open, ascending;
    // each probe is released before the next. An error from a release ends
    // the scan (it is not caught here).
    static QList<int> get_opencv_device_indexes(
        const vcam::FrameSourceFactory& probe = vcam::open_video_capture);
    // Qt records are used, by position, only when both counts are equal.
    static QList<VideoDeviceEntry> merge_devices(const QList<int>& devices,
                                                 const QList<CameraRecord>& cameras);

  public Q_SLOTS:
    // One scan, one emission of `signal`.
    void get_video_devices();

  Q_SIGNALS:
    // (true, devices) after a scan, possibly empty; (false, empty) on failure.
    void signal(bool success, QList<VideoDeviceEntry> devices);

  private:
    QtDeviceList qt_device_list_;
    vcam::FrameSourceFactory probe_ = vcam::open_video_capture;
};
