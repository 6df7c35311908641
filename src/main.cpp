// The program: builds the control window and runs the event loop.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>

#include <exception>
#include <iostream>

#include "window/mywidget.h"

int main(int argc, char** argv) {
    try {
        RUN_DIRECTORY = executable_directory();
        home_directory = QDir::homePath();
        QApplication app(argc, argv);

        MyWidget window;
        window.setWindowIcon(QIcon(RUN_DIRECTORY + QStringLiteral("/camera.ico")));
        window.init_ui();
        window.setWindowTitle(window.window_title());
        window.show();

        const int font_id = QFontDatabase::addApplicationFont(
            RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf"));
        const QStringList families =
            font_id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(font_id);
        if (families.isEmpty()) {
            std::cerr << "the installation font yields no font family: "
                      << (RUN_DIRECTORY + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf")).toStdString()
                      << std::endl;
            return 1;
        }
        QApplication::setFont(QFont(families.front()));
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
