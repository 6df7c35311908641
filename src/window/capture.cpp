// The capture panel with its scan watchdog, the capture worker and the capture inset.
#include "mywidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "module/drawimage.h"
#include "module/movablepixmapitem.h"

namespace {

// Item data of the capture-resolution list: [width, height].
QVariant resolution_data(std::pair<int, int> size) { return QVariantList{size.first, size.second}; }

std::optional<std::pair<int, int>> resolution_of(const QVariant& data) {
    if (!data.isValid()) return std::nullopt;
    const QVariantList pair = data.toList();
    if (pair.size() != 2) return std::nullopt;
    return std::make_pair(pair[0].toInt(), pair[1].toInt());
}

std::ostream& operator<<(std::ostream& out, const std::pair<int, int>& size) {
    return out << '[' << size.first << ", " << size.second << ']';
}

// The part `window` of the captured picture scaled to `size`, with the
// pixels the pixmap of the whole scaled picture has there (Qt's scaling
// moves the colour of nearly clear pixels, which premultiplying undoes).
// Null when it cannot be made.
QPixmap inset_part(const QImage& frame, QSize size, const QRect& window) {
    QImage picture = frame;
    if (picture.format() != QImage::Format_RGB888 && picture.format() != QImage::Format_RGBA8888)
        picture = frame.convertToFormat(QImage::Format_RGBA8888);
    if (picture.isNull()) return QPixmap();
    QImage part;
    try {
        part = vcam::scaled_window_here(picture, size, window);
    } catch (const std::bad_alloc&) {
        return QPixmap();
    }
    if (part.isNull()) return QPixmap();
    return QPixmap::fromImage(part);
}

// The inset's part that a scene shows with its top-left at `at`, and that
// part's place in the whole. False when it cannot be made.
bool cut_inset(const QImage& frame, QSize size, QPointF at, QSizeF scene, QPixmap& pixmap,
               QPoint& offset) {
    const QRect window = vcam::scene_window(size, at, scene);
    if (window.isEmpty()) {
        pixmap = QPixmap();
        offset = QPoint();
        return true;
    }
    QPixmap part = inset_part(frame, size, window);
    if (part.isNull()) return false;
    pixmap = std::move(part);
    offset = window.topLeft();
    return true;
}

// Said once per size: the inset is tried again at every captured frame.
void report_undrawable_inset(QSize size) {
    static QSize reported;
    if (size == reported) return;
    reported = size;
    std::cerr << "the preview cannot hold a capture inset of " << size.width() << "x"
              << size.height() << " pixels" << std::endl;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device scan.

void MyWidget::get_video_devices_list() {
    // A scan may reopen devices the capture worker holds: stop it first,
    // also when this request is then refused.
    stop_thread_dev();
    if (worker_thread_devices_list && worker_thread_devices_list->isRunning()) {
        status_append(QStringLiteral("scan_devices_busy"));
        set_device_controls_state(QStringLiteral("failed"));
        return;
    }
    set_device_controls_state(QStringLiteral("scanning"));

    // The previous pair has finished; it is freed once its queued result
    // has been delivered.
    retire_worker(std::move(get_video_devices), std::move(worker_thread_devices_list));
    worker_thread_devices_list = std::make_unique<QThread>();
    // Built here, on this thread: the real worker reads Qt's device list
    // now, so the scan thread never waits for this one.
    if (seams().device_lister) {
        vcam::FrameSourceFactory probe = seams().device_probe;
        if (!probe) probe = vcam::open_video_capture;
        get_video_devices = std::make_unique<GetVideoList>(seams().device_lister, probe);
    } else {
        get_video_devices = std::make_unique<GetVideoList>();
    }
    GetVideoList* worker = get_video_devices.get();
    guarded_connect(worker, &GetVideoList::signal, "get_device_list",
                    [this](bool status, const QList<VideoDeviceEntry>& devices) {
                        get_device_list(status, devices);
                    });
    worker->moveToThread(worker_thread_devices_list.get());
    // Runs on the scan thread (the worker's), so not through the window.
    QObject::connect(worker_thread_devices_list.get(), &QThread::started, worker,
                     &GetVideoList::get_video_devices);
    worker_thread_devices_list->start();

    start_scan_devices_timer();
    status_append(QStringLiteral("scan_devices"));
}

void MyWidget::start_scan_devices_timer() {
    if (!scan_devices_timer) {
        scan_devices_timer = new QTimer(this);
        scan_devices_timer->setSingleShot(true);
        guarded_connect(scan_devices_timer, &QTimer::timeout, "scan_devices_timeout",
                        [this] { scan_devices_timeout(); });
    }
    scan_devices_timer->start(seams().scan_timeout_ms);
}

void MyWidget::stop_scan_devices_timer() {
    if (scan_devices_timer) scan_devices_timer->stop();
}

void MyWidget::scan_devices_timeout() {
    std::cout << "视频采集设备扫描超时（超过" << seams().scan_timeout_ms / 1000
              << "秒未返回），已恢复界面，可以重新扫描" << std::endl;
    status_append(QStringLiteral("scan_devices_timeout"));
    set_device_controls_state(QStringLiteral("failed"));
    quit_devices_list_thread();
}

void MyWidget::quit_devices_list_thread() {
    // Never waited for: a timed-out scan may be blocked in a driver. The
    // thread ends once the scan has returned.
    if (worker_thread_devices_list) worker_thread_devices_list->quit();
}

void MyWidget::get_device_list(bool status, const QList<VideoDeviceEntry>& devices) {
    stop_scan_devices_timer();
    if (status) {
        // Stored first: the list changes below run handlers that read it.
        dev_list = devices;
        comboBox_dev->clear();
        for (const VideoDeviceEntry& entry : dev_list)
            comboBox_dev->addItem(entry.name, QVariant(entry.capture_index));
        set_video_device_resolution();
        status_append(dev_list.isEmpty() ? QStringLiteral("device_not_found")
                                         : QStringLiteral("scan_devices_done"));
        set_device_controls_state(QStringLiteral("done"));
    } else {
        status_append(QStringLiteral("scan_devices_failed"));
        set_device_controls_state(QStringLiteral("failed"));
    }
    quit_devices_list_thread();
}

void MyWidget::set_device_controls_state(const QString& state) {
    const bool has_devices = !dev_list.isEmpty();
    bool scan = false;
    bool devices = false;
    if (state != QStringLiteral("scanning")) {
        // A scan that found nothing offers a retry too: a device plugged in
        // later could not be found otherwise.
        scan =
            state == QStringLiteral("failed") || (state == QStringLiteral("done") && !has_devices);
        devices = has_devices;
    }
    set_control_enabled(pushButton_get_dev_list, scan);
    set_control_enabled(comboBox_dev, devices);
    set_control_enabled(pushButton_start_dev, devices);
}

// ---------------------------------------------------------------------------
// Device and resolution lists.

void MyWidget::set_video_device() {
    const QVariant data = comboBox_dev->currentData();
    if (data.isValid()) video_device = data.toInt();
    set_video_device_resolution();
    std::cout << "视频设备：" << video_device << std::endl;
}

// The capture index of the device list's current item; none without data
// (index 0 is a device).
static std::optional<int> current_capture_index(const QComboBox* devices) {
    const QVariant current = devices->currentData();
    if (!current.isValid()) return std::nullopt;
    return current.toInt();
}

void MyWidget::set_video_device_resolution() {
    comboBox_dev_resolution->clear();
    if (dev_list.isEmpty()) return;
    const std::optional<int> index = current_capture_index(comboBox_dev);
    if (!index) return;
    for (const VideoDeviceEntry& entry : dev_list) {
        if (entry.capture_index != *index) continue;
        for (const auto& [text, size] : entry.formats)
            comboBox_dev_resolution->addItem(text, resolution_data(size));
    }
}

void MyWidget::get_video_device_resolution() {
    if (dev_list.isEmpty()) return;
    const std::optional<int> index = current_capture_index(comboBox_dev);
    if (!index) return;
    for (const VideoDeviceEntry& entry : dev_list) {
        if (entry.capture_index != *index) continue;
        if (const auto size = resolution_of(comboBox_dev_resolution->currentData()))
            resolution_dev = *size;
        std::cout << "视频设备分辨率：" << resolution_dev << std::endl;
    }
}

void MyWidget::select_video_resolution(Resolution size) {
    const QString text = QStringLiteral("%1x%2").arg(size.first).arg(size.second);
    const int index =
        comboBox_dev_resolution->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) comboBox_dev_resolution->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------
// Capture worker.

void MyWidget::start_device() {
    status_append(QStringLiteral("device_start"));
    const bool chosen = comboBox_dev->currentData().isValid();
    if (video_capture_is_running && chosen) {
        // A session restart on the same thread: the worker reopens the
        // device with these values once the frame in hand is done.
        if (video_capture_device) {
            video_capture_device->set_capture_parameters(video_device, resolution_dev,
                                                         open_pphumanseg);
            video_capture_device->stop_video_capture_device();
        }
    } else if (chosen) {
        start_device_start();
    } else {
        status_append(QStringLiteral("device_not_found"));
    }
}

void MyWidget::start_device_start() {
    // An earlier worker still opening its device (or idle after a failed
    // open): one capture thread at a time.
    end_capture_thread();
    retire_worker(std::move(video_capture_device), std::move(worker_thread_device_startup));

    worker_thread_device_startup = std::make_unique<QThread>();
    video_capture_device = std::make_unique<CameraProcessing>(
        video_device, resolution_dev, open_pphumanseg, target_size, sess, input_name, label_name,
        nullptr,
        seams().frame_source ? seams().frame_source
                             : vcam::FrameSourceFactory(vcam::open_video_capture));
    CameraProcessing* worker = video_capture_device.get();
    worker->moveToThread(worker_thread_device_startup.get());
    QObject::connect(worker_thread_device_startup.get(), &QThread::started, worker,
                     &CameraProcessing::seg_camera);
    guarded_connect(worker, &CameraProcessing::signal, "video_capture_device_status_change",
                    [this](bool running, bool device_running, const QImage& qimage) {
                        video_capture_device_status_change(running, device_running, qimage);
                    });
    worker_thread_device_startup->start();
}

void MyWidget::stop_device() { stop_thread_dev(); }

void MyWidget::remove_background() {
    open_pphumanseg =
        checkBox_remove_background->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    // Read by the worker at every frame, also by a worker still opening its
    // device or between two sessions, before the device mirror shows it.
    if ((video_capture_device_is_running || capture_thread_runs()) && video_capture_device)
        video_capture_device->set_open_pphumanseg(open_pphumanseg);
}

void MyWidget::video_capture_device_status_change(bool running, bool device_running,
                                                  const QImage& qimage) {
    video_capture_is_running = running;
    video_capture_device_is_running = device_running;
    video_qimage = qimage;
    // Shares the picture's pixels as they are. The default conversion to the
    // premultiplied format would take a pass over the whole frame, spread
    // over Qt's thread pool, at every captured frame; the views show only
    // scaled copies, and scaling makes those premultiplied anyway.
    video_pixmap = QPixmap::fromImage(video_qimage, Qt::NoFormatConversion);

    if (video_capture_device_is_running) {
        scene_renew_dev();
    } else {
        scene_dev->clear();
        // Ends the thread only once the worker's loop has returned.
        if (worker_thread_device_startup) worker_thread_device_startup->quit();
    }

    if (open_merge == QStringLiteral("on") && is_updating_video) show_merge();

    // The output takes the three inset values as one set, also while the
    // user holds the preview inset, and also while it still opens its camera.
    if ((camera_is_running || output_thread_runs()) && virtual_cam) {
        if (open_merge == QStringLiteral("on"))
            virtual_cam->set_video(video_qimage, video_device_image_size,
                                   video_device_pos_percentage);
        else
            virtual_cam->clear_video();
    }
}

void MyWidget::scene_renew_dev() {
    scene_dev->clear();
    if (!scene_dev_size || !video_pixmap) return;
    const auto [width, height] = *scene_dev_size;
    const QPixmap scaled =
        video_pixmap->scaled(raster::trunc_pixels(width), raster::trunc_pixels(height),
                             Qt::IgnoreAspectRatio, Qt::FastTransformation);
    auto* item = new QGraphicsPixmapItem(scaled);
    item->setZValue(1000);
    scene_dev->setSceneRect(0, 0, width, height);
    scene_dev->addItem(item);
    item->setPos(0, 0);
}

// ---------------------------------------------------------------------------
// Capture inset.

void MyWidget::show_merge() {
    if (!video_pixmap) return;
    remove_merge_inset();
    const QPixmap& picture = *video_pixmap;
    const int width =
        raster::trunc_pixels(picture.width() * percentage.first * video_device_image_size);
    const int height =
        raster::trunc_pixels(picture.height() * percentage.second * video_device_image_size);
    const QSize size(width, height);
    const QPointF at(video_device_item_pos.first, video_device_item_pos.second);
    const bool whole =
        !scene_preview_size || picture.isNull() ||
        vcam::preview_whole(size, QSizeF(scene_preview_size->first, scene_preview_size->second));
    QPixmap scaled;
    QPoint offset;
    if (whole) {
        scaled = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else if (!cut_inset(video_qimage, size, at,
                          QSizeF(scene_preview_size->first, scene_preview_size->second), scaled,
                          offset)) {
        // Left out; the next captured frame tries again.
        report_undrawable_inset(size);
        return;
    }

    auto* item = new MovablePixmapItem(scaled);
    if (!whole) item->setOffset(offset);
    item->setZValue(900);
    item->setPos(at);
    scene_preview->addItem(item);
    if (whole) {
        guarded_connect(item, &MovablePixmapItem::positionChanged, "video_device_handle_position",
                        [this](QPointF position) {
                            video_device_handle_position({position.x(), position.y()});
                        });
    } else {
        // Cut again where the release leaves it, in place: the item is inside
        // its own mouse event, and no new frame may come.
        guarded_connect(
            item, &MovablePixmapItem::positionChanged, "video_device_handle_position",
            [this, item, frame = video_qimage, size](QPointF position) {
                video_device_handle_position({position.x(), position.y()});
                if (!scene_preview_size) return;
                QPixmap again;
                QPoint place;
                if (!cut_inset(frame, size, position,
                               QSizeF(scene_preview_size->first, scene_preview_size->second), again,
                               place)) {
                    report_undrawable_inset(size);
                    again = QPixmap();
                }
                item->setPixmap(again);
                item->setOffset(place);
            });
    }
    guarded_connect(item, &MovablePixmapItem::cameraChanged, "video_device_updating_video",
                    [this](bool released) { video_device_updating_video(released); });
    // A held inset that leaves the scene (a preview redraw clears it) never
    // sees its release: without this the preview inset would stay frozen.
    // Only one inset exists at a time, so while a hold is on it is this one.
    guarded_connect(item, &QObject::destroyed, "video_device_updating_video", [this] {
        if (!is_updating_video) video_device_updating_video(true);
    });
}

void MyWidget::remove_merge_inset() {
    for (QGraphicsItem* item : scene_preview->items()) {
        if (item->zValue() == 900) {
            scene_preview->removeItem(item);
            delete item;
        }
    }
}

void MyWidget::check_box_merge_clicked() {
    open_merge = checkBox_merge->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    // The redraw drops the inset; the next capture status puts it back
    // (merge on) or clears the output's (merge off).
    show_images();
}

void MyWidget::video_device_handle_position(Point last_position) {
    video_device_item_pos = last_position;
    if (scene_preview_size)
        video_device_pos_percentage = {last_position.first / scene_preview_size->first,
                                       last_position.second / scene_preview_size->second};
}

void MyWidget::video_device_updating_video(bool last_updating) {
    is_updating_video = last_updating;
}
