// The main window: the control form with every handler the user drives,
// the workers it creates, feeds and stops, and the status log.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/dnn.hpp>

#include "module/camera_onnx_processing.h"
#include "module/camera_onnx_processing_source.h"
#include "module/get_camera_list.h"
#include "module/virtual_camera.h"
#include "raster/raster.h"

class AutoDrawImage;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTextBrowser;
class QThread;
class QTimer;
class QTranslator;
class QUrl;
class Ui_Form;

// ---------------------------------------------------------------------------
// Values set once at start-up.

inline constexpr double VERSION = 4.9;
inline constexpr int SCAN_DEVICES_TIMEOUT_MS = 15000;

// The installation directory (the program file's folder, no trailing
// separator) and the user's home directory. main() sets both before the
// application object exists; tests point them at folders of their own.
extern QString RUN_DIRECTORY;
extern QString home_directory;

// The folder holding the running executable, from the operating system
// (not the working directory, not argv[0]). Empty when it cannot be told.
QString executable_directory();

// "windows", "macos" or "linux"; nothing for any other system.
std::optional<QString> get_os();

// A path in a system's own lexical normal form, for display: separators of
// that system, repeated separators collapsed, "." dropped, "name/.." removed.
// An empty path comes back unchanged; a leading "//" (POSIX) or "\\" (UNC)
// is kept. The file system is not consulted.
QString native_path(const QString& path, const std::optional<QString>& system);
QString native_path(const QString& path);

// A picture read from a file that is a regular one once symbolic links are
// followed; a null pixmap for anything else (a FIFO or a device is never
// opened) and for a file that holds no readable picture.
QPixmap picture_from_file(const QString& path);

// Whether a resolution is one of the output resolution list's eight.
bool is_output_resolution(std::pair<int, int> resolution);

// The settings folder and file under a home directory for a system.
struct SettingsPaths {
    QString config_path;
    QString config_file;
};
SettingsPaths settings_paths(const QString& home, const std::optional<QString>& system);

// Windows: asks the shell to run a file with a verb ("runas": elevated), in
// a normal window, without waiting for it; elsewhere it does nothing.
void shell_execute(const QString& verb, const QString& file);

// Ends the process at once with a status: flushes the standard streams and
// runs no destructor, so a thread still blocked in a driver cannot hold it.
[[noreturn]] void end_process(int status);

// Enables or disables a control and gives it the matching style sheet,
// "color: black;font-size: 15px" or "color: gray;font-size: 15px"; each only
// when it differs from what the control has.
void set_control_enabled(QWidget* control, bool enabled);

// The window title with the version.
QString window_title_text();

// The default final text in the language in effect ("时间到" through the
// installed translators), and a final text as it is kept: empty, "时间到" or
// the default of any catalogue of the installation follows the language.
QString default_final_text();
QString normalize_final_text(const QString& text);
bool is_default_final_text(const QString& text);

// The text form of a version number: the shortest decimal that reads back
// to it (4.9 gives "4.9", 5.0 gives "5").
QString version_text(double version);

// One number of a version, kept as its decimal digits without leading zeros
// ("0" for zero), so that a run of digits longer than any integer type still
// compares by its value: the longer run is the greater, equal lengths compare
// digit by digit.
struct VersionNumber {
    std::string digits;
    VersionNumber() : digits("0") {}
    VersionNumber(unsigned long long value) : digits(std::to_string(value)) {}
    static VersionNumber from_digits(std::string digits);
    friend bool operator==(const VersionNumber&, const VersionNumber&) = default;
    friend std::strong_ordering operator<=>(const VersionNumber& a, const VersionNumber& b) {
        if (a.digits.size() != b.digits.size()) return a.digits.size() <=> b.digits.size();
        return a.digits.compare(b.digits) <=> 0;
    }
};

// ---------------------------------------------------------------------------
// The status log's messages.

using StatusArguments = QMap<QString, QString>;

