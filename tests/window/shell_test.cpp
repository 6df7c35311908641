// The main window's shell: start-up and state, the status log and the
// language switch, shutdown, and the driver dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <optional>

#include "../support/text_fit.h"
#include "support.h"
#include "ui_virtual_camera.h"
#include "window/responsivedialog.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers without a window.

struct PathCase {
    // The narrow strings hold UTF-8 and are converted with fromUtf8 in the loop. `in` is the path
    // handed over and `out` the exact text expected back.
    const char* system;
    const char* in;
    const char* out;
};

// The rows work on text alone, so none of the paths has to exist. A ".." cancels the part before
// it and is dropped at a root ("/.." gives "/"), but stays at the front of a relative path:
// "a/../../b" becomes "..\b". On Linux exactly two leading slashes are kept while three shrink to
// one, and a backslash is an ordinary character of a name. An empty path stays empty, whereas
// "a/.." becomes ".".
TEST(NativePath, LexicalNormalFormOfEachSystem) {
    const PathCase cases[] = {
        {"windows", "", ""},
        {"windows", "C:/a/b.jpg", "C:\\a\\b.jpg"},
        {"windows", "C:/a//b/./c.jpg", "C:\\a\\b\\c.jpg"},
        {"windows", "C:\\a\\x\\..\\b.jpg", "C:\\a\\b.jpg"},
        {"windows", "C:/..", "C:\\"},
        {"windows", "//server/share/x.png", "\\\\server\\share\\x.png"},
        {"windows", "a/../../b", "..\\b"},
        {"linux", "", ""},
        {"linux", "/home/u/a.jpg", "/home/u/a.jpg"},
        {"linux", "/home//u/./a.jpg", "/home/u/a.jpg"},
        {"linux", "/home/u/../v/a.jpg", "/home/v/a.jpg"},
        {"linux", "//net/a", "//net/a"},
        {"linux", "///a", "/a"},
        {"linux", "/..", "/"},
        {"linux", "a/..", "."},
        {"linux", "a\\b.jpg", "a\\b.jpg"},
        {"macos", "/Users/u//a.jpg", "/Users/u/a.jpg"},
    };
    // The system and the input are streamed into the failure message, because the line number is
    // the same for every row.
    for (const PathCase& c : cases)
        EXPECT_EQ(native_path(QString::fromUtf8(c.in), QString::fromUtf8(c.system)),
                  QString::fromUtf8(c.out))
            << c.system << " " << c.in;
    // With no known system the path is normalised in the slash form.
    EXPECT_EQ(native_path(QStringLiteral("/a/./b"), std::nullopt), QStringLiteral("/a/b"));
}

// Only the separators that settings_paths adds depend on the system. The home directory is taken
// as given, which is why the Windows result mixes both kinds: "/h" becomes "/h\.camera".
TEST(SettingsPaths, WindowsFormAndSlashFormForEveryOtherSystem) {
    const QString home = QStringLiteral("/h");
    EXPECT_EQ(settings_paths(home, QStringLiteral("windows")).config_file,
              QStringLiteral("/h\\.camera\\config.json"));
    EXPECT_EQ(settings_paths(home, QStringLiteral("windows")).config_path, QStringLiteral("/h\\.camera"));
    // The empty optional stands for a system that was not recognised; it has to give the same
    // paths as Linux and macOS.
    for (const std::optional<QString>& system :
         {std::optional<QString>(QStringLiteral("linux")), std::optional<QString>(QStringLiteral("macos")),
          std::optional<QString>()}) {
        EXPECT_EQ(settings_paths(home, system).config_path, QStringLiteral("/h/.camera"));
        EXPECT_EQ(settings_paths(home, system).config_file, QStringLiteral("/h/.camera/config.json"));
    }
}

TEST(StatusMessages, NineteenKeysWithPlaceholders) {
    // This is an assertion that stops the test, since front() and back() below need a table that
    // is not empty. Adding or removing a message means changing the number here.
    ASSERT_EQ(STATUS_MESSAGES.size(), 19u);
    EXPECT_STREQ(STATUS_MESSAGES.front().key, "scan_devices");
    EXPECT_STREQ(STATUS_MESSAGES.back().key, "scan_devices_busy");
    // The placeholder {path} is replaced by the argument of the same name.
    EXPECT_EQ(status_text(QStringLiteral("image_path"), {{QStringLiteral("path"), QStringLiteral("/a.png")}}),
              QStringLiteral("图像路径：/a.png"));
    // Without arguments the text stays as the catalogue gives it, braces too.
    EXPECT_EQ(status_text(QStringLiteral("image_path"), {}), QStringLiteral("图像路径：{path}"));
    // An argument holding a placeholder is not filled again.
    EXPECT_EQ(status_text(QStringLiteral("update_available"), {{QStringLiteral("url"), QStringLiteral("{url}")}}),
              QStringLiteral("<html><body><p>检查到新版，请下载：<a href=\"{url}\">下载链接</a>。</p></body></html>"));
    // An unknown key throws instead of giving an empty text, so a mistyped key shows up at the
    // call.
    EXPECT_THROW(status_text(QStringLiteral("nope"), {}), std::out_of_range);
}

