#include "virtual_camera.h"

#include "raster/nearest.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <libyuv/convert_from_argb.h>
#include <opencv2/imgproc.hpp>

namespace {

const QString kOn = QStringLiteral("on");

// The box of the pixels where two RGBA pictures of one size differ; empty
// when they are alike.
cv::Rect differing_part(const raster::Image& a, const raster::Image& b) {
    const cv::Mat& pa = a.pixels();
    const cv::Mat& pb = b.pixels();
    const int w = pa.cols;
    int x0 = w, x1 = 0, y0 = pa.rows, y1 = 0;
    for (int y = 0; y < pa.rows; ++y) {
        const std::uint32_t* ra = pa.ptr<std::uint32_t>(y);
        const std::uint32_t* rb = pb.ptr<std::uint32_t>(y);
        if (std::memcmp(ra, rb, std::size_t(w) * 4) == 0) continue;
        int l = 0, r = w;
        while (ra[l] == rb[l]) ++l;
        while (ra[r - 1] == rb[r - 1]) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
        y0 = std::min(y0, y);
        y1 = y + 1;
    }
    if (x0 >= x1) return {};
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// The background's pixels inside `r` onto the RGB frame. Plain loops and
// libyuv, never OpenCV's colour conversion: for a frame that hands the rows
// to a thread pool, which costs more than the copy itself.
void copy_background(const raster::Image& background, cv::Mat& frame, cv::Rect r) {
    if (r.empty()) return;
    const cv::Mat& src = background.pixels();
    switch (background.mode()) {
        case raster::Mode::RGBA:
            // R, G, B, A bytes read as libyuv's ARGB (B, G, R, A): its RGB24
            // keeps the first three bytes of each pixel in their order.
            libyuv::ARGBToRGB24(src.ptr<std::uint8_t>(r.y) + 4 * r.x, int(src.step),
                                frame.ptr<std::uint8_t>(r.y) + 3 * r.x, int(frame.step), r.width,
                                r.height);
            break;
        case raster::Mode::RGB:
            src(r).copyTo(frame(r));
            break;
        case raster::Mode::L:
            for (int y = r.y; y < r.br().y; ++y) {
                const std::uint8_t* g = src.ptr<std::uint8_t>(y) + r.x;
                std::uint8_t* d = frame.ptr<std::uint8_t>(y) + 3 * r.x;
                for (int x = 0; x < r.width; ++x, d += 3) d[0] = d[1] = d[2] = g[x];
            }
            break;
    }
}

}  // namespace

// ---- helpers --------------------------------------------------------------

namespace vcam {

std::pair<int, int> time_up_size(int stored_width, int w, int h) {
    const double ratio = double(w) / double(h);
    return {stored_width, std::max(1, raster::trunc_pixels(double(stored_width) / ratio))};
}

QSize preview_size(std::pair<double, double> scene_preview_size) {
    return QSize(std::max(1, raster::trunc_pixels(scene_preview_size.first)),
                 std::max(1, raster::trunc_pixels(scene_preview_size.second)));
}

namespace {

// Fills `out` with the picture's pixels at the source columns `cx` and rows
// `rows` of its pixels (one each per pixel of `out`).
void sample(const QImage& image, QImage& out, const int* cx, const int* rows) {
    const int bpp = image.format() == QImage::Format_RGB888 ? 3 : 4;
    const int w = out.width(), sw = image.width();
    const std::size_t row_bytes = std::size_t(w) * std::size_t(bpp);
    uchar* const base = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    const uchar* const src = image.constBits();
    const qsizetype sbpl = image.bytesPerLine();
    for (int y = 0; y < out.height(); ++y) {
        uchar* d = base + y * bpl;
        if (y > 0 && rows[y] == rows[y - 1]) {
            std::memcpy(d, d - bpl, row_bytes);
            continue;
        }
        const uchar* s = src + rows[y] * sbpl;
        if (bpp == 3) {
            // Four bytes at a time, the fourth overwritten by the next pixel;
            // never past the last pixel of a row.
            for (int x = 0; x < w; ++x) {
                const uchar* q = s + 3 * cx[x];
                if (x + 1 < w && cx[x] + 1 < sw) {
                    std::uint32_t v;
                    std::memcpy(&v, q, 4);
                    std::memcpy(d + 3 * x, &v, 4);
                } else {
                    std::memcpy(d + 3 * x, q, 3);
                }
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, s + 4 * cx[x], 4);
            // Qt clears the colour of a clear pixel (alpha is the last byte).
            // It also rounds the colour of pixels of alpha 1, differently in
            // its different code paths; those keep theirs here (less than a
            // level once pasted).
            if ((v >> 24) == 0) v = 0;
            std::memcpy(d + 4 * x, &v, 4);
        }
    }
}

}  // namespace

QImage scaled_here(const QImage& image, QSize size) {
    const QImage::Format format = image.format();
    // Qt fills from a single pixel with its colour premultiplied: leave that
    // case to it too.
    if (image.isNull() || size.isEmpty() || (image.width() == 1 && image.height() == 1) ||
        (format != QImage::Format_RGB888 && format != QImage::Format_RGBA8888)) {
        QImage out = image.scaled(size);
        if (!out.isNull() && out.constBits() == image.constBits()) out = out.copy();
        return out;
    }
    if (size == image.size()) return image.copy();
    const std::vector<int>& cols = raster::nearest_map(image.width(), size.width(), format, true);
    const std::vector<int>& rows =
        raster::nearest_map(image.height(), size.height(), format, false);
    QImage out(size, format);
    // A size beyond memory gives a null image, never one to write through.
    if (out.isNull()) throw std::bad_alloc();
    sample(image, out, cols.data(), rows.data());
    return out;
}

QImage scaled_window_here(const QImage& image, QSize size, const QRect& window) {
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB888 && format != QImage::Format_RGBA8888)
        throw std::invalid_argument("scaled_window_here: an RGB888 or RGBA8888 picture is needed");
    const QRect win = window & QRect(QPoint(0, 0), size);
    if (image.isNull() || win.isEmpty()) return QImage();
    // The whole target is made as it always was.
    if (win == QRect(QPoint(0, 0), size)) {
        QImage whole = scaled_here(image, size);
        if (whole.isNull()) throw std::bad_alloc();
        return whole;
    }
    QImage out(win.size(), format);
    if (out.isNull()) throw std::bad_alloc();
    if (image.width() == 1 && image.height() == 1) {
        // Qt fills from a single pixel with its colour premultiplied: take
        // that colour from Qt once.
        const QImage two = scaled_here(image, QSize(2, 1));
        if (two.isNull()) throw std::bad_alloc();
        const int bpp = format == QImage::Format_RGB888 ? 3 : 4;
        for (int y = 0; y < out.height(); ++y) {
            uchar* d = out.scanLine(y);
            for (int x = 0; x < out.width(); ++x)
                std::memcpy(d + bpp * x, two.constBits(), std::size_t(bpp));
        }
        return out;
    }
    const std::vector<int> cols =
        raster::nearest_samples(image.width(), size.width(), format, true, win.x(), win.width());
    const std::vector<int> rows = raster::nearest_samples(image.height(), size.height(), format,
                                                          false, win.y(), win.height());
    sample(image, out, cols.data(), rows.data());
    return out;
}

void rescale_changed(const QImage& image, QImage& out, const cv::Rect& changed) {
    const QImage::Format format = image.format();
    const QSize size = out.size();
    if (changed.empty()) return;
    if (image.isNull() || size.isEmpty() || (image.width() == 1 && image.height() == 1) ||
        format != QImage::Format_RGB888 || out.format() != format || size == image.size()) {
        out = scaled_here(image, size);
        return;
    }
    const std::vector<int>& cols = raster::nearest_map(image.width(), size.width(), format, true);
    const std::vector<int>& rows =
        raster::nearest_map(image.height(), size.height(), format, false);
    // Both maps only grow: the targets sampling the box form one range each.
    const auto x0 = std::lower_bound(cols.begin(), cols.end(), changed.x) - cols.begin();
    const auto x1 = std::lower_bound(cols.begin(), cols.end(), changed.br().x) - cols.begin();
    const auto y0 = std::lower_bound(rows.begin(), rows.end(), changed.y) - rows.begin();
    const auto y1 = std::lower_bound(rows.begin(), rows.end(), changed.br().y) - rows.begin();
    if (x0 >= x1 || y0 >= y1) return;
    uchar* const base = out.bits();  // a copy of its own, if the last one is still shown
    if (!base) throw std::bad_alloc();
    const qsizetype bpl = out.bytesPerLine();
    const uchar* const src = image.constBits();
    const qsizetype sbpl = image.bytesPerLine();
    for (auto y = y0; y < y1; ++y) {
        uchar* d = base + y * bpl;
        const uchar* s = src + rows[std::size_t(y)] * sbpl;
        for (auto x = x0; x < x1; ++x) std::memcpy(d + 3 * x, s + 3 * cols[std::size_t(x)], 3);
    }
}

}  // namespace vcam

