// Timing: countdown or clock time, and the time-up choice.
#include "mywidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSpinBox>

#include <iostream>
#include <stdexcept>

namespace {

const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");

QString two_digit_fields(long long a, long long b, long long c) {
    return QString::asprintf("%02lld:%02lld:%02lld", a, b, c);
}

// Seconds since midnight of a time of day read as "%H:%M:%S": one or two
// digits a field, hour up to 23, minute and second up to 59, nothing before
// or after. Anything else throws, and the caller's update ends there.
long long time_to_seconds(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(2[0-3]|[0-1][0-9]|[0-9]):([0-5][0-9]|[0-9]):([0-5][0-9]|[0-9])\\z"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        throw std::invalid_argument("time data '" + text.toStdString() +
                                    "' does not match format '%H:%M:%S'");
    return m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 +
           m.captured(3).toLongLong();
}

long long time_to_seconds(const QTime& time) {
    return time.hour() * 3600LL + time.minute() * 60LL + time.second();
}

}  // namespace

long long MyWidget::clock_seconds_until(const QString& time_of_day) const {
    const long long target = time_to_seconds(time_of_day);
    // Today only: a time that has passed is 0, never tomorrow's.
    const long long left = target - time_to_seconds(seams().time_of_day());
    return left < 0 ? 0 : left;
}

void MyWidget::time_clock() {
    const bool clock = comboBox_timing_method->currentIndex() == 1;
    // Stored first: every get_time that the range and value changes below
    // cause computes in the new method.
    comboBox_timing_method_select_value = clock ? QStringLiteral("clock") : QStringLiteral("time");
    if (clock) {
        spinBox_hour->setRange(0, 23);
        spinBox_minute->setRange(0, 59);
        spinBox_second->setRange(0, 59);
        time2 = QStringLiteral("00:00:00");
    } else {
        spinBox_hour->setRange(0, 999);
        spinBox_minute->setRange(0, 999);
        spinBox_second->setRange(0, 999);
        time1 = 0;
    }
    spinBox_hour->setValue(0);
    spinBox_minute->setValue(0);
    spinBox_second->setValue(0);
    std::cout << "当前状态: " << comboBox_timing_method_select_value.toStdString() << std::endl;
}

void MyWidget::get_time() {
    const long long h = spinBox_hour->value();
    const long long m = spinBox_minute->value();
    const long long s = spinBox_second->value();
    if (comboBox_timing_method_select_value == QStringLiteral("time")) {
        time1 = h * 3600 + m * 60 + s;
        std::cout << "小时：" << h << ", 分：" << m << ", 秒：" << s << '\n'
                  << "倒计时时间(s)：" << time1 << std::endl;
        time_text = two_digit_fields(time1 / 3600, time1 % 3600 / 60, time1 % 60);
    } else {
        std::cout << "定时时钟：" << h << ':' << m << ':' << s << std::endl;
        time2 = two_digit_fields(h, m, s);
        // While the method switch narrows the ranges one box after the
        // other, the boxes may not form a time of day: this throws here and
        // the rest of the update is skipped.
        time1 = clock_seconds_until(time2);
        time_text = time2;
    }
    show_images();
    if (time1 != 0) label_Countdown->setStyleSheet(QStringLiteral("color: black"));
}

void MyWidget::set_time(long long remaining_time) {
    const long long hours = remaining_time / 3600;
    const long long minutes = remaining_time % 3600 / 60;
    const long long seconds = remaining_time % 60;
    // Each box clamps to its range; hours beyond int stay at the maximum.
    auto box_value = [](long long v) { return v > 2147483647LL ? 2147483647 : int(v); };
    spinBox_second->setValue(box_value(seconds));
    spinBox_minute->setValue(box_value(minutes));
    spinBox_hour->setValue(box_value(hours));
}

void MyWidget::checkbox_show_time_clicked() {
    const bool time_checked = checkBox_show_time->isChecked();
    checkbox_show_time_status = time_checked ? kOn : kOff;
    checkbox_show_text_status = time_checked ? kOff : kOn;
    checkBox_show_time->setChecked(time_checked);
    checkBox_show_text->setChecked(!time_checked);
    if (virtual_cam)
        virtual_cam->set_time_up_choice(checkbox_show_time_status, checkbox_show_text_status);
}

void MyWidget::checkbox_show_text_clicked() {
    const bool text_checked = checkBox_show_text->isChecked();
    checkbox_show_text_status = text_checked ? kOn : kOff;
    checkbox_show_time_status = text_checked ? kOff : kOn;
    checkBox_show_text->setChecked(text_checked);
    checkBox_show_time->setChecked(!text_checked);
    if (virtual_cam)
        virtual_cam->set_time_up_choice(checkbox_show_time_status, checkbox_show_text_status);
}

void MyWidget::get_final_text(const QString& text) { final_text = normalize_final_text(text); }
