// The second construction step: scene sizes, every control connection, the
// start-up scan and the output worker on the default picture.
#include "mywidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <iostream>

namespace {

// Argument-dependent lookup searches only namespace std for a std::pair, so init_ui finds this
// overload by ordinary lookup because it stands in the same file. A size of 640 by 360 prints as
// (640, 360).
std::ostream& operator<<(std::ostream& out, const std::pair<double, double>& size) {
    return out << '(' << size.first << ", " << size.second << ')';
}

// While the button is held, Qt repeats its pressed signal: first after delay_ms, then every
// interval_ms. With 50 and 100, a press steps at 0, 100, 150 and 200 ms, so the slot has to hang
// on pressed and do one step per call.
void auto_repeat(QPushButton* button, int interval_ms, int delay_ms) {
    button->setAutoRepeat(true);
    button->setAutoRepeatInterval(interval_ms);
    button->setAutoRepeatDelay(delay_ms);
}

}  // namespace

// Runs once the controls and scenes exist, since it uses their pointers unchecked. The order
// matters: sizes come first, then percentage, which divides by them, then the connections with the
// device scan between two groups of them, and the default picture last.
void MyWidget::init_ui() {
    std::cout << "窗体大小: (" << width() << ", " << height() << ')' << std::endl;

    // The size must be stored before the lines below dereference it.
    scene_preview_size = scene_preview_resize();
    std::cout << "虚拟摄像头场景大小" << *scene_preview_size << std::endl;
    // A fixed rectangle from the origin keeps the scene from growing with its items, which is what
    // QGraphicsScene does when no rectangle is set.
    scene_preview->setSceneRect(0, 0, scene_preview_size->first, scene_preview_size->second);
    graphics_view_1->setScene(scene_preview);

    scene_output_size = scene_output_resize();
    std::cout << "虚拟摄像头场景大小" << *scene_output_size << std::endl;
    scene_output->setSceneRect(0, 0, scene_output_size->first, scene_output_size->second);
    graphics_view_2->setScene(scene_output);

    // Scale from the output resolution to the preview, one factor per axis. A preview 640 wide for
    // a resolution 1280 wide gives 0.5. Both parts of resolution must be set and non-zero by now.
    percentage = {scene_preview_size->first / resolution.first,
                  scene_preview_size->second / resolution.second};

    // 1-30
    guarded_connect(comboBox_timing_method, &QComboBox::currentIndexChanged, "time_clock",
                    [this] { time_clock(); });
    // The three boxes share one slot, and the lambda drops the new value, so get_time has to fetch
    // what it needs itself. valueChanged also fires when code calls setValue, not just on user
    // input.
    guarded_connect(spinBox_hour, &QSpinBox::valueChanged, "get_time", [this] { get_time(); });
    guarded_connect(spinBox_minute, &QSpinBox::valueChanged, "get_time", [this] { get_time(); });
    guarded_connect(spinBox_second, &QSpinBox::valueChanged, "get_time", [this] { get_time(); });
    // Connected to pressed rather than clicked, so the first step comes when the mouse goes down,
    // and auto-repeat delivers the further ones.
    guarded_connect(pushButton_time_text1, &QPushButton::pressed, "time_text_increment",
                    [this] { time_text_increment(); });
    auto_repeat(pushButton_time_text1, 50, 100);
    guarded_connect(pushButton_time_text2, &QPushButton::pressed, "time_text_decrement",
                    [this] { time_text_decrement(); });
    auto_repeat(pushButton_time_text2, 50, 100);
    // clicked is not emitted by setChecked, so code that sets this box has to call the slot itself
    // if it wants the effect. The other check boxes here are wired the same way.
    guarded_connect(checkBox_auto, &QCheckBox::clicked, "check_box_auto_clicked",
                    [this] { check_box_auto_clicked(); });
    guarded_connect(checkBox_show_time, &QCheckBox::clicked, "checkbox_show_time_clicked",
                    [this] { checkbox_show_time_clicked(); });
    guarded_connect(checkBox_show_text, &QCheckBox::clicked, "checkbox_show_text_clicked",
                    [this] { checkbox_show_text_clicked(); });
    // textChanged fires for setText as well as for typing, so a text filled in by code reaches
    // get_final_text too.
    guarded_connect(lineEdit_final_text, &QLineEdit::textChanged, "get_final_text",
                    [this](const QString& text) { get_final_text(text); });
    guarded_connect(lineEdit_Countdown_text, &QLineEdit::textChanged, "get_text",
                    [this](const QString& text) { get_text(text); });
    guarded_connect(pushButton_explanation_refresh, &QPushButton::clicked, "refresh_text",
                    [this] { refresh_text(); });
    guarded_connect(pushButton_explanation1, &QPushButton::pressed, "explanation_increment",
                    [this] { explanation_increment(); });
    // Starts repeating sooner than the time text buttons: steps at 0, 60, 110 and 160 ms.
    auto_repeat(pushButton_explanation1, 50, 60);
    guarded_connect(pushButton_explanation2, &QPushButton::pressed, "explanation_decrement",
                    [this] { explanation_decrement(); });
    auto_repeat(pushButton_explanation2, 50, 60);
    guarded_connect(checkBox_merge, &QCheckBox::clicked, "check_box_merge_clicked",
                    [this] { check_box_merge_clicked(); });
    guarded_connect(pushButton_merge1, &QPushButton::pressed, "video_device_image_increment",
                    [this] { video_device_image_increment(); });
    auto_repeat(pushButton_merge1, 50, 60);
    guarded_connect(pushButton_merge2, &QPushButton::pressed, "video_device_image_decrement",
                    [this] { video_device_image_decrement(); });
    auto_repeat(pushButton_merge2, 50, 60);
    guarded_connect(pushButton_path, &QPushButton::clicked, "select_image",
                    [this] { select_image(); });
    guarded_connect(pushButton_start, &QPushButton::clicked, "onclick_push_button_start_clicked",
                    [this] { onclick_push_button_start_clicked(); });
    guarded_connect(pushButton_stop, &QPushButton::clicked, "onclick_push_button_stop_clicked",
                    [this] { onclick_push_button_stop_clicked(); });
    guarded_connect(pushButton_close, &QPushButton::clicked, "onclick_push_button_close_clicked",
                    [this] { onclick_push_button_close_clicked(); });
    guarded_connect(pushButton_resolution, &QPushButton::clicked,
                    "onclick_resolution_change_clicked",
                    [this] { onclick_resolution_change_clicked(); });
    // Fires on index changes made by code too, including the jump from -1 to 0 when the first item
    // enters an empty box.
    guarded_connect(comboBox_resolution, &QComboBox::currentIndexChanged, "get_resolution",
                    [this] { get_resolution(); });
    guarded_connect(checkBox_Stroke, &QCheckBox::clicked, "check_box_stroke_clicked",
                    [this] { check_box_stroke_clicked(); });
    guarded_connect(pushButton_Stroke, &QPushButton::clicked, "select_stroke_color",
                    [this] { select_stroke_color(); });
    guarded_connect(spinBox_Stroke, &QSpinBox::valueChanged, "enter_stroke_width",
                    [this] { enter_stroke_width(); });
    // Both stroke controls start disabled. That blocks the user only: a setValue from code would
    // still emit valueChanged and run enter_stroke_width.
    pushButton_Stroke->setEnabled(false);
    spinBox_Stroke->setEnabled(false);
    guarded_connect(pushButton_font, &QPushButton::clicked, "open_font_dialog",
                    [this] { open_font_dialog(); });
    guarded_connect(pushButton_starting_color, &QPushButton::clicked, "select_start_color",
                    [this] { select_start_color(); });
    guarded_connect(pushButton_end_color, &QPushButton::clicked, "select_end_color",
                    [this] { select_end_color(); });
    // itemClicked comes from the mouse, so moving through the list with the keyboard does not call
    // the slot. The item belongs to the list widget and must not be deleted by the slot.
    guarded_connect(listWidget_fonts, &QListWidget::itemClicked, "select_list_font",
                    [this](QListWidgetItem* item) { select_list_font(item); });

    // The device scene gets its size and view before the scan below runs.
    scene_dev_size = scene_dev_resize();
    std::cout << "视频采集设备场景大小: " << *scene_dev_size << std::endl;
    scene_dev->setSceneRect(0, 0, scene_dev_size->first, scene_dev_size->second);
    graphics_view_dev->setScene(scene_dev);

    // 31
    guarded_connect(pushButton_get_dev_list, &QPushButton::clicked, "get_video_devices_list",
                    [this] { get_video_devices_list(); });
    // A disabled button emits no clicks, so the user cannot start another scan from it while it
    // stays grey.
    pushButton_get_dev_list->setEnabled(false);
    pushButton_get_dev_list->setStyleSheet(QStringLiteral("color: gray;font-size: 15px"));

    // Called before the two device boxes are connected below, so an index change made inside this
    // call does not reach set_video_device or get_video_device_resolution through those
    // connections. Moving the call further down would let it do so.
    get_video_devices_list();

    // 32-43
    guarded_connect(comboBox_dev, &QComboBox::currentIndexChanged, "set_video_device",
                    [this] { set_video_device(); });
    guarded_connect(comboBox_dev_resolution, &QComboBox::currentIndexChanged,
                    "get_video_device_resolution", [this] { get_video_device_resolution(); });
    guarded_connect(pushButton_start_dev, &QPushButton::clicked, "start_device",
                    [this] { start_device(); });
    guarded_connect(pushButton_stop_dev, &QPushButton::clicked, "stop_device",
                    [this] { stop_device(); });
    guarded_connect(checkBox_remove_background, &QCheckBox::clicked, "remove_background",
                    [this] { remove_background(); });
    guarded_connect(pushButton_save_config, &QPushButton::clicked, "save_config",
                    [this] { save_config(); });
    guarded_connect(pushButton_load_config, &QPushButton::clicked, "load_config",
                    [this] { load_config(); });
    guarded_connect(pushButton_clear_config, &QPushButton::clicked, "clear_config",
                    [this] { clear_config(); });
    // check_for_updates handles UpdateRequestError and JSON errors itself and turns them into a
    // status line, so those do not leave the slot.
    guarded_connect(pushButton_update, &QPushButton::clicked, "check_for_updates",
                    [this] { check_for_updates(); });
    guarded_connect(pushButton_vc_install, &QPushButton::clicked, "obs_virtual_camera_install",
                    [this] { obs_virtual_camera_install(); });
    guarded_connect(pushButton_vc_uninstall, &QPushButton::clicked,
                    "obs_virtual_camera_uninstall", [this] { obs_virtual_camera_uninstall(); });
    guarded_connect(comboBox_language, &QComboBox::currentIndexChanged, "select_language",
                    [this] { select_language(); });

    // Comes last because the scene sizes, percentage and connections are all in place by now.
    default_image_show();
}