struct StatusEntry {
    QString kind;  // "text" or "html"
    QString key;
    StatusArguments arguments;
    friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

struct StatusMessage {
    const char* key;
    const char* source;  // UTF-8, translated in the context "Form"
    bool html;
};
// The messages in their fixed order.
extern const std::vector<StatusMessage> STATUS_MESSAGES;

// The source text of a key; throws std::out_of_range for an unknown key.
QString status_source(const QString& key);
// The text of a message in the language in effect: translated in "Form",
// then each "{name}" replaced by its argument (none replaced when there are
// no arguments). The argument "reason" holds a source text of its own: it is
// translated in "Form" as well and its placeholders are filled from the other
// arguments before it goes into the message.
QString status_text(const QString& key, const StatusArguments& arguments);

// ---------------------------------------------------------------------------

class MyWidget : public QWidget {
    Q_OBJECT

  public:
    using Point = std::pair<double, double>;       // preview-scene pixels
    using Fraction = std::pair<double, double>;    // of the preview scene
    using Resolution = std::pair<int, int>;        // width, height
    using SceneSize = std::pair<double, double>;   // reals, never rounded

    // What the window reaches outside itself. The program uses the defaults;
    // tests replace what they need before constructing the window.
    struct Seams {
        // Opens the virtual camera for each output worker; empty: the real
        // back ends of this system.
        CameraStart::CameraOpener camera_opener;
        // Clocks of each output worker; empty members: the system's.
        CameraStart::Clocks output_clocks;
        // The device scan's view of Qt's device list and of the capture
        // probe; empty: the real ones.
        GetVideoList::QtDeviceList device_lister;
        vcam::FrameSourceFactory device_probe;
        // Opens capture devices for each capture worker; empty: OpenCV.
        vcam::FrameSourceFactory frame_source;
        int scan_timeout_ms = SCAN_DEVICES_TIMEOUT_MS;
        // The current local time of day (clock mode).
        std::function<QTime()> time_of_day;
        // The running system, as get_os() names it.
        std::function<std::optional<QString>()> os;
        // An environment variable; empty result when it is not set.
        std::function<std::optional<QString>(const char*)> environment;
        // The macOS font folders, in order; empty: the three system ones.
        QStringList macos_font_folders;
        // Windows: run a file through the shell with a verb ("runas").
        std::function<void(const QString& verb, const QString& file)> shell_execute;
        // Dialogs: a picture file (empty when cancelled), a colour (invalid
        // when cancelled).
        std::function<QString(QWidget* parent)> image_file_dialog;
        std::function<QColor()> color_dialog;
        // Ends the process after the window closed: flushes the standard
        // streams and ends without running any destructor.
        std::function<void(int status)> exit;
        // The update check's client settings; see update_check.h.
        QString update_version_url;
        QString update_download_url;
        QString update_ca_file;           // empty: the system's trust store
        long update_connect_timeout_ms = 3000;
        long update_read_timeout_ms = 5000;
        long update_total_timeout_ms = 8000;
        // Opens a link of the status log outside the program.
        std::function<void(const QUrl& url)> open_url;
    };
    static Seams default_seams();

    MyWidget();
    explicit MyWidget(Seams seams);
    ~MyWidget() override;

    // -- start-up and state --------------------------------------------------
    QString window_title() const;
    QString default_final_text() const;
    QString normalize_final_text(const QString& text) const;
    std::optional<QString> os() const;
    void init_ui();

    // -- status log and language ---------------------------------------------
    void status_append(const QString& key, const StatusArguments& arguments = {});
    void status_set_html(const QString& key, const StatusArguments& arguments = {});
    void retranslate_status();
    void select_language();
    // A click on a link of the log: opened outside the program while the
    // log's external links are on, otherwise nothing happens.
    void open_status_link(const QUrl& url);

    // -- worker stop and shutdown --------------------------------------------
    void is_running(bool camera_is_running);
    void stop_thread();
    void stop_thread_dev();

    // -- driver ---------------------------------------------------------------
    void obs_virtual_camera_install();
    void obs_virtual_camera_uninstall();

    // -- output control -------------------------------------------------------
    void onclick_push_button_start_clicked();
    void onclick_push_button_stop_clicked();
    void onclick_push_button_close_clicked();
    void onclick_resolution_change_clicked();
    void get_resolution();
    void select_virtual_camera_resolution(Resolution resolution);
    void refresh_text();
    void default_image_show();
    void cam_start();
    void cam_change();
    void status_change(bool countdown_is_running, bool time_up_is_running, const QImage& qimage);
    // The output parameters as the main window holds them now (rows 2 to 24).
    OutputParameters output_parameters() const;