QImage numpy_to_qimage(const cv::Mat& array) {
    if (array.depth() != CV_8U || array.dims != 2)
        throw std::invalid_argument(
            "numpy_to_qimage: an 8-bit height x width x channels array is needed");
    QImage::Format format;
    switch (array.channels()) {
        case 3:
            format = QImage::Format_RGB888;
            break;
        case 4:
            format = QImage::Format_RGBA8888;
            break;
        default:
            throw std::invalid_argument("不支持的通道数");
    }
    // Qt makes a null image of an empty size and never calls the clean-up,
    // so the block must not be made for one.
    if (array.empty()) return QImage();
    // The image holds a reference to the block, so it cannot outlive it.
    auto* block = new cv::Mat(array.isContinuous() ? array : array.clone());
    return QImage(
        block->data, block->cols, block->rows, qsizetype(block->cols) * block->channels(), format,
        [](void* m) { delete static_cast<cv::Mat*>(m); }, block);
}

raster::Image qimage_to_pillow(const QImage& qimage) {
    if (qimage.format() == QImage::Format_RGBA8888) return raster::Image::from_qimage(qimage);
    return raster::Image::from_qimage(qimage.convertToFormat(QImage::Format_RGBA8888));
}

QString now_time_prefix() { return QCoreApplication::translate("Form", "现在时间:"); }

// ---- construction and hand-over ------------------------------------------

CameraStart::Clocks CameraStart::system_clocks() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); },
            [] { return QDateTime::currentDateTime(); }};
}

