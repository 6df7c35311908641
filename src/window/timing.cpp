// Timing: countdown or clock time, and the time-up choice.
#include "mywidget.h"

void MyWidget::time_clock() {}
void MyWidget::get_time() {}
void MyWidget::set_time(long long) {}
void MyWidget::checkbox_show_time_clicked() {}
void MyWidget::checkbox_show_text_clicked() {}
void MyWidget::get_final_text(const QString&) {}
long long MyWidget::clock_seconds_until(const QString&) const { return 0; }
