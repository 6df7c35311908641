// Output control from the window's buttons to the frames that reach the
// (logging) virtual camera.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <vector>

#include "frames.h"
#include "support.h"
#include "ui_virtual_camera.h"

namespace {

// At 90 in each channel the grey fails both the "above 200" and the "below 60" conditions of the
// colour counters, so the background adds nothing to either count.
const raster::Color kGrey{90, 90, 90};

// Countdown text starts in the start colour (blue); the time-up text is drawn
// in the end colour (red); the background is grey.
int bluish(const cv::Mat& rgb) {
    int n = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            // Channels are in RGB order, so p[2] is blue. Pure blue (0, 0, 255) counts, while an
            // edge pixel halfway to the grey background, about (45, 45, 172), does not.
            if (p[2] > 200 && p[0] < 60 && p[1] < 60) ++n;
        }
    return n;
}
int reddish(const cv::Mat& rgb) {
    int n = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++n;
        }
    return n;
}
// The two predicates exclude each other: a single pixel of the other colour is enough to reject a
// frame, and a frame with 50 or fewer matching pixels is not accepted either.
bool countdown_frame(const cv::Mat& f) { return bluish(f) > 50 && reddish(f) == 0; }
bool time_up_frame(const cv::Mat& f) { return reddish(f) > 50 && bluish(f) == 0; }

// Counts the events of some types that reach a widget.
class EventCounter : public QObject {
  public:
    // The types are copied into a vector because the array behind an initializer_list does not
    // outlive the constructor call. The target does not own the counter; Qt drops the filter when
    // the counter is destroyed.
    EventCounter(QObject* target, std::initializer_list<QEvent::Type> types) : types_(types) {
        target->installEventFilter(this);
    }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        for (QEvent::Type t : types_)
            if (event->type() == t) ++count;
        // Returning false passes the event on to the widget, so counting does not change what the
        // widget does.
        return false;
    }

  private:
    std::vector<QEvent::Type> types_;
};

// Common ground of the output tests. Members are destroyed in reverse order, so the window goes
// before the picture directory, the dialogs and the environment it was made from. A test calls
// make() first; the helpers that use w need it.
struct Output {
    test::WindowEnvironment env;
    test::Dialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<MyWidget> w;

