// The output worker: opens the virtual camera, runs the countdown and
// time-up cycles, composes every frame and reports it back as a preview.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/virtual_output.h"
#include "raster/raster.h"

// The parameters the main window hands over and may change while a run
// lasts. Texts, paths and the "on"/"off" switches are QString, as the main
// window holds them; no reminder is std::nullopt; no capture picture is a
// null QImage. Pictures are shared, never changed after the hand-over.
struct OutputParameters {
    QString default_image_play = QStringLiteral("off");
    raster::Image pillow_image;  // RGBA at the output size
    int countdown_seconds = 0;
    QString checkbox_show_time_status = QStringLiteral("off");
    QString checkbox_show_text_status = QStringLiteral("off");
    QString final_text;
    std::optional<QString> explanation;
    int time_text_font_size = 100;
    int explanation_font_size = 50;
    std::pair<double, double> time_text_pos_percentage{0.0, 0.0};
    std::pair<double, double> explanation_pos_percentage{0.0, 0.0};
    std::pair<int, int> resolution{1920, 1080};
    QString font_file;
    raster::Color start_color_array;
    raster::Color end_color_array;
    int num_colors = 2;
    raster::Color stroke_fill_color;
    int stroke_width = 0;
    QImage video_qimage;
    double video_device_image_size = 1.0;
    std::pair<double, double> video_device_pos_percentage{0.0, 0.0};
    // Preview width and height; fractions are truncated, at least 1 pixel.
    std::pair<double, double> scene_preview_size{1.0, 1.0};
};

class CameraStart : public QObject {
    Q_OBJECT

  public:
    using CameraOpener = std::function<std::unique_ptr<vcam::Camera>(int width, int height, int fps,
                                                                     vcam::PixelFormat format)>;
    // Time as the worker sees it. Elapsed time and frame pacing use the
    // steady clock; only the clock text reads the wall clock.
    struct Clocks {
        std::function<std::chrono::steady_clock::time_point()> steady_now;
        std::function<void(std::chrono::steady_clock::time_point)> sleep_until;
        std::function<QDateTime()> wall_now;
    };
    static Clocks system_clocks();

    CameraStart(const QString& run_directory, const QString& default_image_play,
                raster::Image default_image, raster::Image pillow_image, int countdown_seconds,
                const QString& checkbox_show_time_status, const QString& checkbox_show_text_status,
                const QString& final_text, std::optional<QString> explanation,
                int time_text_font_size, int explanation_font_size,
                std::pair<double, double> time_text_pos_percentage,
                std::pair<double, double> explanation_pos_percentage,
                std::pair<int, int> resolution, const QString& font_file,
                raster::Color start_color_array, raster::Color end_color_array, int num_colors,
                raster::Color stroke_fill_color, int stroke_width, QImage video_qimage,
                double video_device_image_size,
                std::pair<double, double> video_device_pos_percentage,
                std::pair<double, double> scene_preview_size, QObject* parent = nullptr);
    CameraStart(const QString& run_directory, raster::Image default_image,
                OutputParameters parameters, QObject* parent = nullptr);
    ~CameraStart() override;

    // Seams; set them before the output thread starts.
    void set_camera_opener(CameraOpener opener);
    void set_clocks(Clocks clocks);

    // Hand-over groups, each applied in one step under the parameter lock.
    // Restart: the whole set, default_image_play "off" as the main window
    // gives it; the caller then calls stop_countdown and stop_time_up, and
    // the cycle that follows runs on this set (also when the running
    // countdown reaches zero meanwhile).
    void set_restart_parameters(OutputParameters parameters);
    void set_default_image_play(const QString& default_image_play);
    void set_explanation(std::optional<QString> explanation, int explanation_font_size,
                         std::pair<double, double> explanation_pos_percentage);
    void set_time_up_choice(const QString& checkbox_show_time_status,
                            const QString& checkbox_show_text_status);
    void set_video(QImage video_qimage, double video_device_image_size,
                   std::pair<double, double> video_device_pos_percentage);
    void clear_video();
    // A copy of the current set.
    OutputParameters parameters() const;

    // One frame from `frame` (the frame's copy of the parameters): capture
    // inset, time text and reminder over a copy of the background, as an
    // 8-bit height × width × 3 RGB array of the background's size. No
    // countdown text means a time-up frame. Output thread only: it keeps the
    // place and width of the countdown text. The array is read-only: once the
    // caller lets go of it, the next call draws over it.
    cv::Mat composite_image(const OutputParameters& frame, const raster::Image& pillow_image,
                            const QImage& video_qimage, const std::optional<QString>& countdown,
                            const std::optional<QString>& explanation, raster::Color text_color,
                            int cam_width, int cam_height);

