// The settings file: its exact form, save and load through the buttons, the
// defaults and failures of a load, clearing; and one session as a user runs
// it, from loading a file to saving it again.
#include <QCheckBox>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "../support/process.h"
#include "support.h"

// Readable status entries in test failures.
static void PrintTo(const StatusEntry& e, std::ostream* os) {
    *os << e.kind.toStdString() << ' ' << e.key.toStdString();
    // With one argument path=/a, an entry prints as: text config_saved path="/a". The quotes make
    // an empty value or a trailing space visible in a failure.
    for (auto it = e.arguments.begin(); it != e.arguments.end(); ++it)
        *os << ' ' << it.key().toStdString() << "=\"" << it.value().toStdString() << '"';
}

namespace {

using test::count_key;
using test::keys;
using test::spin_until;

// The tests both write here and compare this string with the "path" argument of the status
// entries, so it has to be spelled exactly as the window builds it from its home folder. It
// follows the environment, so a test with several environments has one settings file for each.
QString config_file(const test::WindowEnvironment& env) {
    return env.home() + QStringLiteral("/.camera/config.json");
}

// A file that cannot be opened gives the same empty array as an empty file. Where that difference
// matters, the caller has to check it first, as the golden file test does with
// ASSERT_FALSE(golden.isEmpty()).
QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Makes the parent folder first, because a fresh home need not have a .camera folder yet. The
// function returns void because ASSERT_TRUE needs that; a failed open is recorded as a fatal
// failure but leaves only this helper, and the calling test goes on.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// QTest delivers the press and the release before it returns, so slots connected directly have run
// by the next line. That is why most tests look at the result of a click without waiting, and wait
// only for what the camera or a worker does.
void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// A small picture file for the background.
QString make_picture(const QString& folder, const QString& name, QColor colour) {
    // 64x36 has the same 16:9 shape as the 1280x720 default resolution, yet is much smaller, so a
    // background 1280 wide can only come from scaling. A failed save is reported with EXPECT_TRUE,
    // as ASSERT_TRUE cannot be used in a function that returns a value.
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder + QLatin1Char('/') + name;
    EXPECT_TRUE(image.save(path));
    return path;
}

// A text is quoted and an unset value is not, so an empty path ("") and no path at all (none) give
// different lines. Several tests depend on telling these two apart.
QString str(const std::optional<QString>& t) {
    return t ? QStringLiteral("\"") + *t + QLatin1Char('"') : QStringLiteral("none");
}
QString str(const raster::Color& c) { return QStringLiteral("(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b); }
// 17 significant digits are enough to tell any two different doubles apart, so a value that
// changed only in its last bit on the way through the file still shows. 1.0 / 3.0 prints as
// 0.33333333333333331.
QString str(const std::pair<double, double>& p) {
    return QStringLiteral("(%1,%2)").arg(p.first, 0, 'g', 17).arg(p.second, 0, 'g', 17);
}
// Square brackets mark the integer pairs, round ones the real pairs, so [1280,720] and (1280,720)
// do not look alike in a failure.
QString str(const std::pair<int, int>& p) { return QStringLiteral("[%1,%2]").arg(p.first).arg(p.second); }

// The 29 settings and the controls a load touches, one line each, so that a
// difference shows by name.
QStringList snapshot(const MyWidget& w) {
    // The result is compared as a whole, before against after, and each line has the form
    // name=value. Tests also pick lines out by the part before the equals sign, as without_picture
    // does with "image_path=", so a renamed entry has to be renamed there too.
    QStringList s;
    auto add = [&](const char* name, const QString& value) {
        s << QLatin1String(name) + QLatin1Char('=') + value;
    };
    add("image_path", str(w.image_path));
    add("start_color_array", str(w.start_color_array));
    add("end_color_array", str(w.end_color_array));
    add("num_colors", QString::number(w.num_colors));
    add("stroke_fill_color", str(w.stroke_fill_color));
    add("open_stroke", w.open_stroke);
    add("stroke_width", QString::number(w.stroke_width));
    add("time1", QString::number(w.time1));
    add("time_text", w.time_text);
    add("time_text_font_size", QString::number(w.time_text_font_size));
    add("time_text_item_pos", str(w.time_text_item_pos));
    add("time_text_pos_percentage", str(w.time_text_pos_percentage));
    add("open_auto_scaling", w.open_auto_scaling);
    add("checkbox_show_time_status", w.checkbox_show_time_status);
    add("checkbox_show_text_status", w.checkbox_show_text_status);
    add("final_text", w.final_text);
    add("explanation", str(w.explanation));
    add("explanation_font_size", QString::number(w.explanation_font_size));
    add("explanation_item_pos", str(w.explanation_item_pos));
    add("explanation_pos_percentage", str(w.explanation_pos_percentage));
    add("open_merge", w.open_merge);
    add("video_device_image_size", QString::number(w.video_device_image_size, 'g', 17));
    add("resolution", str(w.resolution));
    add("font_file", w.font_file);
    add("selected_font", w.selected_font.join(QLatin1Char('|')));
    add("resolution_dev", str(w.resolution_dev));
    add("video_device_item_pos", str(w.video_device_item_pos));
    add("video_device_pos_percentage", str(w.video_device_pos_percentage));
    add("open_pphumanseg", w.open_pphumanseg);

    // Read from the three spin boxes and not from time1, which has its own line above. 3725
    // seconds show here as 1:2:5, so boxes and setting that drift apart give a difference in one
    // line and not in the other.
    add("boxes", QStringLiteral("%1:%2:%3")
                     .arg(w.spinBox_hour->value())
                     .arg(w.spinBox_minute->value())
                     .arg(w.spinBox_second->value()));
    for (const QCheckBox* b : {w.checkBox_auto, w.checkBox_show_time, w.checkBox_show_text,
                               w.checkBox_merge, w.checkBox_Stroke, w.checkBox_remove_background})
        s << b->objectName() + QLatin1Char('=') + QString::number(b->isChecked());
    add("lineEdit_final_text", w.lineEdit_final_text->text());
    add("lineEdit_Countdown_text", w.lineEdit_Countdown_text->text());
    add("comboBox_resolution", w.comboBox_resolution->currentText());
    add("comboBox_dev_resolution", w.comboBox_dev_resolution->currentText());
    // Enabled state and style go into one entry: with the outline on and the colour (255,128,0),
    // it reads "1 font-size: 16px;color: #ff8000".
    add("pushButton_Stroke", QString::number(w.pushButton_Stroke->isEnabled()) + QLatin1Char(' ') +
                                 w.pushButton_Stroke->styleSheet());
    add("spinBox_Stroke", QString::number(w.spinBox_Stroke->isEnabled()) + QLatin1Char(' ') +
                              QString::number(w.spinBox_Stroke->value()));
    add("pushButton_path", w.pushButton_path->styleSheet());
    // One size button stands for the group here; disagreements() goes through all four of them,
    // with their styles.
    add("size buttons", QString::number(w.pushButton_time_text1->isEnabled()));
    return s;
}

// The message of a load that failed, for a reason of the catalogue or one
// naming the member.
StatusEntry load_failed(const test::WindowEnvironment& env, const char* reason) {
    // The reason is the Chinese source text whatever language is shown, because the entry keeps
    // the source and the log translates it when it is displayed. Comparing with a translated text
    // here would fail.
    return {QStringLiteral("text"), QStringLiteral("config_load_failed"),
            {{QStringLiteral("path"), config_file(env)}, {QStringLiteral("reason"), QString::fromUtf8(reason)}}};
}
StatusEntry member_refused(const test::WindowEnvironment& env, const QString& member) {
    // The placeholder {member} stays unfilled in the reason, and the name travels as an argument
    // of its own. For num_colors the log then shows 无法使用的成员：num_colors, and can show it in another
    // language later.
    StatusEntry e = load_failed(env, "无法使用的成员：{member}");
    e.arguments.insert(QStringLiteral("member"), member);
    return e;
}

// Writes a settings file and clicks the load button.
void load(MyWidget& w, const test::WindowEnvironment& env, const QByteArray& content) {
    // The file is replaced as a whole, so nothing of an earlier load's content is left. A member
    // that the new content lacks is loaded as its default, not as the value the previous load gave
    // it.
    write_file(config_file(env), content);
    click(w.pushButton_load_config);
}

// ---------------------------------------------------------------------------

TEST(SettingsFile, SavedFormMatchesTheGoldenFileByteForByte) {
    test::WindowEnvironment env;
    auto w = env.make();
    // The fields are set directly, not through the controls, so that the file's form is also
    // tested for values that the controls would not give, such as a place 2.5e20 previews away.
    w->image_path = QString::fromUtf8("C:\\Users\\演示\\Pictures\\背景 1.jpg");
    w->start_color_array = {12, 34, 255};
    w->end_color_array = {255, 0, 7};
    w->num_colors = 64;
    w->stroke_fill_color = {255, 128, 0};
    w->open_stroke = QStringLiteral("on");
    w->stroke_width = 3;
    w->time1 = 3725;
    w->time_text = QStringLiteral("01:02:05");
    w->time_text_font_size = 92;
    w->time_text_item_pos = {30.0, 120.5};
    // 1.0 / 3.0 has no finite decimal form, so the digits written must be enough to give the same
    // double back; the comparison with the second window below is an exact one.
    w->time_text_pos_percentage = {0.1, 1.0 / 3.0};
    // The double quote, the backslashes of the path above and the tab need escaping in JSON. The
    // last four bytes are one character outside the basic plane, which takes two UTF-16 units in a
    // QString and must not be split into two broken halves.
    w->final_text = QString::fromUtf8("下课了 \"再见\"\t\xF0\x9F\x98\x80");
    w->explanation = std::nullopt;
    w->explanation_item_pos = {60.0, 200.0};
    // One very small and one very large number make the writer use its exponent form, which the
    // golden file fixes. The large one is written as 2.5e+20, and the replacement further down
    // relies on that spelling.
    w->explanation_pos_percentage = {1e-7, 2.5e20};
    w->resolution = {1920, 1080};
    w->font_file = QString::fromUtf8("/usr/share/fonts/自定义/字体.ttf");
    w->selected_font = {};
    w->resolution_dev = {640, 480};
    // -0.0 and 0.0 compare equal as doubles, so only the bytes of the file can show whether the
    // sign was written.
    w->video_device_item_pos = {-0.0, 12.75};

    click(w->pushButton_save_config);
    const QByteArray golden = read_file(QStringLiteral(VC_SOURCE_DIR "/tests/window/data/settings_golden.json"));
    // read_file returns an empty array when the file cannot be opened, so this stops the test at a
    // golden file that is not there instead of showing a long difference against nothing.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(read_file(config_file(env)).toStdString(), golden.toStdString());
    ASSERT_FALSE(w->status_history.isEmpty());
    EXPECT_EQ(w->status_history.back(),
              (StatusEntry{QStringLiteral("text"), QStringLiteral("config_saved"),
                           {{QStringLiteral("path"), config_file(env)}}}));

    // Read back, the texts come back unchanged; a place no drag can reach
    // (2.5e20 previews away) ends the load at its member.
    auto other = env.make();
    // The second window shares the environment and so the home folder, which means that the file
    // is the only way for the values to reach it. The load goes member by member: those before
    // explanation_pos_percentage are applied, then it ends with the message naming that member.
    click(other->pushButton_load_config);
    EXPECT_EQ(other->image_path, w->image_path);
    EXPECT_EQ(other->final_text, w->final_text);
    EXPECT_EQ(other->time_text_pos_percentage, w->time_text_pos_percentage);
    EXPECT_EQ(other->status_history.back(),
              (StatusEntry{QStringLiteral("text"), QStringLiteral("config_load_failed"),
                           {{QStringLiteral("path"), config_file(env)},
                            {QStringLiteral("reason"), QString::fromUtf8("无法使用的成员：{member}")},
                            {QStringLiteral("member"), QStringLiteral("explanation_pos_percentage")}}}));

    // With that place within reach, the rest comes back too (the picture is
    // gone, which only adds a message).
    QByteArray reachable = read_file(config_file(env));
    // Dropping the last zero turns 2.5e20 into 2.5e2, which is 250 and within reach. The rest of
    // the file stays byte for byte as it was saved.
    reachable.replace("2.5e+20", "2.5e+2");
    write_file(config_file(env), reachable);
    click(other->pushButton_load_config);
    // That font is not on this machine: the installation font takes its place.
    EXPECT_EQ(other->font_file, QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf"));
    EXPECT_EQ(other->explanation_pos_percentage, std::make_pair(1e-7, 250.0));
    EXPECT_TRUE(other->selected_font.isEmpty());
    // The first load ended in config_load_failed, so exactly one config_loaded comes from the
    // second. The entry is counted and not looked for at the end of the history, because the
    // message about the picture follows it.
    EXPECT_EQ(count_key(*other, "config_loaded"), 1);
}

TEST(SettingsFile, SaveThenLoadLeavesEverySettingAndControlAndTheOutputStopped) {
    test::WindowEnvironment env;
    QTemporaryDir pictures;
    const QString picture = make_picture(pictures.path(), QStringLiteral("背景.png"), Qt::darkCyan);
    env.seams.image_file_dialog = [picture](QWidget*) { return picture; };
    env.seams.color_dialog = [] { return QColor(255, 128, 0); };
    auto w = env.make();
    // The output must be running before the load, or the checks at the end that the load stopped
    // it would hold for an output that had never started.
    ASSERT_TRUE(spin_until([&] { return w->camera_is_running; }));

    click(w->pushButton_path);
    w->spinBox_minute->setValue(1);
    w->spinBox_second->setValue(5);
    click(w->checkBox_show_time);
    w->lineEdit_final_text->setText(QString::fromUtf8("散会"));
    w->lineEdit_Countdown_text->setText(QString::fromUtf8("请保持安静"));
    click(w->checkBox_Stroke);
    w->spinBox_Stroke->setValue(2);
    click(w->pushButton_Stroke);
    click(w->pushButton_starting_color);
    click(w->pushButton_time_text1);
    click(w->checkBox_remove_background);
    // 1 minute and 5 seconds give 65. Together with the next check this proves that the controls
    // really changed the settings; otherwise the save and the load would only compare defaults
    // with defaults.
    ASSERT_EQ(w->time1, 65);
    ASSERT_EQ(w->open_stroke, QStringLiteral("on"));

    click(w->pushButton_save_config);
    // Taken after the save and before the load, so a setting that is lost in either direction, or
    // a control that the load leaves in another state, shows as a line that differs.
    const QStringList before = snapshot(*w);
    // The number of opens up to here is the reference for two checks below: it must not grow, as
    // nothing may start the output again, and the releases must reach it, as each open has to be
    // closed.
    const int opens = int(env.camera->opens().size());
    click(w->pushButton_load_config);
    EXPECT_EQ(snapshot(*w), before);
    EXPECT_EQ(keys(*w).mid(keys(*w).size() - 2),
              (QStringList{QStringLiteral("config_saved"), QStringLiteral("config_loaded")}));

    // The load stopped the output and nothing starts it again.
    EXPECT_FALSE(w->camera_is_running);
    // Events run for 300 ms, so that a restart by a timer or a queued signal has time to happen.
    // The check just before alone would miss one that comes a little later.
    test::spin_for(300);
    EXPECT_FALSE(w->camera_is_running);
    EXPECT_EQ(int(env.camera->opens().size()), opens);
    EXPECT_EQ(env.camera->releases(), opens);
}

TEST(SettingsFile, MissingMembersTakeTheTableDefaults) {
    test::WindowEnvironment env;
    auto w = env.make();
    w->image_path = QStringLiteral("/somewhere.png");
    // The fields get values that differ from their defaults first, so that a member the load
    // skipped would keep the odd value and be found. With defaults on both sides the test could
    // not fail.
    w->start_color_array = w->end_color_array = w->stroke_fill_color = {1, 2, 3};
    w->num_colors = 7;
    w->open_stroke = w->open_auto_scaling = w->open_merge = w->open_pphumanseg = QStringLiteral("on");
    w->stroke_width = 5;
    w->time_text = QStringLiteral("09:09:09");
    w->time_text_font_size = w->explanation_font_size = 11;
    w->time_text_item_pos = w->time_text_pos_percentage = w->explanation_item_pos =
        w->explanation_pos_percentage = w->video_device_item_pos = w->video_device_pos_percentage = {7.5, 7.5};
    w->checkbox_show_time_status = QStringLiteral("on");
    // "off" here, while the switch above it is set to "on", because the defaults of the two are
    // opposite: time "off", text "on".
    w->checkbox_show_text_status = QStringLiteral("off");
    w->final_text = QStringLiteral("x");
    w->explanation = QStringLiteral("y");
    w->video_device_image_size = 0.9;
    w->font_file = QStringLiteral("/f.ttf");
    w->selected_font = {QStringLiteral("F")};
    w->resolution_dev = {1, 1};

    // An empty object is a valid settings file. A member that is not there is no error: the load
    // ends in config_loaded, and each field takes its default instead of keeping what the window
    // had.
    load(*w, env, "{}");
    EXPECT_EQ(w->image_path, std::nullopt);
    EXPECT_EQ(w->start_color_array, (raster::Color{0, 0, 255}));
    EXPECT_EQ(w->end_color_array, (raster::Color{255, 0, 0}));
    EXPECT_EQ(w->num_colors, 100);
    EXPECT_EQ(w->stroke_fill_color, (raster::Color{0, 0, 0}));
    EXPECT_EQ(w->open_stroke, QStringLiteral("off"));
    EXPECT_EQ(w->stroke_width, 0);
    EXPECT_EQ(w->time1, 0);
    EXPECT_EQ(w->time_text, QStringLiteral("00:00:00"));
    EXPECT_EQ(w->time_text_font_size, 80);
    EXPECT_EQ(w->time_text_item_pos, std::make_pair(30.0, 120.0));
    EXPECT_EQ(w->time_text_pos_percentage, std::make_pair(0.0, 0.0));
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("off"));
    EXPECT_EQ(w->checkbox_show_time_status, QStringLiteral("off"));
    EXPECT_EQ(w->checkbox_show_text_status, QStringLiteral("on"));
    EXPECT_EQ(w->final_text, QString::fromUtf8("时间到"));
    EXPECT_EQ(w->explanation, std::nullopt);
    EXPECT_EQ(w->explanation_font_size, 50);
    EXPECT_EQ(w->explanation_item_pos, std::make_pair(60.0, 200.0));
    EXPECT_EQ(w->explanation_pos_percentage, std::make_pair(0.0, 0.0));
    EXPECT_EQ(w->open_merge, QStringLiteral("off"));
    EXPECT_EQ(w->video_device_image_size, 0.3);
    EXPECT_EQ(w->resolution, std::make_pair(1280, 720));
    EXPECT_EQ(w->font_file, RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf"));
    EXPECT_EQ(w->selected_font, QStringList{QStringLiteral("Arial")});
    EXPECT_EQ(w->resolution_dev, std::make_pair(1280, 720));
    EXPECT_EQ(w->video_device_item_pos, std::make_pair(0.0, 0.0));
    EXPECT_EQ(w->video_device_pos_percentage, std::make_pair(0.0, 0.0));
    EXPECT_EQ(w->open_pphumanseg, QStringLiteral("off"));
    EXPECT_EQ(keys(*w).back(), QStringLiteral("config_loaded"));
    // No picture member: the button keeps its style.
    EXPECT_TRUE(w->pushButton_path->styleSheet().isEmpty());
}

TEST(SettingsFile, LoadAppliesTheSwitchesToTheControlsWithoutRunningTheirHandlers) {
    test::WindowEnvironment env;
    auto w = env.make();

    // Both time-up switches "on": the text box wins, both switches stay.
    load(*w, env, R"({"checkBox_show_time_status": "on", "checkBox_show_text_status": "on"})");
    // The two boxes exclude each other on the screen, but the settings are kept as the file has
    // them. So a file with both switches "on" leaves both strings "on" while only the text box is
    // checked.
    EXPECT_TRUE(w->checkBox_show_text->isChecked());
    EXPECT_FALSE(w->checkBox_show_time->isChecked());
    EXPECT_EQ(w->checkbox_show_time_status, QStringLiteral("on"));
    EXPECT_EQ(w->checkbox_show_text_status, QStringLiteral("on"));

    load(*w, env, R"({"checkBox_show_time_status": "on", "checkBox_show_text_status": "off"})");
    EXPECT_TRUE(w->checkBox_show_time->isChecked());
    EXPECT_FALSE(w->checkBox_show_text->isChecked());

    // Automatic fitting checked by the load: its handler does not run, the
    // size buttons are disabled as the handler would leave them.
    load(*w, env, R"({"open_auto_scaling": "on"})");
    EXPECT_TRUE(w->checkBox_auto->isChecked());
    EXPECT_FALSE(w->pushButton_time_text1->isEnabled());
    // The value is neither "on" nor "off": it is stored as it is, while the box and the size
    // buttons stay as the load before left them, which was checked and disabled.
    load(*w, env, R"({"open_auto_scaling": "maybe"})");
    EXPECT_TRUE(w->checkBox_auto->isChecked());
    EXPECT_FALSE(w->pushButton_time_text1->isEnabled());
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("maybe"));

    // The outline switched on by the load, with its width and colour.
    load(*w, env, R"({"open_stroke": "on", "stroke_width": 4, "stroke_color_array": [255, 128, 0]})");
    EXPECT_TRUE(w->checkBox_Stroke->isChecked());
    EXPECT_TRUE(w->pushButton_Stroke->isEnabled());
    EXPECT_TRUE(w->spinBox_Stroke->isEnabled());
    EXPECT_EQ(w->spinBox_Stroke->value(), 4);
    // The style is built from the loaded colour: 255, 128, 0 is ff, 80, 00 in hexadecimal.
    EXPECT_EQ(w->pushButton_Stroke->styleSheet(), QStringLiteral("font-size: 16px;color: #ff8000"));

    // "off" while the outline is on: the controls as turning it off leaves
    // them, even with a width in the file.
    load(*w, env,
         R"({"open_stroke": "off", "stroke_width": 4, "stroke_color_array": [255, 128, 0]})");
    // The file asks for width 4 and an orange outline, but "off" wins over both: the width goes to
    // 0 and the colour to black, in the settings as well as in the controls.
    EXPECT_EQ(w->open_stroke, QStringLiteral("off"));
    EXPECT_FALSE(w->checkBox_Stroke->isChecked());
    EXPECT_FALSE(w->pushButton_Stroke->isEnabled());
    EXPECT_FALSE(w->spinBox_Stroke->isEnabled());
    EXPECT_EQ(w->spinBox_Stroke->value(), 0);
    EXPECT_EQ(w->stroke_width, 0);
    EXPECT_EQ(w->stroke_fill_color, (raster::Color{0, 0, 0}));
    EXPECT_EQ(w->pushButton_Stroke->styleSheet(), QStringLiteral("font-size: 16px;color: #000000"));
    // Any other value leaves the controls alone.
    load(*w, env, R"({"open_stroke": "on", "stroke_width": 4})");
    // The load before this one switched the outline on, so the box still being checked shows that
    // "maybe" did not touch it. Starting from an outline that is off, the test could not tell this
    // from being switched off.
    load(*w, env, R"({"open_stroke": "maybe", "stroke_width": 4})");
    EXPECT_TRUE(w->checkBox_Stroke->isChecked());
    EXPECT_TRUE(w->spinBox_Stroke->isEnabled());

    load(*w, env, R"({"open_merge": "on", "open_pphumanseg": "on"})");
    EXPECT_TRUE(w->checkBox_merge->isChecked());
    EXPECT_TRUE(w->checkBox_remove_background->isChecked());
}

TEST(SettingsFile, LoadOfTimesAndTexts) {
    test::WindowEnvironment env;
    auto w = env.make();
    w->spinBox_minute->setValue(2);
    // Makes sure there is a time to be cleared: 2 minutes are 120 seconds. Without it the load of
    // 0 below would change nothing.
    ASSERT_EQ(w->time1, 120);

    // time1 0: the boxes show it.
    load(*w, env, R"({"time1": 0})");
    EXPECT_EQ(w->time1, 0);
    EXPECT_EQ(w->spinBox_minute->value(), 0);

    // A length goes into the boxes, which compute it again.
    load(*w, env, R"({"time1": 3725})");
    // 3725 = 1 * 3600 + 2 * 60 + 5. The load fills the three boxes and they compute time1 and
    // time_text, so both must agree with the file afterwards.
    EXPECT_EQ(w->spinBox_hour->value(), 1);
    EXPECT_EQ(w->spinBox_minute->value(), 2);
    EXPECT_EQ(w->spinBox_second->value(), 5);
    EXPECT_EQ(w->time1, 3725);
    EXPECT_EQ(w->time_text, QStringLiteral("01:02:05"));

    // In the clock method the boxes hold a time of day the file does not
    // keep: 0 leaves them.
    w->comboBox_timing_method->setCurrentIndex(1);
    w->spinBox_hour->setValue(23);
    w->spinBox_minute->setValue(59);
    // time1 is 0 in the file, just as in the first load of this test, but now the boxes stand for
    // 23:59. Clearing them would lose the time of day the user has set, so here 0 means that the
    // file has nothing to say about them.
    load(*w, env, R"({"time1": 0})");
    EXPECT_EQ(w->spinBox_hour->value(), 23);
    EXPECT_EQ(w->spinBox_minute->value(), 59);
    EXPECT_EQ(w->time2, QStringLiteral("23:59:00"));
    // Back to the countdown method, so that the loads below run under the same conditions as the
    // first ones.
    w->comboBox_timing_method->setCurrentIndex(0);

    // The reminder: a text goes into the field; "" leaves the field and
    // means no reminder; null empties the field.
    load(*w, env, R"({"explanation": "\u8bf7\u5b89\u9759"})");
    EXPECT_EQ(w->lineEdit_Countdown_text->text(), QString::fromUtf8("请安静"));
    EXPECT_EQ(w->explanation, QString::fromUtf8("请安静"));
    load(*w, env, R"({"explanation": ""})");
    EXPECT_EQ(w->explanation, std::nullopt);
    EXPECT_EQ(w->lineEdit_Countdown_text->text(), QString::fromUtf8("请安静"));
    // The load of "" left the setting unset but the text in the field. The setting is put back by
    // hand here, so that the load of null has both a setting and a field text to clear.
    w->explanation = QString::fromUtf8("请安静");
    load(*w, env, R"({"explanation": null})");
    EXPECT_EQ(w->explanation, std::nullopt);
    EXPECT_TRUE(w->lineEdit_Countdown_text->text().isEmpty());

    // The final text: the source default is the default of the language.
    load(*w, env, R"({"final_text": "\u65f6\u95f4\u5230"})");
    // The text in the file is the Chinese source default. It is compared with default_final_text()
    // and not with a fixed text, because the load treats it as "the default" and gives the one of
    // the current language.
    EXPECT_EQ(w->final_text, w->default_final_text());
    load(*w, env, R"({"final_text": "bye"})");
    EXPECT_EQ(w->final_text, QStringLiteral("bye"));
    EXPECT_EQ(w->lineEdit_final_text->text(), QStringLiteral("bye"));
}

// After a load every control that a setting drives shows that setting,
// with the enabled states its own handler gives.
QStringList disagreements(const MyWidget& w) {
    // Collects the names of the controls that do not match their setting, so an empty list means
    // that all agree. Comparing with an empty list names all the disagreements at once, where a
    // chain of ASSERTs would stop at the first.
    QStringList out;
    auto check = [&out](bool agrees, const char* what) {
        if (!agrees) out << QString::fromLatin1(what);
    };
    // Anything but "on" counts as off. This fits files that hold "on", "off" or no value; a value
    // such as "maybe" leaves the controls as they were and could be reported here as a
    // disagreement.
    const bool outline = w.open_stroke == QStringLiteral("on");
    check(w.checkBox_Stroke->isChecked() == outline, "outline box");
    check(w.pushButton_Stroke->isEnabled() == outline, "outline colour button");
    check(w.spinBox_Stroke->isEnabled() == outline, "outline width box");
    // With the outline off the width has to be 0 whatever the spin box shows; with it on, the two
    // must be equal.
    check(w.stroke_width == (outline ? w.spinBox_Stroke->value() : 0), "stroke_width");

    const bool fitting = w.open_auto_scaling == QStringLiteral("on");
    check(w.checkBox_auto->isChecked() == fitting, "fitting box");
    for (const QPushButton* b : {w.pushButton_time_text1, w.pushButton_time_text2,
                                 w.pushButton_explanation1, w.pushButton_explanation2}) {
        check(b->isEnabled() == !fitting, "size button enabled");
        check(b->styleSheet() == (fitting ? QStringLiteral("color: gray;font-size: 15px")
                                          : QStringLiteral("color: black;font-size: 15px")),
              "size button style");
    }

    const bool merge = w.open_merge == QStringLiteral("on");
    check(w.checkBox_merge->isChecked() == merge, "merge box");
    int insets = 0;
    // The inset is recognised by its z-value of 900, so this check depends on the value the window
    // gives it. The comparison adds 0 or 1 for each item, and a second inset left in the scene
    // would make the count 2 and be reported.
    for (const QGraphicsItem* item : w.scene_preview->items()) insets += item->zValue() == 900;
    check(insets == (merge ? 1 : 0), "preview inset");

    check(w.checkBox_remove_background->isChecked() == (w.open_pphumanseg == QStringLiteral("on")),
          "background removal box");

    // Computed from what the boxes show: 1, 2 and 5 give 3725. The LL factors keep the sum in long
    // long, whatever the boxes hold.
    const long long boxes = w.spinBox_hour->value() * 3600LL + w.spinBox_minute->value() * 60LL +
                            w.spinBox_second->value();
    check(boxes == w.time1, "time boxes");
    return out;
}

TEST(SettingsFile, LoadBringsEveryControlToTheLoadedValueBothWays) {
    struct Case {
        const char* name;
        // Both functions may be left empty, written {} in the table. Calling an empty
        // std::function throws, so the loop tests each one before the call.
        std::function<void(MyWidget&)> before;  // what the user did first
        QByteArray file;
        std::function<void(MyWidget&)> after;  // what the user does next
    };
    const std::vector<Case> cases = {
        {"outline on, file off",
         [](MyWidget& w) {
             click(w.checkBox_Stroke);
             w.spinBox_Stroke->setValue(4);
         },
         R"({"open_stroke": "off", "stroke_width": 0})", {}},
        {"outline off, file on", {},
         R"({"open_stroke": "on", "stroke_width": 4, "stroke_color_array": [255, 128, 0]})",
         [](MyWidget& w) {
             // A change by the user after the load has to reach the setting as usual. This shows
             // that the load, which sets the controls without running their handlers, leaves the
             // handlers working afterwards.
             w.spinBox_Stroke->setValue(6);
             EXPECT_EQ(w.stroke_width, 6);
         }},
        {"fitting on, file off", [](MyWidget& w) { click(w.checkBox_auto); },
         R"({"open_auto_scaling": "off"})",
         [](MyWidget& w) {
             // The size is read first and compared with itself plus 3, one press of the button, so
             // the case does not depend on the default font size. It proves that the buttons are
             // not just enabled but work again.
             const int size = w.time_text_font_size;
             click(w.pushButton_time_text1);
             EXPECT_EQ(w.time_text_font_size, size + 3);
         }},
        {"fitting off, file on", {}, R"({"open_auto_scaling": "on"})", {}},
        {"merge on, file off", [](MyWidget& w) { click(w.checkBox_merge); },
         R"({"open_merge": "off"})",
         // Frames go on arriving; none brings the inset back.
         [](MyWidget&) { test::spin_for(150); }},
        {"merge off, file on", {}, R"({"open_merge": "on"})",
         [](MyWidget&) { test::spin_for(150); }},
        {"removal on, file off", [](MyWidget& w) { click(w.checkBox_remove_background); },
         R"({"open_pphumanseg": "off"})", {}},
        {"removal off, file on", {}, R"({"open_pphumanseg": "on"})", {}},
        {"time set, file 0",
         [](MyWidget& w) {
             w.spinBox_minute->setValue(2);
             w.spinBox_second->setValue(7);
         },
         R"({"time1": 0})", {}},
        {"time 0, file set", {}, R"({"time1": 3725})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh environment, devices and window, so no state of one case can hide
        // a fault of the next.
        test::WindowEnvironment env;
        test::FakeDevices devices;
        devices.add(0, {cv::Scalar(0, 0, 255), 15});
        env.seams.device_probe = devices.probe();
        env.seams.frame_source = devices.factory();
        auto w = env.make();
        // The order matters: the device list must be filled before the start button has something
        // to open, and the capture must run before the load, because the checks below cover the
        // inset drawn from its frames and the parameters of its worker.
        ASSERT_TRUE(spin_until([&] { return count_key(*w, "scan_devices_done") == 1; }));
        click(w->pushButton_start_dev);
        ASSERT_TRUE(spin_until([&] { return w->video_capture_device_is_running; }));
        if (c.before) c.before(*w);
        test::spin_for(50);
        // Read after the user's step and not before it, since in the "removal on" case the click
        // itself may change what the worker uses. Only a change made by the load is then a failure
        // below.
        const QString removal = w->video_capture_device->capture_parameters().open_pphumanseg;

        load(*w, env, c.file);
        ASSERT_EQ(keys(*w).back(), QStringLiteral("config_loaded"));
        EXPECT_EQ(disagreements(*w), QStringList());
        if (c.after) c.after(*w);
        // Checked a second time because a state can be right just after the load and be undone
        // later, for example by a frame that arrives and draws the inset again, or by a handler
        // that runs with an old value.
        EXPECT_EQ(disagreements(*w), QStringList()) << "afterwards";
        // The load writes nothing into the running capture worker.
        EXPECT_EQ(w->video_capture_device->capture_parameters().open_pphumanseg, removal);
    }
}

// A default final text saved in one language is the default in the other.
TEST(SettingsFile, ADefaultFinalTextFollowsTheLanguageItIsLoadedIn) {
    struct Case {
        int save_language, load_language;  // 0 Chinese, 1 English
        const char* typed;                 // nullptr: the field left as it is
        const char* shown;
    };
    // The first three rows leave the field alone, so the text shown is the default of the language
    // at the load. The last two have a typed text, which stays as typed: "Time's up!" differs from
    // the English default by one character and must not be taken for it.
    const Case cases[] = {
        {1, 0, nullptr, "时间到"},
        {0, 1, nullptr, "Time's up"},
        {1, 1, nullptr, "Time's up"},
        {1, 0, "Time's up!", "Time's up!"},
        {0, 1, "下课", "下课"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed ? c.typed : "untouched") + ", saved in " +
                     std::to_string(c.save_language) + ", loaded in " +
                     std::to_string(c.load_language));
        test::WindowEnvironment env;
        {
            // This window is gone before the second one is made. Both use the same home folder, so
            // the settings file is all that the second one can know of the first.
            auto saving = env.make();
            saving->comboBox_language->setCurrentIndex(c.save_language);
            if (c.typed) saving->lineEdit_final_text->setText(QString::fromUtf8(c.typed));
            click(saving->pushButton_save_config);
        }
        auto w = env.make();
        // The language is chosen before the load, as the load decides by the current language
        // which default the text becomes.
        w->comboBox_language->setCurrentIndex(c.load_language);
        click(w->pushButton_load_config);
        EXPECT_EQ(w->lineEdit_final_text->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(w->final_text, QString::fromUtf8(c.shown));
    }
}

TEST(SettingsFile, LoadOfPictures) {
    test::WindowEnvironment env;
    QTemporaryDir pictures;
    const QString red = make_picture(pictures.path(), QStringLiteral("red.png"), Qt::red);
    auto w = env.make();

    const QByteArray with_red =
        "{\"image_path\": \"" + red.toUtf8() + "\", \"time_text_item_pos\": [10.0, 20.0]}";
    load(*w, env, with_red);
    EXPECT_EQ(w->image_path, red);
    EXPECT_FALSE(w->pixmap.isNull());
    EXPECT_EQ(w->pushButton_path->styleSheet(), QStringLiteral("color: black"));
    // The file is 64 pixels wide, so this shows that the background was scaled to the output width
    // and not kept at its own size.
    EXPECT_EQ(w->pillow_image.width(), 1280);
    // The picture's load placed the texts anew.
    EXPECT_DOUBLE_EQ(w->time_text_pos_percentage.first, 10.0 / w->scene_preview_size->first);

    // A picture that is gone: the message follows the load's, the last
    // background stays in use.
    const raster::Image in_use = w->pillow_image;
    load(*w, env, R"({"image_path": "/gone/picture.png"})");
    // Two messages are expected in a fixed order: at n - 2 the load reports success, and at n - 1
    // the picture reports its failure. A picture that cannot be opened does not make the load
    // itself fail.
    const int n = int(w->status_history.size());
    ASSERT_GE(n, 2);
    EXPECT_EQ(w->status_history[n - 2].key, QStringLiteral("config_loaded"));
    EXPECT_EQ(w->status_history[n - 1],
              (StatusEntry{QStringLiteral("text"), QStringLiteral("image_open_failed"),
                           {{QStringLiteral("path"), QStringLiteral("/gone/picture.png")}}}));
    // The two differ here on purpose: pixmap is cleared because the named picture could not be
    // read, while pillow_image keeps the last background, so that the output still has one.
    EXPECT_TRUE(w->pixmap.isNull());
    EXPECT_EQ(w->pillow_image.width(), in_use.width());

    // An empty path: the button turns black, nothing is read.
    w->pushButton_path->setStyleSheet(QStringLiteral("color: red"));
    // The button was made red just before, so the black style can only come from this load. The
    // load's message being the last one shows that an empty path is not treated as a picture that
    // failed to open.
    load(*w, env, R"({"image_path": ""})");
    EXPECT_EQ(w->pushButton_path->styleSheet(), QStringLiteral("color: black"));
    EXPECT_EQ(keys(*w).back(), QStringLiteral("config_loaded"));
}

TEST(SettingsFile, AFontThatIsGoneGivesWayToTheInstallationFont) {
    test::WindowEnvironment env;
    auto w = env.make();
    load(*w, env,
         R"({"font_file": "/nowhere/gone.ttf", "time1": 65, "open_pphumanseg": "on",
             "explanation": "x"})");
    EXPECT_EQ(w->font_file, QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf"));
    EXPECT_EQ(keys(*w).back(), QStringLiteral("config_loaded"));
    // The steps after the members ran to the end, the preview was drawn.
    EXPECT_TRUE(w->checkBox_remove_background->isChecked());
    // 65 seconds are 00:01:05. The member, the text computed from it and the drawn image below are
    // all there, so the replaced font neither ended the load nor stopped the drawing.
    EXPECT_EQ(w->time_text, QStringLiteral("00:01:05"));
    EXPECT_FALSE(w->time_text_image.isNull());
    EXPECT_NE(w->graphicsView_text_1->scene(), nullptr);

    // A font that opens is kept as it is.
    load(*w, env, R"({"font_file": ")" VC_TEST_FONT R"("})");
    EXPECT_EQ(w->font_file, QStringLiteral(VC_TEST_FONT));
}

TEST(SettingsFile, FilesThatAreNotARecordChangeNothingAndSaySo) {
    test::WindowEnvironment env;
    auto w = env.make();
    // One snapshot serves all the cases, as none of them may change anything. A case that did
    // would also show in those after it, so the first failure is the one to look at.
    const QStringList before = snapshot(*w);
    // Two different reasons: the first is for bytes that do not parse as JSON at all, the second
    // for valid JSON whose outermost value is an array or a string and so has no members.
    const char* not_json = "不是 JSON 格式";
    const char* not_object = "不是 JSON 对象";
    const std::pair<QByteArray, const char*> cases[] = {
        {QByteArray("\xEF\xBB\xBF{\"num_colors\": 5}"), not_json},
        {QByteArray("[{\"num_colors\": 5}]"), not_object},
        {QByteArray("{\"num_colors\": 5"), not_json},
        {QByteArray("\"num_colors\""), not_object},
        {QByteArray(""), not_json},
        {QByteArray("{\"num_colors\": 5, \"final_text\": \"\xFF\"}"), not_json},
        // A number beyond a double.
        {QByteArray("{\"num_colors\": 5, \"time_text_item_pos\": [1e400, 0]}"), not_json},
    };
    for (const auto& [content, reason] : cases) {
        const int messages = int(w->status_history.size());
        load(*w, env, content);
        // Most of the files hold num_colors 5 as a valid member ahead of the broken place. The
        // value must still be the old one, which means that the file is parsed to its end before
        // the first member is applied.
        EXPECT_EQ(snapshot(*w), before) << content.toStdString();
        ASSERT_EQ(int(w->status_history.size()), messages + 1) << content.toStdString();
        EXPECT_EQ(w->status_history.back(), load_failed(env, reason)) << content.toStdString();
    }
}

TEST(SettingsFile, AMemberTheFieldCannotHoldEndsTheLoadThere) {
    test::WindowEnvironment env;
    auto w = env.make();
    // Row 1 comes before every bad member, row 29 after it.
    const std::vector<const char*> bad = {
        R"("start_color_array": [1, 2])",    R"("start_color_array": [1, 2, "3"])",
        R"("end_color_array": null)",        R"("stroke_color_array": 5)",
        R"("num_colors": "many")",           R"("time1": 1.5)",
        R"("stroke_width": true)",           R"("time_text_item_pos": [1.0])",
        R"("time_text_pos_percentage": [1.0, null])", R"("explanation_item_pos": false)",
        R"("video_device_pos_percentage": "0, 0")",   R"("resolution": [1280.0, 720])",
        R"("resolution_dev": [1280, 720, 1])",        R"("selected_font": "Arial")",
        R"("selected_font": ["Arial", 3])",           R"("open_stroke": 1)",
        R"("final_text": null)",             R"("explanation": 5)",
        R"("video_device_image_size": "big")",        R"("num_colors": 3000000000)",
    };
    for (const char* member : bad) {
        // Both fields are put back in each round: the first has to be seen changing from unset to
        // "", the last has to be seen staying "off". Without this the result of one member would
        // carry over to the next.
        w->image_path = std::nullopt;
        w->open_pphumanseg = QStringLiteral("off");
        const int messages = int(w->status_history.size());
        load(*w, env,
             QByteArray("{\"image_path\": \"\", ") + member + ", \"open_pphumanseg\": \"on\"}");
        // An empty QString equals a null one, but an unset optional equals neither, so this holds
        // only if the member before the bad one was applied.
        EXPECT_EQ(w->image_path, QString()) << member << ": earlier members stay applied";
        EXPECT_EQ(w->open_pphumanseg, QStringLiteral("off")) << member;
        // No config_loaded: the failure, naming the member, instead.
        const QString key = QString::fromUtf8(member).section(QLatin1Char('"'), 1, 1);
        // Exactly one message: the failure takes the place of config_loaded and does not come in
        // addition to it. The expected name is cut from the test text, as the part between its
        // first two double quotes.
        ASSERT_EQ(int(w->status_history.size()), messages + 1) << member;
        EXPECT_EQ(w->status_history.back(), member_refused(env, key)) << member;
    }
    // A member that fails keeps its own previous value too.
    w->start_color_array = {9, 9, 9};
    // The first two numbers are valid and only the third is not an integer. The colour must still
    // be 9, 9, 9 and not 1, 2, 9, so the whole array has to be checked before the field is
    // written.
    load(*w, env, R"({"start_color_array": [1, 2, 3.5]})");
    EXPECT_EQ(w->start_color_array, (raster::Color{9, 9, 9}));
    // Integers are fine where reals belong.
    load(*w, env, R"({"time_text_item_pos": [3, 4], "video_device_image_size": 1})");
    EXPECT_EQ(w->time_text_item_pos, std::make_pair(3.0, 4.0));
    EXPECT_EQ(w->video_device_image_size, 1.0);
    EXPECT_EQ(keys(*w).back(), QStringLiteral("config_loaded"));
}

TEST(SettingsFile, LoadWithoutAFileStopsTheOutputOnly) {
    test::WindowEnvironment env;
    QTemporaryDir pictures;
    const QString picture = make_picture(pictures.path(), QStringLiteral("p.png"), Qt::blue);
    env.seams.image_file_dialog = [picture](QWidget*) { return picture; };
    auto w = env.make();
    click(w->pushButton_path);
    w->spinBox_second->setValue(30);
    ASSERT_TRUE(spin_until([&] { return w->camera_is_running; }));
    const QStringList before = snapshot(*w);
    const int messages = int(w->status_history.size());

    click(w->pushButton_load_config);
    EXPECT_FALSE(w->camera_is_running);
    // The snapshot holds settings and controls but not the running state, so it stays equal
    // although the output was stopped. A load stops the output first and finds out about the file
    // afterwards.
    EXPECT_EQ(snapshot(*w), before);
    ASSERT_EQ(int(w->status_history.size()), messages + 1);
    EXPECT_EQ(w->status_history.back(), load_failed(env, "文件不存在"));
    EXPECT_EQ(env.camera->releases(), 1);

    // The next start begins the countdown at once, not on the default picture.
    click(w->pushButton_start);
    // Has to hold before virtual_cam is used on the next line; an EXPECT would go on and
    // dereference a null pointer.
    ASSERT_TRUE(w->virtual_cam);
    EXPECT_EQ(w->virtual_cam->parameters().default_image_play, QStringLiteral("off"));
    EXPECT_TRUE(spin_until([&] { return w->camera_is_running && w->countdown_is_running; }));
}

TEST(SettingsFile, LoadAtAnotherResolutionRunsTheOutputThereOnTheDefaultPicture) {
    test::WindowEnvironment env;
    auto w = env.make();
    ASSERT_TRUE(spin_until([&] { return w->camera_is_running; }));
    load(*w, env, R"({"resolution": [960, 540]})");
    EXPECT_EQ(w->comboBox_resolution->currentText(), QStringLiteral("960x540"));
    EXPECT_EQ(w->resolution, std::make_pair(960, 540));
    EXPECT_EQ(w->default_image_play, QStringLiteral("on"));
    // The first open belongs to the start of the window, the second to the restart at the new
    // resolution. Unlike a load that keeps the resolution, which leaves the output stopped, this
    // one starts it again, though not at once, hence the wait.
    ASSERT_TRUE(spin_until([&] { return env.camera->opens().size() == 2; }));
    EXPECT_EQ(env.camera->opens().back().width, 960);
    EXPECT_EQ(env.camera->opens().back().height, 540);
    EXPECT_EQ(w->virtual_cam->parameters().default_image_play, QStringLiteral("on"));
    // The size passed to the open is only what was asked for. This waits for a frame that really
    // is 960 wide and 540 high, so the pictures are drawn at the new size as well.
    EXPECT_TRUE(env.camera->wait_frame([](const cv::Mat& f) { return f.cols == 960 && f.rows == 540; }));

    // None of the eight choices: the load ends there, the list keeps its item.
    load(*w, env, R"({"resolution": [800, 600]})");
    // 960x540 is what the load before this one set. The refused 800x600 changes neither the
    // setting nor the list, so the two still agree.
    EXPECT_EQ(w->resolution, std::make_pair(960, 540));
    EXPECT_EQ(w->status_history.back(), member_refused(env, QStringLiteral("resolution")));
    EXPECT_EQ(w->comboBox_resolution->currentText(), QStringLiteral("960x540"));
}

TEST(SettingsFile, ReadOnlyFileLoads) {
    test::WindowEnvironment env;
    auto w = env.make();
    const QString file = config_file(env);
    write_file(file, R"({"num_colors": 12})");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Root writes any file whatever its permissions, but not an immutable one.
    struct Immutable {
        // Takes the immutable flag off again on each way out of the test, including a failed
        // ASSERT. It is declared after the environment and so destroyed before it, which matters
        // because an immutable file cannot be deleted with the home folder.
        QString path;
        bool on = false;
        ~Immutable() {
            if (on) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        }
    } guard{file};
    if (geteuid() == 0) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file}) != 0)
            GTEST_SKIP() << "as root, a file is read-only only when immutable, which this file system refuses";
        // Set only once chattr has succeeded, so the destructor does not try to undo a flag that
        // was never there.
        guard.on = true;
    }
    QFile probe(file);
    // ReadWrite does not truncate, so the content survives even if the open succeeds. The check
    // makes sure that the load below would fail if it asked for more than read access.
    ASSERT_FALSE(probe.open(QIODevice::ReadWrite)) << "the test needs a file it cannot write";