    // -- timing ---------------------------------------------------------------
    void time_clock();
    void get_time();
    void set_time(long long remaining_time);
    void checkbox_show_time_clicked();
    void checkbox_show_text_clicked();
    void get_final_text(const QString& text);

    // -- preview --------------------------------------------------------------
    SceneSize scene_preview_resize() const;
    SceneSize scene_output_resize() const;
    SceneSize scene_dev_resize() const;
    void show_images();
    void load_image();
    void select_image();
    static raster::Image pixmap_to_pillow(const QPixmap& pixmap);
    void time_text_font_size_change(const QImage& qimage, int font_size, QPointF pos,
                                    const QString& tag);
    void explanation_font_size_change(const QImage& qimage, int font_size, QPointF pos,
                                      const QString& tag);
    void time_text_handle_position(Point last_position);
    void explanation_handle_position(Point last_position);

    // -- overlays -------------------------------------------------------------
    void time_text_increment();
    void time_text_decrement();
    void explanation_increment();
    void explanation_decrement();
    void video_device_image_increment();
    void video_device_image_decrement();
    void check_box_auto_clicked();
    // The four text-size buttons as the fitting switch leaves them: usable
    // exactly while fitting is off.
    void set_text_size_buttons(bool fitting);
    void get_text(const QString& text);
    void set_explanation(const std::optional<QString>& explanation);
    void check_box_stroke_clicked();
    // The outline controls as turning the outline off leaves them.
    void stroke_controls_off();
    void enter_stroke_width();
    void select_stroke_color();
    void select_start_color();
    void select_end_color();
    void show_font_and_color();
    void open_font_dialog();
    void select_list_font(QListWidgetItem* item);

    // -- capture panel and capture worker -------------------------------------
    void get_video_devices_list();
    void start_scan_devices_timer();
    void stop_scan_devices_timer();
    void scan_devices_timeout();
    void quit_devices_list_thread();
    void get_device_list(bool status, const QList<VideoDeviceEntry>& dev_list);
    void set_device_controls_state(const QString& state);
    void set_video_device();
    void set_video_device_resolution();
    void get_video_device_resolution();
    void select_video_resolution(Resolution resolution);
    void start_device();
    void stop_device();
    void remove_background();
    void video_capture_device_status_change(bool video_capture_is_running,
                                            bool video_capture_device_is_running,
                                            const QImage& qimage);
    void show_merge();
    // Takes the capture inset out of the preview.
    void remove_merge_inset();
    void check_box_merge_clicked();
    void video_device_handle_position(Point last_position);
    void video_device_updating_video(bool last_updating);

    // -- settings file --------------------------------------------------------
    void save_config();
    void load_config();
    void clear_config();

    // -- update check ---------------------------------------------------------
    void check_for_updates();
    // The numbers of a version, in order; compared element by element, a
    // sequence that begins another is the smaller.
    static std::vector<VersionNumber> version_tuple(const QString& value);
    static std::vector<VersionNumber> version_tuple(double value);

    // -------------------------------------------------------------------------
    // State. Settings (the settings file's record):
    std::optional<QString> image_path;
    raster::Color start_color_array{0, 0, 255};
    raster::Color end_color_array{255, 0, 0};
    int num_colors = 100;
    raster::Color stroke_fill_color{0, 0, 0};
    QString open_stroke = QStringLiteral("off");
    int stroke_width = 0;
    long long time1 = 0;
    QString time2;
    QString time_text = QStringLiteral("00:00:00");
    int time_text_font_size = 80;
    Point time_text_item_pos{30.0, 120.0};
    Fraction time_text_pos_percentage{0.0, 0.0};
    QString open_auto_scaling = QStringLiteral("off");
    QString checkbox_show_time_status = QStringLiteral("off");
    QString checkbox_show_text_status = QStringLiteral("on");
    QString final_text;
    std::optional<QString> explanation;
    int explanation_font_size = 50;
    Point explanation_item_pos{60.0, 160.0};
    Fraction explanation_pos_percentage{0.0, 0.0};
    QString open_merge = QStringLiteral("off");
    double video_device_image_size = 0.3;
    Resolution resolution{1280, 720};
    QString font_file;
    QStringList selected_font;
    QString font_path_cn;
    int video_device = 0;
    Resolution resolution_dev{1280, 720};
    Point video_device_item_pos{0.0, 0.0};
    Fraction video_device_pos_percentage{0.0, 0.0};
    QString open_pphumanseg = QStringLiteral("off");