TEST(StatusMessages, AReasonIsTranslatedAndFilledInTheMessage) {
    // The reason is itself a template whose {member} is filled from the third argument. The path
    // contains the same characters on purpose: they must come out untouched, which a plain
    // repeated replace over the finished message would not achieve.
    const StatusArguments member{{QStringLiteral("path"), QStringLiteral("/h/{member}.json")},
                                 {QStringLiteral("reason"), QString::fromUtf8("无法使用的成员：{member}")},
                                 {QStringLiteral("member"), QStringLiteral("num_colors")}};
    // This reason has no catalogue entry and no placeholder, so it appears word for word in both
    // languages.
    const StatusArguments system{{QStringLiteral("path"), QStringLiteral("/h/c.json")},
                                 {QStringLiteral("reason"), QStringLiteral("File too large")}};
    // The path is not filled again; the system's own words pass as they are.
    EXPECT_EQ(status_text(QStringLiteral("config_load_failed"), member),
              QString::fromUtf8("配置加载失败：/h/{member}.json（无法使用的成员：num_colors）"));
    EXPECT_EQ(status_text(QStringLiteral("config_save_failed"), system),
              QString::fromUtf8("配置文件保存失败：/h/c.json（File too large）"));

    // Installing a translator acts on the whole application, so it is taken out again at the end;
    // otherwise later tests that expect the Chinese source texts would see English.
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(VC_APP_DIR "/language/english.qm")));
    QCoreApplication::installTranslator(&english);
    EXPECT_EQ(status_text(QStringLiteral("config_load_failed"), member),
              QStringLiteral("Failed to load the settings: /h/{member}.json (unusable member: num_colors)"));
    EXPECT_EQ(status_text(QStringLiteral("config_save_failed"), system),
              QStringLiteral("Failed to save the settings file: /h/c.json (File too large)"));
    // Every message has its English text, with the placeholders of its source.
    static const QRegularExpression placeholder(QStringLiteral("\\{[a-z]+\\}"));
    // The catalogue is asked directly instead of through status_text. A missing entry then gives
    // an empty string, where a normal lookup would fall back to the source text and hide the gap.
    for (const StatusMessage& m : STATUS_MESSAGES) {
        // The context has to be "Form", as translations are looked up by context and source text
        // together.
        const QString translated = english.translate("Form", m.source);
        EXPECT_FALSE(translated.isEmpty()) << m.key;
        // Walks the placeholders of the source, such as {path}, and looks for each in the English
        // text. If a translator altered one, the argument would have no place to go.
        auto it = placeholder.globalMatch(QString::fromUtf8(m.source));
        while (it.hasNext()) EXPECT_TRUE(translated.contains(it.next().captured())) << m.key;
    }
    QCoreApplication::removeTranslator(&english);
}

// Each row gives the text and what it becomes under Chinese and under English. Only an empty text
// or an exact default is swapped for the current default: "Time's up" turns into "时间到" under
// Chinese, while "Time's up!", "time's up" and a single space differ from it and are kept as the
// user's own words.
TEST(FinalText, EmptyOrTheDefaultOfAnyCatalogueFollowsTheLanguage) {
    struct Case {
        const char* text;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {{"", "时间到", "Time's up"},
                          {"时间到", "时间到", "Time's up"},
                          {"Time's up", "时间到", "Time's up"},
                          {"Time's up!", "Time's up!", "Time's up!"},
                          {"time's up", "time's up", "time's up"},
                          {" ", " ", " "},
                          {"下课", "下课", "下课"}};
    test::WindowEnvironment env;  // the installation's catalogues
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(VC_APP_DIR "/language/english.qm")));
    // No English translator is installed in this first pass, yet "Time's up" still has to be
    // recognised as a default.
    for (const Case& c : cases)
        EXPECT_EQ(normalize_final_text(QString::fromUtf8(c.text)), QString::fromUtf8(c.chinese)) << c.text;
    QCoreApplication::installTranslator(&english);
    for (const Case& c : cases)
        EXPECT_EQ(normalize_final_text(QString::fromUtf8(c.text)), QString::fromUtf8(c.english)) << c.text;
    // Leaves the application without the English texts for the tests that follow.
    QCoreApplication::removeTranslator(&english);
}

TEST(WindowTitle, CarriesTheVersion) {
    EXPECT_EQ(window_title_text(), QStringLiteral("Virtual Camera v4.9 (OBS driver included)"));
    // Neither 4.9 nor 4.1 has an exact double: with 17 digits they print as 4.9000000000000004 and
    // 4.0999999999999996. The version text has to come out in the short form.
    EXPECT_EQ(version_text(4.9), QStringLiteral("4.9"));
    EXPECT_EQ(version_text(4.1), QStringLiteral("4.1"));
}

// ---------------------------------------------------------------------------
// The constructed window.

