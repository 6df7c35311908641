#include "camera_onnx_processing.h"

#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

#include <QLoggingCategory>
#include <QMetaObject>

#include <opencv2/imgproc.hpp>

namespace {

// Information lines of the capture loop; shown only when this category is
// enabled for info, which the program never does.
Q_LOGGING_CATEGORY(capture_log, "virtual_camera.capture", QtWarningMsg)

struct OpenFailure : std::runtime_error {
    OpenFailure() : std::runtime_error("Fail to open camera") {}
};

}  // namespace

CameraProcessing::CameraProcessing(int video_device_, std::pair<int, int> resolution_dev_,
                                   const QString& open_pphumanseg_, std::pair<int, int> target_size,
                                   cv::dnn::Net sess, const std::string& input_name,
                                   const std::string& label_name, QObject* parent,
                                   vcam::FrameSourceFactory open_source)
    : QObject(parent),
      video_capture_is_running(true),
      video_capture_device_is_running(true),
      video_device(video_device_),
      resolution_dev(resolution_dev_),
      open_pphumanseg(open_pphumanseg_),
      paddleseg(target_size, std::move(sess), input_name, label_name),
      open_source_(std::move(open_source)),
      frame_in_flight_(std::make_shared<std::atomic<bool>>(false)),
      // deleteLater: the worker may die on the capture thread, the courier
      // belongs to this one.
      courier_(new QObject, [](QObject* courier) { courier->deleteLater(); }) {}

CameraProcessing::~CameraProcessing() = default;

void CameraProcessing::set_capture_parameters(int video_device_,
                                              std::pair<int, int> resolution_dev_,
                                              const QString& open_pphumanseg_) {
    std::lock_guard guard(lock);
    video_device = video_device_;
    resolution_dev = resolution_dev_;
    open_pphumanseg = open_pphumanseg_;
}

void CameraProcessing::set_open_pphumanseg(const QString& open_pphumanseg_) {
    std::lock_guard guard(lock);
    open_pphumanseg = open_pphumanseg_;
}

CameraProcessing::CaptureParameters CameraProcessing::capture_parameters() const {
    std::lock_guard guard(lock);
    return {video_device, resolution_dev, open_pphumanseg};
}

