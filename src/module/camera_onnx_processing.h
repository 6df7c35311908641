// The capture worker: reads frames from a capture device on a thread of its
// own, removes the background while asked to and reports every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <QImage>
#include <QObject>
#include <QString>

#include <opencv2/core/mat.hpp>
#include <opencv2/dnn.hpp>

#include "camera_onnx_processing_source.h"
#include "infer_of_onnx.h"

// Statuses of `signal`, always one of three forms:
//   (true, true, picture)       a frame, Format_RGBA8888 at the delivered size
//   (true, false, null QImage)  a device session ended
//   (false, false, null QImage) the capture loop ended; nothing follows
// Connect before the thread starts; statuses arrive queued in the order sent.
// While a frame status has not been delivered yet, newer frames are not sent
// (see post_frame), so a busy receiver is never buried under frames. End
// statuses are always sent.
class CameraProcessing : public QObject {
    Q_OBJECT

  public:
    // The capture parameters, written by the main window while the loop runs.
    struct CaptureParameters {
        int video_device = 0;
        std::pair<int, int> resolution_dev{1280, 720};  // (width, height)
        QString open_pphumanseg;                        // exactly "on" removes the background
    };

    // Opens nothing. target_size, sess, input_name and label_name go only to
    // the segmenter. open_source reaches the devices (tests inject theirs).
    CameraProcessing(int video_device, std::pair<int, int> resolution_dev,
                     const QString& open_pphumanseg, std::pair<int, int> target_size,
                     cv::dnn::Net sess, const std::string& input_name,
                     const std::string& label_name, QObject* parent = nullptr,
                     vcam::FrameSourceFactory open_source = vcam::open_video_capture);
    ~CameraProcessing() override;

    // Index and size take effect at the next device session: write them,
    // then call stop_video_capture_device(). The switch takes effect at the
    // next frame.
    void set_capture_parameters(int video_device, std::pair<int, int> resolution_dev,
                                const QString& open_pphumanseg);
    void set_open_pphumanseg(const QString& open_pphumanseg);
    CaptureParameters capture_parameters() const;

    // An 8-bit BGR image gives Format_RGB888, BGRA gives Format_RGBA8888, as
    // a picture owning its pixels. Throws std::invalid_argument with
    // "不支持的图像格式：必须是 RGB 或 RGBA" for any other channel count, and
    // for samples that are not 8-bit.
    static QImage cv2_to_qimage(const cv::Mat& cv_image);

    // After a session that delivered no frame the loop waits this long before
    // it opens the device again (a stop ends the wait at once).
    static constexpr std::chrono::milliseconds REOPEN_DELAY{500};

  public Q_SLOTS:
    // The capture loop; returns when the run flag is cleared or on a failure.
    void seg_camera();
    // Ends the current device session after the frame in hand; the loop
    // reopens the device with the parameters current then.
    void stop_video_capture_device();
    // Ends the capture loop after the frame in hand.
    void stop_video_capture();

  Q_SIGNALS:
    void signal(bool video_capture_is_running, bool video_capture_device_is_running, QImage image);

  private:
    void run_loop();
    // Returns whether the session ended by a failure.
    bool run_session(const CaptureParameters& parameters, bool& delivered);
    void post_frame(const QImage& picture);
    void wait_before_reopen();
    void wake();

    std::atomic<bool> video_capture_is_running;
    std::atomic<bool> video_capture_device_is_running;

    mutable std::mutex lock;  // guards the capture parameters
    int video_device;
    std::pair<int, int> resolution_dev;
    QString open_pphumanseg;

    PaddleSegOnnx paddleseg;
    vcam::FrameSourceFactory open_source_;

    std::mutex wait_mutex_;
    std::condition_variable wake_;

    // True from the emission of a frame status until the receiver's thread
    // has run past it; shared with the queued acknowledgement.
    std::shared_ptr<std::atomic<bool>> frame_in_flight_;
    // Lives in the thread that built the worker (the receiver's); the
    // acknowledgements run there, queued behind the frame status they follow.
    std::shared_ptr<QObject> courier_;
};