CameraStart::CameraStart(
    const QString& run_directory, const QString& default_image_play, raster::Image default_image,
    raster::Image pillow_image, int countdown_seconds, const QString& checkbox_show_time_status,
    const QString& checkbox_show_text_status, const QString& final_text,
    std::optional<QString> explanation, int time_text_font_size, int explanation_font_size,
    std::pair<double, double> time_text_pos_percentage,
    std::pair<double, double> explanation_pos_percentage, std::pair<int, int> resolution,
    const QString& font_file, raster::Color start_color_array, raster::Color end_color_array,
    int num_colors, raster::Color stroke_fill_color, int stroke_width, QImage video_qimage,
    double video_device_image_size, std::pair<double, double> video_device_pos_percentage,
    std::pair<double, double> scene_preview_size, QObject* parent)
    : CameraStart(run_directory, std::move(default_image),
                  OutputParameters{default_image_play,
                                   std::move(pillow_image),
                                   countdown_seconds,
                                   checkbox_show_time_status,
                                   checkbox_show_text_status,
                                   final_text,
                                   std::move(explanation),
                                   time_text_font_size,
                                   explanation_font_size,
                                   time_text_pos_percentage,
                                   explanation_pos_percentage,
                                   resolution,
                                   font_file,
                                   start_color_array,
                                   end_color_array,
                                   num_colors,
                                   stroke_fill_color,
                                   stroke_width,
                                   std::move(video_qimage),
                                   video_device_image_size,
                                   video_device_pos_percentage,
                                   scene_preview_size},
                  parent) {}

CameraStart::CameraStart(const QString& run_directory, raster::Image default_image,
                         OutputParameters parameters, QObject* parent)
    : QObject(parent),
      font_file_cn(run_directory + QStringLiteral("/AlibabaPuHuiTi-3-65-Medium.ttf")),
      default_image_(std::move(default_image)),
      params_(std::move(parameters)),
      opener_(
          [](int w, int h, int rate, vcam::PixelFormat f) { return vcam::open(w, h, rate, f); }),
      clocks_(system_clocks()) {}

CameraStart::~CameraStart() = default;

void CameraStart::set_camera_opener(CameraOpener opener) { opener_ = std::move(opener); }
void CameraStart::set_clocks(Clocks clocks) { clocks_ = std::move(clocks); }

void CameraStart::set_restart_parameters(OutputParameters parameters) {
    std::lock_guard lock(mutex_);
    params_ = std::move(parameters);
    ++restart_generation_;
}

void CameraStart::set_default_image_play(const QString& default_image_play) {
    std::lock_guard lock(mutex_);
    params_.default_image_play = default_image_play;
}

void CameraStart::set_explanation(std::optional<QString> explanation, int explanation_font_size,
                                  std::pair<double, double> explanation_pos_percentage) {
    std::lock_guard lock(mutex_);
    params_.explanation = std::move(explanation);
    params_.explanation_font_size = explanation_font_size;
    params_.explanation_pos_percentage = explanation_pos_percentage;
}

void CameraStart::set_time_up_choice(const QString& checkbox_show_time_status,
                                     const QString& checkbox_show_text_status) {
    std::lock_guard lock(mutex_);
    params_.checkbox_show_time_status = checkbox_show_time_status;
    params_.checkbox_show_text_status = checkbox_show_text_status;
}

void CameraStart::set_video(QImage video_qimage, double video_device_image_size,
                            std::pair<double, double> video_device_pos_percentage) {
    std::lock_guard lock(mutex_);
    params_.video_qimage = std::move(video_qimage);
    params_.video_device_image_size = video_device_image_size;
    params_.video_device_pos_percentage = video_device_pos_percentage;
}

void CameraStart::clear_video() {
    std::lock_guard lock(mutex_);
    params_.video_qimage = QImage();
}

OutputParameters CameraStart::parameters() const {
    std::lock_guard lock(mutex_);
    return params_;
}

// ---- flag slots ------------------------------------------------------------

void CameraStart::stop_countdown() { countdown_is_running.store(false); }
void CameraStart::start_time_up() { time_up_is_running.store(true); }
void CameraStart::stop_time_up() { time_up_is_running.store(false); }
void CameraStart::stop_camera() { camera_is_running.store(false); }

// ---- gradient and countdown text -----------------------------------------

std::vector<raster::Color> CameraStart::gradient_color(raster::Color start_color,
                                                       raster::Color end_color, int num) {
    if (num == 1)
        throw std::invalid_argument("gradient_color: a gradient needs at least 2 colours");
    std::vector<raster::Color> out;
    if (num < 1) return out;
    out.reserve(std::size_t(num));
    // nearbyint rounds halves to even in the default rounding mode.
    auto mix = [](int a, int b, double ratio) {
        return int(std::nearbyint((1.0 - ratio) * a + ratio * b));
    };
    for (int i = 0; i < num; ++i) {
        const double ratio = double(i) / double(num - 1);
        out.push_back({mix(start_color.r, end_color.r, ratio),
                       mix(start_color.g, end_color.g, ratio),
                       mix(start_color.b, end_color.b, ratio)});
    }
    return out;
}

QString CameraStart::text_time(long long remaining_time) {
    if (remaining_time < 0) throw std::invalid_argument("text_time: negative time");
    const long long hours = remaining_time / 3600;
    const long long minutes = (remaining_time % 3600) / 60;
    const long long seconds = remaining_time % 60;
    return QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, seconds);
}