    explicit Output(bool real_back_ends = false) {
        dialogs.install(env.seams);
        // The seams are changed in the constructor, before make() creates the window. An empty
        // opener takes the place of whatever the environment had put there.
        if (real_back_ends) env.seams.camera_opener = {};
    }
    MyWidget& make() {
        w = env.make();
        return *w;
    }
    // The path is stored before the click because the installed dialog reads the shared string at
    // the moment it is called. The window then receives it through its own button handler, as it
    // would from a user.
    void choose_background() {
        *dialogs.image_path = test::write_picture(dir, QStringLiteral("grey.png"),
                                                  QColor(kGrey.r, kGrey.g, kGrey.b));
        QTest::mouseClick(w->pushButton_path, Qt::LeftButton);
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The expected picture is built once, outside the wait, and each frame must equal it in size,
    // type and every pixel. A frame of another resolution is therefore no match, even if it shows
    // the same picture.
    bool shows_default(int width = 1280, int height = 720) {
        const cv::Mat expected = test::default_frame(width, height);
        return env.camera->wait_frame([&](const cv::Mat& f) { return test::same_frame(f, expected); });
    }
    // Statuses of the current worker as the window received them: this
    // queued connection runs right after the window's own.
    std::shared_ptr<std::vector<std::pair<bool, bool>>> seen =
        std::make_shared<std::vector<std::pair<bool, bool>>>();
    // The connection belongs to the worker that is current now; after a new worker is created,
    // watch() has to be called again. Call it before the action under test, or the end of the old
    // cycle can be missed. The lambda holds its own reference to the log, and w as context makes
    // it run in the window's thread.
    void watch() {
        seen->clear();
        auto log = seen;
        QObject::connect(w->virtual_cam.get(), &CameraStart::signal, w.get(),
                         [log](bool c, bool t, const QImage&) { log->emplace_back(c, t); });
    }
    // The window has seen a cycle end and then a countdown frame.
    bool wait_new_countdown() {
        // The whole log is scanned again on each try. For example (true, false), (false, false),
        // (true, false) succeeds at the third entry, while countdown statuses with no (false,
        // false) before them do not count, since they may belong to the old cycle.
        return test::spin_until([&] {
            bool ended = false;
            for (const auto& [c, t] : *seen) {
                if (!c && !t) ended = true;
                else if (ended && c) return true;
            }
            return false;
        });
    }
    // Take status_history.size() before an action and pass it here to get the keys that action
    // added, in order. The list is empty when nothing was added.
    QStringList keys_since(qsizetype from) const {
        QStringList keys;
        for (qsizetype i = from; i < w->status_history.size(); ++i)
            keys.push_back(w->status_history[i].key);
        return keys;
    }
};

TEST(OutputControl, FirstStartAfterStartUpRunsAFullCountdownAfterTheDefaultPicture) {
    Output o;
    MyWidget& w = o.make();
    ASSERT_TRUE(o.shows_default());
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    // Longer than the countdown: a cycle still timed from start-up would
    // reach zero at once.
    test::spin_for(1200);

    o.choose_background();
    w.spinBox_second->setValue(1);
    // The timer starts before the click, so the time measured covers the whole one-second
    // countdown plus the wait for its status. The limit of 990 ms leaves 10 ms of tolerance for
    // timer rounding.
    QElapsedTimer since_start;
    since_start.start();
    o.click(w.pushButton_start);
    ASSERT_TRUE(o.env.camera->wait_frame(countdown_frame));
    ASSERT_TRUE(test::spin_until([&] { return w.time_up_is_running; }));
    EXPECT_GE(since_start.elapsed(), 990);
    EXPECT_TRUE(o.env.camera->wait_frame(time_up_frame));
    // A restart of the running output, not a new camera.
    EXPECT_EQ(o.env.camera->opens().size(), 1u);

    const OutputParameters p = w.virtual_cam->parameters();
    // The start switches the default picture off in the worker's parameters only; the window's own
    // value is checked separately below.
    EXPECT_EQ(p.default_image_play, QStringLiteral("off"));
    EXPECT_EQ(p.countdown_seconds, 1);
    EXPECT_EQ(p.pillow_image.width(), 1280);
    EXPECT_EQ(p.pillow_image.height(), 720);
    EXPECT_EQ(p.scene_preview_size, *w.scene_preview_size);
    EXPECT_EQ(w.default_image_play, QStringLiteral("on"));  // the window's own switch stays
}

TEST(OutputControl, StopEndsTheCountdownWithTimeUpFrames) {
    Output o;
    MyWidget& w = o.make();
    o.choose_background();
    // With five minutes set, the countdown cannot run out during the test, so time-up frames can
    // come only from the stop button.
    w.spinBox_minute->setValue(5);
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    o.watch();
    o.click(w.pushButton_start);
    // Frames go from the worker to the camera, but the window learns the state from queued
    // statuses. Waiting for the camera alone could press stop before the window knows that a
    // countdown runs, and the button does nothing then.
    ASSERT_TRUE(o.wait_new_countdown());
    ASSERT_TRUE(o.env.camera->wait_frame(countdown_frame));
    o.click(w.pushButton_stop);
    EXPECT_TRUE(o.env.camera->wait_frame(time_up_frame));
    EXPECT_TRUE(test::spin_until([&] { return w.time_up_is_running && !w.countdown_is_running; }));

    // The time-up choice reaches the running output at once: the clock is
    // drawn in the same red.
    QTest::mouseClick(w.checkBox_show_time, Qt::LeftButton);
    EXPECT_EQ(w.virtual_cam->parameters().checkbox_show_time_status, QStringLiteral("on"));
    EXPECT_TRUE(o.env.camera->wait_frame(time_up_frame));
}

TEST(OutputControl, CloseShowsTheDefaultPictureAndTheCountdownNeverEnds) {
    Output o;
    MyWidget& w = o.make();
    o.choose_background();
    w.spinBox_second->setValue(2);
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    o.click(w.pushButton_start);
    ASSERT_TRUE(o.env.camera->wait_frame(countdown_frame));

    // The flag and the counter are shared and atomic because the lambda below has no context
    // object: it runs directly in the thread that emits the signal, while the test reads and
    // writes them in its own. Holding them by value also keeps them alive as long as the
    // connection.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto time_up_after_close = std::make_shared<std::atomic<int>>(0);
    QObject::connect(w.virtual_cam.get(), &CameraStart::signal,
                     [closed, time_up_after_close](bool, bool time_up, const QImage&) {
                         if (*closed && time_up) ++*time_up_after_close;
                     });
    *closed = true;
    o.click(w.pushButton_close);
    ASSERT_TRUE(o.shows_default());
    test::spin_for(2500);  // past the end the countdown would have had
    EXPECT_EQ(*time_up_after_close, 0);
    EXPECT_TRUE(test::same_frame(o.env.camera->last_frame(), test::default_frame(1280, 720)));
    // Closing replaces the picture but leaves the window's countdown state set, although no
    // time-up status arrives any more.
    EXPECT_TRUE(w.countdown_is_running);

    // The next start begins the countdown again.
    o.click(w.pushButton_start);
    EXPECT_TRUE(o.env.camera->wait_frame(countdown_frame));
    EXPECT_EQ(o.env.camera->opens().size(), 1u);
}

// Every status reaches status_change, 25 a second; the resolution list is
// restyled only when the output opens or stops (a style sheet set again
// re-polishes the list, even with the same text).
TEST(OutputControl, ResolutionListIsRestyledOnlyWhenTheOutputStartsOrStops) {
    Output o;
    MyWidget& w = o.make();
    w.ui->tabWidget->setCurrentIndex(1);  // the list in view, polished
    ASSERT_TRUE(test::spin_until([&] { return !w.comboBox_resolution->isEnabled(); }));
    test::spin_for(50);
    // The counters are attached after the list has been polished and disabled, so the changes made
    // by the start itself are not in the counts.
    EventCounter restyled(w.comboBox_resolution, {QEvent::StyleChange, QEvent::Polish});
    EventCounter enabled(w.comboBox_resolution, {QEvent::EnabledChange});

    const int before = o.env.camera->frames();
    // Ten further frames, about 400 ms at 25 a second, mean that many statuses have passed through
    // status_change. Were the style set on each of them, the counter would show it.
    ASSERT_TRUE(o.env.camera->wait_frames(before, 10));
    test::spin_for(100);  // their statuses delivered
    EXPECT_EQ(restyled.count, 0);
    EXPECT_EQ(enabled.count, 0);
    EXPECT_FALSE(w.comboBox_resolution->isEnabled());
    EXPECT_EQ(w.comboBox_resolution->styleSheet(), QStringLiteral("color: gray;font-size: 15px"));

    o.click(w.pushButton_resolution);
    ASSERT_TRUE(test::spin_until([&] { return w.comboBox_resolution->isEnabled(); }));
    test::spin_for(100);
    EXPECT_EQ(w.comboBox_resolution->styleSheet(), QStringLiteral("color: black;font-size: 15px"));
    // One change of style sheet may deliver more than one of the two counted event types, so only
    // a lower bound holds here. Enabling the list is a single change and is counted exactly.
    EXPECT_GE(restyled.count, 1);
    EXPECT_EQ(enabled.count, 1);

    // A status while stopped leaves the list as it is.
    const int restyles = restyled.count;
    // The direct call bypasses the worker and its queue, so the counts can be compared straight
    // after it.
    w.status_change(false, false, QImage());
    EXPECT_EQ(restyled.count, restyles);
    EXPECT_TRUE(w.comboBox_resolution->isEnabled());
}

TEST(OutputControl, ResolutionButtonThenStartCountsDownAtOnce) {
    Output o;
    MyWidget& w = o.make();
    o.choose_background();
    w.spinBox_minute->setValue(1);
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    ASSERT_TRUE(test::spin_until([&] { return !w.comboBox_resolution->isEnabled(); }));
    EXPECT_EQ(w.comboBox_resolution->styleSheet(), QStringLiteral("color: gray;font-size: 15px"));

    o.click(w.pushButton_resolution);
    // The click returns only once the worker has stopped and the camera is released, so these
    // values are checked without waiting. The list and the output view follow later, with the
    // queued statuses.
    EXPECT_FALSE(w.camera_is_running);
    EXPECT_EQ(o.env.camera->releases(), 1);
    EXPECT_EQ(w.default_image_play, QStringLiteral("off"));
    // The last statuses of the stopped worker free the list and empty the
    // output view.
    ASSERT_TRUE(test::spin_until([&] {
        return w.comboBox_resolution->isEnabled() && w.scene_output->items().isEmpty();
    }));
    EXPECT_EQ(w.comboBox_resolution->styleSheet(), QStringLiteral("color: black;font-size: 15px"));
    // No countdown runs: the stop button does nothing.
    o.click(w.pushButton_stop);

    const int before = o.env.camera->frames();
    o.click(w.pushButton_start);
    ASSERT_TRUE(o.env.camera->wait_frames(before, 1));
    ASSERT_EQ(o.env.camera->opens().size(), 2u);
    // Entry 0 is the camera opened at start-up; entry 1 is the one this start opened, with the
    // resolution unchanged.
    EXPECT_EQ(o.env.camera->opens()[1].width, 1280);
    EXPECT_EQ(o.env.camera->opens()[1].height, 720);
    // The new worker starts without the default picture.
    const cv::Mat first = o.env.camera->last_frame();
    EXPECT_FALSE(test::same_frame(first, test::default_frame(1280, 720)));
    EXPECT_TRUE(o.env.camera->wait_frame(countdown_frame));
}

TEST(OutputControl, ChoosingAResolutionOpensANewCameraShowingTheDefaultPicture) {
    Output o;
    MyWidget& w = o.make();
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    // The list is disabled while the output runs, and a disabled widget ignores key presses. The
    // output therefore has to be stopped, and the list enabled again, before the Down key can
    // choose an item.
    o.click(w.pushButton_resolution);
    ASSERT_TRUE(test::spin_until([&] { return w.comboBox_resolution->isEnabled(); }));

    QTest::keyClick(w.comboBox_resolution, Qt::Key_Down);  // the next item, "1920x1080"
    ASSERT_EQ(w.comboBox_resolution->currentText(), QStringLiteral("1920x1080"));
    EXPECT_EQ(w.resolution, (MyWidget::Resolution{1920, 1080}));
    EXPECT_EQ(w.default_image_play, QStringLiteral("on"));
    // The percentage is preview size over output size for each axis. A preview 480 wide, for
    // instance, would give 480 / 1920 = 0.25. It has to be computed again whenever the resolution
    // changes.
    EXPECT_DOUBLE_EQ(w.percentage.first, w.scene_preview_size->first / 1920.0);
    EXPECT_DOUBLE_EQ(w.percentage.second, w.scene_preview_size->second / 1080.0);
    ASSERT_TRUE(test::spin_until([&] { return o.env.camera->opens().size() == 2; }));
    EXPECT_EQ(o.env.camera->opens()[1].width, 1920);
    EXPECT_EQ(o.env.camera->opens()[1].height, 1080);
    EXPECT_TRUE(o.shows_default(1920, 1080));
    EXPECT_TRUE(test::spin_until([&] { return !w.comboBox_resolution->isEnabled(); }));

    // A stored pair: outside the table nothing changes; the current one
    // runs no handler.
    w.select_virtual_camera_resolution({800, 600});
    w.select_virtual_camera_resolution({1920, 1080});
    test::spin_for(100);
    EXPECT_EQ(o.env.camera->opens().size(), 2u);
    EXPECT_EQ(w.comboBox_resolution->currentText(), QStringLiteral("1920x1080"));
}

TEST(OutputControl, ChoosingResolutionsBackAndForthKeepsThePreviewSize) {
    Output o;
    MyWidget& w = o.make();
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    // The size is copied, not referenced, so it stays the reference value while the window
    // recalculates its own. Comparing each round with this first size, rather than with the round
    // before, also catches a small error that builds up.
    const MyWidget::SceneSize first = *w.scene_preview_size;
    for (int round = 0; round < 4; ++round) {
        o.click(w.pushButton_resolution);
        w.select_virtual_camera_resolution({1920, 1080});
        o.click(w.pushButton_resolution);
        w.select_virtual_camera_resolution({1280, 720});
        EXPECT_EQ(*w.scene_preview_size, first) << "round " << round;
    }
}

TEST(OutputControl, PortraitResolutionFollowsTheAspectRatio) {
    Output o;
    MyWidget& w = o.make();
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    o.click(w.pushButton_resolution);
    w.select_virtual_camera_resolution({1080, 1920});
    EXPECT_EQ(w.comboBox_resolution->currentText(), QStringLiteral("1080x1920"));
    ASSERT_TRUE(test::spin_until([&] { return o.env.camera->opens().size() == 2; }));
    EXPECT_EQ(o.env.camera->opens()[1].width, 1080);
    EXPECT_EQ(o.env.camera->opens()[1].height, 1920);
    // Height-led in a landscape view: width = height × 9 / 16.
    EXPECT_NEAR(w.scene_preview_size->first + 2, (w.scene_preview_size->second + 2) * 1080 / 1920,
                1e-9);
    EXPECT_TRUE(o.shows_default(1080, 1920));
}

// Both the enabled state and the style are needed: a list that is enabled but still grey does not
// pass. The style text is compared exactly, so a change to it in the window has to be repeated
// here.
bool list_usable(const MyWidget& w) {
    return w.comboBox_resolution->isEnabled() &&
           w.comboBox_resolution->styleSheet() == QStringLiteral("color: black;font-size: 15px");
}

// A camera that takes 700 ms to open: the resolution button pressed
// meanwhile stops the new worker before it sends anything.
TEST(OutputControl, ResolutionButtonWhileANewCameraOpensStopsThatWorker) {
    Output o;
    MyWidget& w = o.make();
    o.choose_background();
    w.spinBox_minute->setValue(1);
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    o.click(w.pushButton_resolution);
    ASSERT_TRUE(test::spin_until([&] { return list_usable(w); }));

    // The delay is set after the first camera has opened, so it affects the second opening only.
    // The frame count is taken while no worker is sending, which makes any later difference the
    // work of the new one.
    o.env.camera->open_delay_ms = 700;
    const int frames = o.env.camera->frames();
    w.comboBox_resolution->setCurrentText(QStringLiteral("720x1280"));
    // A finished thread object may already have been deleted. The QPointer becomes null in that
    // case, so the check after the click accepts either null or finished without touching freed
    // memory.
    QPointer<QThread> opening = w.worker_thread_virtual_camera.get();
    test::spin_for(150);
    // After 150 of the 700 ms the log still holds one entry, which shows that an opening is
    // recorded when it completes. The button press below therefore falls inside the opening.
    ASSERT_EQ(o.env.camera->opens().size(), 1u) << "the camera is still opening";
    o.click(w.pushButton_resolution);
    EXPECT_TRUE(opening.isNull() || opening->isFinished());
    test::spin_for(500);
    EXPECT_EQ(o.env.camera->frames(), frames) << "the stopped worker sent frames";
    // The interrupted opening still completes and is logged, and its camera is released without a
    // frame: two openings, two releases.
    ASSERT_EQ(o.env.camera->opens().size(), 2u);
    EXPECT_EQ(o.env.camera->opens()[1].width, 720);
    EXPECT_EQ(o.env.camera->releases(), 2);
    EXPECT_FALSE(w.camera_is_running);
    EXPECT_TRUE(list_usable(w));

    // The switch stays "off": a start press counts down at once at 720x1280.
    o.env.camera->open_delay_ms = 0;
    o.click(w.pushButton_start);
    // The width is part of the condition, so a countdown frame from a 1280-wide camera cannot
    // satisfy the wait.
    ASSERT_TRUE(o.env.camera->wait_frame(
        [](const cv::Mat& f) { return f.cols == 720 && countdown_frame(f); }));
    EXPECT_EQ(o.env.camera->opens().size(), 3u);
    EXPECT_TRUE(test::spin_until([&] { return !w.comboBox_resolution->isEnabled(); }));
}

// A run that ends by itself (the device refuses a frame) leaves the list
// usable, and a new camera can be chosen once the device is back.
TEST(OutputControl, AfterAWriteErrorTheResolutionListIsUsable) {
    // Each pass builds its own window and camera, so the counts of openings and releases start
    // from zero both times.
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "during a countdown" : "during the default picture");
        Output o;
        MyWidget& w = o.make();
        o.choose_background();
        w.spinBox_minute->setValue(1);
        ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
        if (counting) {
            o.click(w.pushButton_start);
            ASSERT_TRUE(o.env.camera->wait_frame(countdown_frame));
        }
        // The list must first be seen disabled; otherwise the later check that it is usable could
        // pass on its state from before the output started.
        ASSERT_TRUE(test::spin_until([&] { return !w.comboBox_resolution->isEnabled(); }));

