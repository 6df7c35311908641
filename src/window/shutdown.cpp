// Stopping the workers, freeing replaced ones, and closing the window.
#include "mywidget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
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

namespace {

// A thread that still runs when the window goes (a scan hanging in a
// driver) may not be destroyed now, and nobody is left to free it later: it
// frees itself and its worker on this thread once it has finished.
void free_when_finished(std::unique_ptr<QObject> worker, std::unique_ptr<QThread> thread) {
    if (!thread) return;
    if (!thread->isRunning()) {
        thread->wait();
        worker.reset();
        thread.reset();
        return;
    }
    QObject* app = QCoreApplication::instance();
    if (!app) {
        (void)thread.release();
        (void)worker.release();
        return;
    }
    struct Pair {
        std::unique_ptr<QObject> worker;
        std::unique_ptr<QThread> thread;
        void free() {
            if (thread) thread->wait();  // past its finished signal
            worker.reset();
            thread.reset();
        }
        // Dropped with the application while the thread still runs: kept.
        ~Pair() {
            if (thread && thread->isRunning()) {
                (void)thread.release();
                (void)worker.release();
            }
            free();
        }
    };
    QThread* t = thread.get();
    auto pair = std::make_shared<Pair>();
    pair->worker = std::move(worker);
    pair->thread = std::move(thread);
    // Its event loop ends once the worker's slot has returned.
    t->quit();
    QObject::connect(t, &QThread::finished, app, [pair] { pair->free(); }, Qt::QueuedConnection);
    // It may have finished before the connection was made.
    if (!t->isRunning()) pair->free();
}

}  // namespace

void MyWidget::retire_worker(std::unique_ptr<QObject> worker, std::unique_ptr<QThread> thread) {
    if (!worker && !thread) return;
    const unsigned long long id = ++next_retired_id_;
    QThread* t = thread.get();
    retired_workers_.push_back({id, std::move(worker), std::move(thread)});
    // Freed from this thread's queue, behind every status the worker posted.
    auto free_pair = [this, id] { free_retired(id); };
    if (!t || !t->isRunning()) {  // finished, or never started
        QTimer::singleShot(0, this, free_pair);
        return;
    }
    connect(t, &QThread::finished, this, [this, free_pair] { QTimer::singleShot(0, this, free_pair); },
            Qt::QueuedConnection);
    // It may have finished before the connection was made; a second call
    // finds nothing left to free.
    if (!t->isRunning()) QTimer::singleShot(0, this, free_pair);
}

void MyWidget::free_retired(unsigned long long id) {
    for (auto it = retired_workers_.begin(); it != retired_workers_.end(); ++it) {
        if (it->id != id) continue;
        if (it->thread && it->thread->isRunning()) return;  // its finished signal frees it
        if (it->thread) it->thread->wait();
        RetiredWorker done = std::move(*it);
        retired_workers_.erase(it);
        done.worker.reset();
        return;
    }
}

MyWidget::~MyWidget() {
    // Tests destroy windows; the program ends through closeEvent instead.
    // Output and capture threads end promptly once their flags are cleared.
    end_output_thread();
    end_capture_thread();
    // What still runs (a scan hanging in a driver) is handed over to free
    // itself when done; the rest, retired pairs included, is freed here.
    auto hand_over = [](std::unique_ptr<QThread>& thread, auto& worker) {
        QObject* w = worker.get();
        if (thread) QObject::disconnect(thread.get(), nullptr, nullptr, nullptr);
        if (w) QObject::disconnect(w, nullptr, nullptr, nullptr);
        free_when_finished(std::unique_ptr<QObject>(worker.release()), std::move(thread));
    };
    hand_over(worker_thread_devices_list, get_video_devices);
    hand_over(worker_thread_virtual_camera, virtual_cam);
    hand_over(worker_thread_device_startup, video_capture_device);
    for (RetiredWorker& r : retired_workers_) hand_over(r.thread, r.worker);
    retired_workers_.clear();
    if (translator) QCoreApplication::removeTranslator(translator.get());
    autodrawimage.reset();
    delete scene_preview;
    delete scene_output;
    delete scene_dev;
}