TEST(WindowState, InitialValuesAliasesAndControls) {
    test::WindowEnvironment env;
    // With false the window is built but not started: no output, scan or timer exists yet, as the
    // checks below show. Tests that need live workers or connected handlers use make() without an
    // argument.
    auto w = env.make(false);
    EXPECT_EQ(w->language_qm, QStringLiteral("chinese.qm"));
    EXPECT_FALSE(w->image_path.has_value());
    EXPECT_EQ(w->start_color_array, (raster::Color{0, 0, 255}));
    EXPECT_EQ(w->end_color_array, (raster::Color{255, 0, 0}));
    EXPECT_EQ(w->num_colors, 100);
    EXPECT_EQ(w->stroke_fill_color, (raster::Color{0, 0, 0}));
    EXPECT_EQ(w->open_stroke, QStringLiteral("off"));
    EXPECT_EQ(w->stroke_width, 0);
    EXPECT_EQ(w->time1, 0);
    // A null QString compares equal to an empty one, so this accepts either.
    EXPECT_EQ(w->time2, QString());
    EXPECT_EQ(w->time_text, QStringLiteral("00:00:00"));
    EXPECT_EQ(w->time_text_font_size, 80);
    EXPECT_EQ(w->time_text_item_pos, (MyWidget::Point{30.0, 120.0}));
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("off"));
    EXPECT_EQ(w->checkbox_show_time_status, QStringLiteral("off"));
    EXPECT_EQ(w->checkbox_show_text_status, QStringLiteral("on"));
    EXPECT_EQ(w->final_text, QStringLiteral("时间到"));
    EXPECT_FALSE(w->explanation.has_value());
    EXPECT_EQ(w->explanation_font_size, 50);
    EXPECT_EQ(w->explanation_item_pos, (MyWidget::Point{60.0, 160.0}));
    EXPECT_EQ(w->open_merge, QStringLiteral("off"));
    EXPECT_EQ(w->video_device_image_size, 0.3);
    EXPECT_EQ(w->resolution, (MyWidget::Resolution{1280, 720}));
    const QString font = QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf");
    EXPECT_EQ(w->font_file, font);
    EXPECT_EQ(w->font_path_cn, font);
    EXPECT_FALSE(w->selected_font.isEmpty());
    EXPECT_EQ(w->resolution_dev, (MyWidget::Resolution{1280, 720}));
    EXPECT_EQ(w->video_device, 0);
    EXPECT_EQ(w->open_pphumanseg, QStringLiteral("off"));
    EXPECT_EQ(w->comboBox_timing_method_select_value, QStringLiteral("time"));
    EXPECT_EQ(w->percentage, (std::pair<double, double>{0.0, 0.0}));
    EXPECT_EQ(w->default_image_play, QStringLiteral("on"));
    EXPECT_EQ(w->default_image_path, QStringLiteral(VC_APP_DIR "/default_images.jpg"));
    EXPECT_TRUE(w->default_image.empty());
    EXPECT_TRUE(w->pillow_image.empty());
    EXPECT_TRUE(w->pixmap.isNull());
    EXPECT_FALSE(w->video_pixmap.has_value());
    EXPECT_TRUE(w->dev_list.isEmpty());
    // The flags are joined with "or", so a failure tells that one of them is set but not which.
    EXPECT_FALSE(w->countdown_is_running || w->time_up_is_running || w->camera_is_running ||
                 w->video_capture_is_running || w->video_capture_device_is_running);
    // This flag starts out true although no video is running, unlike the running flags above.
    EXPECT_TRUE(w->is_updating_video);
    EXPECT_EQ(w->config_file, env.home() + QStringLiteral("/.camera/config.json"));
    // The workers and the timer are created only later, so code that may run before start-up, such
    // as stop_thread, has to cope with null pointers here.
    EXPECT_FALSE(w->virtual_cam || w->worker_thread_virtual_camera || w->video_capture_device ||
                 w->get_video_devices || w->scan_devices_timer || w->autodrawimage);
    EXPECT_FALSE(w->scene_preview_size || w->scene_output_size || w->scene_dev_size);
    EXPECT_EQ(w->target_size, std::make_pair(256, 144));
    EXPECT_FALSE(w->input_name.empty());
    EXPECT_FALSE(w->label_name.empty());

    // Compares pointers, not contents: the window's own members must be the very widgets of the
    // generated form, or a handler would change a control the user does not see.
    EXPECT_EQ(w->label_Countdown, w->ui->label_Countdown_title);
    EXPECT_EQ(w->graphics_view_1, w->ui->graphicsView_1);
    EXPECT_EQ(w->graphics_view_2, w->ui->graphicsView_2);
    EXPECT_EQ(w->graphics_view_dev, w->ui->graphicsView_dev);
    EXPECT_EQ(w->comboBox_language, w->ui->comboBox_language);
    EXPECT_EQ(w->comboBox_resolution->currentText(), QStringLiteral("1280x720"));
    EXPECT_EQ(w->comboBox_dev_resolution->currentText(), QStringLiteral("1280x720"));
    EXPECT_TRUE(w->checkBox_show_text->isChecked());
    EXPECT_FALSE(w->checkBox_show_time->isChecked());
    EXPECT_TRUE(w->textBrowser_status->toPlainText().isEmpty());
    // This is the colour for text still to be inserted; it is set before the first message
    // arrives, while the log is empty.
    EXPECT_EQ(w->textBrowser_status->textColor(), QColor(Qt::red));
    EXPECT_TRUE(w->status_history.isEmpty());
    EXPECT_EQ(w->objectName(), QStringLiteral("Form"));
    // The translator object exists from the start but holds no catalogue, so the Chinese source
    // texts show.
    EXPECT_TRUE(w->translator && w->translator->isEmpty());
}

TEST(WindowState, WindowsSettingsPathsFromTheSystemSeam) {
    test::WindowEnvironment env;
    // The replacement is made before make(), because the window works out its settings paths while
    // it is being built.
    env.seams.os = [] { return std::optional<QString>(QStringLiteral("windows")); };
    auto w = env.make(false);
    // The home part keeps its own slashes; only what is appended has the Windows form.
    EXPECT_EQ(w->config_path, env.home() + QStringLiteral("\\.camera"));
    EXPECT_EQ(w->config_file, env.home() + QStringLiteral("\\.camera\\config.json"));
}

TEST(WindowState, NormalizeFinalTextFollowsTheLanguage) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    // A null string counts as empty and gives the default.
    EXPECT_EQ(w->normalize_final_text(QString()), QStringLiteral("时间到"));
    EXPECT_EQ(w->normalize_final_text(QStringLiteral("Bye")), QStringLiteral("Bye"));
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(VC_APP_DIR "/language/english.qm")));
    // The window's language is not switched here. Installing a translator is enough, which shows
    // that the default is looked up at each call and not stored.
    QCoreApplication::installTranslator(&english);
    EXPECT_EQ(w->default_final_text(), QStringLiteral("Time's up"));
    EXPECT_EQ(w->normalize_final_text(QStringLiteral("时间到")), QStringLiteral("Time's up"));
    EXPECT_EQ(w->normalize_final_text(QStringLiteral(" ")), QStringLiteral(" "));
    QCoreApplication::removeTranslator(&english);
}