QImage CameraProcessing::cv2_to_qimage(const cv::Mat& cv_image) {
    const int channels = cv_image.channels();
    if (channels != 3 && channels != 4)
        throw std::invalid_argument("不支持的图像格式：必须是 RGB 或 RGBA");
    // Other sample sizes would be read as bytes and give a wrong picture.
    if (cv_image.depth() != CV_8U)
        throw std::invalid_argument("unsupported image depth: 8-bit samples expected");
    if (cv_image.empty()) throw std::invalid_argument("empty image");
    // Converted straight into the picture's own pixels: one pass, and the
    // picture owns them, without a converted copy in between.
    QImage picture(cv_image.cols, cv_image.rows,
                   channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
    if (picture.isNull()) throw std::bad_alloc();
    cv::Mat pixels(picture.height(), picture.width(), CV_8UC(channels), picture.bits(),
                   static_cast<size_t>(picture.bytesPerLine()));
    cv::cvtColor(cv_image, pixels, channels == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
    // The header fits, so OpenCV wrote into it rather than into a new buffer.
    if (pixels.data != picture.constBits()) throw std::logic_error("conversion left the picture");
    return picture;
}

void CameraProcessing::stop_video_capture_device() {
    video_capture_device_is_running = false;
    wake();
}

void CameraProcessing::stop_video_capture() {
    video_capture_is_running = false;
    wake();
}

void CameraProcessing::wake() {
    // Taking the mutex orders the flag change before a waiter's test of it,
    // so the notification cannot slip in between.
    { std::lock_guard guard(wait_mutex_); }
    wake_.notify_all();
}

void CameraProcessing::wait_before_reopen() {
    std::unique_lock guard(wait_mutex_);
    wake_.wait_for(guard, REOPEN_DELAY, [this] {
        return !video_capture_is_running || !video_capture_device_is_running;
    });
}

// Coalescing of frame statuses. A queued event cannot be taken back once
// posted, so instead of replacing an undelivered frame the worker holds back
// new ones: a frame status is emitted only when the previous one has been
// delivered. Right after emitting, an acknowledgement is queued to the
// courier in the receiver's thread; events of one thread run in the order
// posted, so it runs after the receiver's slot and clears the flag. Frames
// read meanwhile are dropped. End statuses bypass this and keep their place.
void CameraProcessing::post_frame(const QImage& picture) {
    if (frame_in_flight_->exchange(true)) return;
    Q_EMIT signal(true, true, picture);
    QMetaObject::invokeMethod(
        courier_.get(), [in_flight = frame_in_flight_] { in_flight->store(false); },
        Qt::QueuedConnection);
}

void CameraProcessing::seg_camera() {
    // Nothing may escape into the thread's event loop.
    try {
        run_loop();
    } catch (const std::exception& e) {
        std::cerr << "capture loop failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "capture loop failed" << std::endl;
    }
}

void CameraProcessing::run_loop() {
    bool failed = false;
    while (video_capture_is_running && !failed) {
        // Set before the copy, so a reopen request made before this point is
        // served by this session rather than ending it.
        video_capture_device_is_running = true;
        const CaptureParameters parameters = capture_parameters();
        bool delivered = false;
        failed = run_session(parameters, delivered);
        // A device that opens but delivers nothing would otherwise be reopened
        // in a tight loop, flooding the receiver with end-of-session statuses.
        if (!failed && !delivered) wait_before_reopen();
    }
    Q_EMIT signal(false, false, QImage());
}

bool CameraProcessing::run_session(const CaptureParameters& parameters, bool& delivered) {
    std::unique_ptr<vcam::FrameSource> capture;
    bool failed = false;
    try {
        capture = open_source_(parameters.video_device);
        if (!capture || !capture->isOpened()) throw OpenFailure();
        capture->set_frame_size(parameters.resolution_dev.first, parameters.resolution_dev.second);
        qCInfo(capture_log) << "Input: camera";
        qCInfo(capture_log) << "Create predictor...";
        qCInfo(capture_log) << "Start predicting...";

        cv::Mat frame;
        while (video_capture_device_is_running && video_capture_is_running) {
            if (!capture->read(frame) || frame.empty()) break;
            bool segment = false;
            {
                std::lock_guard guard(lock);
                segment = open_pphumanseg == QStringLiteral("on");
            }
            if (frame.type() == CV_8UC3) {
                // A BGR frame, as devices deliver it, goes straight into the
                // picture's pixels in RGBA order: the same picture as the
                // BGRA result converted, without that pass and its copy.
                QImage picture(frame.cols, frame.rows, QImage::Format_RGBA8888);
                if (picture.isNull()) throw std::bad_alloc();
                cv::Mat pixels(picture.height(), picture.width(), CV_8UC4, picture.bits(),
                               static_cast<size_t>(picture.bytesPerLine()));
                if (segment)
                    paddleseg.run_rgba(frame, pixels);
                else
                    cv::cvtColor(frame, pixels, cv::COLOR_BGR2RGBA);
                if (pixels.data != picture.constBits())
                    throw std::logic_error("conversion left the picture");
                post_frame(picture);
            } else {
                cv::Mat bgra;
                if (segment) {
                    bgra = paddleseg.run(frame);
                } else {
                    std::vector<cv::Mat> planes;
                    cv::split(frame, planes);
                    planes.emplace_back(frame.rows, frame.cols, CV_8UC1, cv::Scalar(255));
                    cv::merge(planes, bgra);
                }
                post_frame(cv2_to_qimage(bgra));
            }
            delivered = true;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        failed = true;
    } catch (...) {
        std::cerr << "capture failed" << std::endl;
        failed = true;
    }
    Q_EMIT signal(true, false, QImage());
    if (capture) {
        try {
            capture->release();
        } catch (const std::exception& e) {
            std::cerr << "releasing the capture device failed: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "releasing the capture device failed" << std::endl;
        }
    }
    return failed;
}
