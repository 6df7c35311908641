// Start-up values, the window's state as the constructor leaves it, and the
// small helpers the other parts share.
#include "mywidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "module/autodrawimage.h"
#include "module/onnx_model.h"
#include "ui_virtual_camera.h"
#include "window/update_check.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

// Builds the window's starting state from two process-wide paths and a set of replaceable outside
// calls, then shows the window. RUN_DIRECTORY and home_directory have to be filled before a
// MyWidget is constructed, because fonts, the model, the default image and the settings location
// are all derived from them there. The constructor first completes the outside calls, then works
// out paths, creates the form and loads the model; start_window then runs init_ui, shows the
// result and applies the font. The free helpers for paths, version text and the default final text
// keep no window state, so other code can call them without a window.
QString RUN_DIRECTORY;
QString home_directory;

// Each platform asks the system for the running binary's own path, so the answer does not depend
// on the current working directory. An empty string means the lookup failed.
QString executable_directory() {
    std::filesystem::path exe;
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // The returned length excludes the terminator; without this cut the path would carry the rest
    // of the zero-filled buffer.
    buffer.resize(n);
    exe = std::filesystem::path(buffer);
#elif defined(__APPLE__)
    uint32_t size = 0;
    // The call with size 0 is meant to fail: it writes the needed buffer size, terminator
    // included, into size for the second call.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code ec;
    // The reported path may run through symbolic links or contain "..", so it is resolved to the
    // real file before the parent is taken. Passing c_str() ends the path at the terminator that
    // the buffer also holds.
    exe = std::filesystem::canonical(buffer.c_str(), ec);
    if (ec) return {};
#else
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
#endif
    const QString dir = QDir::cleanPath(QString::fromStdString(exe.parent_path().string()));
    return QDir::toNativeSeparators(dir);
}

std::optional<QString> get_os() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return std::nullopt;
#endif
}

// Purely textual clean-up that never touches the disk, so symbolic links are not considered. With
// "windows", "C:/a/./b/../c" becomes "C:\a\c". An empty path stays empty, whereas a path that
// cancels itself out, such as "a/..", becomes ".".
QString native_path(const QString& path, const std::optional<QString>& system) {
    if (path.isEmpty()) return path;
    // An unknown system (nullopt) compares unequal and so gets the POSIX rules, under which a
    // backslash is an ordinary character.
    const bool windows = system == QStringLiteral("windows");
    const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString rest = path;
    if (windows) rest.replace(QLatin1Char('/'), QLatin1Char('\\'));

    // The part that ".." never climbs over: a drive, a UNC or POSIX "//"
    // start, and the root separator.
    QString prefix;
    bool rooted = false;
    if (windows) {
        if (rest.size() >= 2 && rest[1] == QLatin1Char(':')) {
            // A drive alone does not make the path rooted: "C:..\x" is relative to the drive's
            // current folder and keeps its "..", while "C:\..\x" becomes "C:\x".
            prefix = rest.left(2);
            rest = rest.mid(2);
        } else if (rest.startsWith(QStringLiteral("\\\\")) && !rest.startsWith(QStringLiteral("\\\\\\"))) {
            prefix = QStringLiteral("\\\\");
            rest = rest.mid(2);
            rooted = true;
        }
        // Runs after the drive has been cut off, so "C:\a" gets the prefix "C:\". Three or more
        // leading backslashes also arrive here and shrink to one.
        if (!rooted && rest.startsWith(sep)) {
            prefix += sep;
            rooted = true;
        }
    } else if (rest.startsWith(QStringLiteral("//")) && !rest.startsWith(QStringLiteral("///"))) {
        // Exactly two leading slashes are kept as they are; "///a" falls to the next branch and
        // becomes "/a". The slashes may stay in rest, since the split skips empty parts.
        prefix = QStringLiteral("//");
        rooted = true;
    } else if (rest.startsWith(sep)) {
        prefix = sep;
        rooted = true;
    }

    QStringList out;
    for (const QString& segment : rest.split(sep, Qt::SkipEmptyParts)) {
        if (segment == QStringLiteral(".")) continue;
        if (segment == QStringLiteral("..")) {
            // Only a real name can be cancelled. In the relative path "a/../../b" the first ".."
            // removes "a", the second finds nothing to remove and is kept, giving "../b".
            if (!out.isEmpty() && out.back() != QStringLiteral("..")) {
                out.pop_back();
                continue;
            }
            // Nothing lies above the root, so a leftover ".." is dropped: "/a/../../b" gives "/b".
            if (rooted) continue;
        }
        out.push_back(segment);
    }
    const QString result = prefix + out.join(sep);
    return result.isEmpty() ? QStringLiteral(".") : result;
}