// ---- the output run --------------------------------------------------------

void CameraStart::camera_countdown() {
    // Nothing may escape into the thread's event loop.
    try {
        run();
    } catch (const std::exception& e) {
        std::cerr << "CameraStart: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "CameraStart: unknown error" << std::endl;
    }
}

void CameraStart::run() {
    const std::pair<int, int> size = parameters().resolution;
    try {
        camera_ = opener_(size.first, size.second, fps, vcam::PixelFormat::RGB);
        if (!camera_) throw std::runtime_error("the camera opener gave no camera");
    } catch (const std::exception& e) {
        // The main window keeps treating the output as closed.
        std::cerr << "CameraStart: the virtual camera could not be opened: " << e.what()
                  << std::endl;
        camera_.reset();
        return;
    }
    Q_EMIT camera_signal(true);
    next_deadline_ = clocks_.steady_now();
    try {
        while (camera_is_running.load()) run_cycle();
    } catch (const std::exception& e) {
        std::cerr << "CameraStart: output run ended by an error: " << e.what() << std::endl;
        // Every error arises inside a cycle: close it and the run, so the
        // main window does not go on believing the output runs.
        Q_EMIT signal(false, false, QImage());
    }
    Q_EMIT camera_signal(false);
    camera_->release();
    camera_.reset();
}

void CameraStart::run_cycle() {
    countdown_is_running.store(true);
    OutputParameters cycle;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        cycle = params_;
        generation = restart_generation_;
    }
    const std::vector<raster::Color> gradient =
        gradient_color(cycle.start_color_array, cycle.end_color_array, cycle.num_colors);
    const auto start = clocks_.steady_now();

    while (countdown_is_running.load() && camera_is_running.load()) {
        if (!countdown_frame(gradient, start, generation)) break;
        pace();
    }
    countdown_is_running.store(false);

    while (time_up_is_running.load() && camera_is_running.load()) {
        time_up_frame();
        pace();
    }
    Q_EMIT signal(false, false, QImage());
}

bool CameraStart::countdown_frame(const std::vector<raster::Color>& gradient,
                                  std::chrono::steady_clock::time_point start,
                                  std::uint64_t cycle_generation) {
    const OutputParameters p = parameters();
    if (p.default_image_play == kOn) {
        default_frame(p);
        return true;
    }
    const double elapsed = std::chrono::duration<double>(clocks_.steady_now() - start).count();
    const long long whole = raster::trunc_pixels(elapsed);
    const long long remaining = std::max(0LL, static_cast<long long>(p.countdown_seconds) - whole);
    if (remaining == 0) {
        // A restart written since this cycle began prevails over the zero:
        // its stop_time_up may already have run, and setting the flag now
        // would start a time-up phase the restart meant to skip.
        std::lock_guard lock(mutex_);
        if (restart_generation_ == cycle_generation) time_up_is_running.store(true);
        return false;
    }
    if (gradient.empty())
        throw std::out_of_range("the colour gradient is empty (num_colors below 2)");
    const double progress = elapsed / double(p.countdown_seconds);
    const int n = int(gradient.size());
    // Kept within the gradient even if the progress is out of 0..1.
    const int index = std::clamp(raster::trunc_pixels(progress * n), 0, n - 1);
    const cv::Mat frame =
        composite_image(p, p.pillow_image, p.video_qimage, text_time(remaining), p.explanation,
                        gradient[std::size_t(index)], p.resolution.first, p.resolution.second);
    deliver(frame, frame_content_, p, true, false);
    return true;
}

void CameraStart::time_up_frame() {
    const OutputParameters p = parameters();
    if (p.default_image_play == kOn) {
        default_frame(p);
        return;
    }
    const cv::Mat frame =
        composite_image(p, p.pillow_image, p.video_qimage, std::nullopt, p.explanation,
                        p.end_color_array, p.resolution.first, p.resolution.second);
    deliver(frame, frame_content_, p, false, true);
    prepare_next_clock(p);
}

void CameraStart::default_frame(const OutputParameters& p) {
    // The stored picture stays as it is; a picture that is not RGB reaches
    // the camera as it is and is refused there. It never changes, so it is
    // resized once for the output size, not at every frame.
    const auto [w, h] = p.resolution;
    if (default_resized_.empty() || default_resized_.width() != w ||
        default_resized_.height() != h) {
        default_resized_ = default_image_.resize(w, h);
        default_content_ = next_content_++;
    }
    deliver(default_resized_.pixels(), default_content_, p, true, false);
}

