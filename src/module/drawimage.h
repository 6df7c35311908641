// One overlay text as a preview picture.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <utility>
#include <vector>

#include "raster/raster.h"

namespace vcam {

// The text image of a text: a transparent RGBA canvas of (left + right) ×
// (top + bottom) of its box at `size`, the text drawn at the origin with fill
// and outline (an outline wider than the box's margins is cut off). A text
// whose box gives a side of 0 or less (an empty text, a lone combining mark)
// yields a null image. Fonts that cannot be opened and sizes below 1 throw,
// as raster::Font::load does.
QImage text_image(const QString& font_path, int size, const QString& text, raster::Color fill,
                  raster::Color stroke, int stroke_width);

// A preview picture (QImage or QPixmap) scaled by the preview ratio: each
// side truncated toward zero, aspect ignored, no smoothing. Null for a null
// picture or a side that truncates to 0.
template <typename Picture>
Picture scale_by_percentage(const Picture& picture, std::pair<double, double> percentage) {
    if (picture.isNull()) return Picture();
    const int w = raster::trunc_pixels(picture.width() * percentage.first);
    const int h = raster::trunc_pixels(picture.height() * percentage.second);
    if (w <= 0 || h <= 0) return Picture();
    return picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Whether a preview picture of `size` is made whole: while it has no more
// pixels than the scene (each side of the scene truncated). A larger one is
// made only where the scene shows it.
bool preview_whole(QSize size, QSizeF scene);

// The part of a picture of `size` with its top-left at `position` that a
// scene of `scene` shows, in the picture's pixels: every pixel that covers
// some of the scene. Empty when none does.
QRect scene_window(QSize size, QPointF position, QSizeF scene);

// A text laid out once for the preview, scaled by the preview ratio as
// DrawImage and the fitter scale it: whole, or any part of the scaled
// picture without the rest, so a text far larger than the scene (a huge
// size, a very long line) costs what the scene shows of it.
class ScaledText {
  public:
    // Throws as text_image does.
    ScaledText(const QString& font_path, int size, const QString& text, raster::Color fill,
               raster::Color stroke, int stroke_width, std::pair<double, double> percentage);

    // The text image's sides (sums of the box, 0 or less: no image) and the
    // scaled picture's size (empty when there is none).
    int canvas_width() const { return layout_.width(); }
    int canvas_height() const { return layout_.height(); }
    QSize size() const { return size_; }

    // The whole scaled picture: as a pixmap (DrawImage::draw_image()) or as
    // an image (the fitter's), null as those are.
    QPixmap whole_pixmap() const;
    QImage whole_image() const;
    // The part `window` (clipped to size()) of the scaled picture, in
    // Format_RGBA8888 with the part's top-left as its offset(): the pixels
    // of whole_pixmap() there once made a pixmap (`as_pixmap`), otherwise
    // those of whole_image(). Null for an empty part and for one whose
    // pictures cannot be allocated.
    QImage part(const QRect& window, bool as_pixmap) const;

  private:
    raster::TextLayout layout_;
    std::pair<double, double> percentage_;
    QSize size_;
};

}  // namespace vcam

class DrawImage {
  public:
    DrawImage(int font_size, std::pair<double, double> percentage, QString font_path, QString text,
              raster::Color text_color, raster::Color stroke_fill_color, int stroke_width);

    // The text image scaled by `percentage` (each side truncated, aspect
    // ignored, no smoothing). Null for an empty text or a side that scales
    // to 0.
    QPixmap draw_image() const;
    // The same text laid out once, for a preview that may show only a part.
    vcam::ScaledText scaled_text() const;

    int font_size;
    std::pair<double, double> percentage;
    QString font_path;
    QString text;
    raster::Color text_color;
    raster::Color stroke_fill_color;
    int stroke_width;
};