    // Other state:
    QString language_qm = QStringLiteral("chinese.qm");
    QString comboBox_timing_method_select_value = QStringLiteral("time");
    std::pair<double, double> percentage{0.0, 0.0};
    raster::Image pillow_image;  // empty: none
    QPixmap pixmap;              // null: none or unreadable
    QPixmap scaled_pixmap;
    QPixmap time_text_image;
    QPixmap explanation_image;
    // The frame on view in the output scene and its item; none once the
    // scene was cleared.
    QImage output_frame;
    QGraphicsPixmapItem* output_frame_item = nullptr;
    QImage video_qimage;                 // null until the first capture status
    std::optional<QPixmap> video_pixmap; // none until the first capture status
    QString default_image_play = QStringLiteral("on");
    raster::Image default_image;  // empty until default_image_show
    QString default_image_path;
    QList<VideoDeviceEntry> dev_list;
    bool countdown_is_running = false;
    bool time_up_is_running = false;
    bool camera_is_running = false;
    bool video_capture_is_running = false;
    bool video_capture_device_is_running = false;
    bool is_updating_video = true;
    QList<StatusEntry> status_history;
    QString config_path;
    QString config_file;

    // Workers and their threads. A replaced pair is kept until its thread
    // has finished (see retire_worker); a thread that still runs is never
    // destroyed.
    std::unique_ptr<CameraStart> virtual_cam;
    std::unique_ptr<QThread> worker_thread_virtual_camera;
    std::unique_ptr<CameraProcessing> video_capture_device;
    std::unique_ptr<QThread> worker_thread_device_startup;
    std::unique_ptr<GetVideoList> get_video_devices;
    std::unique_ptr<QThread> worker_thread_devices_list;
    QTimer* scan_devices_timer = nullptr;  // child of the window
    std::unique_ptr<AutoDrawImage> autodrawimage;

    QGraphicsScene* scene_preview = nullptr;  // owned by the window
    QGraphicsScene* scene_output = nullptr;
    QGraphicsScene* scene_dev = nullptr;
    std::optional<SceneSize> scene_preview_size;
    std::optional<SceneSize> scene_output_size;
    std::optional<SceneSize> scene_dev_size;

    // The segmentation session, loaded once.
    cv::dnn::Net sess;
    std::string input_name;
    std::string label_name;
    std::pair<int, int> target_size{0, 0};

    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<Ui_Form> ui;