    click(w->pushButton_load_config);
    EXPECT_EQ(w->num_colors, 12);
    EXPECT_EQ(keys(*w).back(), QStringLiteral("config_loaded"));
}

TEST(SettingsFile, SaveReplacesTheWholeFileAndFailsCleanly) {
    test::WindowEnvironment env;
    auto w = env.make();
    // A longer old file leaves nothing behind, and no temporary file stays.
    write_file(config_file(env), QByteArray(20000, ' ') + "{}");
    // The old file is 20002 bytes long, 20000 spaces and "{}", far more than a record of the
    // defaults. Writing over its start without cutting it would leave spaces and a second object
    // behind the record, and the check of the end would find them.
    click(w->pushButton_save_config);
    const QByteArray saved = read_file(config_file(env));
    EXPECT_TRUE(saved.startsWith("{\n    \"image_path\": null,"));
    EXPECT_TRUE(saved.endsWith("\"open_pphumanseg\": \"off\"\n}"));
    // Hidden files are listed too, since a temporary file may well have a name that starts with a
    // dot.
    EXPECT_EQ(QDir(env.home() + QStringLiteral("/.camera")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("config.json")});

    // The folder's place taken by a file: no folder, and the system's reason.
    test::WindowEnvironment env2;
    auto w2 = env2.make();
    write_file(env2.home() + QStringLiteral("/.camera"), "not a folder");
    click(w2->pushButton_save_config);
    EXPECT_FALSE(keys(*w2).contains(QStringLiteral("config_saved")));
    // The file that stands in the folder's place belongs to the user. The save has to fail with
    // ENOTDIR and must not delete or replace it to make room.
    EXPECT_EQ(read_file(env2.home() + QStringLiteral("/.camera")), QByteArray("not a folder"));
    EXPECT_EQ(w2->status_history.back(),
              (StatusEntry{QStringLiteral("text"), QStringLiteral("config_save_failed"),
                           {{QStringLiteral("path"), config_file(env2)},
                            {QStringLiteral("reason"), QString::fromLocal8Bit(std::strerror(ENOTDIR))}}}));

    // Missing parent folders are made.
    test::WindowEnvironment env3;
    auto w3 = env3.make(false);
    // None of the folders a, b and .camera exists, so one mkdir would not do. The path of the
    // folder and that of the file are two separate fields and have to be changed together.
    w3->config_path = env3.home() + QStringLiteral("/a/b/.camera");
    w3->config_file = w3->config_path + QStringLiteral("/config.json");
    w3->save_config();
    EXPECT_TRUE(QFileInfo::exists(w3->config_file));
}