QString native_path(const QString& path) { return native_path(path, get_os()); }

// Only "windows" selects backslashes; every other value, nullopt included, gets forward slashes.
// The home folder is joined as given, without normalising it.
SettingsPaths settings_paths(const QString& home, const std::optional<QString>& system) {
    if (system == QStringLiteral("windows"))
        return {home + QStringLiteral("\\.camera"), home + QStringLiteral("\\.camera\\config.json")};
    return {home + QStringLiteral("/.camera"), home + QStringLiteral("/.camera/config.json")};
}

// _Exit skips static destructors and atexit handlers and need not flush stdio buffers, so pending
// output is pushed out by hand first. Callers never get control back, and no destructor on their
// stack runs.
void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

QString version_text(double version) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, version);
    // to_chars writes no terminator, so the length has to come from the end pointer.
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

QString window_title_text() {
    return QStringLiteral("Virtual Camera v") + version_text(VERSION) +
           QStringLiteral(" (OBS driver included)");
}

// ---------------------------------------------------------------------------

MyWidget::Seams MyWidget::default_seams() {
    Seams s;
    s.camera_opener = [](int width, int height, int fps, vcam::PixelFormat format) {
        return vcam::open(width, height, fps, format);
    };
    s.output_clocks = CameraStart::system_clocks();
    s.device_probe = vcam::open_video_capture;
    s.frame_source = vcam::open_video_capture;
    s.time_of_day = [] { return QTime::currentTime(); };
    s.os = [] { return get_os(); };
    s.environment = [](const char* name) -> std::optional<QString> {
        // Keeps an unset variable (nullopt) apart from one that is set but empty (an empty
        // string).
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qEnvironmentVariable(name);
    };
    s.shell_execute = [](const QString& verb, const QString& file) { shell_execute(verb, file); };
    s.image_file_dialog = [](QWidget* parent) {
        // Cancelling the dialog yields an empty string, which callers have to tell apart from a
        // chosen path.
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open Image File"), QString(),
                                            QStringLiteral("*.jpg *.gif *.png"));
    };
    s.color_dialog = [] { return QColorDialog::getColor(); };
    s.exit = [](int status) { end_process(status); };
    s.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    s.update_version_url = QString::fromUtf8(UPDATE_VERSION_URL);
    s.update_download_url = QString::fromUtf8(UPDATE_DOWNLOAD_URL);
    return s;
}

MyWidget::MyWidget() : MyWidget(default_seams()) {}

