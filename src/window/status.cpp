// The status log with its message table, and the language switch that shows
// the form, the log and the final text again in the chosen language.
#include "mywidget.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTranslator>
#include <QUrl>

#include <stdexcept>

#include "ui_virtual_camera.h"

const std::vector<StatusMessage> STATUS_MESSAGES = {
    {"scan_devices", QT_TRANSLATE_NOOP("Form", "正在扫描当前系统可用视频采集设备，请稍后..."), false},
    {"scan_devices_done", QT_TRANSLATE_NOOP("Form", "视频采集设备扫描完成。"), false},
    {"device_start", QT_TRANSLATE_NOOP("Form", "正在启动视频采集设备，请稍后..."), false},
    {"device_not_found", QT_TRANSLATE_NOOP("Form", "没有发现可用的视频采集设备。"), false},
    {"image_path", QT_TRANSLATE_NOOP("Form", "图像路径：{path}"), false},
    {"image_open_failed", QT_TRANSLATE_NOOP("Form", "图像打开失败：{path}"), false},
    {"config_saved", QT_TRANSLATE_NOOP("Form", "配置文件保存成功：{path}"), false},
    {"config_loaded", QT_TRANSLATE_NOOP("Form", "配置加载完成：{path}"), false},
    {"config_deleted", QT_TRANSLATE_NOOP("Form", "配置文件已经删除：{path}"), false},
    {"config_load_failed", QT_TRANSLATE_NOOP("Form", "配置加载失败：{path}（{reason}）"), false},
    {"config_save_failed", QT_TRANSLATE_NOOP("Form", "配置文件保存失败：{path}（{reason}）"), false},
    {"set_countdown_time", QT_TRANSLATE_NOOP("Form", "请设置倒计时时间。"), false},
    {"select_background_image", QT_TRANSLATE_NOOP("Form", "请选择背景图像。"), false},
    {"update_available", QT_TRANSLATE_NOOP("Form", "<html><body><p>检查到新版，请下载：<a href=\"{url}\">下载链接</a>。</p></body></html>"), true},
    {"update_latest", QT_TRANSLATE_NOOP("Form", "<html><body><p>您使用的已经是最新版。</p></body></html>"), true},
    {"update_check_failed", QT_TRANSLATE_NOOP("Form", "检查更新失败，请稍后重试。"), false},
    {"scan_devices_failed", QT_TRANSLATE_NOOP("Form", "视频采集设备扫描失败，请稍后重试。"), false},
    {"scan_devices_timeout", QT_TRANSLATE_NOOP("Form", "视频采集设备扫描超时，请稍后重试。"), false},
    {"scan_devices_busy", QT_TRANSLATE_NOOP("Form", "上一次视频采集设备扫描尚未结束，请稍后重试。"), false},
};

QString status_source(const QString& key) {
    for (const StatusMessage& m : STATUS_MESSAGES)
        if (key == QLatin1String(m.key)) return QString::fromUtf8(m.source);
    throw std::out_of_range("unknown status message: " + key.toStdString());
}

namespace {

// One pass, so that an argument holding "{url}" is never filled again.
QString fill(const QString& text, const StatusArguments& arguments) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            if (close > i) {
                const QString name = text.mid(i + 1, close - i - 1);
                const auto it = arguments.find(name);
                if (it != arguments.end()) {
                    out += it.value();
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace

QString status_text(const QString& key, const StatusArguments& arguments) {
    const QByteArray source = status_source(key).toUtf8();
    const QString text = QCoreApplication::translate("Form", source.constData());
    if (arguments.isEmpty()) return text;
    const auto reason = arguments.find(QStringLiteral("reason"));
    if (reason == arguments.end()) return fill(text, arguments);
    // The reason is kept as its source, so that a replay shows it in the new
    // language too; a text the catalogue lacks (the system's own words)
    // passes unchanged.
    StatusArguments others = arguments;
    others.remove(QStringLiteral("reason"));
    const QByteArray reason_source = reason.value().toUtf8();
    StatusArguments filled = others;
    filled.insert(QStringLiteral("reason"),
                  fill(QCoreApplication::translate("Form", reason_source.constData()), others));
    return fill(text, filled);
}

namespace {

// A "text" message is shown as plain text in the log's red, never as markup:
// a path may contain "<b>" or "<a href=...>".
void append_plain(QTextBrowser* log, const QString& text) {
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format = log->currentCharFormat();
    format.setForeground(log->textColor());
    if (!log->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(text, format);
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

}  // namespace

void MyWidget::status_append(const QString& key, const StatusArguments& arguments) {
    status_history.push_back({QStringLiteral("text"), key, arguments});
    append_plain(textBrowser_status, status_text(key, arguments));
}

void MyWidget::status_set_html(const QString& key, const StatusArguments& arguments) {
    status_history.push_back({QStringLiteral("html"), key, arguments});
    textBrowser_status->setOpenExternalLinks(true);
    textBrowser_status->setHtml(status_text(key, arguments));
}

void MyWidget::open_status_link(const QUrl& url) {
    if (textBrowser_status->openExternalLinks()) seams_.open_url(url);
}

void MyWidget::retranslate_status() {
    if (status_history.isEmpty()) return;
    textBrowser_status->clear();
    textBrowser_status->setTextColor(QColor(QStringLiteral("red")));
    for (const StatusEntry& entry : status_history) {
        if (entry.kind == QStringLiteral("html")) {
            textBrowser_status->setOpenExternalLinks(true);
            textBrowser_status->setHtml(status_text(entry.key, entry.arguments));
        } else {
            append_plain(textBrowser_status, status_text(entry.key, entry.arguments));
        }
    }
}

void MyWidget::select_language() {
    // Any language's default follows the language; only the user's own text
    // is put back after the form's texts are set again.
    const QString custom_text = lineEdit_final_text->text();
    const bool custom = !custom_text.isEmpty() && !is_default_final_text(custom_text);

    const QString item = comboBox_language->currentText();
    if (item == QStringLiteral("Chinese(中文简体)"))
        language_qm = QStringLiteral("chinese.qm");
    else if (item == QStringLiteral("English"))
        language_qm = QStringLiteral("english.qm");
    else
        language_qm.clear();

    // The output thread looks the clock prefix up at every frame: install
    // the new translator before the old one goes, never reload one in use.
    auto next = std::make_unique<QTranslator>();
    if (!language_qm.isEmpty())
        (void)next->load(RUN_DIRECTORY + QStringLiteral("/language/") + language_qm);
    QCoreApplication::installTranslator(next.get());
    if (translator) QCoreApplication::removeTranslator(translator.get());
    translator = std::move(next);

    QStringList device_resolution_texts;
    for (int i = 0; i < comboBox_dev_resolution->count(); ++i)
        device_resolution_texts.push_back(comboBox_dev_resolution->itemText(i));
    ui->retranslateUi(this);
    for (int i = 0; i < device_resolution_texts.size() && i < comboBox_dev_resolution->count(); ++i)
        comboBox_dev_resolution->setItemText(i, device_resolution_texts[i]);

    if (custom)
        lineEdit_final_text->setText(custom_text);
    else
        // A field that held the new language's default already (typed in
        // before the switch) emits no change.
        get_final_text(lineEdit_final_text->text());
    retranslate_status();
    setWindowTitle(window_title());
}