TEST(SettingsFile, ClearDeletesTheFileOnce) {
    test::WindowEnvironment env;
    auto w = env.make();
    click(w->pushButton_save_config);
    // Switched on by hand so that the clearing has something to switch off; otherwise the check
    // below could hold without the button having done anything.
    w->textBrowser_status->setOpenExternalLinks(true);
    click(w->pushButton_clear_config);
    EXPECT_FALSE(QFileInfo::exists(config_file(env)));
    EXPECT_TRUE(QFileInfo(env.home() + QStringLiteral("/.camera")).isDir());
    EXPECT_FALSE(w->textBrowser_status->openExternalLinks());
    EXPECT_EQ(w->status_history.back(),
              (StatusEntry{QStringLiteral("text"), QStringLiteral("config_deleted"),
                           {{QStringLiteral("path"), config_file(env)}}}));
    // The file is already gone, so the second press has nothing to delete. It stays silent:
    // neither a second config_deleted nor a failure is added.
    const int messages = int(w->status_history.size());
    click(w->pushButton_clear_config);
    EXPECT_EQ(int(w->status_history.size()), messages);
}

TEST(SettingsFile, ClearWhereTheFileIsAFolderFails) {
    test::WindowEnvironment env;
    auto w = env.make();
    // Creates config.json itself as a folder. It cannot be deleted the way a file is, so no
    // success may be reported and the folder has to be there afterwards.
    QDir().mkpath(config_file(env));
    click(w->pushButton_clear_config);
    EXPECT_FALSE(keys(*w).contains(QStringLiteral("config_deleted")));
    EXPECT_TRUE(QFileInfo(config_file(env)).isDir());
}

