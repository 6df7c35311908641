/*
 * Turns one overlay text into a preview picture, either whole or only the rectangle a scene shows.
 * A text is laid out once at full size, and the scaled size is fixed at that moment; the
 * whole-picture path draws the full canvas and then scales it, while the partial path works
 * backwards from the wanted pixels to the source pixels they sample and draws just those. The free
 * functions supply the decision between the two paths and the rectangle to ask for. Both paths
 * must agree pixel for pixel, so a change to how one scales has to be matched in the other.
 */
#include "drawimage.h"

#include "raster/nearest.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <tuple>

namespace vcam {

QImage text_image(const QString& font_path, int size, const QString& text, raster::Color fill,
                  raster::Color stroke, int stroke_width) {
    // Held in a named local because the string_view below only points into these bytes.
    const QByteArray utf8 = text.toUtf8();
    const raster::TextImage t =
        raster::text_image(font_path.toStdString(), size,
                           std::string_view(utf8.constData(), size_t(utf8.size())), fill, stroke,
                           stroke_width);
    return t.image.to_qimage();
}

bool preview_whole(QSize size, QSizeF scene) {
    if (size.isEmpty()) return true;
    // Negative scene sides are clamped to 0 before they are truncated.
    return raster::fits_frame(cv::Size(size.width(), size.height()),
                              cv::Size(raster::trunc_pixels(std::max(0.0, scene.width())),
                                       raster::trunc_pixels(std::max(0.0, scene.height()))));
}

QRect scene_window(QSize size, QPointF position, QSizeF scene) {
    if (size.isEmpty()) return {};
    // Pixel i covers [p + i, p + i + 1): it shows while that meets [0, scene).
    const double x0 = std::max(0.0, std::floor(-position.x()));
    const double y0 = std::max(0.0, std::floor(-position.y()));
    // With a width of 100, x position -10.5 and a scene 50 wide, x0 is floor(10.5) = 10 and x1 is
    // ceil(60.5) = 61, so columns 10 to 60 show, both edge columns partly.
    const double x1 = std::min(double(size.width()), std::ceil(scene.width() - position.x()));
    const double y1 = std::min(double(size.height()), std::ceil(scene.height() - position.y()));
    // Tested while still double: past this point the bounds lie within the picture, so the casts
    // to int cannot overflow however far away the position is.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

ScaledText::ScaledText(const QString& font_path, int size, const QString& text, raster::Color fill,
                       raster::Color stroke, int stroke_width, std::pair<double, double> percentage)
    : layout_([&] {
          const QByteArray utf8 = text.toUtf8();
          return raster::TextLayout(font_path.toStdString(), size,
                                    std::string_view(utf8.constData(), size_t(utf8.size())), fill,
                                    stroke, stroke_width);
      }()),
      percentage_(percentage) {
    // Returning early leaves size_ at QSize's default, which is empty; part() then clips any
    // window to nothing.
    if (layout_.width() <= 0 || layout_.height() <= 0) return;
    // A layout 333 wide at 0.5 gives 166; one 1 wide gives 0 and so no picture at all.
    const int w = raster::trunc_pixels(layout_.width() * percentage.first);
    const int h = raster::trunc_pixels(layout_.height() * percentage.second);
    if (w > 0 && h > 0) size_ = QSize(w, h);
}

QPixmap ScaledText::whole_pixmap() const {
    // Converts to a pixmap before scaling, whereas whole_image() scales the RGBA image itself;
    // part() needs as_pixmap to reproduce this difference.
    return scale_by_percentage(QPixmap::fromImage(layout_.draw(layout_.canvas()).to_qimage()),
                               percentage_);
}

QImage ScaledText::whole_image() const {
    return scale_by_percentage(layout_.draw(layout_.canvas()).to_qimage(), percentage_);
}

QImage ScaledText::part(const QRect& window, bool as_pixmap) const {
    const QRect win = window & QRect(QPoint(0, 0), size_);
    if (win.isEmpty()) return QImage();
    // A pixmap is scaled in its premultiplied format, an image in its own.
    const QImage::Format sampling =
        as_pixmap ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888;
    try {
        const std::vector<int> cols = raster::nearest_samples(layout_.width(), size_.width(),
                                                              sampling, true, win.x(), win.width());
        const std::vector<int> rows = raster::nearest_samples(
            layout_.height(), size_.height(), sampling, false, win.y(), win.height());
        // The window is not empty here, so both iterators can be dereferenced.
        const auto [cmin, cmax] = std::minmax_element(cols.begin(), cols.end());
        const auto [rmin, rmax] = std::minmax_element(rows.begin(), rows.end());
        // The smallest source rectangle holding the samples: columns 4, 6, 8 give x = 4 and width
        // 5.
        const cv::Rect source(*cmin, *rmin, *cmax - *cmin + 1, *rmax - *rmin + 1);
        const raster::Image piece = layout_.draw(source);
        const cv::Mat& px = piece.pixels();
        // The copy below indexes by source, so a piece of another size would be read out of
        // bounds.
        if (px.cols != source.width || px.rows != source.height) return QImage();
        QImage out(win.size(), QImage::Format_RGBA8888);
        if (out.isNull()) return QImage();
        for (int y = 0; y < out.height(); ++y) {
            // Samples are canvas coordinates, while the piece starts at source's corner.
            const std::uint8_t* s = px.ptr<std::uint8_t>(rows[std::size_t(y)] - source.y);
            uchar* d = out.scanLine(y);
            for (int x = 0; x < out.width(); ++x)
                std::memcpy(d + 4 * x, s + 4 * (cols[std::size_t(x)] - source.x), 4);
        }
        if (!as_pixmap && size_ != QSize(layout_.width(), layout_.height())) {
            // QImage scaling goes through 16-bit premultiplied pixels, which
            // clears clear pixels and moves the colour of nearly clear ones.
            const QImage wide = out.convertToFormat(QImage::Format_RGBA64_Premultiplied);
            if (wide.isNull()) return QImage();
            out = wide.convertToFormat(QImage::Format_RGBA8888);
            if (out.isNull()) return QImage();
        }
        // The corner after clipping, which may differ from the one the caller passed.
        out.setOffset(win.topLeft());
        return out;
    } catch (const std::bad_alloc&) {
        return QImage();
    } catch (const cv::Exception&) {
        return QImage();
    }
}

}  // namespace vcam

DrawImage::DrawImage(int font_size_, std::pair<double, double> percentage_, QString font_path_,
                     QString text_, raster::Color text_color_, raster::Color stroke_fill_color_,
                     int stroke_width_)
    : font_size(font_size_),
      percentage(percentage_),
      font_path(std::move(font_path_)),
      text(std::move(text_)),
      text_color(text_color_),
      stroke_fill_color(stroke_fill_color_),
      stroke_width(stroke_width_) {}

QPixmap DrawImage::draw_image() const { return scaled_text().whole_pixmap(); }

// Lays the text out afresh from the current public fields; later changes to them do not reach the
// returned object.
vcam::ScaledText DrawImage::scaled_text() const {
    return vcam::ScaledText(font_path, font_size, text, text_color, stroke_fill_color, stroke_width,
                            percentage);
}