        o.env.camera->refuse_frames = true;
        ASSERT_TRUE(test::spin_until([&] { return !w.camera_is_running; }));
        test::spin_for(50);
        EXPECT_TRUE(list_usable(w));
        EXPECT_TRUE(w.scene_output->items().isEmpty());
        // The worker released the camera by itself: no button was pressed between the refusal and
        // this check.
        EXPECT_EQ(o.env.camera->releases(), 1);

        o.env.camera->refuse_frames = false;
        // The worker has already ended here, so this press has nothing to stop. It must still
        // leave the list usable.
        o.click(w.pushButton_resolution);
        EXPECT_TRUE(list_usable(w));
        QTest::keyClick(w.comboBox_resolution, Qt::Key_Down);  // "1920x1080"
        ASSERT_EQ(w.comboBox_resolution->currentText(), QStringLiteral("1920x1080"));
        ASSERT_TRUE(test::spin_until([&] { return o.env.camera->opens().size() == 2; }));
        EXPECT_EQ(o.env.camera->opens()[1].width, 1920);
        EXPECT_TRUE(o.shows_default(1920, 1080));
        // The start button counts down at once only on an output the window knows to be running,
        // so its status is awaited before the click.
        ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
        o.click(w.pushButton_start);
        EXPECT_TRUE(o.env.camera->wait_frame(
            [](const cv::Mat& f) { return f.cols == 1920 && countdown_frame(f); }));
    }
}