// ---------------------------------------------------------------------------
// Failures said, files that are no regular files, values no control can set.

// A press of one button in a window of settings_child's own process.
struct ChildRun {
    bool finished = false;  // within the bound; a run that hangs is killed
    // Stays at -1 when the child did not start, was killed at the time bound or died from a
    // signal, so a check for 0 covers these cases as well.
    int exit_code = -1;
    QList<StatusEntry> statuses;
    QString font_file;
    QString picture;
    // In KiB, which is the unit of ru_maxrss on Linux. The child reads it at its very end, so it
    // covers the whole press.
    long peak_kib = 0;
};

// Far above the half second a run takes, so that only a hang reaches it.
constexpr int kChildBoundMs = 30000;

// A read that never ends (a device) stops at this limit in the child instead
// of taking the machine's memory; a window needs a sixth of it. A sanitized
// build maps far more and goes without.
constexpr rlim_t kChildData = rlim_t(1536) << 20;
// What a run may reach at its peak: four times what it needs.
constexpr long kChildPeakKib = 512 * 1024;

// Starts settings_child with the home folder and the action, waits for it within the bound and
// reads its tab-separated lines back into a ChildRun. A run that does not start or does not end
// comes back with finished false and nothing parsed, so callers go through expect_clean_end before
// they look at the rest. in_child can set further limits on the child.
ChildRun run_child(const QString& home, const QStringList& arguments,
                   const std::function<void()>& in_child = {}) {
    QProcess p;
    p.setProgram(QStringLiteral(VC_SETTINGS_CHILD));
    p.setArguments(QStringList{home} + arguments);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child after the fork and before the exec. Resource limits and ignored signals
    // outlive the exec, so they apply to settings_child and leave the test process as it was.
    // Between fork and exec only simple system calls belong here: no allocation, no locks, no Qt.
    p.setChildProcessModifier([in_child] {
        if (!test::kAddressSanitizer) {
            // Soft and hard limit are both set, so the child cannot raise its limit again. At 1536
            // MiB an allocation fails, and an endless read ends there instead of using up the
            // memory of the machine.
            const rlimit data{kChildData, kChildData};
            setrlimit(RLIMIT_DATA, &data);
        }
        if (in_child) in_child();
    });
    p.start();
    ChildRun run;
    if (!p.waitForStarted(kChildBoundMs)) return run;
    run.finished = p.waitForFinished(kChildBoundMs);
    if (!run.finished) {
        // The wait without a bound after the kill collects the dead process. A QProcess destroyed
        // while its process still runs would complain and have to end it itself.
        p.kill();
        p.waitForFinished(-1);
        return run;
    }
    // The exit code means something only after a normal exit. A crash becomes -1, so it cannot
    // pass for a 0.
    run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The output ends with a newline, so the last piece is empty. Splitting an empty string still
    // gives one empty field, so f[0] exists, matches none of the names and the piece is skipped.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (f[0] == QLatin1String("status") && f.size() >= 3) {
            StatusEntry e{f[1], f[2], {}};
            // The name is the part before the first equals sign and the value is all that follows,
            // so path=/a=b gives the value /a=b. A tab or a newline inside a value would not
            // survive this format.
            for (qsizetype i = 3; i < f.size(); ++i)
                e.arguments.insert(f[i].section(QLatin1Char('='), 0, 0), f[i].section(QLatin1Char('='), 1));
            run.statuses.push_back(e);
        } else if (f[0] == QLatin1String("font_file") && f.size() == 2) {
            run.font_file = f[1];
        } else if (f[0] == QLatin1String("picture") && f.size() == 2) {
            run.picture = f[1];
        } else if (f[0] == QLatin1String("peak_kib") && f.size() == 2) {
            run.peak_kib = f[1].toLong();
        }
    }
    return run;
}

