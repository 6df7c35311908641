// The settings file: save, load and clear.
#include "mywidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTextBrowser>

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "module/autodrawimage.h"
#include "platform/regular_file.h"

using nlohmann::ordered_json;

namespace {

// A real file is about 1.5 KB; anything this large is no settings file and
// is refused before it is read.
constexpr std::uint64_t kLargestSettingsFile = std::uint64_t(4) << 20;

// What the window's own controls can set; a loaded value outside it is
// refused like a value of the wrong kind.
// The size steps go down by 3 only from above 10, and up only as far as
// automatic fitting goes.
constexpr int kSmallestFontSize = 8;
constexpr int kLargestFontSize = AutoDrawImage::LARGEST_FONT_SIZE;
// The three time boxes, each 0 to 999, as a countdown length.
constexpr long long kLongestCountdown = 999LL * 3600 + 999 * 60 + 999;
// A gradient needs two ends; between two colours of 8 bits a channel it
// holds at most 3 × 255 + 1 different colours, more entries only repeat them.
constexpr int kFewestColours = 2;
constexpr int kMostColours = 3 * 255 + 1;
// A drag ends on the screen, and no screen is this many pixels across; the
// fraction of such a point in a preview of a pixel or more stays within it
// too, and either, times any output size, is still a whole number of pixels.
constexpr double kFarthestPlace = 100000.0;

// The reasons of the two failure messages, kept as their sources and
// translated when shown.
const char* const kNoSuchFile = QT_TRANSLATE_NOOP("Form", "文件不存在");
const char* const kNotRegularFile = QT_TRANSLATE_NOOP("Form", "不是普通文件");
const char* const kTooLarge = QT_TRANSLATE_NOOP("Form", "文件过大");
const char* const kNotJson = QT_TRANSLATE_NOOP("Form", "不是 JSON 格式");
const char* const kNotAnObject = QT_TRANSLATE_NOOP("Form", "不是 JSON 对象");
const char* const kUnusableMember = QT_TRANSLATE_NOOP("Form", "无法使用的成员：{member}");
const char* const kNoFolder = QT_TRANSLATE_NOOP("Form", "无法创建配置文件夹");

// A member that its field cannot hold, or that holds a value the window
// could not have set.
struct MemberError : std::runtime_error {
    MemberError(const char* member, const std::string& what)
        : std::runtime_error(std::string("settings member ") + member + ": " + what), key(member) {}
    const char* key;
};

bool font_opens(const QString& path) {
    try {
        (void)raster::Font::load(path.toStdString(), 22);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A member the field cannot hold ends the load there.
[[noreturn]] void member_error(const char* key, const char* what) { throw MemberError(key, what); }

ordered_json text_or_null(const std::optional<QString>& text) {
    if (!text) return nullptr;
    return text->toStdString();
}

ordered_json colour_json(const raster::Color& c) { return ordered_json::array({c.r, c.g, c.b}); }

ordered_json pair_json(const std::pair<double, double>& p) {
    return ordered_json::array({p.first, p.second});
}

ordered_json pair_json(const std::pair<int, int>& p) {
    return ordered_json::array({p.first, p.second});
}

// Readers: each returns the member's value, or the default when the record
// lacks the key, and throws when the value does not fit the field or lies
// outside what the window can set.
class Record {
  public:
    explicit Record(const ordered_json& object) : object_(object) {}

    template <typename Int>
    Int integer(const char* key, Int missing, Int lowest, Int highest) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        const Int value = to_integer<Int>(*v, key);
        if (value < lowest || value > highest) member_error(key, "outside the controls' range");
        return value;
    }

    double positive_real(const char* key, double missing) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        const double value = to_real(*v, key);
        if (!std::isfinite(value) || value <= 0) member_error(key, "not a positive finite number");
        return value;
    }

    QString text(const char* key, const QString& missing) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        if (!v->is_string()) member_error(key, "not a text");
        return QString::fromStdString(v->get<std::string>());
    }