void CameraStart::deliver(const cv::Mat& frame, std::uint64_t content, const OutputParameters& p,
                          bool countdown_running, bool time_up_running) {
    // The camera is told where this frame can differ from the one it got
    // last: nowhere for the same content, the box drawn since then when the
    // reused frame buffer was sent last, else everywhere.
    const bool buffer = frame.data == frame_buffer_.data && content == frame_content_;
    cv::Rect changed(0, 0, frame.cols, frame.rows);
    if (content == sent_content_)
        changed = cv::Rect();
    else if (buffer && buffer_base_ != 0 && buffer_base_ == sent_content_)
        changed = buffer_changed_;
    // The last preview shows what the buffer held when it was sent last, or
    // something else.
    const bool preview_from_base =
        buffer && buffer_base_ != 0 && buffer_base_ == preview_content_;
    const cv::Rect preview_changed = buffer_changed_;
    sent_content_ = 0;  // unknown should the send fail
    camera_->send(frame, changed);
    sent_content_ = content;
    if (buffer) {
        buffer_base_ = content;
        buffer_changed_ = cv::Rect();
    }
    // The preview crosses threads: it must own its pixels (a copy when it has
    // the frame's size). A frame that shows what the last one showed gets
    // the same preview, shared; one that changed inside a box gets the last
    // preview with the pixels sampled from the box made again.
    const QSize size = vcam::preview_size(p.scene_preview_size);
    if (content != preview_content_ || preview_.size() != size) {
        QImage last = std::move(preview_);
        preview_ = QImage();
        preview_content_ = 0;
        if (preview_from_base && last.size() == size) {
            vcam::rescale_changed(numpy_to_qimage(frame), last, preview_changed);
            preview_ = std::move(last);
        } else {
            last = QImage();
            preview_ = vcam::scaled_here(numpy_to_qimage(frame), size);
        }
        preview_content_ = content;
    }
    Q_EMIT signal(countdown_running, time_up_running, preview_);
}

void CameraStart::pace() {
    using namespace std::chrono;
    next_deadline_ += duration_cast<steady_clock::duration>(duration<double>(1.0 / fps));
    const auto now = clocks_.steady_now();
    if (next_deadline_ <= now) {
        // Behind: go on at once, without a burst to catch up.
        next_deadline_ = now;
        return;
    }
    clocks_.sleep_until(next_deadline_);
}

// ---- composition -----------------------------------------------------------

cv::Mat CameraStart::composite_image(const OutputParameters& frame,
                                     const raster::Image& pillow_image, const QImage& video_qimage,
                                     const std::optional<QString>& countdown,
                                     const std::optional<QString>& explanation,
                                     raster::Color text_color, int cam_width, int cam_height) {
    if (pillow_image.empty())
        throw std::invalid_argument("composite_image: there is no background picture");
    const cv::Mat& src = pillow_image.pixels();
    // First what goes over the background, in pasting order; nothing is
    // drawn on the frame before every overlay is ready.
    Layers layers;
    layers.frame_width = src.cols;
    layers.frame_height = src.rows;
    video_draw(layers, video_qimage, frame, cam_width, cam_height);
    time_text_draw(layers, countdown, text_color, frame, cam_width, cam_height);
    explanation_draw(layers, explanation, text_color, frame, cam_width, cam_height);

    // The working copy's alpha never reaches the frame, so compose straight
    // onto an RGB copy. The frame of the last call is drawn on again unless
    // someone still holds it; the same overlays at the same places over the
    // same background leave it as it is.
    if (frame_buffer_.rows != src.rows || frame_buffer_.cols != src.cols ||
        frame_buffer_.type() != CV_8UC3 || !frame_buffer_.u || frame_buffer_.u->refcount != 1) {
        frame_memo_.valid = false;
        buffer_base_ = 0;
        frame_buffer_ = cv::Mat(src.rows, src.cols, CV_8UC3);
    }
    const bool same_background = frame_memo_.valid && frame_memo_.background.data == src.data &&
                                 frame_memo_.background.u == src.u &&
                                 frame_memo_.background.size() == src.size() &&
                                 frame_memo_.background.type() == src.type();
    if (same_background && frame_memo_.layers == layers.list) return frame_buffer_;

    // Over the same background only the box around the overlays that came,
    // went or changed is drawn again: restored, then every overlay that
    // reaches into it pasted in order, cut to the box. Outside it the last
    // frame already shows the same overlays.
    const cv::Rect whole(0, 0, src.cols, src.rows);
    cv::Rect box = whole;
    if (same_background) {
        const std::vector<Layer>& old = frame_memo_.layers;
        const std::vector<Layer>& now = layers.list;
        box = cv::Rect();
        auto add = [&](const Layer& l) {
            const cv::Rect a = l.area(src.cols, src.rows);
            if (!a.empty()) box = box.empty() ? a : (box | a);
        };
        if (old.size() == now.size()) {
            for (std::size_t i = 0; i < now.size(); ++i) {
                if (old[i] == now[i]) continue;
                // A new picture of the same size at the same place, such as
                // the next second of a text: only where the two differ.
                if (old[i].x == now[i].x && old[i].y == now[i].y &&
                    old[i].image.pixels().size() == now[i].image.pixels().size() &&
                    old[i].image.pixels().type() == CV_8UC4 &&
                    now[i].image.pixels().type() == CV_8UC4) {
                    const cv::Rect d = differing_part(old[i].image, now[i].image);
                    const cv::Rect a =
                        cv::Rect(now[i].x + d.x, now[i].y + d.y, d.width, d.height) &
                        now[i].area(src.cols, src.rows);
                    if (!a.empty()) box = box.empty() ? a : (box | a);
                    continue;
                }
                add(old[i]);
                add(now[i]);
            }
        } else {
            for (const Layer& l : old) add(l);
            for (const Layer& l : now) add(l);
        }
    }

    raster::Image work = raster::Image::from_array(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)));
    cv::Mat& dst = work.pixels();
    dst = frame_buffer_;
    frame_memo_.valid = false;
    frame_content_ = next_content_++;
    // What the buffer held when it was last sent now differs inside the box too.
    if (!same_background) buffer_base_ = 0;
    buffer_changed_ = buffer_changed_.empty() ? box : (buffer_changed_ | box);
    copy_background(pillow_image, dst, box);
    for (const Layer& l : layers.list) {
        const cv::Rect a = l.area(src.cols, src.rows);
        const cv::Rect r = a & box;
        if (r.empty()) continue;
        if (r == a) {
            work.paste(l.image, l.x, l.y);
        } else {
            const cv::Rect part(r.x - l.x, r.y - l.y, r.width, r.height);
            work.paste(raster::Image::from_array(l.image.pixels()(part)), r.x, r.y);
        }
    }
    frame_memo_.background = src;
    frame_memo_.layers = std::move(layers.list);
    frame_memo_.valid = true;
    return frame_buffer_;
}

