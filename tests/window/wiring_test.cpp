// The control wiring: every control's own signal runs its handler (rows of
// the connection table by number), setting a check box from code runs none,
// the step buttons repeat while held, and the state init_ui leaves.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support.h"

namespace {

using test::count_key;
using test::keys;
using test::spin_until;

// Brings the tab that holds a control to the front, as a user would.
void reveal(QWidget* control) {
    // Climbs from the control towards the window. When the parent is a stacked widget, child is
    // the page itself, which is what setCurrentWidget() needs. The loop does not stop at the first
    // hit, so a control on a tab inside another tab has both brought forward.
    for (QWidget* child = control; child && child->parentWidget(); child = child->parentWidget()) {
        // QTabWidget keeps its pages in an inner QStackedWidget. Where that is the case the tab
        // widget has to be told, so that its tab bar follows; a plain stack is switched directly.
        auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget());
        if (!stack) continue;
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
            tabs->setCurrentWidget(child);
        else
            stack->setCurrentWidget(child);
    }
    // Lets the page change settle, so that the control is shown and laid out before a mouse event
    // is aimed at it.
    QApplication::processEvents();
}

// Sends a real press and release to the middle of the button instead of calling its slot. A
// disabled button ignores them, so a row that passes also shows that the button was usable.
void click(QAbstractButton* button) {
    reveal(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The picture lives in the caller's folder, so that folder has to outlast each use of the path. A
// failed save marks the test as failed, but the path is still returned.
QString make_picture(const QString& folder) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    const QString path = folder + QStringLiteral("/picture.png");
    EXPECT_TRUE(image.save(path));
    return path;
}

// One name fills both the raw and the text field. The order of the formats matters: CaptureRows
// expects the first one to be chosen at the start.
CameraRecord record(const char* name, DeviceFormats formats) {
    return CameraRecord{QByteArray(name), QString::fromUtf8(name), QStringLiteral("unspecified"),
                        std::move(formats)};
}

// ---------------------------------------------------------------------------

TEST(Wiring, TimingRows) {
    // Declared before the window, here and in the other tests, so that it is destroyed after it.
    // Tests that replace a seam do so before make() builds the window.
    test::WindowEnvironment env;
    auto w = env.make();
    // Each spin box adds its share to the total: 1 h is 3600, 2 min make it 3720 and 5 s make it
    // 3725, shown as 01:02:05.
    w->spinBox_hour->setValue(1);  // 2
    EXPECT_EQ(w->time1, 3600);
    w->spinBox_minute->setValue(2);  // 3
    EXPECT_EQ(w->time1, 3720);
    w->spinBox_second->setValue(5);  // 4
    EXPECT_EQ(w->time1, 3725);
    EXPECT_EQ(w->time_text, QStringLiteral("01:02:05"));

    // The two boxes exclude each other: ticking this one clears show_text, and the click on
    // show_text below turns the time off again.
    click(w->checkBox_show_time);  // 8
    EXPECT_EQ(w->checkbox_show_time_status, QStringLiteral("on"));
    EXPECT_FALSE(w->checkBox_show_text->isChecked());
    click(w->checkBox_show_text);  // 9
    EXPECT_EQ(w->checkbox_show_text_status, QStringLiteral("on"));
    EXPECT_EQ(w->checkbox_show_time_status, QStringLiteral("off"));

    reveal(w->lineEdit_final_text);
    // Emptied first, because the typed keys are added to whatever the field already holds.
    w->lineEdit_final_text->clear();
    QTest::keyClicks(w->lineEdit_final_text, QStringLiteral("bye"));  // 10
    EXPECT_EQ(w->final_text, QStringLiteral("bye"));

    // In clock mode the hours are a time of day, so the handler lowers the limit to 23.
    w->comboBox_timing_method->setCurrentIndex(1);  // 1
    EXPECT_EQ(w->comboBox_timing_method_select_value, QStringLiteral("clock"));
    EXPECT_EQ(w->spinBox_hour->maximum(), 23);
}

TEST(Wiring, OverlayRows) {
    test::WindowEnvironment env;
    // The folder holds exactly one font, which is why the scan further down must list one entry.
    QTemporaryDir fonts;
    const QString font = fonts.path() + QStringLiteral("/sample.ttf");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_TEST_FONT), font));
    // Fixes the reported system, so that the font search uses the folder given here whatever
    // machine runs the test.
    env.seams.os = [] { return std::optional<QString>(QStringLiteral("macos")); };
    env.seams.macos_font_folders = {fonts.path()};
    // Each colour dialog takes the next entry: stroke, gradient start, gradient end. The list is
    // captured by reference and takeFirst() needs an entry, so a further dialog in this test needs
    // a further colour.
    QList<QColor> colours = {QColor(255, 128, 0), QColor(1, 2, 3), QColor(4, 5, 6)};
    env.seams.color_dialog = [&colours] { return colours.takeFirst(); };
    auto w = env.make();

    // The step buttons repeat while held, yet a short click counts once: 83 after the first button
    // and 80 after the second is a single step of 3 each way.
    click(w->pushButton_time_text1);  // 5
    EXPECT_EQ(w->time_text_font_size, 83);
    click(w->pushButton_time_text2);  // 6
    EXPECT_EQ(w->time_text_font_size, 80);
    click(w->pushButton_explanation1);  // 13
    EXPECT_EQ(w->explanation_font_size, 53);
    click(w->pushButton_explanation2);  // 14
    EXPECT_EQ(w->explanation_font_size, 50);
    click(w->pushButton_merge1);  // 16
    // Compared with a tolerance, since steps of 0.01 have no exact binary form.
    EXPECT_NEAR(w->video_device_image_size, 0.31, 1e-9);
    click(w->pushButton_merge2);  // 17
    EXPECT_NEAR(w->video_device_image_size, 0.30, 1e-9);

    // Automatic scaling disables the step buttons, so this row has to come after their clicks.
    click(w->checkBox_auto);  // 7
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("on"));
    EXPECT_FALSE(w->pushButton_time_text1->isEnabled());
    click(w->checkBox_auto);
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("off"));

    reveal(w->lineEdit_Countdown_text);
    QTest::keyClicks(w->lineEdit_Countdown_text, QStringLiteral("ab"));  // 11
    EXPECT_EQ(w->explanation, QStringLiteral("ab"));

    // The colour button is disabled until this box is ticked, so the order of this row and the
    // next matters.
    click(w->checkBox_Stroke);  // 24
    EXPECT_EQ(w->open_stroke, QStringLiteral("on"));
    EXPECT_TRUE(w->pushButton_Stroke->isEnabled());
    click(w->pushButton_Stroke);  // 25
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(w->stroke_fill_color, (raster::Color{255, 128, 0}));
    w->spinBox_Stroke->setValue(4);  // 26
    EXPECT_EQ(w->stroke_width, 4);

    click(w->pushButton_starting_color);  // 28
    EXPECT_EQ(w->start_color_array, (raster::Color{1, 2, 3}));
    click(w->pushButton_end_color);  // 29
    EXPECT_EQ(w->end_color_array, (raster::Color{4, 5, 6}));
    EXPECT_FALSE(w->graphicsView_text_2->scene()->items().isEmpty());

    // Building the window does not fill the list; the click on the font button does.
    EXPECT_EQ(w->listWidget_fonts->count(), 0);
    click(w->pushButton_font);  // 27
    ASSERT_EQ(w->listWidget_fonts->count(), 1);
    EXPECT_EQ(w->listWidget_fonts->item(0)->text(), font);

    reveal(w->listWidget_fonts);
    QListWidgetItem* item = w->listWidget_fonts->item(0);
    // List items are not widgets, so the click goes to the viewport, at the centre of the
    // rectangle that the item occupies there.
    QTest::mouseClick(w->listWidget_fonts->viewport(), Qt::LeftButton, {},
                      w->listWidget_fonts->visualItemRect(item).center());  // 30
    EXPECT_EQ(w->font_file, font);
    EXPECT_FALSE(w->selected_font.isEmpty());
}