MyWidget::MyWidget(Seams seams) : QWidget(nullptr), seams_(std::move(seams)) {
    // Whatever a test leaves empty falls back to the real thing.
    const Seams real = default_seams();
    // Each call is filled in separately, so a caller may replace one and keep the rest. This has
    // to come before any use below: calling an empty std::function throws std::bad_function_call,
    // and os() is needed for the settings paths.
    if (!seams_.camera_opener) seams_.camera_opener = real.camera_opener;
    if (!seams_.output_clocks.steady_now) seams_.output_clocks.steady_now = real.output_clocks.steady_now;
    if (!seams_.output_clocks.sleep_until) seams_.output_clocks.sleep_until = real.output_clocks.sleep_until;
    if (!seams_.output_clocks.wall_now) seams_.output_clocks.wall_now = real.output_clocks.wall_now;
    if (!seams_.device_probe) seams_.device_probe = real.device_probe;
    if (!seams_.frame_source) seams_.frame_source = real.frame_source;
    if (!seams_.time_of_day) seams_.time_of_day = real.time_of_day;
    if (!seams_.os) seams_.os = real.os;
    if (!seams_.environment) seams_.environment = real.environment;
    if (!seams_.shell_execute) seams_.shell_execute = real.shell_execute;
    if (!seams_.image_file_dialog) seams_.image_file_dialog = real.image_file_dialog;
    if (!seams_.color_dialog) seams_.color_dialog = real.color_dialog;
    if (!seams_.exit) seams_.exit = real.exit;
    if (!seams_.open_url) seams_.open_url = real.open_url;
    if (seams_.update_version_url.isEmpty()) seams_.update_version_url = real.update_version_url;
    if (seams_.update_download_url.isEmpty()) seams_.update_download_url = real.update_download_url;
    if (seams_.macos_font_folders.isEmpty())
        seams_.macos_font_folders = {QStringLiteral("/Library/Fonts"),
                                     QStringLiteral("/System/Library/Fonts"),
                                     home_directory + QStringLiteral("/Library/Fonts")};

    // The settings fields carry their initial values from their declarations
    // (image_path ... resolution, time2 beside time1); the final text is the
    // default of the language in effect, none yet.
    final_text = default_final_text();

    font_file = RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf");
    const int font_id = QFontDatabase::addApplicationFont(font_file);
    // A font that cannot be registered has id -1 and leaves an empty family list; construction
    // carries on, and start_window is where the failure is reported.
    selected_font = font_id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(font_id);
    font_path_cn = RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf");

    default_image_path = RUN_DIRECTORY + QStringLiteral("/default_images.jpg");

    const SettingsPaths paths = settings_paths(home_directory, os());
    config_path = paths.config_path;
    config_file = settings_paths(home_directory, os()).config_file;

    scene_preview = new QGraphicsScene();
    scene_output = new QGraphicsScene();
    scene_dev = new QGraphicsScene();

    // setupUi creates the widgets as descendants of this window. The pointers copied below are
    // shortcuts to them and own nothing.
    ui = std::make_unique<Ui_Form>();
    ui->setupUi(this);

    // Initial states are set before any connection exists, so no handler runs.
    comboBox_timing_method = ui->comboBox_timing_method;
    spinBox_hour = ui->spinBox_hour;
    spinBox_minute = ui->spinBox_minute;
    spinBox_second = ui->spinBox_second;
    checkBox_auto = ui->checkBox_auto;
    pushButton_time_text1 = ui->pushButton_time_text1;
    pushButton_time_text2 = ui->pushButton_time_text2;
    checkBox_show_time = ui->checkBox_show_time;
    checkBox_show_text = ui->checkBox_show_text;
    // Text is the starting time-up choice. The two click handlers then keep this box and
    // checkBox_show_time opposite to each other.
    checkBox_show_text->setChecked(true);
    lineEdit_final_text = ui->lineEdit_final_text;
    lineEdit_Countdown_text = ui->lineEdit_Countdown_text;
    label_Countdown = ui->label_Countdown_title;
    pushButton_explanation_refresh = ui->pushButton_explanation_refresh;
    pushButton_explanation1 = ui->pushButton_explanation1;
    pushButton_explanation2 = ui->pushButton_explanation2;
    pushButton_path = ui->pushButton_path;
    pushButton_start = ui->pushButton_start;
    pushButton_stop = ui->pushButton_stop;
    pushButton_close = ui->pushButton_close;
    textBrowser_status = ui->textBrowser_status;
    // append_plain reads this colour back through textColor() for each plain line, so it must be
    // set before the first message.
    textBrowser_status->setTextColor(QColor(QStringLiteral("red")));
    // The log never follows a link itself: following one it cannot open
    // would replace the whole log with an empty document.
    textBrowser_status->setOpenLinks(false);
    // Clicks come here instead, and open_status_link passes the address on only once an HTML
    // message has switched external links on.
    guarded_connect(textBrowser_status, &QTextBrowser::anchorClicked, "open_status_link",
                    [this](const QUrl& url) { open_status_link(url); });
    // The history mirrors the log by message key and arguments, which lets retranslate_status
    // rebuild it in another language.
    status_history.clear();
    checkBox_merge = ui->checkBox_merge;
    pushButton_merge1 = ui->pushButton_merge1;
    pushButton_merge2 = ui->pushButton_merge2;
    pushButton_resolution = ui->pushButton_resolution;
    comboBox_resolution = ui->comboBox_resolution;
    comboBox_resolution->setCurrentText(QStringLiteral("1280x720"));
    checkBox_Stroke = ui->checkBox_Stroke;
    pushButton_Stroke = ui->pushButton_Stroke;
    spinBox_Stroke = ui->spinBox_Stroke;
    pushButton_font = ui->pushButton_font;
    pushButton_starting_color = ui->pushButton_starting_color;
    pushButton_end_color = ui->pushButton_end_color;
    listWidget_fonts = ui->listWidget_fonts;
    graphicsView_text_1 = ui->graphicsView_text_1;
    graphicsView_text_2 = ui->graphicsView_text_2;
    graphics_view_1 = ui->graphicsView_1;
    graphics_view_2 = ui->graphicsView_2;
    graphics_view_dev = ui->graphicsView_dev;
    pushButton_get_dev_list = ui->pushButton_get_dev_list;
    comboBox_dev = ui->comboBox_dev;
    comboBox_dev_resolution = ui->comboBox_dev_resolution;
    comboBox_dev_resolution->setCurrentText(QStringLiteral("1280x720"));
    pushButton_start_dev = ui->pushButton_start_dev;
    pushButton_stop_dev = ui->pushButton_stop_dev;
    checkBox_remove_background = ui->checkBox_remove_background;
    pushButton_save_config = ui->pushButton_save_config;
    pushButton_load_config = ui->pushButton_load_config;
    pushButton_clear_config = ui->pushButton_clear_config;
    pushButton_update = ui->pushButton_update;

    // The model is loaded once for the whole run; a model that cannot be
    // loaded ends start-up (the error leaves the constructor).
    const std::string model_path =
        (RUN_DIRECTORY + QStringLiteral("/onnx_models/portrait_pp_humansegv2_lite_model.onnx"))
            .toStdString();
    vcam::SegmentationModel model = vcam::load_segmentation_model(model_path);
    if (model.stand_in) std::cerr << vcam::STAND_IN_MODEL_WARNING << std::endl;
    sess = model.sess;
    input_name = model.input_name;
    label_name = model.label_name;
    target_size = model.target_size;

    pushButton_vc_install = ui->pushButton_vc_install;
    pushButton_vc_uninstall = ui->pushButton_vc_uninstall;
    comboBox_language = ui->comboBox_language;

    // Empty and not installed: the form shows its source texts until select_language swaps in a
    // loaded translator and removes this one.
    translator = std::make_unique<QTranslator>();
}