bool CameraStart::Layer::operator==(const Layer& o) const {
    return image.pixels().data == o.image.pixels().data && image.width() == o.image.width() &&
           image.height() == o.image.height() && x == o.x && y == o.y;
}

cv::Rect CameraStart::Layer::area(int frame_width, int frame_height) const {
    // In 64 bits, as paste does: a point near the int limit is cut off.
    const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(x) + image.width(), frame_width);
    const long long y1 =
        std::min<long long>(static_cast<long long>(y) + image.height(), frame_height);
    if (x1 <= x0 || y1 <= y0) return {};
    return cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

bool CameraStart::CachedText::matches(const QString& t, const QString& f, int s, raster::Color c,
                                      const OutputParameters& p) const {
    return valid && size == s && fill == c && stroke == p.stroke_fill_color &&
           stroke_width == p.stroke_width && text == t && font == f;
}

CameraStart::CachedText& CameraStart::layout_text(CachedText& slot, const QString& text,
                                                  const QString& font_file_path, int font_size,
                                                  raster::Color fill, const OutputParameters& p) {
    if (!slot.matches(text, font_file_path, font_size, fill, p)) {
        slot.valid = false;  // stays so if the layout fails
        slot.layout.reset();
        slot.image = raster::TextImage();
        slot.part = cv::Rect();
        slot.opaque.reset();
        const QByteArray utf8 = text.toUtf8();
        slot.layout = std::make_shared<const raster::TextLayout>(
            font_file_path.toStdString(), font_size,
            std::string_view(utf8.constData(), std::size_t(utf8.size())), fill, p.stroke_fill_color,
            p.stroke_width);
        slot.image.width = slot.layout->width();
        slot.image.height = slot.layout->height();
        slot.text = text;
        slot.font = font_file_path;
        slot.size = font_size;
        slot.fill = fill;
        slot.stroke = p.stroke_fill_color;
        slot.stroke_width = p.stroke_width;
        slot.valid = true;
    }
    return slot;
}

const raster::TextImage& CameraStart::draw_part(CachedText& slot, cv::Rect part, cv::Size frame) {
    const cv::Rect canvas = slot.layout->canvas();
    if (raster::fits_frame(canvas.size(), frame)) part = canvas;
    part &= canvas;
    if (slot.image.image.empty() != part.empty() || slot.part != part) {
        slot.image.image = raster::Image();
        slot.part = cv::Rect();
        if (!part.empty()) slot.image.image = slot.layout->draw(part);
        slot.part = part;
    }
    return slot.image;
}