TEST(Wiring, OutputRows) {
    test::WindowEnvironment env;
    QTemporaryDir pictures;
    const QString picture = make_picture(pictures.path());
    env.seams.image_file_dialog = [picture](QWidget*) { return picture; };
    auto w = env.make();
    // The start button is tested against a running camera worker, so the test waits for the camera
    // first.
    ASSERT_TRUE(spin_until([&] { return w->camera_is_running; }));

    // With no time set the click only reports the missing time and colours the label red. The same
    // button is clicked again once a picture and 30 seconds are in place.
    click(w->pushButton_start);  // 19: refused, nothing set yet
    EXPECT_EQ(count_key(*w, "set_countdown_time"), 1);
    EXPECT_EQ(w->label_Countdown->styleSheet(), QStringLiteral("color: red"));

    click(w->pushButton_path);  // 18
    EXPECT_EQ(w->image_path, picture);
    EXPECT_EQ(count_key(*w, "image_path"), 1);

    w->spinBox_second->setValue(30);
    // Read before the click, so that the two frames awaited below are counted from a point ahead
    // of the restart.
    const int frames_before_start = env.camera->frames();
    click(w->pushButton_start);  // 19: the countdown starts in the running worker
    // The countdown takes hold after the click has returned, so both the window's flag and the
    // camera's parameters are polled.
    ASSERT_TRUE(spin_until([&] {
        return w->countdown_is_running && w->virtual_cam->parameters().default_image_play == QStringLiteral("off");
    }));
    // The restart takes effect after the frame in hand; a stop pressed before
    // the new cycle began would be undone by it.
    ASSERT_TRUE(env.camera->wait_frames(frames_before_start, 2));

    // Typing changes only the window's own text. The running camera keeps its old parameters, here
    // no text at all, until the refresh button hands the new text over.
    w->lineEdit_Countdown_text->setText(QStringLiteral("quiet"));
    EXPECT_EQ(w->virtual_cam->parameters().explanation, std::nullopt);
    click(w->pushButton_explanation_refresh);  // 12
    EXPECT_EQ(w->virtual_cam->parameters().explanation, QStringLiteral("quiet"));

    click(w->pushButton_stop);  // 20
    EXPECT_TRUE(spin_until([&] { return w->time_up_is_running; }));

    click(w->pushButton_close);  // 21
    EXPECT_EQ(w->virtual_cam->parameters().default_image_play, QStringLiteral("on"));

    // The camera is already released when the click returns, so these checks need no waiting. The
    // resolution list becomes usable later, hence the wait before a size is chosen.
    click(w->pushButton_resolution);  // 22
    EXPECT_FALSE(w->camera_is_running);
    EXPECT_EQ(env.camera->releases(), 1);

    ASSERT_TRUE(spin_until([&] { return w->comboBox_resolution->isEnabled(); }));
    w->comboBox_resolution->setCurrentIndex(0);  // 23
    EXPECT_EQ(w->resolution, std::make_pair(960, 540));
    // The new size opens the camera a second time, and the last recorded open must carry the new
    // width.
    ASSERT_TRUE(spin_until([&] { return env.camera->opens().size() == 2; }));
    EXPECT_EQ(env.camera->opens().back().width, 960);
}

