// The capture panel with its scan watchdog, the capture worker and the capture inset.
#include "mywidget.h"

void MyWidget::get_video_devices_list() {}
void MyWidget::start_scan_devices_timer() {}
void MyWidget::stop_scan_devices_timer() {}
void MyWidget::scan_devices_timeout() {}
void MyWidget::quit_devices_list_thread() {}
void MyWidget::get_device_list(bool, const QList<VideoDeviceEntry>&) {}
void MyWidget::set_device_controls_state(const QString&) {}
void MyWidget::set_video_device() {}
void MyWidget::set_video_device_resolution() {}
void MyWidget::get_video_device_resolution() {}
void MyWidget::select_video_resolution(Resolution) {}
void MyWidget::start_device() {}
void MyWidget::stop_device() {}
void MyWidget::remove_background() {}
void MyWidget::video_capture_device_status_change(bool, bool, const QImage&) {}
void MyWidget::show_merge() {}
void MyWidget::check_box_merge_clicked() {}
void MyWidget::video_device_handle_position(Point) {}
void MyWidget::video_device_updating_video(bool) {}
void MyWidget::start_device_start() {}
void MyWidget::scene_renew_dev() {}
