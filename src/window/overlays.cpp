// Overlay sizes, outline, gradient colours and the countdown font.
#include "mywidget.h"

void MyWidget::time_text_increment() {}
void MyWidget::time_text_decrement() {}
void MyWidget::explanation_increment() {}
void MyWidget::explanation_decrement() {}
void MyWidget::video_device_image_increment() {}
void MyWidget::video_device_image_decrement() {}
void MyWidget::check_box_auto_clicked() {}
void MyWidget::get_text(const QString&) {}
void MyWidget::set_explanation(const std::optional<QString>&) {}
void MyWidget::check_box_stroke_clicked() {}
void MyWidget::enter_stroke_width() {}
void MyWidget::select_stroke_color() {}
void MyWidget::select_start_color() {}
void MyWidget::select_end_color() {}
void MyWidget::show_font_and_color() {}
void MyWidget::open_font_dialog() {}
void MyWidget::select_list_font(QListWidgetItem*) {}
