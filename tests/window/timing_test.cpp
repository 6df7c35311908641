// Countdown and clock times, the timing method switch and the time-up
// choice, with the time of day given by the test.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "frames.h"
#include "support.h"

namespace {

// The window reads the time through a shared QTime, so a test can move the clock after the window
// is built; it starts at noon. The seam is set before make, which passes the seams on. w is
// declared after env and so is destroyed first, while the directories and seams are still in
// place.
struct Timing {
    test::WindowEnvironment env;
    std::shared_ptr<QTime> now = std::make_shared<QTime>(12, 0, 0);
    std::unique_ptr<MyWidget> w;

    Timing() {
        auto clock = now;
        env.seams.time_of_day = [clock] { return *clock; };
        w = env.make();
    }
    // Each setValue is clamped to the box's current range and signals only when the value changes.
    // The window therefore sees mixed states on the way, and only the state after the last change
    // is the one asked for.
    void boxes(int h, int m, int s) {
        w->spinBox_hour->setValue(h);
        w->spinBox_minute->setValue(m);
        w->spinBox_second->setValue(s);
    }
    void clock_mode() { w->comboBox_timing_method->setCurrentIndex(1); }
};

struct CountdownCase {
    int h, m, s;
    long long seconds;
    const char* text;
};

TEST(Timing, CountdownEntryGivesSecondsAndText) {
    // Boxes may exceed 59, and the text carries the excess: 90 minutes and 75 seconds are 5475 s,
    // or 01:31:15. Three times 999 makes 3657339 s, which is 1015 hours, 55 minutes and 39
    // seconds, so the hour field grows past two digits.
    const CountdownCase cases[] = {
        {0, 90, 75, 5475, "01:31:15"},
        {999, 999, 999, 999LL * 3600 + 999 * 60 + 999, "1015:55:39"},
        {1, 2, 5, 3725, "01:02:05"},
        {0, 0, 7, 7, "00:00:07"},
    };
    Timing t;
    for (const CountdownCase& c : cases) {
        SCOPED_TRACE(c.text);
        t.boxes(c.h, c.m, c.s);
        EXPECT_EQ(t.w->time1, c.seconds);
        EXPECT_EQ(t.w->time_text, QString::fromLatin1(c.text));
    }
}

TEST(Timing, ZeroCountdownLeavesTheCaptionAsItIs) {
    Timing t;
    QTest::mouseClick(t.w->pushButton_start, Qt::LeftButton);  // refused: caption red
    ASSERT_EQ(t.w->label_Countdown->styleSheet(), QStringLiteral("color: red"));
    // A time of day that has passed gives 0 and leaves the red.
    t.clock_mode();
    // The clock stands at 12:00:00, so 01:00:00 is already behind it.
    t.boxes(1, 0, 0);
    EXPECT_EQ(t.w->time2, QStringLiteral("01:00:00"));
    EXPECT_EQ(t.w->time1, 0);
    EXPECT_EQ(t.w->label_Countdown->styleSheet(), QStringLiteral("color: red"));
    // In time mode the boxes back at 0 leave the black of a set countdown.
    t.w->comboBox_timing_method->setCurrentIndex(0);
    t.boxes(0, 0, 3);
    EXPECT_EQ(t.w->label_Countdown->styleSheet(), QStringLiteral("color: black"));
    t.boxes(0, 0, 0);
    EXPECT_EQ(t.w->time1, 0);
    EXPECT_EQ(t.w->label_Countdown->styleSheet(), QStringLiteral("color: black"));
}

TEST(Timing, ClockTimeLaterTodayCountsTheSecondsUntilThen) {
    Timing t;
    *t.now = QTime(7, 0, 0, 900);  // the fraction of a second is dropped
    t.clock_mode();
    EXPECT_EQ(t.w->comboBox_timing_method_select_value, QStringLiteral("clock"));
    EXPECT_EQ(t.w->time2, QStringLiteral("00:00:00"));
    QTest::mouseClick(t.w->pushButton_start, Qt::LeftButton);  // caption red
    // The hour step alone gives 07:00:00, which is not later than now and leaves 0; the minute
    // step then gives 300. With the 900 ms kept, the distance would be 299.1 s.
    t.boxes(7, 5, 0);
    EXPECT_EQ(t.w->time2, QStringLiteral("07:05:00"));
    EXPECT_EQ(t.w->time_text, QStringLiteral("07:05:00"));
    EXPECT_EQ(t.w->time1, 300);
    EXPECT_EQ(t.w->label_Countdown->styleSheet(), QStringLiteral("color: black"));
}

TEST(Timing, ClockTimeThatHasPassedGivesZeroNotTomorrow) {
    Timing t;
    *t.now = QTime(23, 0, 0);
    t.clock_mode();
    // Counting on to the next day would give 5400 s here.
    t.boxes(0, 30, 0);
    EXPECT_EQ(t.w->time2, QStringLiteral("00:30:00"));
    EXPECT_EQ(t.w->time1, 0);
    // The current second itself has passed too.
    t.boxes(23, 0, 0);
    EXPECT_EQ(t.w->time1, 0);
    // Only a strictly later second counts, so one second ahead is the smallest value above 0.
    t.boxes(23, 0, 1);
    EXPECT_EQ(t.w->time1, 1);
}

TEST(Timing, SwitchToClockNarrowsTheBoxesOneAfterTheOther) {
    Timing t;
    t.boxes(30, 75, 10);
    ASSERT_EQ(t.w->time1, 30 * 3600 + 75 * 60 + 10);
    std::vector<QString> seen;
    // Qt calls slots in the order they were connected. These come after the window's own, so each
    // records time2 as the window's update has just left it.
    QObject::connect(t.w->spinBox_hour, &QSpinBox::valueChanged, [&] { seen.push_back(t.w->time2); });
    QObject::connect(t.w->spinBox_minute, &QSpinBox::valueChanged, [&] { seen.push_back(t.w->time2); });
    // The capture spans the switch alone and is closed before the first ASSERT, which could
    // otherwise leave the test with stderr still redirected.
    testing::internal::CaptureStderr();
    t.clock_mode();
    const std::string errors = testing::internal::GetCapturedStderr();
    // Hour 23 with minute 75 is no time of day: that update ends after time2.
    ASSERT_FALSE(seen.empty());
    // The hour range shrinks first and turns 30 into 23 while the minute is still 75; then the
    // minute drops to 59. The second, 10, fits its new range and causes no update before the boxes
    // are reset to 0.
    EXPECT_EQ(seen[0], QStringLiteral("23:75:10"));
    EXPECT_EQ(seen[1], QStringLiteral("23:59:10"));
    EXPECT_NE(errors.find("get_time"), std::string::npos);
    EXPECT_EQ(t.w->spinBox_hour->value(), 0);
    EXPECT_EQ(t.w->spinBox_minute->value(), 0);
    EXPECT_EQ(t.w->spinBox_second->value(), 0);
    EXPECT_EQ(t.w->time2, QStringLiteral("00:00:00"));
    EXPECT_EQ(t.w->time1, 0);
    EXPECT_EQ(t.w->time_text, QStringLiteral("00:00:00"));
    EXPECT_EQ(t.w->spinBox_hour->maximum(), 23);
    EXPECT_EQ(t.w->spinBox_minute->maximum(), 59);
    EXPECT_EQ(t.w->spinBox_second->maximum(), 59);

    // And back: wide ranges, the countdown reset.
    t.w->comboBox_timing_method->setCurrentIndex(0);
    EXPECT_EQ(t.w->comboBox_timing_method_select_value, QStringLiteral("time"));
    EXPECT_EQ(t.w->spinBox_hour->maximum(), 999);
    EXPECT_EQ(t.w->time1, 0);
}

// Boxes at 0 fit both ranges, so no value changes and no box signals. The marker text shows this:
// an update would replace it with 00:00:00.
TEST(Timing, SwitchWithEmptyBoxesRunsNoUpdate) {
    Timing t;
    t.w->time_text = QStringLiteral("kept");
    t.clock_mode();
    EXPECT_EQ(t.w->time2, QStringLiteral("00:00:00"));
    EXPECT_EQ(t.w->time_text, QStringLiteral("kept"));
}

TEST(Timing, SetTimeFillsTheBoxes) {
    Timing t;
    // 3725 is 1 * 3600 + 2 * 60 + 5.
    t.w->set_time(3725);
    EXPECT_EQ(t.w->spinBox_hour->value(), 1);
    EXPECT_EQ(t.w->spinBox_minute->value(), 2);
    EXPECT_EQ(t.w->spinBox_second->value(), 5);
    EXPECT_EQ(t.w->time1, 3725);
    EXPECT_EQ(t.w->time_text, QStringLiteral("01:02:05"));

    // Two environments are alive from here on. c is destroyed before t, so the global directories
    // are restored in the right order.
    Timing c;
    *c.now = QTime(8, 0, 0);
    c.clock_mode();
    // 90000 / 3600 is 25, which the clock range clamps to 23, with no minutes or seconds left
    // over. From 08:00:00 to 23:00:00 are 15 hours.
    c.w->set_time(90000);  // 25 hours: the hour box holds 23
    EXPECT_EQ(c.w->spinBox_hour->value(), 23);
    EXPECT_EQ(c.w->time2, QStringLiteral("23:00:00"));
    EXPECT_EQ(c.w->time1, 15 * 3600);
}

TEST(Timing, TimeUpChoiceKeepsExactlyOneBoxCheckedAndReachesTheWorker) {
    Timing t;
    struct Click {
        QCheckBox* box;
        bool time_on;
    };
    // The order matters, since each click starts from the state the one before it left; the first
    // starts with the text checked. Clicking the checked box moves the choice to the other one
    // instead of leaving both empty.
    const Click clicks[] = {
        {t.w->checkBox_show_time, true},   // the clock
        {t.w->checkBox_show_time, false},  // the checked one again: the text
        {t.w->checkBox_show_text, true},   // the checked text: the clock
        {t.w->checkBox_show_time, false},  // the checked clock: the text
    };
    for (const Click& c : clicks) {
        QTest::mouseClick(c.box, Qt::LeftButton);
        EXPECT_EQ(t.w->checkBox_show_time->isChecked(), c.time_on);
        EXPECT_EQ(t.w->checkBox_show_text->isChecked(), !c.time_on);
        EXPECT_EQ(t.w->checkbox_show_time_status, QString::fromLatin1(c.time_on ? "on" : "off"));
        EXPECT_EQ(t.w->checkbox_show_text_status, QString::fromLatin1(c.time_on ? "off" : "on"));
        // There is no waiting between the click and this read, so the choice must have reached the
        // worker's parameters by the time mouseClick returns.
        const OutputParameters p = t.w->virtual_cam->parameters();
        EXPECT_EQ(p.checkbox_show_time_status, t.w->checkbox_show_time_status);
        EXPECT_EQ(p.checkbox_show_text_status, t.w->checkbox_show_text_status);
    }
}

TEST(Timing, FinalTextFollowsTheLanguageWhenEmptyOrTheSourceText) {
    Timing t;
    t.w->lineEdit_final_text->setText(QStringLiteral("散会"));
    EXPECT_EQ(t.w->final_text, QStringLiteral("散会"));
    // An empty field falls back to the default text in final_text only; the field itself stays
    // empty.
    t.w->lineEdit_final_text->clear();
    EXPECT_EQ(t.w->final_text, QStringLiteral("时间到"));
    EXPECT_TRUE(t.w->lineEdit_final_text->text().isEmpty());

    t.w->comboBox_language->setCurrentIndex(1);  // English
    // setText signals only on a change, so a different text goes in first to make sure the next
    // call reaches the handler.
    t.w->lineEdit_final_text->setText(QStringLiteral("散会"));
    t.w->lineEdit_final_text->setText(QStringLiteral("时间到"));
    EXPECT_EQ(t.w->final_text, QStringLiteral("Time's up"));
    t.w->comboBox_language->setCurrentIndex(0);
}

TEST(Timing, StartInClockModeAfterTheTimeHasPassedGoesStraightToTimeUp) {
    QTemporaryDir dir;
    test::Dialogs dialogs;
    // A window of its own with the dialog answering.
    test::WindowEnvironment env;
    auto now = std::make_shared<QTime>(7, 0, 0);
    env.seams.time_of_day = [now] { return *now; };
    dialogs.install(env.seams);
    auto w = env.make();
    *dialogs.image_path = test::write_picture(dir, QStringLiteral("bg.png"), QColor(90, 90, 90));
    // The answer for the dialog is in place before this click, which asks for the picture.
    QTest::mouseClick(w->pushButton_path, Qt::LeftButton);
    w->comboBox_timing_method->setCurrentIndex(1);
    w->spinBox_hour->setValue(7);
    w->spinBox_minute->setValue(5);
    ASSERT_EQ(w->time1, 300);
    // The camera has to be running before the start button is pressed.
    ASSERT_TRUE(test::spin_until([&] { return w->camera_is_running; }));

    *now = QTime(7, 6, 0);
    // Moving the clock signals nothing to the window, so time1 still holds 300 until the click.
    // Start works the distance out again, finds 07:05:00 a minute in the past and gets 0.
    QTest::mouseClick(w->pushButton_start, Qt::LeftButton);
    EXPECT_EQ(w->time1, 0);
    EXPECT_EQ(w->virtual_cam->parameters().countdown_seconds, 0);
    EXPECT_TRUE(test::spin_until([&] { return w->time_up_is_running; }));
    // The final text, in the end colour.
    EXPECT_TRUE(env.camera->wait_frame([](const cv::Mat& f) {
        // The grey picture, 90 in each channel, cannot supply this colour, so the pixels counted
        // come from what is drawn over it.
        return test::count_colour(f, raster::Color{255, 0, 0}) > 50;
    }));
}

}  // namespace