    std::optional<QString> text_or_null(const char* key) const {
        const ordered_json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) member_error(key, "neither a text nor null");
        return QString::fromStdString(v->get<std::string>());
    }

    raster::Color colour(const char* key, raster::Color missing) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        const ordered_json& a = array(*v, key, 3);
        return {channel(a[0], key), channel(a[1], key), channel(a[2], key)};
    }

    // A place in preview pixels or as a fraction of the preview.
    std::pair<double, double> point(const char* key, std::pair<double, double> missing) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        const ordered_json& a = array(*v, key, 2);
        return {place(a[0], key), place(a[1], key)};
    }

    std::pair<int, int> resolution(const char* key, std::pair<int, int> missing) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        const ordered_json& a = array(*v, key, 2);
        const std::pair<int, int> size{to_integer<int>(a[0], key), to_integer<int>(a[1], key)};
        if (size.first <= 0 || size.second <= 0) member_error(key, "not a size in pixels");
        return size;
    }

    // The output resolution: one of the list's eight.
    std::pair<int, int> output_resolution(const char* key, std::pair<int, int> missing) const {
        const std::pair<int, int> size = resolution(key, missing);
        if (!is_output_resolution(size)) member_error(key, "none of the output resolutions");
        return size;
    }

    QStringList texts(const char* key, const QStringList& missing) const {
        const ordered_json* v = find(key);
        if (!v) return missing;
        if (!v->is_array()) member_error(key, "not an array");
        QStringList out;
        for (const ordered_json& e : *v) {
            if (!e.is_string()) member_error(key, "an element is not a text");
            out.push_back(QString::fromStdString(e.get<std::string>()));
        }
        return out;
    }

  private:
    const ordered_json* find(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    static const ordered_json& array(const ordered_json& v, const char* key, std::size_t size) {
        if (!v.is_array()) member_error(key, "not an array");
        if (v.size() != size) member_error(key, "wrong number of elements");
        return v;
    }

    template <typename Int>
    static Int to_integer(const ordered_json& v, const char* key) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                member_error(key, "integer out of range");
            return static_cast<Int>(u);
        }
        if (v.is_number_integer()) {
            const auto i = v.get<std::int64_t>();
            if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
                member_error(key, "integer out of range");
            return static_cast<Int>(i);
        }
        member_error(key, "not an integer");
    }

    static double to_real(const ordered_json& v, const char* key) {
        // An integer is a real of the same value; true and false are not.
        if (!v.is_number()) member_error(key, "not a number");
        return v.get<double>();
    }

    static int channel(const ordered_json& v, const char* key) {
        const int c = to_integer<int>(v, key);
        if (c < 0 || c > 255) member_error(key, "a colour channel outside 0 to 255");
        return c;
    }

    static double place(const ordered_json& v, const char* key) {
        const double p = to_real(v, key);
        if (!(std::fabs(p) <= kFarthestPlace)) member_error(key, "a place out of reach");
        return p;
    }

    const ordered_json& object_;
};

QString colour_hex(const raster::Color& c) {
    auto channel = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')); };
    return channel(c.r) + channel(c.g) + channel(c.b);
}

std::ostream& operator<<(std::ostream& out, const raster::Color& c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ')';
}

}  // namespace