TEST(WindowState, StartUpLeavesOutlineControlsDisabledAndTheScanButtonGrey) {
    test::WindowEnvironment env;
    test::HangingLister hang;
    // The scan stays blocked inside this lister, so the scan button can be checked in its busy
    // state without racing against a scan that ends.
    env.seams.device_lister = hang.lister();
    auto w = env.make();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Virtual Camera v4.9 (OBS driver included)"));
    // Both outline controls start disabled, in line with open_stroke being "off" at the start.
    EXPECT_FALSE(w->pushButton_Stroke->isEnabled());
    EXPECT_FALSE(w->spinBox_Stroke->isEnabled());
    EXPECT_FALSE(w->pushButton_get_dev_list->isEnabled());
    EXPECT_EQ(w->pushButton_get_dev_list->styleSheet(), QStringLiteral("color: gray;font-size: 15px"));
    // A held button repeats after 100 ms and then every 50 ms, so holding it for 200 ms gives
    // repeats at about 100, 150 and 200 ms.
    for (QPushButton* b : {w->pushButton_time_text1, w->pushButton_time_text2}) {
        EXPECT_TRUE(b->autoRepeat());
        EXPECT_EQ(b->autoRepeatInterval(), 50);
        EXPECT_EQ(b->autoRepeatDelay(), 100);
    }
    // These four wait only 60 ms before the first repeat; the rate afterwards is the same.
    for (QPushButton* b : {w->pushButton_explanation1, w->pushButton_explanation2,
                           w->pushButton_merge1, w->pushButton_merge2}) {
        EXPECT_TRUE(b->autoRepeat());
        EXPECT_EQ(b->autoRepeatInterval(), 50);
        EXPECT_EQ(b->autoRepeatDelay(), 60);
    }
    EXPECT_TRUE(w->listWidget_fonts->count() == 0);
    EXPECT_EQ(w->graphicsView_text_1->scene(), nullptr);
    // Frees the scan thread, which would otherwise still be blocked in the lister when the window
    // is destroyed.
    hang.release();
}

// ---------------------------------------------------------------------------
// Status log and language switch.

QString log_text(MyWidget& w) { return w.textBrowser_status->toPlainText(); }

// Calls the handler itself, because a window from make(false) does not react to the index change.
// In a started window the change already runs the handler, so it then runs a second time, and that
// repeat must do no harm.
void pick_language(MyWidget& w, int index) {
    w.comboBox_language->setCurrentIndex(index);
    w.select_language();
}

TEST(StatusLog, TextMessagesAreRedPlainTextEvenWithMarkup) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    // The path looks like HTML with a link. If the log took it as markup, the tags would vanish
    // from the plain text and a clickable link would appear.
    const QString path = QStringLiteral("/tmp/<b>bold</b><a href=\"https://x.test\">link</a>.png");
    w->status_append(QStringLiteral("image_path"), {{QStringLiteral("path"), path}});
    w->status_append(QStringLiteral("scan_devices"));
    EXPECT_EQ(log_text(*w), QStringLiteral("图像路径：") + path + QStringLiteral("\n正在扫描当前系统可用视频采集设备，请稍后..."));
    const QTextBlock first = w->textBrowser_status->document()->firstBlock();
    // A block is stored as fragments of equal formatting, so the loop looks at each piece;
    // checking only the first could miss a link further along.
    for (auto it = first.begin(); !it.atEnd(); ++it) {
        EXPECT_FALSE(it.fragment().charFormat().isAnchor());
        EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(Qt::red));
    }
    // The history keeps the kind, the key and the raw arguments instead of the finished sentence,
    // which is what allows a later language switch to write the message again in other words.
    ASSERT_EQ(w->status_history.size(), 2);
    EXPECT_EQ(w->status_history[0],
              (StatusEntry{QStringLiteral("text"), QStringLiteral("image_path"), {{QStringLiteral("path"), path}}}));
}

TEST(StatusLog, HtmlMessageReplacesTheLogAndTurnsLinksOn) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    w->status_append(QStringLiteral("scan_devices"));
    w->status_set_html(QStringLiteral("update_available"), {{QStringLiteral("url"), QStringLiteral("https://d.test/x")}});
    // The line about scanning is gone, since an HTML message replaces the log where a text message
    // extends it. The plain text also drops the tags and leaves only the words of the link.
    EXPECT_EQ(log_text(*w), QStringLiteral("检查到新版，请下载：下载链接。"));
    EXPECT_TRUE(w->textBrowser_status->openExternalLinks());
    EXPECT_TRUE(w->textBrowser_status->toHtml().contains(QStringLiteral("href=\"https://d.test/x\"")));
}

TEST(LanguageSwitch, EmptyHistoryLeavesTheLogUntouched) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    // The text goes straight into the widget and so leaves status_history empty. Replaying an
    // empty history must not clear what is on display.
    w->textBrowser_status->setPlainText(QStringLiteral("kept"));
    pick_language(*w, 1);
    EXPECT_EQ(log_text(*w), QStringLiteral("kept"));
    EXPECT_EQ(w->language_qm, QStringLiteral("english.qm"));
    // Switches back to Chinese at the end, because the translator belongs to the whole application
    // and would otherwise affect later tests.
    pick_language(*w, 0);
}

