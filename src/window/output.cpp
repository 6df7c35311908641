// Output control: starting, restarting and stopping the output worker.
#include "mywidget.h"

void MyWidget::onclick_push_button_start_clicked() {}
void MyWidget::onclick_push_button_stop_clicked() {}
void MyWidget::onclick_push_button_close_clicked() {}
void MyWidget::onclick_resolution_change_clicked() {}
void MyWidget::get_resolution() {}
void MyWidget::select_virtual_camera_resolution(Resolution) {}
void MyWidget::refresh_text() {}
void MyWidget::default_image_show() {
    default_image = raster::Image::open(default_image_path.toStdString());
    cam_start();
}
void MyWidget::cam_start() {}
void MyWidget::cam_change() {}
void MyWidget::status_change(bool, bool, const QImage&) {}
OutputParameters MyWidget::output_parameters() const { return {}; }
void MyWidget::scene_renew_output(const QImage&) {}
