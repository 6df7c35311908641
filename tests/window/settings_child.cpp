// A window in a process of its own for the settings tests that need limits
// on the process (a file size limit) or that a broken build would hang or
// make grow without end: the parent bounds the time and kills it.
//
//   settings_child HOME save        press 保存配置
//   settings_child HOME load        press 载入配置
//   settings_child HOME pick PATH   press 选择图片, the dialog answering PATH
//
// Prints what the press logged, one status entry a line (kind, key and then
// "name=value" per argument, tab-separated), then the fields the tests read
// and the process's peak resident size.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <iostream>

#include <sys/resource.h>

#include "support.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::cerr << "usage: settings_child HOME save|load|pick PATH" << std::endl;
        return 2;
    }
    const QString action = args[2];

    test::WindowEnvironment env;
    home_directory = args[1];
    if (action == QLatin1String("pick")) {
        const QString picked = args.value(3);
        env.seams.image_file_dialog = [picked](QWidget*) { return picked; };
    }
    auto w = env.make();
    const int before = int(w->status_history.size());

    QPushButton* button = action == QLatin1String("save")   ? w->pushButton_save_config
                          : action == QLatin1String("load") ? w->pushButton_load_config
                          : action == QLatin1String("pick") ? w->pushButton_path
                                                            : nullptr;
    if (!button) return 2;
    QTest::mouseClick(button, Qt::LeftButton);

    for (int i = before; i < w->status_history.size(); ++i) {
        const StatusEntry& e = w->status_history[i];
        QString line = QStringLiteral("status\t") + e.kind + QLatin1Char('\t') + e.key;
        for (auto it = e.arguments.begin(); it != e.arguments.end(); ++it)
            line += QLatin1Char('\t') + it.key() + QLatin1Char('=') + it.value();
        std::printf("%s\n", line.toUtf8().constData());
    }
    std::printf("font_file\t%s\n", w->font_file.toUtf8().constData());
    std::printf("picture\t%s\n", w->pixmap.isNull() ? "none" : "loaded");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kib\t%ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    return 0;
}