TEST(LanguageSwitch, ReplaysTheHistoryInTheNewLanguage) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    w->status_append(QStringLiteral("scan_devices"));
    w->status_set_html(QStringLiteral("update_latest"));
    w->status_append(QStringLiteral("config_saved"), {{QStringLiteral("path"), QStringLiteral("/h/.camera/config.json")}});
    pick_language(*w, 1);
    // The replay follows the same steps as the first time: the HTML entry wipes the scan line
    // before it, then the saved line is added. Two lines remain on screen.
    EXPECT_EQ(log_text(*w), QStringLiteral("You are using the latest version.\nSettings saved: /h/.camera/config.json"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Virtual Camera v4.9 (OBS driver included)"));
    EXPECT_EQ(w->pushButton_start->text(), QStringLiteral("Start timer"));
    // All three entries stay in the history, including the one no longer visible, and the replay
    // adds none of its own.
    EXPECT_EQ(w->status_history.size(), 3);
    pick_language(*w, 0);
    EXPECT_EQ(log_text(*w), QStringLiteral("您使用的已经是最新版。\n配置文件保存成功：/h/.camera/config.json"));
    EXPECT_EQ(w->language_qm, QStringLiteral("chinese.qm"));
    EXPECT_EQ(w->pushButton_start->text(), QStringLiteral("开始计时"));
}

TEST(LanguageSwitch, CustomFinalTextSurvivesAndTheDefaultFollows) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    pick_language(*w, 1);
    EXPECT_EQ(w->lineEdit_final_text->text(), QStringLiteral("Time's up"));
    // A text that is no language's default belongs to the user and has to pass through a switch
    // unchanged.
    w->lineEdit_final_text->setText(QStringLiteral("Pause"));
    pick_language(*w, 0);
    EXPECT_EQ(w->lineEdit_final_text->text(), QStringLiteral("Pause"));
    // An emptied field counts as the default again, so the next switch fills it.
    w->lineEdit_final_text->clear();
    pick_language(*w, 1);
    EXPECT_EQ(w->lineEdit_final_text->text(), QStringLiteral("Time's up"));
    pick_language(*w, 0);
    EXPECT_EQ(w->lineEdit_final_text->text(), QStringLiteral("时间到"));
}

// The English default typed in the Chinese window is a default too: it
// follows every switch, as the field's own default does.
TEST(LanguageSwitch, AnotherLanguagesDefaultInTheFieldFollowsTheLanguage) {
    test::WindowEnvironment env;
    auto w = env.make();
    // The field keeps what was typed, but final_text gets the default of the current language. The
    // two differ until the next switch brings them together.
    w->lineEdit_final_text->setText(QStringLiteral("Time's up"));
    EXPECT_EQ(w->final_text, QString::fromUtf8("时间到"));
    // The index change alone is enough here, since make() has connected the handlers.
    w->comboBox_language->setCurrentIndex(1);
    EXPECT_EQ(w->lineEdit_final_text->text(), QStringLiteral("Time's up"));
    EXPECT_EQ(w->final_text, QStringLiteral("Time's up"));
    // The same case the other way round: the Chinese default typed while English is active.
    w->lineEdit_final_text->setText(QString::fromUtf8("时间到"));
    EXPECT_EQ(w->final_text, QStringLiteral("Time's up"));
    w->comboBox_language->setCurrentIndex(0);
    EXPECT_EQ(w->lineEdit_final_text->text(), QString::fromUtf8("时间到"));
    EXPECT_EQ(w->final_text, QString::fromUtf8("时间到"));
}

// The running window, with the styles its workflow gives its controls and
// the installation font as the application font (as the program sets it
// once the window shows), switched to English and back.
TEST(LanguageSwitch, EveryTextFitsItsWidgetInBothLanguages) {
    // The application font is shared by all tests, so it is remembered here and put back at the
    // end.
    const QFont platform_font = QApplication::font();
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf"));
    // A negative id means that the font did not load; its list of families would then be empty and
    // front() invalid.
    ASSERT_GE(id, 0);
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).front()));
    {
        // The inner scope destroys the window before the font is reset and removed, so no widget
        // still uses it at that point.
        test::WindowEnvironment env;
        auto w = env.make();
        // Waits until the output runs, so that the measurement sees the controls as they look in
        // use and not halfway through start-up.
        ASSERT_TRUE(test::spin_until([&] { return w->camera_is_running; }));
        // Lets pending layout and style events take effect; without this the sizes measured could
        // be stale.
        QCoreApplication::processEvents();
        // Comparing with an empty list, instead of testing isEmpty(), makes a failure print the
        // widgets that do not fit.
        EXPECT_EQ(test::misfits(*w, w->ui->tabWidget), QStringList()) << "Chinese";
        w->comboBox_language->setCurrentIndex(1);
        ASSERT_EQ(w->language_qm, QStringLiteral("english.qm"));
        QCoreApplication::processEvents();
        EXPECT_EQ(test::misfits(*w, w->ui->tabWidget), QStringList()) << "English";
        w->comboBox_language->setCurrentIndex(0);
        QCoreApplication::processEvents();
        // The third check finds sizes or texts left behind by the English pass.
        EXPECT_EQ(test::misfits(*w, w->ui->tabWidget), QStringList()) << "Chinese again";
    }
    QApplication::setFont(platform_font);
    QFontDatabase::removeApplicationFont(id);
}

TEST(LanguageSwitch, DeviceResolutionItemsKeepTheirTexts) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    QComboBox* list = w->comboBox_dev_resolution;
    list->clear();
    const QStringList formats = {QStringLiteral("640x480"), QStringLiteral("800x600"),
                                 QStringLiteral("1280x720"), QStringLiteral("1920x1080"),
                                 QStringLiteral("3840x2160")};
    // The entries stand for a list filled from a device. A retranslation that wrote the form's own
    // item texts by position would overwrite them.
    for (const QString& f : formats) list->addItem(f, QVariant::fromValue(QList<int>{1, 2}));
    // Index 3 is "1920x1080"; the selection has to survive the switch as well as the texts.
    list->setCurrentIndex(3);
    pick_language(*w, 1);
    QStringList after;
    for (int i = 0; i < list->count(); ++i) after << list->itemText(i);
    EXPECT_EQ(after, formats);
    EXPECT_EQ(list->currentIndex(), 3);
    pick_language(*w, 0);
}

TEST(LanguageSwitch, RunsTheFinalTextHandlerThroughItsConnection) {
    test::WindowEnvironment env;
    auto w = env.make();
    pick_language(*w, 1);
    // final_text changes because the switch writes into the line edit and its connected handler
    // picks up the new text.
    EXPECT_EQ(w->final_text, QStringLiteral("Time's up"));
    w->lineEdit_final_text->setText(QStringLiteral("Fin"));
    pick_language(*w, 0);
    EXPECT_EQ(w->final_text, QStringLiteral("Fin"));
}

// ---------------------------------------------------------------------------
// Driver handlers.