TEST(Wiring, CaptureRows) {
    test::WindowEnvironment env;
    test::FakeDevices devices;
    devices.add(0, {cv::Scalar(0, 0, 255), 15});
    // The device numbers leave a gap on purpose: the second list entry is device 2, so a handler
    // that used the list index as the device number would give 1 and fail below.
    devices.add(2, {cv::Scalar(255, 0, 0), 15});
    env.seams.device_lister = [] {
        return QList<CameraRecord>{
            record("Front cam", {{QStringLiteral("320x240"), {320, 240}},
                                 {QStringLiteral("160x120"), {160, 120}}}),
            record("Desk cam", {{QStringLiteral("200x150"), {200, 150}}})};
    };
    env.seams.device_probe = devices.probe();
    env.seams.frame_source = devices.factory();
    auto w = env.make();
    // The scan fills the list in the background. Once both entries are there, the first device's
    // first format is the current one.
    ASSERT_TRUE(spin_until([&] { return w->comboBox_dev->count() == 2; }));
    EXPECT_EQ(w->resolution_dev, std::make_pair(320, 240));

    // Chosen before the device changes, so that the next row starts from 160x120 and shows the
    // resolution being replaced by the other device's only format, 200x150.
    w->comboBox_dev_resolution->setCurrentIndex(1);  // 33
    EXPECT_EQ(w->resolution_dev, std::make_pair(160, 120));
    w->comboBox_dev->setCurrentIndex(1);  // 32
    EXPECT_EQ(w->video_device, 2);
    EXPECT_EQ(w->resolution_dev, std::make_pair(200, 150));

    click(w->pushButton_start_dev);  // 34
    EXPECT_EQ(count_key(*w, "device_start"), 1);
    // The click only asks for the start; the device counts as running some time later.
    ASSERT_TRUE(spin_until([&] { return w->video_capture_device_is_running; }));

    click(w->checkBox_remove_background);  // 36
    EXPECT_EQ(w->open_pphumanseg, QStringLiteral("on"));

    click(w->pushButton_stop_dev);  // 35
    EXPECT_FALSE(w->video_capture_is_running);
}