void MyWidget::save_config() {
    ordered_json record = ordered_json::object();
    record["image_path"] = text_or_null(image_path);
    record["start_color_array"] = colour_json(start_color_array);
    record["end_color_array"] = colour_json(end_color_array);
    record["num_colors"] = num_colors;
    record["stroke_color_array"] = colour_json(stroke_fill_color);
    record["open_stroke"] = open_stroke.toStdString();
    record["stroke_width"] = stroke_width;
    record["time1"] = time1;
    record["time_text"] = time_text.toStdString();
    record["time_text_font_size"] = time_text_font_size;
    record["time_text_item_pos"] = pair_json(time_text_item_pos);
    record["time_text_pos_percentage"] = pair_json(time_text_pos_percentage);
    record["open_auto_scaling"] = open_auto_scaling.toStdString();
    record["checkBox_show_time_status"] = checkbox_show_time_status.toStdString();
    record["checkBox_show_text_status"] = checkbox_show_text_status.toStdString();
    record["final_text"] = final_text.toStdString();
    record["explanation"] = text_or_null(explanation);
    record["explanation_font_size"] = explanation_font_size;
    record["explanation_item_pos"] = pair_json(explanation_item_pos);
    record["explanation_pos_percentage"] = pair_json(explanation_pos_percentage);
    record["open_merge"] = open_merge.toStdString();
    record["video_device_image_size"] = video_device_image_size;
    record["resolution"] = pair_json(resolution);
    record["font_file"] = font_file.toStdString();
    ordered_json fonts = ordered_json::array();
    for (const QString& f : selected_font) fonts.push_back(f.toStdString());
    record["selected_font"] = std::move(fonts);
    record["resolution_dev"] = pair_json(resolution_dev);
    record["video_device_item_pos"] = pair_json(video_device_item_pos);
    record["video_device_pos_percentage"] = pair_json(video_device_pos_percentage);
    record["open_pphumanseg"] = open_pphumanseg.toStdString();

    const auto failed = [this](const QString& reason) {
        std::cerr << "保存配置失败：" << config_file.toStdString() << ": " << reason.toStdString()
                  << std::endl;
        status_append(QStringLiteral("config_save_failed"),
                      {{QStringLiteral("path"), config_file}, {QStringLiteral("reason"), reason}});
    };

    if (!QFileInfo::exists(config_path) && !QDir().mkpath(config_path))
        return failed(QString::fromUtf8(kNoFolder));

    // Written beside the old file and renamed over it: a failure part-way
    // leaves the previous settings in place, and where there were none, no
    // file. A folder the user may not write that holds a file he may is
    // written in place, as a plain write would; never anything but a regular
    // file, since opening a FIFO for writing waits for a reader. Text mode
    // gives the system's line end; unbuffered, every write that fails says so
    // (a buffered one may fail in a flush that nobody hears of).
    const std::string form = record.dump(4, ' ', true);
    QSaveFile file(config_file);
    file.setDirectWriteFallback(QFileInfo(config_file).isFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return failed(file.errorString());
    const qint64 size = static_cast<qint64>(form.size());
    // A write that stops short (the disk or the file size limit reached) is
    // asked for the rest, which then fails with the system's reason.
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.write(form.data() + done, size - done);
        if (n <= 0) return failed(file.errorString());
        done += n;
    }
    if (!file.flush() || file.error() != QFileDevice::NoError || !file.commit())
        return failed(file.errorString());

    status_append(QStringLiteral("config_saved"), {{QStringLiteral("path"), config_file}});
}

