// One overlay text as a preview picture.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

#include <utility>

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

}  // namespace vcam

class DrawImage {
  public:
    DrawImage(int font_size, std::pair<double, double> percentage, QString font_path, QString text,
              raster::Color text_color, raster::Color stroke_fill_color, int stroke_width);

    // The text image scaled by `percentage` (each side truncated, aspect
    // ignored, no smoothing). Null for an empty text or a side that scales
    // to 0.
    QPixmap draw_image() const;

    int font_size;
    std::pair<double, double> percentage;
    QString font_path;
    QString text;
    raster::Color text_color;
    raster::Color stroke_fill_color;
    int stroke_width;
};