TEST(Wiring, ScanButtonRow) {
    test::WindowEnvironment env;  // no devices: the scan ends with the button usable
    auto w = env.make();
    // Building the window starts a scan of its own, which holds the button disabled until it ends.
    // That scan accounts for the first "scan_devices" message and the click for the second.
    ASSERT_TRUE(spin_until([&] { return w->pushButton_get_dev_list->isEnabled(); }, 15000));
    EXPECT_EQ(count_key(*w, "scan_devices"), 1);
    click(w->pushButton_get_dev_list);  // 31
    EXPECT_EQ(count_key(*w, "scan_devices"), 2);
}

TEST(Wiring, ShellRows) {
    test::WindowEnvironment env;
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the server leaves an address where nothing
    // listens, so the update check fails on this machine without reaching the network.
    probe.listen(QHostAddress::LocalHost, 0);
    env.seams.update_version_url =
        QStringLiteral("https://127.0.0.1:%1/upload/version.json").arg(probe.serverPort());
    probe.close();
    auto w = env.make();
    const QString file = env.home() + QStringLiteral("/.camera/config.json");

    // Save, load and clear depend on this order: loading needs the saved file, and clearing
    // removes it. Each click must leave its own message as the latest one.
    click(w->pushButton_save_config);  // 37
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(w->status_history.back().key, QStringLiteral("config_saved"));
    click(w->pushButton_load_config);  // 38
    EXPECT_EQ(w->status_history.back().key, QStringLiteral("config_loaded"));
    click(w->pushButton_clear_config);  // 39
    EXPECT_EQ(w->status_history.back().key, QStringLiteral("config_deleted"));
    EXPECT_FALSE(QFileInfo::exists(file));
    click(w->pushButton_update);  // 40
    EXPECT_EQ(w->status_history.back().key, QStringLiteral("update_check_failed"));

    // 41, 42: the instructions dialog of this system, closed once seen.
    QStringList dialogs;
    // The dialogs are modal, so click() does not return while one is open. The timer still fires
    // inside the dialog's own event loop, where it notes the title and closes the dialog.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogs << modal->windowTitle();
            modal->close();
        }
    });
    // Has to run before the first click, or nothing would close the dialog and the test would
    // hang.
    closer.start(10);
    click(w->pushButton_vc_install);
    click(w->pushButton_vc_uninstall);
    closer.stop();
    EXPECT_EQ(dialogs, (QStringList{QString::fromUtf8("安装虚拟摄像头"), QString::fromUtf8("卸载虚拟摄像头")}));

    w->comboBox_language->setCurrentIndex(1);  // 43
    EXPECT_EQ(w->language_qm, QStringLiteral("english.qm"));
    EXPECT_EQ(w->windowTitle(), w->window_title());
}