// The run ended by itself, in time and without taking much memory.
void expect_clean_end(const ChildRun& run, const std::string& what) {
    EXPECT_TRUE(run.finished) << what << ": still running after " << kChildBoundMs << " ms";
    // settings_child returns 2 for wrong arguments or an unknown action, so a mistake in the call
    // shows here and not as an empty list of statuses.
    EXPECT_EQ(run.exit_code, 0) << what;
    if (!test::kAddressSanitizer) {
        EXPECT_LT(run.peak_kib, kChildPeakKib) << what << ": peak memory";
    }
}

StatusEntry text_entry(const char* key, StatusArguments arguments) {
    return {QStringLiteral("text"), QString::fromLatin1(key), std::move(arguments)};
}

// The counterpart of config_file() for the tests that give a child a bare temporary folder as its
// home and have no WindowEnvironment for it.
QString settings_file_of(const QString& home) { return home + QStringLiteral("/.camera/config.json"); }

// Opening a FIFO for reading blocks until somebody opens it for writing, and no test does. Code
// that opens it without first looking at what it is hangs, and that is what the time bound of
// run_child is there to catch.
QString make_fifo(const QString& folder, const char* name) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
    return path;
}

// A file size limit in the child, with the signal that would end it ignored:
// a write beyond the limit then fails with EFBIG.
std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        // SIGXFSZ ends a process by default, and then the save could not report anything. An
        // ignored signal stays ignored across the exec, so in settings_child the write returns
        // EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit size{};
        // The current limits are read first because only the soft one is to change. The hard limit
        // keeps its value, as raising it would need privileges. The limit applies to regular files
        // and so does not cut the output that the child sends through its pipe.
        getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &size);
    };
}

