// Output control: starting, restarting and stopping the output worker.
#include "mywidget.h"

#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <array>
#include <bit>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace {

const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");

struct ResolutionRow {
    const char* text;
    MyWidget::Resolution pair;
};
// The output resolutions in the list's order; the list's item texts are
// these keys in every language.
constexpr std::array<ResolutionRow, 8> kResolutions{{
    {"960x540", {960, 540}},
    {"1280x720", {1280, 720}},
    {"1920x1080", {1920, 1080}},
    {"2560x1440", {2560, 1440}},
    {"540x960", {540, 960}},
    {"720x1280", {720, 1280}},
    {"1080x1920", {1080, 1920}},
    {"1440x2560", {1440, 2560}},
}};

std::ostream& operator<<(std::ostream& out, const MyWidget::Resolution& r) {
    return out << '[' << r.first << ", " << r.second << ']';
}

}  // namespace

bool is_output_resolution(std::pair<int, int> resolution) {
    for (const ResolutionRow& r : kResolutions)
        if (r.pair == resolution) return true;
    return false;
}

void set_control_enabled(QWidget* control, bool enabled) {
    // Compared with the widget's own state, so a change made elsewhere is
    // still corrected. A style sheet set again re-polishes the widget even
    // when it is the same text, which costs most where the widget is shown.
    if (control->testAttribute(Qt::WA_ForceDisabled) == enabled) control->setEnabled(enabled);
    const QString style = enabled ? QStringLiteral("color: black;font-size: 15px")
                                  : QStringLiteral("color: gray;font-size: 15px");
    if (control->styleSheet() != style) control->setStyleSheet(style);
}

void MyWidget::onclick_push_button_start_clicked() {
    if (time1 != 0 && !pillow_image.empty()) {
        if (camera_is_running) {
            // The new set goes over before the restart request, so the cycle
            // that the request begins runs on it alone.
            cam_change();
            virtual_cam->stop_countdown();
            virtual_cam->stop_time_up();
            std::cout << "更新倒计时时间文本：" << time_text.toStdString() << std::endl;
        } else {
            cam_start();
        }
        return;
    }
    if (time1 == 0) {
        label_Countdown->setStyleSheet(QStringLiteral("color: red"));
        status_append(QStringLiteral("set_countdown_time"));
    }
    if (pillow_image.empty()) {
        pushButton_path->setStyleSheet(QStringLiteral("color: red"));
        status_append(QStringLiteral("select_background_image"));
    }
}

void MyWidget::onclick_push_button_stop_clicked() {
    if (!countdown_is_running || !virtual_cam) return;
    virtual_cam->stop_countdown();
    virtual_cam->start_time_up();
}

void MyWidget::onclick_push_button_close_clicked() {
    if (virtual_cam) virtual_cam->set_default_image_play(kOn);
}

void MyWidget::onclick_resolution_change_clicked() {
    default_image_play = kOff;
    stop_thread();
    if (open_merge == kOn) show_merge();
}

void MyWidget::get_resolution() {
    const QString text = comboBox_resolution->currentText();
    const ResolutionRow* row = nullptr;
    for (const ResolutionRow& r : kResolutions)
        if (text == QLatin1String(r.text)) row = &r;
    if (!row) throw std::out_of_range("unknown output resolution: " + text.toStdString());
    resolution = row->pair;
    scene_preview_size = scene_preview_resize();
    scene_preview->setSceneRect(0, 0, scene_preview_size->first, scene_preview_size->second);
    percentage = {scene_preview_size->first / resolution.first,
                  scene_preview_size->second / resolution.second};
    // The output draws the capture inset at its fraction of the frame; the
    // preview point follows that fraction into the new scene, so preview
    // and output agree after an aspect change.
    video_device_item_pos = {video_device_pos_percentage.first * scene_preview_size->first,
                             video_device_pos_percentage.second * scene_preview_size->second};
    // The view is not shrunk to the scene: the next choice would measure the
    // smaller view and the preview would lose two pixels at every choice.
    load_image();
    std::cout << "摄像头分辨率：" << resolution << std::endl;
    default_image_play = kOn;
    cam_start();
}

void MyWidget::select_virtual_camera_resolution(Resolution wanted) {
    for (const ResolutionRow& r : kResolutions)
        if (r.pair == wanted) comboBox_resolution->setCurrentText(QLatin1String(r.text));
}

void MyWidget::refresh_text() {
    if (virtual_cam)
        virtual_cam->set_explanation(explanation, explanation_font_size, explanation_pos_percentage);
}

void MyWidget::default_image_show() {
    default_image = raster::Image::open(default_image_path.toStdString());
    cam_start();
}

namespace {

// The background stretched to the output size; a copy of that size already
// is kept as it is (it is never changed in place).
raster::Image stretched(const raster::Image& picture, MyWidget::Resolution size) {
    if (picture.empty()) return picture;
    if (picture.width() == size.first && picture.height() == size.second) return picture;
    return picture.resize(size.first, size.second);
}

}  // namespace

