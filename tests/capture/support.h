// Helpers shared by the capture tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <opencv2/core.hpp>

#include "onnx_model_writer.h"

namespace test {

// Runs the event loop until pred holds or the time is up.
inline bool spin_until(const std::function<bool()>& pred, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A model whose person score is the normalised red channel: person exactly
// where red >= 128 (red > 127.5), background the negative.
inline vcam::Conv1x1Model red_person_model(int width, int height, int stride = 1) {
    vcam::Conv1x1Model m;
    m.input_name = "picture";
    m.output_name = "classes";
    m.width = width;
    m.height = height;
    m.weights = {-1.0F, 0.0F, 0.0F,  //
                 1.0F,  0.0F, 0.0F};
    m.bias = {0.0F, 0.0F};
    m.stride = stride;
    return m;
}

inline std::string temp_path(const std::string& name) {
    // Tests run as separate processes in parallel: the pid keeps files apart.
    return (QDir::tempPath() + QStringLiteral("/vc_capture_test_") +
            QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') +
            QString::fromStdString(name))
        .toStdString();
}

}  // namespace test