QStringList files_in(const QString& folder) {
    // The System filter adds entries that are neither plain files nor folders, such as FIFOs and
    // broken links, so any kind of leftover shows. A folder that does not exist gives an empty
    // list too.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

TEST(SettingsFailures, ASaveCutShortKeepsThePreviousFileByteForByte) {
    // The record of a window at its defaults, as the child will write it.
    QByteArray record;
    {
        // The block ends this window and its home before a child runs; only the bytes are kept.
        // The last part of the test compares them with what a child writes, which proves that both
        // windows have the same defaults.
        test::WindowEnvironment scratch;
        auto w = scratch.make();
        click(w->pushButton_save_config);
        record = read_file(config_file(scratch));
    }
    // Guards the subtraction below: read_file gives an empty array on failure, and a size of 0
    // minus 1 would become a huge unsigned limit that never stops a write.
    ASSERT_GT(record.size(), 1000);
    // One byte short, so almost the whole record can be written before the failure. That is the
    // hardest case for the previous file, because a save that wrote straight into it would already
    // have replaced nearly all of it.
    const rlim_t short_of_it = rlim_t(record.size() - 1);
    const QString too_large = QString::fromLocal8Bit(std::strerror(EFBIG));

    // A previous file stays as it was, and no part-written file is left.
    {
        QTemporaryDir home;
        const QString file = settings_file_of(home.path());
        const QByteArray previous = "{\n    \"num_colors\": 12\n}";
        write_file(file, previous);
        const ChildRun run = run_child(home.path(), {QStringLiteral("save")}, file_size_limit(short_of_it));
        expect_clean_end(run, "with a previous file");
        EXPECT_EQ(run.statuses,
                  (QList<StatusEntry>{text_entry("config_save_failed", {{QStringLiteral("path"), file},
                                                                        {QStringLiteral("reason"), too_large}})}));
        EXPECT_EQ(read_file(file), previous);
        // config.json alone: the part-written file that the save gave up has been removed as well.
        EXPECT_EQ(files_in(QFileInfo(file).path()), QStringList{QStringLiteral("config.json")});
    }
    // Where there was none, none is left.
    {
        QTemporaryDir home;
        const QString file = settings_file_of(home.path());
        const ChildRun run = run_child(home.path(), {QStringLiteral("save")}, file_size_limit(short_of_it));
        expect_clean_end(run, "without a previous file");
        ASSERT_EQ(run.statuses.size(), 1);
        EXPECT_EQ(run.statuses[0].key, QStringLiteral("config_save_failed"));
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(files_in(QFileInfo(file).path()).isEmpty());
    }
    // One byte more and the same save goes through: the limit was the cause.
    {
        QTemporaryDir home;
        const QString file = settings_file_of(home.path());
        // The limit equals the size of the record, and a write that ends exactly at the limit is
        // allowed. The two runs above therefore failed because of the one byte and not for another
        // reason in the child.
        const ChildRun run =
            run_child(home.path(), {QStringLiteral("save")}, file_size_limit(rlim_t(record.size())));
        expect_clean_end(run, "at the record's size");
        EXPECT_EQ(run.statuses, (QList<StatusEntry>{text_entry("config_saved", {{QStringLiteral("path"), file}})}));
        EXPECT_EQ(read_file(file), record);
    }
}

TEST(SettingsFailures, ASaveIntoAReadOnlyFolderWritesTheFileInPlace) {
    test::WindowEnvironment env;
    const QString folder = env.home() + QStringLiteral("/.camera");
    // Written while the folder still accepts new files. The file has to exist beforehand, as in a
    // read-only folder it can be overwritten but not created.
    write_file(config_file(env), "{}");
    // Put back before the home folder is removed.
    struct Writable {
        // Without write permission on .camera the file in it could not be removed, and the
        // temporary home would stay behind. The guard is declared after the environment, so it
        // runs first, also when the test is skipped or fails.
        QString path;
        ~Writable() { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    } restore{folder};
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::ExeOther);
    {
        QFile probe(folder + QStringLiteral("/probe"));
        // The permissions say nothing about root, so the test tries to create a file instead of
        // asking for the user's id. The probe is removed before skipping.
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            GTEST_SKIP() << "this user may create files in a read-only folder (root)";
        }
    }
    auto w = env.make();
    click(w->pushButton_save_config);
    // A read-only folder allows neither a temporary file beside the old one nor a rename over it,
    // but the file itself can still be written. The save has to fall back to that and report an
    // ordinary success.
    EXPECT_EQ(w->status_history.back(), text_entry("config_saved", {{QStringLiteral("path"), config_file(env)}}));
    const QByteArray saved = read_file(config_file(env));
    EXPECT_TRUE(saved.startsWith("{\n    \"image_path\": null,"));
    EXPECT_TRUE(saved.endsWith("\"open_pphumanseg\": \"off\"\n}"));
    EXPECT_EQ(files_in(folder), QStringList{QStringLiteral("config.json")});
}

