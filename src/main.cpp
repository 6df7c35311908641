// The program: builds the control window and runs the event loop.
#include <QApplication>
#include <QDir>

#include <exception>
#include <iostream>

#include "platform/process_pools.h"
#include "window/mywidget.h"

int main(int argc, char** argv) {
    try {
        vcam::configure_process_pools();
        RUN_DIRECTORY = executable_directory();
        home_directory = QDir::homePath();
        QApplication app(argc, argv);
        MyWidget window;
        // A start-up failure ends the process with status 1; a scan thread
        // may already run and must not be waited for or destroyed.
        if (!start_window(window)) end_process(1);
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        end_process(1);
    }
}
