/*
 * Renders an overlay text through the raster library and hands it to Qt, as a full-size QImage or
 * a scaled QPixmap.
 */
#include "drawimage.h"

#include <string_view>

namespace vcam {

QImage text_image(const QString& font_path, int size, const QString& text, raster::Color fill,
                  raster::Color stroke, int stroke_width) {
    const QByteArray utf8 = text.toUtf8();
    // The view borrows utf8's buffer, so that array has to outlive this call; its length counts
    // bytes, 2 for "é".
    const raster::TextImage t =
        raster::text_image(font_path.toStdString(), size,
                           std::string_view(utf8.constData(), size_t(utf8.size())), fill, stroke,
                           stroke_width);
    return t.image.to_qimage();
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

QPixmap DrawImage::draw_image() const {
    // Scaling follows rendering at the full font_size: a 101 x 40 image at (0.5, 0.5) becomes 50 x
    // 20.
    return vcam::scale_by_percentage(
        QPixmap::fromImage(vcam::text_image(font_path, font_size, text, text_color,
                                            stroke_fill_color, stroke_width)),
        percentage);
}