void MyWidget::cam_start() {
    end_output_thread();
    // The ended pair is freed once the statuses it queued were delivered.
    retire_worker(std::move(virtual_cam), std::move(worker_thread_virtual_camera));

    pillow_image = stretched(pillow_image, resolution);
    if (comboBox_timing_method_select_value == QStringLiteral("clock"))
        time1 = clock_seconds_until(time2);

    worker_thread_virtual_camera = std::make_unique<QThread>();
    virtual_cam = std::make_unique<CameraStart>(RUN_DIRECTORY, default_image, output_parameters());
    virtual_cam->set_camera_opener(seams().camera_opener);
    virtual_cam->set_clocks(seams().output_clocks);
    virtual_cam->moveToThread(worker_thread_virtual_camera.get());

    CameraStart* worker = virtual_cam.get();
    QObject::connect(worker_thread_virtual_camera.get(), &QThread::started, worker,
                     &CameraStart::camera_countdown);
    guarded_connect(worker, &CameraStart::signal, "status_change",
                    [this](bool countdown, bool time_up, const QImage& qimage) {
                        status_change(countdown, time_up, qimage);
                    });
    guarded_connect(worker, &CameraStart::camera_signal, "is_running",
                    [this](bool open) { is_running(open); });
    worker_thread_virtual_camera->start();
}

void MyWidget::cam_change() {
    pillow_image = stretched(pillow_image, resolution);
    if (comboBox_timing_method_select_value == QStringLiteral("clock")) {
        time1 = clock_seconds_until(time2);
        std::cout << "倒计时时间(s)：" << time1 << std::endl;
    }
    OutputParameters parameters = output_parameters();
    parameters.default_image_play = kOff;
    virtual_cam->set_restart_parameters(std::move(parameters));
}

OutputParameters MyWidget::output_parameters() const {
    OutputParameters p;
    p.default_image_play = default_image_play;
    p.pillow_image = pillow_image;
    p.countdown_seconds = static_cast<int>(time1);
    p.checkbox_show_time_status = checkbox_show_time_status;
    p.checkbox_show_text_status = checkbox_show_text_status;
    p.final_text = final_text;
    p.explanation = explanation;
    p.time_text_font_size = time_text_font_size;
    p.explanation_font_size = explanation_font_size;
    p.time_text_pos_percentage = time_text_pos_percentage;
    p.explanation_pos_percentage = explanation_pos_percentage;
    p.resolution = resolution;
    p.font_file = font_file;
    p.start_color_array = start_color_array;
    p.end_color_array = end_color_array;
    p.num_colors = num_colors;
    p.stroke_fill_color = stroke_fill_color;
    p.stroke_width = stroke_width;
    // Only a merged picture goes out: a start press with merging off would
    // otherwise show the webcam until the next capture status cleared it.
    p.video_qimage = open_merge == kOn ? video_qimage : QImage();
    p.video_device_image_size = video_device_image_size;
    p.video_device_pos_percentage = video_device_pos_percentage;
    // Sized by init_ui before any worker exists.
    p.scene_preview_size = scene_preview_size.value();
    return p;
}

void MyWidget::status_change(bool countdown_is_running_now, bool time_up_is_running_now,
                             const QImage& qimage) {
    // Runs for every frame: set only on change (see set_control_enabled).
    set_control_enabled(comboBox_resolution, !camera_is_running);
    countdown_is_running = countdown_is_running_now;
    time_up_is_running = time_up_is_running_now;
    if (countdown_is_running || time_up_is_running) {
        scene_renew_output(qimage);
    } else {
        show_images();
        scene_output->clear();
        output_frame_item = nullptr;
        output_frame = QImage();
    }
}

namespace {

// A preview frame as a pixmap. The worker's RGB frames are converted here,
// once, into the pixmap's own opaque format (RGB32: blue, green, red, 255 in
// memory) and handed over without a further conversion; Qt's conversion of
// a picture of this size would also wake its thread pool for every frame.
static_assert(std::endian::native == std::endian::little,
              "RGB32 is blue, green, red, 255 in memory");
QPixmap frame_pixmap(const QImage& frame) {
    if (frame.isNull() || frame.format() != QImage::Format_RGB888) return QPixmap::fromImage(frame);
    QImage rgb32(frame.size(), QImage::Format_RGB32);
    const cv::Mat from(frame.height(), frame.width(), CV_8UC3,
                       const_cast<uchar*>(frame.constBits()),
                       static_cast<size_t>(frame.bytesPerLine()));
    cv::Mat to(rgb32.height(), rgb32.width(), CV_8UC4, rgb32.bits(),
               static_cast<size_t>(rgb32.bytesPerLine()));
    cv::cvtColor(from, to, cv::COLOR_RGB2BGRA);
    // The header fits, so OpenCV wrote into the picture, not a new buffer.
    if (to.data != rgb32.constBits()) return QPixmap::fromImage(frame);
    return QPixmap::fromImage(std::move(rgb32));
}

}  // namespace

void MyWidget::scene_renew_output(const QImage& qimage) {
    const auto [w, h] = scene_preview_size.value();
    // A frame that shows what the last one showed comes as the same picture
    // (between two seconds of the countdown, the default picture, the final
    // text): it is on view already, nothing to convert or repaint.
    if (output_frame_item && qimage == output_frame &&
        scene_output->sceneRect() == QRectF(0, 0, w, h))
        return;
    scene_output->clear();
    output_frame_item = nullptr;
    const QPixmap frame =
        frame_pixmap(qimage).scaled(raster::trunc_pixels(w), raster::trunc_pixels(h),
                                    Qt::IgnoreAspectRatio, Qt::FastTransformation);
    auto* item = new QGraphicsPixmapItem(frame);
    scene_output->setSceneRect(0, 0, w, h);
    scene_output->addItem(item);
    output_frame_item = item;
    output_frame = qimage;
}