cv::Rect CameraStart::visible_part(cv::Size size, int x, int y, cv::Size frame) {
    // In 64 bits: a point near the int limit must cut the picture off, not wrap.
    const long long x0 = std::max(0LL, -static_cast<long long>(x));
    const long long y0 = std::max(0LL, -static_cast<long long>(y));
    const long long x1 = std::min<long long>(size.width, static_cast<long long>(frame.width) - x);
    const long long y1 = std::min<long long>(size.height, static_cast<long long>(frame.height) - y);
    if (x1 <= x0 || y1 <= y0) return {};
    return cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

template <typename Make>
void CameraStart::make_overlay(Overlay which, Make&& make) {
    static const char* const kNames[kOverlays] = {"capture inset", "time text", "reminder text"};
    auto leave_out = [&](const char* why) {
        if (!reported_[which])
            std::cerr << "CameraStart: the " << kNames[which]
                      << " is left out of the frame: it cannot be made (" << why << ")"
                      << std::endl;
        reported_[which] = true;
    };
    try {
        make();
        reported_[which] = false;
    } catch (const std::bad_alloc&) {
        leave_out("out of memory");
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
        leave_out("out of memory");
    }
}

void CameraStart::video_draw(Layers& work, const QImage& video_qimage,
                             const OutputParameters& p, int cam_width, int cam_height) {
    if (video_qimage.isNull() || video_qimage.width() <= 0) return;
    const double s = p.video_device_image_size;
    const double sw = video_qimage.width() * s, sh = video_qimage.height() * s;
    // A picture scaled past what a size can hold is beyond any memory too.
    constexpr double kLargest = double(std::numeric_limits<int>::max());
    if (std::isfinite(sw) && std::isfinite(sh) && (sw > kLargest || sh > kLargest)) {
        make_overlay(kInset, [] { throw std::bad_alloc(); });
        return;
    }
    const int w = raster::trunc_pixels(sw);
    const int h = raster::trunc_pixels(sh);
    // An inset below one pixel is left out; the frame stays whole.
    if (w <= 0 || h <= 0) return;
    const int x = raster::trunc_pixels(cam_width * p.video_device_pos_percentage.first);
    const int y = raster::trunc_pixels(cam_height * p.video_device_pos_percentage.second);
    // An inset larger than the frame is sampled only where it lands on it.
    const cv::Size frame(work.width(), work.height());
    const cv::Rect part = raster::fits_frame({w, h}, frame) ? cv::Rect(0, 0, w, h)
                                                            : visible_part({w, h}, x, y, frame);
    if (part.empty()) return;
    make_overlay(kInset, [&] {
        // A handed-over picture never changes, so its key names its pixels;
        // the capture may deliver fewer frames than the output sends.
        if (inset_.image.empty() || inset_.key != video_qimage.cacheKey() || inset_.width != w ||
            inset_.height != h || inset_.part != part) {
            inset_.image = raster::Image();
            QImage scaled;
            if (part == cv::Rect(0, 0, w, h)) {
                scaled = vcam::scaled_here(video_qimage, QSize(w, h));
            } else {
                QImage picture = video_qimage;
                if (picture.format() != QImage::Format_RGB888 &&
                    picture.format() != QImage::Format_RGBA8888)
                    picture = picture.convertToFormat(QImage::Format_RGBA8888);
                scaled = vcam::scaled_window_here(picture, QSize(w, h),
                                                  QRect(part.x, part.y, part.width, part.height));
            }
            if (scaled.isNull()) throw std::bad_alloc();
            inset_.image = qimage_to_pillow(scaled);
            inset_.key = video_qimage.cacheKey();
            inset_.width = w;
            inset_.height = h;
            inset_.part = part;
        }
        work.paste(inset_.image, x + part.x, y + part.y);
    });
}

void CameraStart::time_text_draw(Layers& work, const std::optional<QString>& countdown,
                                 raster::Color text_color, const OutputParameters& p, int cam_width,
                                 int cam_height) {
    const auto [fx, fy] = p.time_text_pos_percentage;
    auto store = [&](int w, int h) {
        time_text_width = w;
        time_text_center_x = cam_width * fx + w / 2.0;
        time_text_center_y = cam_height * fy + h / 2.0;
    };
    const cv::Size frame(work.width(), work.height());

    if (countdown && countdown_is_running.load()) {
        CachedText& slot = layout_text(countdown_text_, *countdown, p.font_file,
                                       p.time_text_font_size, text_color, p);
        store(slot.image.width, slot.image.height);
        const int x = raster::trunc_pixels(cam_width * fx);
        const int y = raster::trunc_pixels(cam_height * fy);
        make_overlay(kTimeText, [&] {
            const raster::TextImage& t =
                draw_part(slot, visible_part(slot.layout->canvas().size(), x, y, frame), frame);
            if (!t.image.empty()) work.paste(t.image, x + slot.part.x, y + slot.part.y);
        });
        return;
    }
    // A countdown text while the countdown is being stopped: no time text.
    if (countdown) return;

    QString text;
    if (p.checkbox_show_time_status == kOn) {
        clock_shown_ = clocks_.wall_now().time();
        text = now_time_prefix() + clock_shown_.toString(QStringLiteral("HH:mm:ss"));
    } else if (p.checkbox_show_text_status == kOn)
        text = p.final_text;
    else
        return;
    // The clock changes once a second and the final text hardly ever: the
    // picture is drawn and resized again only when something it is made
    // from changes. The clock's next second is made ahead of time, between
    // frames (prepare_next_clock).
    CachedTimeUp& cache = time_up_text_;
    bool same_text = cache.drawn.matches(text, font_file_cn, p.time_text_font_size, text_color, p);
    if (!same_text &&
        next_clock_.drawn.matches(text, font_file_cn, p.time_text_font_size, text_color, p)) {
        cache = std::move(next_clock_);
        next_clock_ = CachedTimeUp();
        same_text = true;
    }
    const raster::TextImage& t =
        layout_text(cache.drawn, text, font_file_cn, p.time_text_font_size, text_color, p).image;
    if (t.width <= 0 || t.height <= 0) return;
    if (!time_text_width) store(t.width, t.height);
    TimeUpPlace at;
    if (!time_up_place(t, work.width(), work.height(), at)) return;
    make_overlay(kTimeText, [&] {
        if (!same_text || cache.piece.empty() || cache.width != at.w || cache.height != at.h ||
            cache.visible != at.visible)
            make_time_up_piece(cache, at, p.checkbox_show_time_status == kOn, frame);
        work.paste(cache.piece, at.x + at.visible.x, at.y + at.visible.y);
    });
}

bool CameraStart::time_up_place(const raster::TextImage& t, int frame_width, int frame_height,
                                TimeUpPlace& at) const {
    const auto [w, h] = vcam::time_up_size(*time_text_width, t.width, t.height);
    if (w <= 0) return false;
    const int x = raster::trunc_pixels(*time_text_center_x - w / 2.0);
    const int y = raster::trunc_pixels(*time_text_center_y - h / 2.0);
    // A narrow text scaled to a wide one can be far larger than the frame:
    // make only the part that lands on it.
    const long long x0 = std::max(0LL, -static_cast<long long>(x));
    const long long y0 = std::max(0LL, -static_cast<long long>(y));
    const long long x1 = std::min<long long>(w, static_cast<long long>(frame_width) - x);
    const long long y1 = std::min<long long>(h, static_cast<long long>(frame_height) - y);
    if (x1 <= x0 || y1 <= y0) return false;
    at = {w, h, x, y, cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0))};
    return true;
}