TEST(SettingsFailures, ASettingsFileThatIsNoRegularFileIsRefusedAtOnce) {
    QTemporaryDir elsewhere;
    const QString fifo = make_fifo(elsewhere.path(), "fifo");
    const QString regular = elsewhere.path() + QStringLiteral("/kept.json");
    write_file(regular, R"({"num_colors": 12})");
    struct Case {
        const char* name;
        QString target;  // what config.json is a link to; empty: a folder
        const char* key;
        const char* reason;
    };
    // The FIFO would block on opening and /dev/zero would deliver bytes without end, so each run
    // has its own process with bounds on time and memory. The last row shows that the check looks
    // at what a link leads to and does not refuse links as such.
    const Case cases[] = {
        {"a FIFO", fifo, "config_load_failed", "不是普通文件"},
        {"a device", QStringLiteral("/dev/zero"), "config_load_failed", "不是普通文件"},
        {"a folder", QString(), "config_load_failed", "不是普通文件"},
        {"a link to a regular file", regular, "config_loaded", nullptr},
    };
    for (const Case& c : cases) {
        QTemporaryDir home;
        const QString file = settings_file_of(home.path());
        // Without a target, config.json itself is made as a folder. Otherwise only its parent is,
        // because the link created next needs the name to be free.
        QDir().mkpath(c.target.isEmpty() ? file : QFileInfo(file).path());
        if (!c.target.isEmpty()) {
            ASSERT_TRUE(QFile::link(c.target, file)) << c.name;
        }
        const ChildRun run = run_child(home.path(), {QStringLiteral("load")});
        expect_clean_end(run, c.name);
        StatusArguments arguments{{QStringLiteral("path"), file}};
        // A successful load has no reason, so the argument is added only where the row names one.
        // The comparison is exact, and an extra empty argument would make it fail.
        if (c.reason) arguments.insert(QStringLiteral("reason"), QString::fromUtf8(c.reason));
        EXPECT_EQ(run.statuses, (QList<StatusEntry>{text_entry(c.key, arguments)})) << c.name;
    }
}

TEST(SettingsFailures, APictureThatIsNoRegularFileIsRefusedAtOnce) {
    QTemporaryDir elsewhere;
    // The name ends in .png, so the FIFO cannot be refused just for its ending; the load has to
    // look at what kind of file it is.
    const QString fifo = make_fifo(elsewhere.path(), "picture.png");
    const QString picture = make_picture(elsewhere.path(), QStringLiteral("real.png"), Qt::red);
    const QString link = elsewhere.path() + QStringLiteral("/link.png");
    ASSERT_TRUE(QFile::link(picture, link));
    const QString zero = QStringLiteral("/dev/zero");
    const auto path_of = [](const QString& p) { return StatusArguments{{QStringLiteral("path"), p}}; };

    // Loaded with the settings: the load's own message, then the picture's.
    for (const QString& bad : {fifo, zero}) {
        QTemporaryDir home;
        write_file(settings_file_of(home.path()), "{\"image_path\": \"" + bad.toUtf8() + "\"}");
        // The settings load reports success first and the picture its failure second, the same
        // order as for a picture that is gone. The child ending in time shows that neither file
        // was read to find this out.
        const ChildRun run = run_child(home.path(), {QStringLiteral("load")});
        expect_clean_end(run, bad.toStdString() + " loaded");
        EXPECT_EQ(run.statuses,
                  (QList<StatusEntry>{text_entry("config_loaded", path_of(settings_file_of(home.path()))),
                                      text_entry("image_open_failed", path_of(bad))}));
        EXPECT_EQ(run.picture, QStringLiteral("none"));
    }
    // Chosen in the file dialog: refused like a file that is no picture.
    for (const QString& bad : {fifo, zero}) {
        QTemporaryDir home;
        const ChildRun run = run_child(home.path(), {QStringLiteral("pick"), bad});
        expect_clean_end(run, bad.toStdString() + " chosen");
        EXPECT_EQ(run.statuses, (QList<StatusEntry>{text_entry("image_open_failed", path_of(bad))}));
        EXPECT_EQ(run.picture, QStringLiteral("none"));
    }
    // A link to a picture is followed.
    QTemporaryDir home;
    const ChildRun run = run_child(home.path(), {QStringLiteral("pick"), link});
    expect_clean_end(run, "a link chosen");
    // The status names the link and not the file it leads to: the path is kept as the user chose
    // it, though the picture is read from the target.
    EXPECT_EQ(run.statuses, (QList<StatusEntry>{text_entry("image_path", path_of(link))}));
    EXPECT_EQ(run.picture, QStringLiteral("loaded"));
}