// One row of the refused start: which items are supplied beforehand, which widgets must turn red,
// and the exact status keys in order. With both items missing, the countdown key comes before the
// picture key.
struct RefusalCase {
    const char* name;
    bool countdown;
    bool picture;
    bool label_red;
    bool button_red;
    QStringList keys;
};

TEST(OutputControl, RefusedStartMarksTheMissingItemsRedInOrder) {
    const RefusalCase cases[] = {
        {"nothing", false, false, true, true,
         {QStringLiteral("set_countdown_time"), QStringLiteral("select_background_image")}},
        {"countdown only", true, false, false, true, {QStringLiteral("select_background_image")}},
        {"picture only", false, true, true, false, {QStringLiteral("set_countdown_time")}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Output o;
        MyWidget& w = o.make();
        if (c.countdown) w.spinBox_second->setValue(30);
        if (c.picture) o.choose_background();
        ASSERT_TRUE(o.shows_default());
        // The position is taken immediately before the click, so messages from start-up and from
        // supplying an item are left out of the comparison.
        const qsizetype from = w.status_history.size();
        o.click(w.pushButton_start);
        EXPECT_EQ(o.keys_since(from), c.keys);
        // Comparing two truth values checks both directions: the label must be red when the time
        // is missing and must not be red when it was given.
        EXPECT_EQ(w.label_Countdown->styleSheet() == QStringLiteral("color: red"), c.label_red);
        EXPECT_EQ(w.pushButton_path->styleSheet() == QStringLiteral("color: red"), c.button_red);
        // The output goes on with the default picture.
        EXPECT_TRUE(o.shows_default());
        EXPECT_EQ(o.env.camera->opens().size(), 1u);
        EXPECT_EQ(w.virtual_cam->parameters().default_image_play, QStringLiteral("on"));

        // Supplying an item takes its red back.
        if (!c.countdown) {
            w.spinBox_second->setValue(30);
            EXPECT_EQ(w.label_Countdown->styleSheet(), QStringLiteral("color: black"));
        }
        if (!c.picture) {
            o.choose_background();
            EXPECT_EQ(w.pushButton_path->styleSheet(), QStringLiteral("color: black"));
        }
    }
}

TEST(OutputControl, RefreshPushesTheReminderToTheRunningOutput) {
    Output o;
    MyWidget& w = o.make();
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    w.lineEdit_Countdown_text->setText(QStringLiteral("请准备"));
    // The handler is called directly with a position in place of a drag. Neither the text nor the
    // position reaches the worker until the refresh button is clicked, as the next check shows.
    w.explanation_handle_position({10.0, 20.0});
    EXPECT_FALSE(w.virtual_cam->parameters().explanation.has_value());
    o.click(w.pushButton_explanation_refresh);
    OutputParameters p = w.virtual_cam->parameters();
    EXPECT_EQ(p.explanation, std::optional<QString>(QStringLiteral("请准备")));
    EXPECT_EQ(p.explanation_font_size, 50);
    EXPECT_EQ(p.explanation_pos_percentage, w.explanation_pos_percentage);

    w.lineEdit_Countdown_text->clear();
    o.click(w.pushButton_explanation_refresh);
    // A refresh with an empty line removes the reminder: the parameter has no value, rather than
    // holding an empty string.
    EXPECT_FALSE(w.virtual_cam->parameters().explanation.has_value());
}

TEST(OutputControl, StartAfterAFailedOpeningShowsTheDefaultPictureThenCountsDown) {
    Output o;
    // The failure is set before make(), because the window tries to open its camera as soon as it
    // is created.
    o.env.camera->open_failure = "no device";
    MyWidget& w = o.make();
    QPointer<QThread> idle = w.worker_thread_virtual_camera.get();
    o.choose_background();
    w.spinBox_second->setValue(30);
    test::spin_for(200);
    EXPECT_FALSE(w.camera_is_running);
    EXPECT_TRUE(w.comboBox_resolution->isEnabled());
    // A failed attempt is not logged as an opening, which is why the successful one at the end is
    // still the first.
    EXPECT_TRUE(o.env.camera->opens().empty());

    o.env.camera->open_failure.clear();
    o.click(w.pushButton_start);  // ends the idle thread, then a new worker
    EXPECT_TRUE(idle.isNull() || idle->isFinished());
    ASSERT_TRUE(o.shows_default());
    ASSERT_TRUE(test::spin_until([&] { return w.camera_is_running; }));
    // The first press only replaced the idle worker and brought up the default picture. The second
    // finds a running output and restarts it as a countdown, on the same camera.
    o.click(w.pushButton_start);
    EXPECT_TRUE(o.env.camera->wait_frame(countdown_frame));
    EXPECT_EQ(o.env.camera->opens().size(), 1u);
}

TEST(OutputControl, WithTheRealBackEndsAndNoDeviceTheWindowStaysUsable) {
    Output o(true);
    MyWidget& w = o.make();
    QPointer<QThread> first = w.worker_thread_virtual_camera.get();
    ASSERT_TRUE(first);
    test::spin_for(300);
    EXPECT_FALSE(w.camera_is_running);
    EXPECT_TRUE(w.comboBox_resolution->isEnabled());
    // A failed opening does not end the thread. It stays alive until the next start retires it, so
    // the tests watch it through a QPointer.
    EXPECT_TRUE(first->isRunning());  // idle in its event loop

    o.choose_background();
    w.spinBox_second->setValue(30);
    EXPECT_EQ(w.time1, 30);
    o.click(w.pushButton_start);
    QThread* second = w.worker_thread_virtual_camera.get();
    EXPECT_NE(second, first.data());
    EXPECT_TRUE(first.isNull() || first->isFinished());
    // The thread object is freed through the event loop, after the click has returned, so the
    // pointer has to be awaited instead of checked at once.
    EXPECT_TRUE(test::spin_until([&] { return first.isNull(); }));  // freed once retired
    test::spin_for(200);
    EXPECT_FALSE(w.camera_is_running);
    EXPECT_TRUE(second->isRunning());

    // Still usable: a further start ends this idle thread in turn.
    QPointer<QThread> previous = second;
    o.click(w.pushButton_start);
    EXPECT_TRUE(previous.isNull() || previous->isFinished());
    EXPECT_TRUE(w.worker_thread_virtual_camera->isRunning());
}

}  // namespace
