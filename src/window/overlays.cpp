// Overlay sizes, outline, gradient colours and the countdown font.
#include "mywidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <iostream>

#include "module/autodrawimage.h"
#include "module/drawimage.h"

namespace {

// The on/off switches of the window are held as these two strings, so the handlers compare against
// them rather than against a bool.
const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");
const QString kDisabledStyle = QStringLiteral("color: gray;font-size: 15px");
const QString kEnabledStyle = QStringLiteral("color: black;font-size: 15px");

std::ostream& operator<<(std::ostream& out, const raster::Color& c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ')';
}

// Takes the 0 to 255 channels and drops alpha; the drawing colours have no transparency.
raster::Color rgb_of(const QColor& color) { return {color.red(), color.green(), color.blue()}; }

// Goes through UTF-16, so a folder name with Chinese characters does not depend on the narrow code
// page on Windows.
std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// u8string() gives UTF-8 on every platform, which is what fromUtf8() expects. Its characters are
// char8_t in C++20, hence the cast.
QString entry_name(const std::filesystem::directory_entry& entry) {
    const std::u8string name = entry.path().filename().u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(name.data()), qsizetype(name.size()));
}

void fill_list(QListWidget* list, const QStringList& paths) {
    list->clear();
    for (const QString& path : paths) list->addItem(path);
}

// The sample view gets a new scene; the one it showed goes.
QGraphicsScene* renew_scene(QGraphicsView* view) {
    // The scene is a child of the view and setScene() does not delete the previous one, so without
    // the delete below old scenes would pile up until the view goes. On the first call this may be
    // null, which delete accepts.
    QGraphicsScene* old = view->scene();
    auto* scene = new QGraphicsScene(view);
    view->setScene(scene);
    delete old;
    return scene;
}

}  // namespace

// Going up, a text stops at the largest size automatic fitting gives, so
// that every size the window holds can be saved and loaded again.
void MyWidget::time_text_increment() {
    // The sum is tested, not the current size: a step that would pass the limit is dropped whole,
    // so a size one or two below it stays there.
    if (time_text_font_size + 3 <= AutoDrawImage::LARGEST_FONT_SIZE) time_text_font_size += 3;
    show_images();
}

void MyWidget::time_text_decrement() {
    // The size is tested before the step, so it can end below 10: 11 becomes 8, while 10 stays.
    if (time_text_font_size > 10) time_text_font_size -= 3;
    show_images();
}

void MyWidget::explanation_increment() {
    if (explanation_font_size + 3 <= AutoDrawImage::LARGEST_FONT_SIZE) explanation_font_size += 3;
    show_images();
}

void MyWidget::explanation_decrement() {
    if (explanation_font_size > 10) explanation_font_size -= 3;
    show_images();
}

// Neither this step nor the one down redraws the preview; output_parameters() copies the value for
// the worker.
void MyWidget::video_device_image_increment() { video_device_image_size += 0.01; }

void MyWidget::video_device_image_decrement() {
    // Tested before the step, so the size stays above zero.
    if (video_device_image_size > 0.02) video_device_image_size -= 0.01;
}

void MyWidget::check_box_auto_clicked() {
    const bool on = checkBox_auto->isChecked();
    open_auto_scaling = on ? kOn : kOff;
    // While automatic fitting is on, the manual size buttons are locked.
    set_text_size_buttons(on);
    show_images();
}

void MyWidget::set_text_size_buttons(bool fitting) {
    for (QPushButton* button : {pushButton_time_text1, pushButton_time_text2,
                                pushButton_explanation1, pushButton_explanation2}) {
        button->setEnabled(!fitting);
        button->setStyleSheet(fitting ? kDisabledStyle : kEnabledStyle);
    }
}

void MyWidget::get_text(const QString& text) {
    // An emptied line is stored as no text at all, so "no explanation" has one form here;
    // set_explanation() turns it back into an empty line.
    explanation = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    std::cout << "文字说明：" << text.toStdString() << std::endl;
    show_images();
}

void MyWidget::set_explanation(const std::optional<QString>& text) {
    lineEdit_Countdown_text->setText(text.value_or(QString()));
}

void MyWidget::check_box_stroke_clicked() {
    if (checkBox_Stroke->isChecked()) {
        // Switching on only unlocks the controls. The width stays 0 until enter_stroke_width()
        // takes one from the spin box.
        open_stroke = kOn;
        pushButton_Stroke->setEnabled(true);
        spinBox_Stroke->setEnabled(true);
    } else {
        // Must come before stroke_controls_off(), which resets the spin box: with the switch still
        // on, its handler would redraw everything midway.
        open_stroke = kOff;
        stroke_controls_off();
    }
    std::cout << "描边：" << open_stroke.toStdString() << std::endl;
}