TEST(Wiring, CheckingABoxFromCodeRunsNoHandler) {
    test::WindowEnvironment env;
    auto w = env.make();
    // setChecked() emits toggled() but not clicked(), which only a click brings about. The boxes
    // therefore look ticked while the settings behind them keep their starting values.
    for (QCheckBox* box : {w->checkBox_auto, w->checkBox_show_time, w->checkBox_merge,
                           w->checkBox_Stroke, w->checkBox_remove_background})
        box->setChecked(true);
    // This box starts ticked, so it is cleared instead; its status must stay "on".
    w->checkBox_show_text->setChecked(false);
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("off"));
    EXPECT_EQ(w->checkbox_show_time_status, QStringLiteral("off"));
    EXPECT_EQ(w->checkbox_show_text_status, QStringLiteral("on"));
    EXPECT_EQ(w->open_merge, QStringLiteral("off"));
    EXPECT_EQ(w->open_stroke, QStringLiteral("off"));
    EXPECT_FALSE(w->pushButton_Stroke->isEnabled());
    EXPECT_EQ(w->open_pphumanseg, QStringLiteral("off"));
    EXPECT_TRUE(w->pushButton_time_text1->isEnabled());
}

TEST(Wiring, ChangesFromCodeRunTheValueHandlers) {
    test::WindowEnvironment env;
    auto w = env.make();
    // Unlike the check boxes, these controls report each change of value, whoever makes it.
    w->spinBox_second->setValue(50);
    ASSERT_EQ(w->time1, 50);
    // A narrower range moves the value, which runs the handler.
    w->spinBox_second->setRange(0, 30);
    EXPECT_EQ(w->time1, 30);
    w->lineEdit_final_text->setText(QStringLiteral("done"));
    EXPECT_EQ(w->final_text, QStringLiteral("done"));
    w->lineEdit_Countdown_text->setText(QStringLiteral("note"));
    EXPECT_EQ(w->explanation, QStringLiteral("note"));
    // Setting the current text again changes nothing and runs nothing.
    w->explanation = std::nullopt;
    w->lineEdit_Countdown_text->setText(QStringLiteral("note"));
    EXPECT_EQ(w->explanation, std::nullopt);
}

// The moments (ms from the press) at which a handler's effect showed while
// the button was held for hold_ms; the first is the press's own run.
template <typename Value>
std::vector<qint64> runs_while_held(QPushButton* button, const Value& value, int hold_ms) {
    // Done before the clock starts, so that switching tabs does not count towards the measured
    // times.
    reveal(button);
    std::vector<qint64> runs;
    auto last = value();
    // Timed from before the press: the repeat timer starts with the press,
    // before the handler's first run.
    QElapsedTimer clock;
    clock.start();
    QTest::mousePress(button, Qt::LeftButton);
    if (value() != last) {
        runs.push_back(clock.elapsed());
        last = value();
    }
    // Runs are seen only as changes of the value, so two runs within one pass would count as one.
    // The short 2 ms passes keep that unlikely at intervals of 50 ms.
    while (clock.elapsed() < hold_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (value() != last) {
            runs.push_back(clock.elapsed());
            last = value();
        }
    }
    QTest::mouseRelease(button, Qt::LeftButton);
    // Read after the release, so an effect of the release itself is not held against the button.
    // The 120 ms that follow are longer than the delays and intervals used here, so a repeat that
    // went on would show.
    const auto at_release = value();
    test::spin_for(120);
    EXPECT_EQ(value(), at_release) << "after the release nothing runs";
    return runs;
}

void expect_repeats(const std::vector<qint64>& runs, int delay_ms, int interval_ms, int hold_ms,
                    const char* name) {
    // The checks below read runs[1] and divide by the number of gaps, which takes three runs at
    // least.
    ASSERT_GE(runs.size(), 3u) << name;
    EXPECT_LT(runs[0], delay_ms * 9 / 10) << name << ": once at the press";
    // Qt's coarse timers may fire up to 5 % early; a loaded machine late.
    EXPECT_GE(runs[1], delay_ms * 9 / 10) << name;
    EXPECT_LE(runs[1], delay_ms + 150) << name;
    std::vector<qint64> gaps;
    // Starts at the third run, because the time between the first two is the delay and not an
    // interval.
    for (std::size_t i = 2; i < runs.size(); ++i) gaps.push_back(runs[i] - runs[i - 1]);
    for (qint64 g : gaps) EXPECT_GE(g, interval_ms * 9 / 10) << name;
    // Only the mean has an upper limit, so a single late tick on a busy machine does not fail the
    // test, while each gap has to keep the lower one.
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / double(gaps.size());
    EXPECT_LE(mean, interval_ms * 2.0) << name;
    // The press, the first repeat, and then as many early intervals as fit. For a hold of 600, a
    // delay of 100 and an interval of 50 this is 1 + 1 + 500 / 45 = 13 in whole numbers.
    const std::size_t most = std::size_t(1 + 1 + (hold_ms - delay_ms) / (interval_ms * 9 / 10));
    EXPECT_LE(runs.size(), most) << name;
}