struct DialogSeen {
    // These are copies, as the dialog is no longer at hand once the call that opened it has
    // returned.
    QString title, label, text;
    bool editable = false, grip = false;
    QSize base;
    // Tells a dialog that was really read from one that never appeared, which would leave only the
    // default values.
    bool seen = false;
};

// Reads the modal dialog once it is up, then closes it.
void read_modal_dialog(DialogSeen& seen) {
    // Has to be called before the dialog is opened, because opening it blocks. The zero timer then
    // fires inside the dialog's own event loop. `seen` is captured by reference and must live
    // until that has happened.
    QTimer::singleShot(0, [&seen] {
        auto* dialog = qobject_cast<ResponsiveDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // The timer can fire before the dialog is active; it then queues itself again and
            // tries on the next round.
            read_modal_dialog(seen);
            return;
        }
        seen.seen = true;
        seen.title = dialog->windowTitle();
        // Needs a dialog that contains a QLabel and a QTextEdit, and reads the first of each that
        // is found.
        seen.label = dialog->findChild<QLabel*>()->text();
        auto* box = dialog->findChild<QTextEdit*>();
        seen.text = box->toPlainText();
        seen.editable = !box->isReadOnly();
        seen.grip = dialog->isSizeGripEnabled();
        seen.base = dialog->baseSize();
        // Ends the modal loop, so the blocked install or uninstall call returns to the test.
        dialog->reject();
    });
}

TEST(Driver, LinuxDialogsShowTheCommands) {
    test::WindowEnvironment env;
    env.seams.os = [] { return std::optional<QString>(QStringLiteral("linux")); };
    auto w = env.make(false);
    DialogSeen install;
    // Queued first, since the next call returns only after the dialog has been closed.
    read_modal_dialog(install);
    w->obs_virtual_camera_install();
    ASSERT_TRUE(install.seen);
    EXPECT_EQ(install.title, QStringLiteral("安装虚拟摄像头"));
    // On Linux the label stays empty and the whole instruction is in the text box, from which the
    // commands can be copied.
    EXPECT_EQ(install.label, QString());
    EXPECT_EQ(install.text, QStringLiteral("要在 Ubuntu 上创建 v4l2loopback 虚拟摄像头，请运行以下命令：\n"
                                           "sudo apt install v4l2loopback-dkms\n"
                                           "sudo modprobe v4l2loopback devices=1 exclusive_caps=1 "
                                           "card_label=\"Virtual Camera\""));
    EXPECT_TRUE(install.editable);
    EXPECT_TRUE(install.grip);
    EXPECT_EQ(install.base, QSize(450, 300));
    DialogSeen remove;
    read_modal_dialog(remove);
    w->obs_virtual_camera_uninstall();
    ASSERT_TRUE(remove.seen);
    EXPECT_EQ(remove.title, QStringLiteral("卸载虚拟摄像头"));
    EXPECT_EQ(remove.text, QStringLiteral("要在 Ubuntu 上卸载 v4l2loopback 虚拟摄像头，请运行以下命令：\n"
                                          "sudo modprobe -r v4l2loopback\n"
                                          "sudo apt remove v4l2loopback-dkms"));
}

TEST(Driver, MacosDialogsTellTheUserWhatToDo) {
    test::WindowEnvironment env;
    env.seams.os = [] { return std::optional<QString>(QStringLiteral("macos")); };
    auto w = env.make(false);
    pick_language(*w, 1);  // the dialogs are not translated
    DialogSeen install;
    read_modal_dialog(install);
    w->obs_virtual_camera_install();
    ASSERT_TRUE(install.seen);
    const QStringList lines = install.text.split(QLatin1Char('\n'));
    // Stops the test on a wrong count, because the checks below index up to lines[6], the last of
    // seven.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("要在 Macos 上安装 虚拟摄像头，请到OBS官方下载安装包："));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("https://")));
    EXPECT_EQ(lines[6], QStringLiteral("关闭 OBS。"));
    DialogSeen remove;
    read_modal_dialog(remove);
    w->obs_virtual_camera_uninstall();
    EXPECT_EQ(remove.title, QStringLiteral("卸载虚拟摄像头"));
    EXPECT_EQ(remove.text, QStringLiteral("请将安装目录拖到废纸篓"));
    pick_language(*w, 0);
}

TEST(Driver, WindowsRunsTheScriptsElevatedWithTheirExactPaths) {
    test::WindowEnvironment env;
    env.seams.os = [] { return std::optional<QString>(QStringLiteral("windows")); };
    std::vector<std::pair<QString, QString>> launched;
    // Records the request in place of starting anything. The vector is declared before the window,
    // so it outlives the handlers that write to it.
    env.seams.shell_execute = [&](const QString& verb, const QString& file) {
        launched.emplace_back(verb, file);
    };
    auto w = env.make(false);
    // The handlers build the script paths from this global when they are called, so setting it
    // after the window was made still takes effect.
    RUN_DIRECTORY = QStringLiteral("C:\\Program Files\\vc");
    w->obs_virtual_camera_install();
    w->obs_virtual_camera_uninstall();
    w->obs_virtual_camera_install();
    // The third launch shows that installing again starts the script again; the handler does not
    // remember the earlier run.
    ASSERT_EQ(launched.size(), 3u);
    // The exact text matters: the install path uses backslashes throughout, while the uninstall
    // path below joins its parts with forward slashes.
    EXPECT_EQ(launched[0], std::make_pair(QStringLiteral("runas"),
                                          QStringLiteral("C:\\Program Files\\vc\\win-dshow\\virtualcam-install.bat")));
    EXPECT_EQ(launched[1], std::make_pair(QStringLiteral("runas"),
                                          QStringLiteral("C:\\Program Files\\vc/win-dshow/virtualcam-uninstall.bat")));
    // Windows shows no instruction dialog. One would also have blocked the calls above, as no
    // reader was queued to close it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Driver, AnOtherSystemDoesNothing) {
    test::WindowEnvironment env;
    env.seams.os = [] { return std::optional<QString>(); };
    int launches = 0;
    env.seams.shell_execute = [&](const QString&, const QString&) { ++launches; };
    auto w = env.make(false);
    // A dialog opened here would stop the test for good, since nothing is queued to close it;
    // returning at all is part of the check.
    w->obs_virtual_camera_install();
    w->obs_virtual_camera_uninstall();
    EXPECT_EQ(launches, 0);
}