TEST(SettingsFailures, ACountdownFontThatIsNoRegularFileGivesWayToTheInstallationFont) {
    QTemporaryDir elsewhere;
    const QString fifo = make_fifo(elsewhere.path(), "font.ttf");
    const QString link = elsewhere.path() + QStringLiteral("/link.ttf");
    ASSERT_TRUE(QFile::link(QStringLiteral(VC_TEST_FONT), link));
    // Each pair holds the font in the settings file and the one expected afterwards. The first two
    // are replaced by the installation font; the link leads to a usable font and is kept under its
    // own path.
    const std::pair<QString, QString> cases[] = {
        {fifo, QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf")},
        {QStringLiteral("/dev/zero"), QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf")},
        {link, link},
    };
    for (const auto& [font, kept] : cases) {
        QTemporaryDir home;
        write_file(settings_file_of(home.path()), "{\"font_file\": \"" + font.toUtf8() + "\"}");
        const ChildRun run = run_child(home.path(), {QStringLiteral("load")});
        expect_clean_end(run, font.toStdString());
        // The only message is the success of the load: a font is replaced silently, while a
        // picture that cannot be opened adds an entry of its own.
        EXPECT_EQ(run.statuses, (QList<StatusEntry>{text_entry(
                                    "config_loaded", {{QStringLiteral("path"), settings_file_of(home.path())}})}));
        EXPECT_EQ(run.font_file, kept);
    }
}

TEST(SettingsFailures, AFileTheUserMayNotReadGivesTheSystemsReason) {
    test::WindowEnvironment env;
    auto w = env.make();
    write_file(config_file(env), R"({"num_colors": 12})");
    // An empty set of permissions takes reading away even from the owner. The file still exists
    // and is a regular one, so the reason must be the system's text for EACCES and not that there
    // is no such file.
    QFile::setPermissions(config_file(env), QFileDevice::Permissions());
    {
        QFile probe(config_file(env));
        if (probe.open(QIODevice::ReadOnly)) GTEST_SKIP() << "this user reads any file (root)";
    }
    click(w->pushButton_load_config);
    EXPECT_EQ(w->status_history.back(),
              text_entry("config_load_failed", {{QStringLiteral("path"), config_file(env)},
                                                {QStringLiteral("reason"), QString::fromLocal8Bit(std::strerror(EACCES))}}));
    // 100 is the default; 12 would mean that the file had been read after all.
    EXPECT_EQ(w->num_colors, 100);
}

TEST(SettingsFailures, ASettingsFileOfMoreThanFourMebibytesIsNotRead) {
    test::WindowEnvironment env;
    auto w = env.make();
    const QByteArray member = R"({"num_colors": 12})";
    const qsizetype bound = qsizetype(4) << 20;
    // Spaces before the object are valid JSON, so they bring the file to an exact size without
    // changing its meaning: 4194304 - 18 spaces and the 18 bytes of the member. A file of exactly
    // 4 MiB still loads.
    load(*w, env, QByteArray(bound - member.size(), ' ') + member);
    EXPECT_EQ(w->status_history.back(), text_entry("config_loaded", {{QStringLiteral("path"), config_file(env)}}));
    EXPECT_EQ(w->num_colors, 12);

    // This member is as long as the one above, so the file has 4194305 bytes, one too many. It
    // holds 13 and not 12, so the check below can tell a refused file from one that was loaded.
    load(*w, env, QByteArray(bound + 1 - member.size(), ' ') + R"({"num_colors": 13})");
    EXPECT_EQ(w->status_history.back(), load_failed(env, "文件过大"));
    EXPECT_EQ(w->num_colors, 12);
}

TEST(SettingsFailures, AValueNoControlCanSetEndsTheLoadAtItsMember) {
    test::WindowEnvironment env;
    auto w = env.make();
    // Each value has the right type and is refused for its range alone. Many stand right beside an
    // accepted edge: 1 and 767 colours around 2 to 766, width 100 above 99, font size 7 below 8
    // and 9000 above 8999, and 3657340 seconds one above the longest accepted time.
    const std::vector<const char*> bad = {
        R"("num_colors": 0)",             R"("num_colors": 1)",
        R"("num_colors": 767)",           R"("num_colors": 2147483647)",
        R"("stroke_width": -1)",          R"("stroke_width": 100)",
        R"("stroke_width": 1000000000)",  R"("time1": -1)",
        R"("time1": 3657340)",            R"("time_text_font_size": 7)",
        R"("time_text_font_size": 9000)", R"("time_text_font_size": 100000)",
        R"("explanation_font_size": 0)",  R"("explanation_font_size": 9000)",
        R"("start_color_array": [256, 0, 0])",       R"("end_color_array": [0, -1, 0])",
        R"("stroke_color_array": [0, 0, 1000])",     R"("time_text_item_pos": [1e308, 0.0])",
        R"("time_text_pos_percentage": [0.0, -1e308])", R"("explanation_item_pos": [100000.5, 0.0])",
        R"("explanation_pos_percentage": [0.0, 1e20])", R"("video_device_item_pos": [-1e6, 0.0])",
        R"("video_device_pos_percentage": [1e308, 1e308])", R"("video_device_image_size": 0)",
        R"("video_device_image_size": -0.3)",        R"("resolution": [0, 0])",
        R"("resolution": [100000, 100000])",         R"("resolution": [800, 600])",
        R"("resolution": [-1280, -720])",            R"("resolution_dev": [0, 720])",
        R"("resolution_dev": [1280, -1])",
    };
    const auto without_picture = [](QStringList s) {
        // image_path is left out of the comparison because it is meant to change: it comes before
        // the bad member in the file and shows that the load began.
        s.removeIf([](const QString& line) { return line.startsWith(QLatin1String("image_path=")); });
        return s;
    };
    // Every field at the value a file without the member gives, so that the
    // members a file lacks change nothing.
    load(*w, env, "{}");
    for (const char* member : bad) {
        w->image_path = std::nullopt;
        // Taken anew in each round, after the picture path is unset again. Since the window
        // already holds the defaults, the members that the file lacks make no difference, and a
        // line that differs comes from the bad member or from one after it.
        const QStringList before = without_picture(snapshot(*w));
        load(*w, env, QByteArray("{\"image_path\": \"/first\", ") + member + ", \"open_pphumanseg\": \"on\"}");
        // The members before it are taken, it and those after it are not.
        EXPECT_EQ(w->image_path, QStringLiteral("/first")) << member;
        EXPECT_EQ(without_picture(snapshot(*w)), before) << member;
        const QString key = QString::fromUtf8(member).section(QLatin1Char('"'), 1, 1);
        EXPECT_EQ(w->status_history.back(), member_refused(env, key)) << member;
    }
}

// Every value the controls can reach is saved and loads again; the edges of
// their reach are set directly, as pressing the buttons thousands of times
// would.
TEST(SettingsFailures, TheEdgesOfWhatTheControlsCanSetSaveAndLoadAgain) {
    test::WindowEnvironment env;
    auto w = env.make();
    w->num_colors = 766;
    // A width above 0 is only saved with the outline on.
    w->open_stroke = QStringLiteral("on");
    w->stroke_width = 99;
    // The largest value that loads: 999 * 3600 + 999 * 60 + 999 = 3657339. One second more is
    // refused in the test above.
    w->time1 = 3657339;
    w->time_text_font_size = 8;
    w->explanation_font_size = 8999;
    w->start_color_array = {255, 255, 255};
    w->end_color_array = {0, 0, 0};
    w->time_text_item_pos = {-100000.0, 100000.0};
    w->explanation_pos_percentage = {100000.0, -100000.0};
    // Close to 0.02 but not equal to it. It comes back unchanged only if the file holds enough
    // digits, so this checks the precision of the numbers as well as the lower end of the range.
    w->video_device_image_size = 0.019999999999999858;
    w->resolution_dev = {1, 1};
    click(w->pushButton_save_config);

    auto other = env.make();
    click(other->pushButton_load_config);
    EXPECT_EQ(keys(*other).back(), QStringLiteral("config_loaded"));
    EXPECT_EQ(other->num_colors, 766);
    EXPECT_EQ(other->stroke_width, 99);
    EXPECT_EQ(other->time_text_font_size, 8);
    EXPECT_EQ(other->explanation_font_size, 8999);
    EXPECT_EQ(other->start_color_array, (raster::Color{255, 255, 255}));
    EXPECT_EQ(other->time_text_item_pos, std::make_pair(-100000.0, 100000.0));
    EXPECT_EQ(other->explanation_pos_percentage, std::make_pair(100000.0, -100000.0));
    EXPECT_EQ(other->video_device_image_size, 0.019999999999999858);
    EXPECT_EQ(other->resolution_dev, std::make_pair(1, 1));
    // The boxes hold at most 999 hours, so they give a shorter countdown back.
    EXPECT_EQ(other->spinBox_hour->value(), 999);

    // The lower end of the colours, in a second round because a field can hold only one edge at a
    // time. Saving replaces the first file, and the other window loads it over the values it
    // already has.
    w->num_colors = 2;
    click(w->pushButton_save_config);
    click(other->pushButton_load_config);
    EXPECT_EQ(other->num_colors, 2);
}

// The reasons are kept as their sources: after a language switch the log
// shows them in the new language.
TEST(SettingsFailures, TheReasonsFollowTheLanguage) {
    test::WindowEnvironment env;
    auto w = env.make();
    // No file exists yet, so this gives the first reason; the next line gives the second, which
    // has a member name in it. Together they cover a reason without an argument and one with.
    click(w->pushButton_load_config);
    load(*w, env, R"({"num_colors": 1})");
    EXPECT_TRUE(w->textBrowser_status->toPlainText().endsWith(
        QString::fromUtf8("配置加载失败：") + config_file(env) + QString::fromUtf8("（无法使用的成员：num_colors）")));
    // The switch must rewrite entries that are already in the log, not only those that come later.
    // The older entry is then looked for anywhere in the text and the newer one at its end, so the
    // order is checked too.
    w->comboBox_language->setCurrentIndex(1);
    const QString log = w->textBrowser_status->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load the settings: ") + config_file(env) +
                             QStringLiteral(" (no such file)")))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral("Failed to load the settings: ") + config_file(env) +
                             QStringLiteral(" (unusable member: num_colors)")))
        << log.toStdString();
}

// ---------------------------------------------------------------------------

TEST(SettingsScenario, LoadStartReachTimeUpSwitchLanguageSaveGivesTheSameFile) {
    QTemporaryDir pictures;
    const QString picture = make_picture(pictures.path(), QStringLiteral("教室.png"), Qt::darkGreen);

    // The file the user keeps: written by an earlier session.
    test::WindowEnvironment env;
    env.seams.image_file_dialog = [picture](QWidget*) { return picture; };
    QByteArray kept;
    {
        // The earlier session has a window of its own that ends with this block. Its bytes are
        // kept as the reference, as the later save overwrites the file.
        auto earlier = env.make();
        click(earlier->pushButton_path);
        earlier->lineEdit_Countdown_text->setText(QString::fromUtf8("请保持安静"));
        earlier->lineEdit_final_text->setText(QString::fromUtf8("下课"));
        earlier->spinBox_second->setValue(1);
        click(earlier->pushButton_save_config);
        kept = read_file(config_file(env));
    }
    ASSERT_TRUE(kept.contains("\\u8bf7\\u4fdd\\u6301\\u5b89\\u9759"));

    auto w = env.make();
    // The load stops an output that runs, which is how a user meets it. Waiting here keeps the
    // load from coming in the middle of the start.
    ASSERT_TRUE(spin_until([&] { return w->camera_is_running; }));
    click(w->pushButton_load_config);
    EXPECT_EQ(w->explanation, QString::fromUtf8("请保持安静"));
    EXPECT_EQ(w->lineEdit_Countdown_text->text(), QString::fromUtf8("请保持安静"));
    EXPECT_EQ(w->time1, 1);
    EXPECT_FALSE(w->pillow_image.empty());

    click(w->pushButton_start);
    ASSERT_TRUE(spin_until([&] { return w->camera_is_running && w->countdown_is_running; }));
    // The countdown is 1 second long, so 5 seconds leave room for a slow machine without making a
    // failure take long.
    ASSERT_TRUE(spin_until([&] { return w->time_up_is_running; }, 5000));
    // The count is taken after the time is up, so the three frames waited for are new ones: the
    // output goes on sending when the countdown has ended.
    const int frames = env.camera->frames();
    EXPECT_TRUE(env.camera->wait_frames(frames, 3));

    w->comboBox_language->setCurrentIndex(1);
    EXPECT_EQ(w->language_qm, QStringLiteral("english.qm"));
    // The language switch replaces a default text by the one of the new language, but this text
    // was typed by the user and has to stay.
    EXPECT_EQ(w->final_text, QString::fromUtf8("下课"));
    EXPECT_NE(w->pushButton_save_config->text(), QString::fromUtf8("保存配置"));

    click(w->pushButton_save_config);
    // Byte for byte the same file, although a countdown ran to its end and the language changed in
    // between: neither may leave a trace in the settings that are saved.
    EXPECT_EQ(read_file(config_file(env)).toStdString(), kept.toStdString());
    // Unlike a load, a save leaves the output alone, and the time-up picture stays on.
    EXPECT_TRUE(w->time_up_is_running);
}

}  // namespace