    // `num` colours from start to end, channels rounded half to even. Empty
    // for num below 1; throws std::invalid_argument for num 1.
    static std::vector<raster::Color> gradient_color(raster::Color start_color,
                                                     raster::Color end_color, int num);
    // HH:MM:SS with uncapped hours. Throws std::invalid_argument below 0.
    static QString text_time(long long remaining_time);

    std::atomic<bool> countdown_is_running{true};
    std::atomic<bool> time_up_is_running{true};
    std::atomic<bool> camera_is_running{true};
    const int fps = 25;
    const QString font_file_cn;

    // Place and width of the last countdown text; output thread only.
    std::optional<int> time_text_width;
    std::optional<double> time_text_center_x;
    std::optional<double> time_text_center_y;

    // How often the time-up picture (clock or final text, drawn and resized
    // to the stored width) was made anew; between those it is reused. Read it
    // on the output thread or once the run has ended.
    std::uint64_t time_up_text_draws() const { return time_up_text_draws_; }

  public Q_SLOTS:
    // The whole output run; returns when it ends. Never throws.
    void camera_countdown();
    void stop_countdown();
    void start_time_up();
    void stop_time_up();
    void stop_camera();

  Q_SIGNALS:
    void signal(bool countdown_running, bool time_up_running, const QImage& preview);
    void camera_signal(bool open);

  private:
    void run();
    void run_cycle();
    // False when the countdown reached zero (no frame made).
    bool countdown_frame(const std::vector<raster::Color>& gradient,
                         std::chrono::steady_clock::time_point start,
                         std::uint64_t cycle_generation);
    void time_up_frame();
    void default_frame(const OutputParameters& p);
    // `content` names what the frame shows: the same value, the same pixels.
    void deliver(const cv::Mat& frame, std::uint64_t content, const OutputParameters& p,
                 bool countdown_running, bool time_up_running);
    void pace();

    // A drawn text and what it was drawn from; the same inputs draw the same
    // picture, so a frame reuses the last one instead of drawing it again.
    // A text larger than the frame is laid out whole but drawn only in the
    // part that is needed (`part`, in the pixels of its canvas); one that
    // fits is drawn whole, as its part.
    struct CachedText {
        bool valid = false;
        QString text;
        QString font;
        int size = 0;
        raster::Color fill, stroke;
        int stroke_width = 0;
        std::shared_ptr<const raster::TextLayout> layout;
        raster::TextImage image;  // width and height those of the whole canvas
        cv::Rect part;
        std::optional<bool> opaque;  // of the whole canvas, once asked
        bool matches(const QString& t, const QString& f, int s, raster::Color c,
                     const OutputParameters& p) const;
    };
    // The time-up picture as pasted: the part of the resized text that lands
    // on the frame, and where.
    struct CachedTimeUp {
        CachedText drawn;
        int width = 0, height = 0;
        cv::Rect visible;
        raster::Image piece;
        raster::Image source;  // what the piece was made from
        cv::Rect source_part;  // and which part of the text that is
        bool clock = false;    // and shrunk as the clock is
    };
    struct CachedInset {
        qint64 key = 0;
        int width = 0, height = 0;
        cv::Rect part;  // of the scaled picture
        raster::Image image;
    };
    // Overlays that could not be made (a size beyond what memory holds) are
    // left out of the frame; each is said once until it can be made again.
    enum Overlay { kInset, kTimeText, kExplanation, kOverlays };
    bool reported_[kOverlays] = {};
    template <typename Make>
    void make_overlay(Overlay which, Make&& make);
    // The overlays of one frame in the order they are pasted. The images are
    // shared, so keeping a list keeps their pixels, and their addresses, alive.
    struct Layer {
        raster::Image image;
        int x = 0, y = 0;
        bool operator==(const Layer& o) const;
        cv::Rect area(int frame_width, int frame_height) const;  // clipped to the frame
    };
    struct Layers {
        int frame_width = 0, frame_height = 0;
        std::vector<Layer> list;
        int width() const { return frame_width; }
        int height() const { return frame_height; }
        void paste(const raster::Image& image, int x, int y) { list.push_back({image, x, y}); }
    };
    // What the reused frame buffer holds: the background it was drawn on and
    // the overlays pasted over it.
    struct FrameMemo {
        bool valid = false;
        cv::Mat background;
        std::vector<Layer> layers;
    };

    // Where the time-up picture of a text image lands: its size at the
    // stored width, its top-left point around the stored centre and the part
    // of it on the frame. False when none of it does.
    struct TimeUpPlace {
        int w = 0, h = 0, x = 0, y = 0;
        cv::Rect visible;
    };
    bool time_up_place(const raster::TextImage& t, int frame_width, int frame_height,
                       TimeUpPlace& at) const;
    void make_time_up_piece(CachedTimeUp& cache, const TimeUpPlace& at, bool clock, cv::Size frame);
    // After a time-up frame: the clock's picture for the next second.
    void prepare_next_clock(const OutputParameters& p);