// ---------------------------------------------------------------------------
// Shutdown.

TEST(Shutdown, StopThreadWithoutAnyMirrorSetDoesNothing) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    // Neither worker nor capture device exists in this window, so both calls meet null pointers
    // and must return without using them.
    w->stop_thread();
    w->stop_thread_dev();
    EXPECT_FALSE(w->camera_is_running);
    EXPECT_FALSE(w->video_capture_is_running);
}

TEST(Shutdown, CloseWithARunningOutputAndAHangingScanEndsPromptlyWithZero) {
    test::WindowEnvironment env;
    test::HangingLister hang;
    env.seams.device_lister = hang.lister();
    auto w = env.make();
    // More than two frames prove that the output is really delivering, not just marked as running.
    ASSERT_TRUE(test::spin_until([&] { return w->camera_is_running && env.camera->frames() > 2; }));
    // The scan thread must already be inside the lister; closing earlier would test a scan that
    // had not yet begun.
    ASSERT_TRUE(test::spin_until([&] { return hang.entered(); }));
    QElapsedTimer timer;
    timer.start();
    w->close();
    // The scan ends only on release(), so a close that waited for it would not return in time. Two
    // seconds leave room for stopping the output.
    EXPECT_LT(timer.elapsed(), 2000);
    // Exactly one exit request with code 0: a second one would make the vector longer and fail
    // here.
    EXPECT_EQ(*env.exits, std::vector<int>{0});
    EXPECT_TRUE(w->worker_thread_virtual_camera->isFinished());
    // The camera is given back once, neither forgotten nor released twice.
    EXPECT_EQ(env.camera->releases(), 1);
    // The output thread has finished while the scan thread is still blocked; close() stops the
    // first and leaves the second alone.
    EXPECT_TRUE(w->worker_thread_devices_list->isRunning());
    hang.release();
    // Waits for the thread to end while the window that holds it still exists.
    ASSERT_TRUE(test::spin_until([&] { return w->worker_thread_devices_list->isFinished(); }));
}

TEST(Shutdown, ADestroyedWindowLeavesAHangingScanThreadAlone) {
    test::WindowEnvironment env;
    test::HangingLister hang;
    env.seams.device_lister = hang.lister();
    // A QPointer turns null when its object is deleted, so the test can watch both objects after
    // the window is gone without owning them.
    QPointer<QThread> thread;
    QPointer<GetVideoList> worker;
    {
        auto w = env.make();
        ASSERT_TRUE(test::spin_until([&] { return hang.entered(); }));
        thread = w->worker_thread_devices_list.get();
        worker = w->get_video_devices.get();
    }
    // Runs the event loop briefly, so that a deletion wrongly queued by the window would have
    // happened before the next check. Qt aborts the program when a running QThread is destroyed.
    test::spin_for(50);
    ASSERT_TRUE(thread);  // still running: not destroyed
    ASSERT_TRUE(thread->isRunning());
    hang.release();  // the thread then ends on its own; nothing waits for it
    // ... and is freed with its worker once it has.
    EXPECT_TRUE(test::spin_until([&] { return !thread && !worker; }));
}

TEST(Shutdown, ADestroyedWindowFreesTheWorkersItReplaced) {
    test::WindowEnvironment env;
    auto w = env.make();
    ASSERT_TRUE(w->virtual_cam);
    // A replaced output worker waits in the queue to be freed; so does a
    // scan thread whose result has not been delivered.
    QPointer<CameraStart> replaced = w->virtual_cam.get();
    QPointer<QThread> replaced_thread = w->worker_thread_virtual_camera.get();
    QPointer<QThread> scan_thread = w->worker_thread_devices_list.get();
    QPointer<GetVideoList> scan = w->get_video_devices.get();
    // Starts the output again, which puts a new worker and thread in place of those noted above.
    w->cam_start();
    ASSERT_NE(w->virtual_cam.get(), replaced.data());
    // The old worker is still alive here, so it was set aside and not deleted at once. That also
    // makes the comparison above sound, as its address cannot have been reused.
    ASSERT_TRUE(replaced);
    w.reset();
    // No event loop has run since reset(), so the destructor itself must have freed the replaced
    // objects and not left them to a queued deletion.
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(replaced_thread);
    // The scan thread may still be at work and is freed after it ends, so this check waits.
    EXPECT_TRUE(test::spin_until([&] { return !scan_thread && !scan; }));
}

// ---------------------------------------------------------------------------
// The program as a process, run from a copy of the installation directory.

struct ProcessRun {
    // Stays at -1 when the process had to be killed, so it cannot be mistaken for an exit code of
    // 0 or 1.
    int status = -1;
    bool finished = false;
    QString out, err;
};

class InstallationCopy {
  public:
    InstallationCopy() {
        copy_tree(QStringLiteral(VC_APP_DIR), dir_.path());
        // QFile::copy does not overwrite, so copy_tree leaves out a file of this name; a program
        // already lying in the installation would otherwise keep its place over the one to be
        // tested.
        QFile::copy(QStringLiteral(VC_PROGRAM), program());
        // Carries the executable bit over, without which the copy could not be started.
        QFile::setPermissions(program(), QFile::permissions(QStringLiteral(VC_PROGRAM)));
    }
    QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
    QString program() const { return path(QStringLiteral("virtual_camera")); }