    // The form's widgets kept by the window.
    QComboBox* comboBox_timing_method = nullptr;
    QSpinBox* spinBox_hour = nullptr;
    QSpinBox* spinBox_minute = nullptr;
    QSpinBox* spinBox_second = nullptr;
    QCheckBox* checkBox_auto = nullptr;
    QPushButton* pushButton_time_text1 = nullptr;
    QPushButton* pushButton_time_text2 = nullptr;
    QCheckBox* checkBox_show_time = nullptr;
    QCheckBox* checkBox_show_text = nullptr;
    QLineEdit* lineEdit_final_text = nullptr;
    QLineEdit* lineEdit_Countdown_text = nullptr;
    QLabel* label_Countdown = nullptr;
    QPushButton* pushButton_explanation_refresh = nullptr;
    QPushButton* pushButton_explanation1 = nullptr;
    QPushButton* pushButton_explanation2 = nullptr;
    QPushButton* pushButton_path = nullptr;
    QPushButton* pushButton_start = nullptr;
    QPushButton* pushButton_stop = nullptr;
    QPushButton* pushButton_close = nullptr;
    QTextBrowser* textBrowser_status = nullptr;
    QCheckBox* checkBox_merge = nullptr;
    QPushButton* pushButton_merge1 = nullptr;
    QPushButton* pushButton_merge2 = nullptr;
    QPushButton* pushButton_resolution = nullptr;
    QComboBox* comboBox_resolution = nullptr;
    QCheckBox* checkBox_Stroke = nullptr;
    QPushButton* pushButton_Stroke = nullptr;
    QSpinBox* spinBox_Stroke = nullptr;
    QPushButton* pushButton_font = nullptr;
    QPushButton* pushButton_starting_color = nullptr;
    QPushButton* pushButton_end_color = nullptr;
    QListWidget* listWidget_fonts = nullptr;
    QGraphicsView* graphicsView_text_1 = nullptr;
    QGraphicsView* graphicsView_text_2 = nullptr;
    QGraphicsView* graphics_view_1 = nullptr;
    QGraphicsView* graphics_view_2 = nullptr;
    QGraphicsView* graphics_view_dev = nullptr;
    QPushButton* pushButton_get_dev_list = nullptr;
    QComboBox* comboBox_dev = nullptr;
    QComboBox* comboBox_dev_resolution = nullptr;
    QPushButton* pushButton_start_dev = nullptr;
    QPushButton* pushButton_stop_dev = nullptr;
    QCheckBox* checkBox_remove_background = nullptr;
    QPushButton* pushButton_save_config = nullptr;
    QPushButton* pushButton_load_config = nullptr;
    QPushButton* pushButton_clear_config = nullptr;
    QPushButton* pushButton_update = nullptr;
    QPushButton* pushButton_vc_install = nullptr;
    QPushButton* pushButton_vc_uninstall = nullptr;
    QComboBox* comboBox_language = nullptr;

    const Seams& seams() const { return seams_; }

    // Connects a signal to a handler through the guard: a handler that
    // throws is reported on standard error with its name, and nothing
    // reaches Qt's event loop. The receiver context is the window, so
    // signals from worker threads arrive queued.
    template <typename Sender, typename Signal, typename Handler>
    void guarded_connect(const Sender* sender, Signal signal, const char* name, Handler handler);
    static void run_guarded(const char* name, const std::function<void()>& handler);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Keeps a replaced worker and its thread until the thread has finished
    // and the statuses they queued have been delivered, then frees them.
    void retire_worker(std::unique_ptr<QObject> worker, std::unique_ptr<QThread> thread);
    void free_retired(unsigned long long id);
    struct RetiredWorker {
        unsigned long long id = 0;
        std::unique_ptr<QObject> worker;
        std::unique_ptr<QThread> thread;
    };
    // Held here rather than only in queued calls, so that a window destroyed
    // before those calls ran still frees them.
    std::vector<RetiredWorker> retired_workers_;
    unsigned long long next_retired_id_ = 0;
    // A running output or capture thread: stops and waits for it (used when
    // a new worker replaces it and at destruction).
    void end_output_thread();
    void end_capture_thread();
    void stop_output_and_wait();
    void stop_capture_and_wait();
    // The worker's thread has started and not finished: the worker may still
    // be opening its device, before any status has set the mirrors.
    bool output_thread_runs() const;
    bool capture_thread_runs() const;
    // stop_thread and stop_thread_dev; also_opening reaches a worker that
    // has not reported yet (all but the close do).
    void stop_output_worker(bool also_opening);
    void stop_capture_worker(bool also_opening);

    // Local functions of the Parts' handlers.
    void scene_renew_output(const QImage& qimage);
    void scene_renew_dev();
    void show_images_scaling();
    void show_images_auto_scaling();
    void start_device_start();
    long long clock_seconds_until(const QString& time_of_day) const;
    SceneSize fit_scene(QGraphicsView* view, Resolution fitted) const;

    Seams seams_;
};

// ---------------------------------------------------------------------------

// The start-up steps after the window's construction: icon, init_ui, title,
// show, then the installation font as the application font. False when the
// installation font yields no family (the program then ends with status 1).
bool start_window(MyWidget& window);

template <typename Sender, typename Signal, typename Handler>
void MyWidget::guarded_connect(const Sender* sender, Signal signal, const char* name,
                               Handler handler) {
    QObject::connect(sender, signal, this, [name, handler](auto&&... args) {
        run_guarded(name, [&] {
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                handler(args...);
            else
                handler();
        });
    });
}
