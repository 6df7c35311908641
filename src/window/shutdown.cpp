// Stopping the workers, freeing replaced ones, and closing the window.
#include "mywidget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGraphicsScene>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <iostream>

#include "module/autodrawimage.h"
#include "ui_virtual_camera.h"

void MyWidget::is_running(bool camera_is_running_now) {
    camera_is_running = camera_is_running_now;
    std::cout << "摄像头启动状态：" << (camera_is_running ? "True" : "False") << std::endl;
    // A run that ended by itself (a write error, a device gone) sends its
    // end-of-cycle status while the mirror still shows the camera open, so
    // that status kept the list disabled; the closed camera frees it.
    if (!camera_is_running && !comboBox_resolution->isEnabled()) {
        comboBox_resolution->setEnabled(true);
        comboBox_resolution->setStyleSheet(QStringLiteral("color: black;font-size: 15px"));
    }
}

bool MyWidget::output_thread_runs() const {
    return worker_thread_virtual_camera && worker_thread_virtual_camera->isRunning();
}

bool MyWidget::capture_thread_runs() const {
    return worker_thread_device_startup && worker_thread_device_startup->isRunning();
}

void MyWidget::stop_thread() { stop_output_worker(true); }

void MyWidget::stop_thread_dev() { stop_capture_worker(true); }

void MyWidget::stop_output_worker(bool also_opening) {
    // The mirrors turn true only with the worker's first signals; a worker
    // still opening the camera must be stopped all the same.
    if (!countdown_is_running && !time_up_is_running && !camera_is_running &&
        !(also_opening && output_thread_runs()))
        return;
    stop_output_and_wait();
    camera_is_running = false;
    std::cout << "虚拟摄像头线程资源已经回收" << std::endl;
}

void MyWidget::stop_capture_worker(bool also_opening) {
    // Also a worker still opening its device, before its first status.
    if (video_capture_is_running || (also_opening && capture_thread_runs())) {
        stop_capture_and_wait();
        std::cout << "视频采集设备线程资源已经回收" << std::endl;
    }
    video_capture_is_running = false;
}

void MyWidget::closeEvent(QCloseEvent* event) {
    // A worker that has not reported yet may take seconds to open its
    // device; the exit neither waits for it nor needs it.
    stop_output_worker(false);
    stop_capture_worker(false);
    event->accept();
    // A scan may hang in a driver for ever: the process ends here without
    // waiting for it and without destroying its thread.
    seams_.exit(0);
}

// Outermost flag first, so no loop of the worker can begin again; then the
// thread is asked to quit and waited for.
void MyWidget::stop_output_and_wait() {
    if (virtual_cam) {
        virtual_cam->stop_camera();
        virtual_cam->stop_countdown();
        virtual_cam->stop_time_up();
    }
    if (worker_thread_virtual_camera) {
        worker_thread_virtual_camera->quit();
        worker_thread_virtual_camera->wait();
    }
}

void MyWidget::stop_capture_and_wait() {
    if (video_capture_device) {
        video_capture_device->stop_video_capture();
        video_capture_device->stop_video_capture_device();
    }
    if (worker_thread_device_startup) {
        worker_thread_device_startup->quit();
        worker_thread_device_startup->wait();
    }
}

void MyWidget::end_output_thread() {
    if (!worker_thread_virtual_camera || worker_thread_virtual_camera->isFinished()) return;
    stop_output_and_wait();
}

void MyWidget::end_capture_thread() {
    if (!worker_thread_device_startup || worker_thread_device_startup->isFinished()) return;
    stop_capture_and_wait();
}

void MyWidget::retire_worker(std::unique_ptr<QObject> worker, std::unique_ptr<QThread> thread) {
    if (!worker && !thread) return;
    QObject* w = worker.release();
    QThread* t = thread.release();
    // Freed from this thread's queue, behind every status the worker posted.
    auto free_both = [w, t] {
        delete w;
        delete t;
    };
    if (!t || t->isFinished()) {
        QTimer::singleShot(0, this, free_both);
        return;
    }
    if (!t->isRunning()) {  // never started
        QTimer::singleShot(0, this, free_both);
        return;
    }
    connect(t, &QThread::finished, this, [this, free_both] { QTimer::singleShot(0, this, free_both); },
            Qt::QueuedConnection);
}

MyWidget::~MyWidget() {
    // Tests destroy windows; the program ends through closeEvent instead.
    // Output and capture threads end promptly once their flags are cleared.
    end_output_thread();
    end_capture_thread();
    auto keep_if_running = [](std::unique_ptr<QThread>& thread, auto& worker) {
        if (thread && thread->isRunning()) {
            // A scan hanging in a driver: neither its thread nor its worker
            // may be destroyed while it runs.
            QObject::disconnect(thread.get(), nullptr, nullptr, nullptr);
            QObject::disconnect(worker.get(), nullptr, nullptr, nullptr);
            (void)thread.release();
            (void)worker.release();
        }
    };
    keep_if_running(worker_thread_devices_list, get_video_devices);
    keep_if_running(worker_thread_virtual_camera, virtual_cam);
    keep_if_running(worker_thread_device_startup, video_capture_device);
    if (translator) QCoreApplication::removeTranslator(translator.get());
    autodrawimage.reset();
    delete scene_preview;
    delete scene_output;
    delete scene_dev;
}