void MyWidget::stroke_controls_off() {
    pushButton_Stroke->setEnabled(false);
    spinBox_Stroke->setEnabled(false);
    // Set directly, because enter_stroke_width() returns early while the outline is off and would
    // not copy the 0.
    stroke_width = 0;
    // Its handler runs and does nothing: the outline is off by now.
    spinBox_Stroke->setValue(0);
    stroke_fill_color = {0, 0, 0};
    pushButton_Stroke->setStyleSheet(QStringLiteral("font-size: 16px;color: #000000"));
}

void MyWidget::enter_stroke_width() {
    if (open_stroke != kOn) return;
    stroke_width = spinBox_Stroke->value();
    std::cout << "描边宽度：" << stroke_width << std::endl;
    show_font_and_color();
    show_images();
}

void MyWidget::select_stroke_color() {
    if (open_stroke != kOn) return;
    const QColor color = seams().color_dialog();
    // An invalid colour, as from a cancelled dialog, leaves the current one in place.
    if (!color.isValid()) return;
    stroke_fill_color = rgb_of(color);
    // Two hex digits per channel: {255, 128, 0} gives #ff8000.
    pushButton_Stroke->setStyleSheet(
        QStringLiteral("font-size: 16px;color: #") +
        QString::asprintf("%02x%02x%02x", stroke_fill_color.r, stroke_fill_color.g,
                          stroke_fill_color.b));
    std::cout << "描边颜色：" << stroke_fill_color << std::endl;
    show_font_and_color();
    show_images();
}

void MyWidget::select_start_color() {
    const QColor color = seams().color_dialog();
    if (!color.isValid()) return;
    start_color_array = rgb_of(color);
    std::cout << "选择的颜色数组：" << start_color_array << std::endl;
    show_font_and_color();
    // The preview texts are drawn in the start colour.
    show_images();
}

void MyWidget::select_end_color() {
    const QColor color = seams().color_dialog();
    if (!color.isValid()) return;
    end_color_array = rgb_of(color);
    std::cout << "选择的颜色数组：" << end_color_array << std::endl;
    // The samples are enough here, since the preview texts do not use the end colour.
    show_font_and_color();
}

// Draws the same sample twice, once in the start colour and once in the end colour, with the
// current font and outline. Each scene owns its item, so the previous sample goes with its scene.
void MyWidget::show_font_and_color() {
    const QString sample = QStringLiteral("中文,English,1234567890");
    QGraphicsScene* first = renew_scene(graphicsView_text_1);
    first->addItem(new QGraphicsPixmapItem(
        DrawImage(22, {1.0, 1.0}, font_file, sample, start_color_array, stroke_fill_color,
                  stroke_width)
            .draw_image()));
    QGraphicsScene* second = renew_scene(graphicsView_text_2);
    second->addItem(new QGraphicsPixmapItem(
        DrawImage(22, {1.0, 1.0}, font_file, sample, end_color_array, stroke_fill_color,
                  stroke_width)
            .draw_image()));
}

void MyWidget::open_font_dialog() {
    // An unset system equals neither name below and so falls through both branches.
    const std::optional<QString> system = os();
    const QString sep = QDir::separator();
    if (system == QStringLiteral("windows")) {
        const std::optional<QString> root = seams().environment("SystemRoot");
        if (!root) return;
        const QString folder = *root + QStringLiteral("\\fonts");
        QStringList paths;
        // A folder that is missing or cannot be listed throws here, before
        // the list is touched.
        for (const auto& entry : std::filesystem::directory_iterator(fs_path(folder))) {
            const QString name = entry_name(entry);
            std::error_code ec;
            // With the error code, an entry whose type cannot be read is skipped instead of ending
            // the scan with an exception. Lowering the name lets ARIAL.TTF match too.
            if (entry.is_regular_file(ec) && name.toLower().endsWith(QStringLiteral("ttf")))
                paths.push_back(folder + sep + name);
        }
        fill_list(listWidget_fonts, paths);
    } else if (system == QStringLiteral("macos")) {
        QStringList paths;
        for (const QString& folder : seams().macos_font_folders) {
            std::error_code ec;
            // A folder that does not exist is passed over, so the others still fill the list.
            if (!std::filesystem::exists(fs_path(folder), ec)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(fs_path(folder))) {
                const QString name = entry_name(entry);
                if (name.endsWith(QStringLiteral(".ttf")) || name.endsWith(QStringLiteral(".otf")))
                    paths.push_back(folder + sep + name);
            }
        }
        // Filled only after the last folder was read: if listing one throws, the old entries
        // remain.
        fill_list(listWidget_fonts, paths);
    }
    // Any other system: the list stays as it is.
}

void MyWidget::select_list_font(QListWidgetItem* item) {
    // The item's text is the full path that open_font_dialog() built, so it serves directly as the
    // font file.
    font_file = item->text();
    const int id = QFontDatabase::addApplicationFont(font_file);
    // addApplicationFont() returns -1 on failure, which leaves the family list empty. The samples
    // are drawn from font_file, not from these families.
    selected_font = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    std::cout << "字体路径：" << font_file.toStdString() << std::endl;
    show_font_and_color();
    show_images();
}