    // The text laid out in `slot` (again only when something it is made
    // from changed); its image then still has to be drawn (draw_part).
    CachedText& layout_text(CachedText& slot, const QString& text, const QString& font_file_path,
                            int font_size, raster::Color fill, const OutputParameters& p);
    // The slot's image covering `part` of its canvas (clipped): the whole
    // canvas when it fits `frame`, whatever part is asked.
    const raster::TextImage& draw_part(CachedText& slot, cv::Rect part, cv::Size frame);
    // The part of a canvas or picture of `size` at (x, y) that lands on a
    // frame of `frame`.
    static cv::Rect visible_part(cv::Size size, int x, int y, cv::Size frame);
    void video_draw(Layers& work, const QImage& video_qimage, const OutputParameters& p,
                    int cam_width, int cam_height);
    void time_text_draw(Layers& work, const std::optional<QString>& countdown,
                        raster::Color text_color, const OutputParameters& p, int cam_width,
                        int cam_height);
    void explanation_draw(Layers& work, const std::optional<QString>& explanation,
                          raster::Color text_color, const OutputParameters& p, int cam_width,
                          int cam_height);

    const raster::Image default_image_;
    mutable std::mutex mutex_;
    OutputParameters params_;               // guarded by mutex_
    std::uint64_t restart_generation_ = 0;  // guarded by mutex_

    CameraOpener opener_;
    Clocks clocks_;
    std::unique_ptr<vcam::Camera> camera_;  // output thread only
    std::chrono::steady_clock::time_point next_deadline_{};

    // Output thread only: what one frame can take over from the last.
    raster::Image default_resized_;  // the default picture at the output size
    std::uint64_t default_content_ = 0;
    cv::Mat frame_buffer_;  // reused while no one else holds it
    // The content the camera got last, and the content since which the
    // frame buffer changed only inside buffer_changed_ (0: none known).
    std::uint64_t sent_content_ = 0;
    std::uint64_t buffer_base_ = 0;
    cv::Rect buffer_changed_;
    FrameMemo frame_memo_;
    std::uint64_t frame_content_ = 0;
    std::uint64_t next_content_ = 1;
    QImage preview_;  // the last preview and what it shows
    std::uint64_t preview_content_ = 0;
    CachedText countdown_text_;
    CachedText explanation_text_;
    CachedTimeUp time_up_text_;
    CachedTimeUp next_clock_;  // the clock's next second, made ahead
    QTime clock_shown_;        // the time of day the clock showed last
    CachedInset inset_;
    std::uint64_t time_up_text_draws_ = 0;
};

// Frame array → QImage over the same pixels (RGB888 for 3 channels,
// RGBA8888 for 4); an array that is not packed is packed first. The image
// keeps the pixel block alive. Throws std::invalid_argument("不支持的通道数")
// for another channel count.
QImage numpy_to_qimage(const cv::Mat& array);
// A picture as an RGBA raster image that shares nothing with it.
raster::Image qimage_to_pillow(const QImage& qimage);
// The clock prefix "现在时间:" through the translators installed now.
QString now_time_prefix();

namespace vcam {

// Size of a time-up text image of w × h resized to the stored width,
// keeping its aspect ratio; the height is at least 1.
std::pair<int, int> time_up_size(int stored_width, int w, int h);
// Whole-pixel preview size: each side truncated, at least 1.
QSize preview_size(std::pair<double, double> scene_preview_size);
// image.scaled(size) with Qt's default modes (aspect ratio ignored, no
// smoothing), pixel for pixel, but made on the calling thread: Qt's own
// scaling hands the rows of a large picture to its thread pool, which costs
// several times the work itself. RGB888 and RGBA8888 pictures are scaled
// here, any other format by Qt. Pixels of alpha 1 keep their colour (Qt
// rounds it one way or another); all others come out as Qt makes them. The
// result owns its pixels, also at the picture's own size.
QImage scaled_here(const QImage& image, QSize size);
// The part `window` (clipped to `size`) of scaled_here(image, size), made
// without the rest: the same samples, so a picture enlarged far past the
// frame costs what the window covers. RGB888 and RGBA8888 only (others
// throw std::invalid_argument). Throws std::bad_alloc when the part cannot
// be allocated; an empty window gives a null image.
QImage scaled_window_here(const QImage& image, QSize size, const QRect& window);
// `out` being scaled_here of a picture that differs from `image` only inside
// `changed`, makes it scaled_here(image, out.size()) by sampling that part
// again. A shared `out` is copied first.
void rescale_changed(const QImage& image, QImage& out, const cv::Rect& changed);

}  // namespace vcam