TEST(Wiring, HoldingAStepButtonRepeatsAtItsTimes) {
    test::WindowEnvironment env;
    auto w = env.make();
    // Long enough for about ten repeats after the longest delay, 100 ms. One button of each pair
    // is held; StateAfterInitUi checks the settings of all six.
    const int hold = 600;
    const auto up = runs_while_held(w->pushButton_time_text1, [&] { return w->time_text_font_size; }, hold);
    expect_repeats(up, 100, 50, hold, "countdown enlarge");
    const auto down = runs_while_held(w->pushButton_explanation2, [&] { return w->explanation_font_size; }, hold);
    expect_repeats(down, 60, 50, hold, "reminder shrink");
    const auto inset = runs_while_held(w->pushButton_merge1, [&] { return w->video_device_image_size; }, hold);
    expect_repeats(inset, 60, 50, hold, "inset enlarge");
}

TEST(Wiring, StateAfterInitUi) {
    test::WindowEnvironment env;
    // Keeps the first scan from finishing, so that the disabled look of the scan button can be
    // checked without a race.
    test::HangingLister hanging;
    env.seams.device_lister = hanging.lister();
    auto w = env.make();
    EXPECT_FALSE(w->pushButton_Stroke->isEnabled());
    EXPECT_FALSE(w->spinBox_Stroke->isEnabled());
    // The first scan still runs.
    EXPECT_FALSE(w->pushButton_get_dev_list->isEnabled());
    EXPECT_EQ(w->pushButton_get_dev_list->styleSheet(), QStringLiteral("color: gray;font-size: 15px"));

    struct Repeat {
        QPushButton* button;
        int interval, delay;
    };
    for (const Repeat& r : {Repeat{w->pushButton_time_text1, 50, 100}, Repeat{w->pushButton_time_text2, 50, 100},
                            Repeat{w->pushButton_explanation1, 50, 60}, Repeat{w->pushButton_explanation2, 50, 60},
                            Repeat{w->pushButton_merge1, 50, 60}, Repeat{w->pushButton_merge2, 50, 60}}) {
        EXPECT_TRUE(r.button->autoRepeat()) << r.button->objectName().toStdString();
        EXPECT_EQ(r.button->autoRepeatInterval(), r.interval) << r.button->objectName().toStdString();
        EXPECT_EQ(r.button->autoRepeatDelay(), r.delay) << r.button->objectName().toStdString();
    }

    EXPECT_EQ(w->graphics_view_1->scene(), w->scene_preview);
    EXPECT_EQ(w->graphics_view_2->scene(), w->scene_output);
    EXPECT_EQ(w->graphics_view_dev->scene(), w->scene_dev);
    EXPECT_EQ(w->scene_preview->sceneRect(),
              QRectF(0, 0, w->scene_preview_size->first, w->scene_preview_size->second));
    // The preview's scale is its width relative to a frame 1280 wide.
    EXPECT_DOUBLE_EQ(w->percentage.first, w->scene_preview_size->first / 1280.0);
    EXPECT_TRUE(w->scene_preview->items().isEmpty());
    EXPECT_EQ(w->listWidget_fonts->count(), 0);
    // Either state is accepted, no scene yet or an empty one; the first test also guards the
    // second against a null scene.
    EXPECT_TRUE(!w->graphicsView_text_1->scene() || w->graphicsView_text_1->scene()->items().isEmpty());

    // The default picture reaches the camera and the output view by itself.
    EXPECT_TRUE(env.camera->wait_frames(0, 2));
    EXPECT_TRUE(spin_until([&] { return !w->scene_output->items().isEmpty(); }));
    EXPECT_EQ(w->default_image_play, QStringLiteral("on"));
    // Lets the held scan go on, so that it is no longer blocked when the window is taken down.
    hanging.release();
}

}  // namespace