// A false result comes after the window is already visible, so the caller has to deal with a shown
// window whose font was not applied.
bool start_window(MyWidget& window) {
    window.setWindowIcon(QIcon(RUN_DIRECTORY + QStringLiteral("/camera.ico")));
    window.init_ui();
    window.setWindowTitle(window.window_title());
    window.show();
    const QString font = RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf");
    const int font_id = QFontDatabase::addApplicationFont(font);
    const QStringList families =
        font_id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(font_id);
    // Covers both a file that could not be registered and one that registered without offering a
    // family; front() below needs at least one entry.
    if (families.isEmpty()) {
        std::cerr << "the installation font yields no font family: " << font.toStdString()
                  << std::endl;
        return false;
    }
    QApplication::setFont(QFont(families.front()));
    return true;
}

QString MyWidget::window_title() const { return window_title_text(); }

// Looked up on every call, so the result follows the translator installed at that moment. With
// none installed, or no entry in it, the source text itself comes back.
QString default_final_text() { return QCoreApplication::translate("Form", "时间到"); }

namespace {

// The default final text of every catalogue in the installation's language
// folder, read once per folder. A file saved in one language holds that
// language's default, which must still follow the language when read in
// another.
const QStringList& catalogue_final_texts() {
    static QString folder;
    static QStringList texts;
    const QString current = RUN_DIRECTORY + QStringLiteral("/language");
    // The folder starts empty while current always ends in "/language", so the first call always
    // reads the disk. Later calls reuse the list until RUN_DIRECTORY changes; catalogues added
    // meanwhile go unnoticed.
    if (current != folder) {
        folder = current;
        texts.clear();
        const QDir dir(current);
        const QStringList names = dir.entryList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            // Queried directly and never installed, so reading the catalogues does not alter the
            // language on screen.
            QTranslator catalogue;
            if (!catalogue.load(dir.filePath(name))) continue;
            const QString text = catalogue.translate("Form", "时间到");
            // A catalogue without this entry returns an empty string, unlike the application-wide
            // lookup, which falls back to the source. Such results and repeats are left out.
            if (!text.isEmpty() && !texts.contains(text)) texts.push_back(text);
        }
    }
    return texts;
}

}  // namespace

// The source text and the current language are compared first, so the catalogue folder is
// consulted only when both differ.
bool is_default_final_text(const QString& text) {
    return text == QStringLiteral("时间到") || text == default_final_text() ||
           catalogue_final_texts().contains(text);
}

// Turns any language's default into the current one: the English catalogue's default, read while
// no translator is installed, becomes "时间到". Other text passes unchanged, even if it is only
// spaces.
QString normalize_final_text(const QString& text) {
    if (text.isEmpty() || is_default_final_text(text)) return default_final_text();
    return text;
}

// The leading :: selects the free function; without it the member would call itself endlessly.
QString MyWidget::default_final_text() const { return ::default_final_text(); }

QString MyWidget::normalize_final_text(const QString& text) const {
    return ::normalize_final_text(text);
}

std::optional<QString> MyWidget::os() const { return seams_.os(); }

// Keeps an exception from travelling out into Qt's event loop, which does not support that. The
// handler ends where it threw, and whatever it had already changed stays changed. The name only
// labels the line on stderr.
void MyWidget::run_guarded(const char* name, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << name << ": unknown error" << std::endl;
    }
}