void MyWidget::load_config() {
    if (virtual_cam) virtual_cam->set_default_image_play(QStringLiteral("off"));
    default_image_play = QStringLiteral("off");

    stop_thread();

    const auto failed = [this](const char* reason, const StatusArguments& details = {}) {
        StatusArguments arguments = details;
        arguments.insert(QStringLiteral("path"), config_file);
        arguments.insert(QStringLiteral("reason"), QString::fromUtf8(reason));
        status_append(QStringLiteral("config_load_failed"), arguments);
    };

    // Read only: loading never writes, so a read-only file loads too. Only
    // a regular file of a sensible size is read at all.
    std::string content;
    try {
        content = vcam::read_regular_file(config_file.toStdString(), kLargestSettingsFile);
    } catch (const vcam::FileReadError& e) {
        std::cerr << "载入配置失败：" << e.what() << std::endl;
        using Kind = vcam::FileReadError::Kind;
        switch (e.kind()) {
            case Kind::missing: return failed(kNoSuchFile);
            case Kind::not_regular: return failed(kNotRegularFile);
            case Kind::too_large: return failed(kTooLarge);
            case Kind::system: break;
        }
        const QByteArray system_text = QByteArray::fromStdString(e.system_text());
        return failed(system_text.constData());
    }
    ordered_json value;
    try {
        // A UTF-8 signature counts as not JSON.
        if (content.starts_with("\xEF\xBB\xBF"))
            throw std::invalid_argument("it starts with a byte-order mark");
        value = ordered_json::parse(content.cbegin(), content.cend());
    } catch (const std::exception& e) {
        std::cerr << "载入配置失败：" << config_file.toStdString() << ": " << e.what() << std::endl;
        return failed(kNotJson);
    }
    if (!value.is_object()) return failed(kNotAnObject);

    // Each member goes into its field as it is read, so a member that fails
    // leaves the earlier ones applied.
    try {
        const Record r(value);
        image_path = r.text_or_null("image_path");
        start_color_array = r.colour("start_color_array", {0, 0, 255});
        end_color_array = r.colour("end_color_array", {255, 0, 0});
        num_colors = r.integer<int>("num_colors", 100, kFewestColours, kMostColours);
        stroke_fill_color = r.colour("stroke_color_array", {0, 0, 0});
        open_stroke = r.text("open_stroke", QStringLiteral("off"));
        stroke_width = r.integer<int>("stroke_width", 0, spinBox_Stroke->minimum(),
                                      spinBox_Stroke->maximum());
        time1 = r.integer<long long>("time1", 0, 0, kLongestCountdown);
        time_text = r.text("time_text", QStringLiteral("00:00:00"));
        time_text_font_size =
            r.integer<int>("time_text_font_size", 80, kSmallestFontSize, kLargestFontSize);
        time_text_item_pos = r.point("time_text_item_pos", {30.0, 120.0});
        time_text_pos_percentage = r.point("time_text_pos_percentage", {0.0, 0.0});
        open_auto_scaling = r.text("open_auto_scaling", QStringLiteral("off"));
        checkbox_show_time_status = r.text("checkBox_show_time_status", QStringLiteral("off"));
        checkbox_show_text_status = r.text("checkBox_show_text_status", QStringLiteral("on"));
        final_text = normalize_final_text(r.text("final_text", QString()));
        explanation = r.text_or_null("explanation");
        explanation_font_size =
            r.integer<int>("explanation_font_size", 50, kSmallestFontSize, kLargestFontSize);
        explanation_item_pos = r.point("explanation_item_pos", {60.0, 200.0});
        explanation_pos_percentage = r.point("explanation_pos_percentage", {0.0, 0.0});
        open_merge = r.text("open_merge", QStringLiteral("off"));
        video_device_image_size = r.positive_real("video_device_image_size", 0.3);
        resolution = r.output_resolution("resolution", {1280, 720});
        font_file =
            r.text("font_file", RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf"));
        selected_font = r.texts("selected_font", {QStringLiteral("Arial")});
        resolution_dev = r.resolution("resolution_dev", {1280, 720});
        video_device_item_pos = r.point("video_device_item_pos", {0.0, 0.0});
        video_device_pos_percentage = r.point("video_device_pos_percentage", {0.0, 0.0});
        open_pphumanseg = r.text("open_pphumanseg", QStringLiteral("off"));
    } catch (const MemberError& e) {
        std::cerr << "载入配置失败：" << config_file.toStdString() << ": " << e.what() << std::endl;
        return failed(kUnusableMember, {{QStringLiteral("member"), QString::fromUtf8(e.key)}});
    }

    // The file keeps the countdown font as an absolute path. One that is gone
    // (the installation moved, the font was removed) would make every later
    // drawing of the countdown fail, in the preview and in the output, with
    // no way back on a system without a font list: the installation font
    // takes its place.
    if (!font_opens(font_file)) {
        std::cerr << "载入配置：字体文件无法打开，改用安装目录的字体：" << font_file.toStdString()
                  << std::endl;
        font_file = RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf");
    }

    status_append(QStringLiteral("config_loaded"), {{QStringLiteral("path"), config_file}});

    const QString on = QStringLiteral("on");
    const QString off = QStringLiteral("off");
    // Each control below is brought to the loaded value both ways, with the
    // enabled states its own handler gives; the handlers themselves do not
    // run (setChecked emits no click).
    if (open_auto_scaling == on) {
        checkBox_auto->setChecked(true);
        set_text_size_buttons(true);
    } else if (open_auto_scaling == off) {
        checkBox_auto->setChecked(false);
        set_text_size_buttons(false);
    }

    if (checkbox_show_time_status == on) {
        checkBox_show_time->setChecked(true);
        checkBox_show_text->setChecked(false);
    } else if (checkbox_show_time_status == off) {
        checkBox_show_time->setChecked(false);
        checkBox_show_text->setChecked(true);
    }
    if (checkbox_show_text_status == on) {
        checkBox_show_text->setChecked(true);
        checkBox_show_time->setChecked(false);
    } else if (checkbox_show_text_status == off) {
        checkBox_show_text->setChecked(false);
        checkBox_show_time->setChecked(true);
    }

    if (image_path) pushButton_path->setStyleSheet(QStringLiteral("color: black"));

    // 0 too in the time method: the boxes would otherwise keep a time that
    // time1 no longer holds. The clock method's boxes hold a time of day,
    // which the file does not keep; there only a length goes in, as before.
    if (time1 != 0 || comboBox_timing_method_select_value == QStringLiteral("time"))
        set_time(time1);

    if (!final_text.isEmpty()) lineEdit_final_text->setText(final_text);

    if (explanation && explanation->isEmpty())
        explanation = std::nullopt;
    else
        set_explanation(explanation);

    select_virtual_camera_resolution(resolution);
    open_font_dialog();
    show_font_and_color();

    if (open_stroke == on) {
        pushButton_Stroke->setEnabled(true);
        spinBox_Stroke->setEnabled(true);
        checkBox_Stroke->setChecked(true);
        spinBox_Stroke->setValue(stroke_width);
        std::cout << "描边宽度：" << stroke_width << std::endl;
        pushButton_Stroke->setStyleSheet(QStringLiteral("font-size: 16px;color: #") +
                                         colour_hex(stroke_fill_color));
        std::cout << "描边颜色：" << stroke_fill_color << std::endl;
    } else if (open_stroke == off) {
        checkBox_Stroke->setChecked(false);
        stroke_controls_off();
    }

    if (open_merge == on) {
        checkBox_merge->setChecked(true);
        show_merge();
    } else if (open_merge == off) {
        checkBox_merge->setChecked(false);
        remove_merge_inset();
    }

    select_video_resolution(resolution_dev);

    // Only the box: a running capture worker keeps its switch until its next
    // start.
    if (open_pphumanseg == on)
        checkBox_remove_background->setChecked(true);
    else if (open_pphumanseg == off)
        checkBox_remove_background->setChecked(false);

    if (image_path && !image_path->isEmpty()) {
        std::cout << "图像路径：" << image_path->toStdString() << std::endl;
        pixmap = picture_from_file(*image_path);
        if (pixmap.width() == 0)
            status_append(QStringLiteral("image_open_failed"),
                          {{QStringLiteral("path"), native_path(*image_path)}});
        load_image();
    }
}

void MyWidget::clear_config() {
    // This form on every system; on Windows it names the same file as
    // config_file.
    const QString path = home_directory + QStringLiteral("/.camera/config.json");
    if (!QFileInfo::exists(path)) return;
    if (!QFile::remove(path))
        throw std::runtime_error("cannot delete the settings file " + path.toStdString());
    textBrowser_status->setOpenExternalLinks(false);
    status_append(QStringLiteral("config_deleted"), {{QStringLiteral("path"), config_file}});
}