void CameraStart::make_time_up_piece(CachedTimeUp& cache, const TimeUpPlace& at, bool clock,
                                     cv::Size frame) {
    // The clock draws a new text every second: it is shrunk exactly on this
    // thread, where the general resize costs several times more, and from
    // its last second, whose digits mostly stay: only the columns that the
    // changed ones reach are shrunk again. The final text is made once and
    // keeps the general resize.
    CachedText& text = cache.drawn;
    const raster::TextLayout& layout = *text.layout;
    const cv::Size whole = layout.canvas().size();
    const bool shrink = clock && at.w <= whole.width && at.h <= whole.height;
    // A text larger than the frame is drawn only in the part that the
    // visible part of its picture reads.
    const cv::Rect needed =
        shrink ? raster::Image::shrink_area_source(whole, at.w, at.h, at.visible)
               : raster::Image::resize_window_source(whole, at.w, at.h, at.visible);
    const raster::TextImage& t = draw_part(text, needed, frame);
    const bool part = text.part != layout.canvas();
    if (part && !text.opaque) text.opaque = layout.opaque();
    const raster::Image before_piece = cache.piece, before_source = cache.source;
    const cv::Rect before_part = cache.source_part;
    const bool incremental = cache.clock && cache.width == at.w && cache.height == at.h &&
                             cache.visible == at.visible && before_part == text.part;
    cache.piece = raster::Image();
    cache.source = raster::Image();
    const cv::Point origin = text.part.tl();
    if (!shrink)
        cache.piece =
            part ? t.image.resize_window_part(origin, whole, *text.opaque, at.w, at.h, at.visible)
                 : t.image.resize_window(at.w, at.h, at.visible);
    else if (incremental)
        cache.piece =
            part ? t.image.shrink_area_part(origin, whole, *text.opaque, at.w, at.h, at.visible,
                                            before_source, before_piece)
                 : t.image.shrink_area(at.w, at.h, at.visible, before_source, before_piece);
    else
        cache.piece =
            part ? t.image.shrink_area_part(origin, whole, *text.opaque, at.w, at.h, at.visible)
                 : t.image.shrink_area(at.w, at.h, at.visible);
    cache.source = t.image;
    cache.source_part = text.part;
    cache.clock = clock;
    cache.width = at.w;
    cache.height = at.h;
    cache.visible = at.visible;
    ++time_up_text_draws_;
}

void CameraStart::prepare_next_clock(const OutputParameters& p) {
    // The clock text of the second after the one just shown is known now;
    // made here, after a frame went out, it costs the frame that shows it
    // nothing, so that frame keeps its time.
    if (p.default_image_play == kOn || p.checkbox_show_time_status != kOn || !time_text_width ||
        !clock_shown_.isValid() || p.pillow_image.empty())
        return;
    const QString text =
        now_time_prefix() + clock_shown_.addSecs(1).toString(QStringLiteral("HH:mm:ss"));
    const int size = p.time_text_font_size;
    if (next_clock_.drawn.matches(text, font_file_cn, size, p.end_color_array, p) ||
        time_up_text_.drawn.matches(text, font_file_cn, size, p.end_color_array, p))
        return;
    // Shrunk from the picture shown now, as the next frame would.
    CachedTimeUp next;
    next.piece = time_up_text_.piece;
    next.source = time_up_text_.source;
    next.source_part = time_up_text_.source_part;
    next.clock = time_up_text_.clock;
    next.width = time_up_text_.width;
    next.height = time_up_text_.height;
    next.visible = time_up_text_.visible;
    next_clock_ = CachedTimeUp();
    const raster::TextImage& t =
        layout_text(next.drawn, text, font_file_cn, size, p.end_color_array, p).image;
    if (t.width <= 0 || t.height <= 0) return;
    TimeUpPlace at;
    const cv::Size frame(p.pillow_image.width(), p.pillow_image.height());
    if (!time_up_place(t, frame.width, frame.height, at)) return;
    bool made = false;
    make_overlay(kTimeText, [&] {
        make_time_up_piece(next, at, true, frame);
        made = true;
    });
    if (made) next_clock_ = std::move(next);
}

void CameraStart::explanation_draw(Layers& work, const std::optional<QString>& explanation,
                                   raster::Color text_color, const OutputParameters& p,
                                   int cam_width, int cam_height) {
    if (!explanation) return;
    CachedText& slot = layout_text(explanation_text_, *explanation, font_file_cn,
                                   p.explanation_font_size, text_color, p);
    const int x = raster::trunc_pixels(cam_width * p.explanation_pos_percentage.first);
    const int y = raster::trunc_pixels(cam_height * p.explanation_pos_percentage.second);
    const cv::Size frame(work.width(), work.height());
    make_overlay(kExplanation, [&] {
        const raster::TextImage& t =
            draw_part(slot, visible_part(slot.layout->canvas().size(), x, y, frame), frame);
        if (!t.image.empty()) work.paste(t.image, x + slot.part.x, y + slot.part.y);
    });
}