    // Runs the program for at most `ms` milliseconds.
    ProcessRun run(int ms) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fresh home directory keeps the run away from the settings of whoever runs the tests.
        env.insert(QStringLiteral("HOME"), home_.path());
        // Lets the window open without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        // Relative lookups from here would fail, so the program has to find its files from its own
        // folder.
        p.setWorkingDirectory(QDir::tempPath());  // not the installation directory
        p.start(program(), {});
        ProcessRun r;
        r.finished = p.waitForFinished(ms);
        if (!r.finished) {
            p.kill();
            // Waits for the killed process to go, so that its output is complete before it is read
            // below.
            p.waitForFinished();
        } else {
            r.status = p.exitCode();
        }
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

  private:
    // Calls itself for each folder. Hidden entries are not copied, as the filter does not ask for
    // them.
    static void copy_tree(const QString& from, const QString& to) {
        QDir().mkpath(to);
        for (const QFileInfo& e : QDir(from).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
            if (e.isDir())
                copy_tree(e.filePath(), to + QLatin1Char('/') + e.fileName());
            else if (e.fileName() != QStringLiteral("virtual_camera"))
                QFile::copy(e.filePath(), to + QLatin1Char('/') + e.fileName());
        }
    }
    // Both directories delete themselves with the object, so each InstallationCopy leaves the disk
    // as it found it.
    QTemporaryDir dir_;
    QTemporaryDir home_;
};

TEST(StartUp, ProcessExitRules) {
    struct Case {
        const char* name;
        std::function<void(const InstallationCopy&)> damage;
        bool runs;            // still running after a while
        bool window_started;  // init_ui ran (its first diagnostic line)
    };
    // The cases show the order of start-up. A missing or unreadable model ends the program before
    // init_ui, while a missing picture or a bad font ends it after the first diagnostic line. A
    // missing icon stops nothing.
    const Case cases[] = {
        {"complete", [](const InstallationCopy&) {}, true, true},
        {"no icon", [](const InstallationCopy& c) { QFile::remove(c.path(QStringLiteral("camera.ico"))); }, true, true},
        {"no model",
         [](const InstallationCopy& c) {
             QFile::remove(c.path(QStringLiteral("onnx_models/portrait_pp_humansegv2_lite_model.onnx")));
         },
         false, false},
        {"model not onnx",
         [](const InstallationCopy& c) {
             QFile f(c.path(QStringLiteral("onnx_models/portrait_pp_humansegv2_lite_model.onnx")));
             // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves
             // only the lambda, not the test.
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("not a model");
         },
         false, false},
        {"no default picture", [](const InstallationCopy& c) { QFile::remove(c.path(QStringLiteral("default_images.jpg"))); },
         false, true},
        {"font without families",
         [](const InstallationCopy& c) {
             // The file stays in place with useless content, so this tests reading the font and
             // not finding it.
             QFile f(c.path(QStringLiteral("AlibabaPuHuiTi-3-65-Medium.ttf")));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("not a font");
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new copy, so the damage of one does not carry over into the next.
        InstallationCopy copy;
        c.damage(copy);
        // A healthy program does not end by itself, so the two running cases use up the full three
        // seconds each.
        const ProcessRun r = copy.run(3000);
        if (c.runs) {
            EXPECT_FALSE(r.finished) << r.err.toStdString();
        } else {
            // Stops here on a time-out, since the status would then be -1 and the next message
            // misleading.
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(r.err.isEmpty());
        }
        // Looks for the diagnostic line on standard output. In the running cases the process is
        // killed, so the line must have been flushed before that.
        EXPECT_EQ(r.out.contains(QStringLiteral("窗体大小")), c.window_started) << r.out.toStdString();
    }
}

TEST(StartUp, RunDirectoryIsTheProgramsFolder) {
    InstallationCopy copy;
    // With a missing default picture the error names the path it looked at.
    QFile::remove(copy.path(QStringLiteral("default_images.jpg")));
    const ProcessRun r = copy.run(3000);
    ASSERT_TRUE(r.finished);
    // The working directory is the general temporary folder, so the full path of the copy in the
    // message can only come from the program's own location.
    EXPECT_TRUE(r.err.contains(QFileInfo(copy.program()).absolutePath())) << r.err.toStdString();
}

TEST(StartUp, AMissingIconIsNoErrorAndTheWindowClosesWithZero) {
    test::WindowEnvironment env;
    // Built directly and not through env.make(), so that the icon can be set before start_window
    // runs.
    auto w = std::make_unique<MyWidget>(env.seams);
    RUN_DIRECTORY = QStringLiteral(VC_APP_DIR);
    // A QIcon made from a missing file raises no error; it simply has no picture.
    w->setWindowIcon(QIcon(QStringLiteral("/nonexistent/camera.ico")));
    ASSERT_TRUE(start_window(*w));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Virtual Camera v4.9 (OBS driver included)"));
    // Closing a started window asks for exit code 0, the same as in the case with a complete
    // installation.
    w->close();
    EXPECT_EQ(*env.exits, std::vector<int>{0});
}

}  // namespace

namespace {

TEST(StatusLog, LinesAfterAnHtmlMessageAreRedToo) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    // HTML inserted first can leave its own character format behind, which the next line would
    // inherit unless red is set again.
    w->status_set_html(QStringLiteral("update_latest"));
    w->status_append(QStringLiteral("config_deleted"), {{QStringLiteral("path"), QStringLiteral("/c")}});
    const QTextBlock last = w->textBrowser_status->document()->lastBlock();
    // Makes sure that the block is the new line before its colour is judged; a different or empty
    // last block would make the loop meaningless.
    ASSERT_EQ(last.text(), QStringLiteral("配置文件已经删除：/c"));
    // Reads the colour stored with the text itself; the widget's textColor() tells only about the
    // cursor position.
    for (auto it = last.begin(); !it.atEnd(); ++it)
        EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(Qt::red));
}

}  // namespace
