#include "drawimage.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vcam {

int trunc_pixels(double value) {
    const double t = std::trunc(value);
    if (!(t >= double(std::numeric_limits<int>::min()) &&
          t <= double(std::numeric_limits<int>::max())))
        throw std::out_of_range("pixel value out of range");
    return int(t);
}

QImage text_image(const QString& font_path, int size, const QString& text, raster::Color fill,
                  raster::Color stroke, int stroke_width) {
    auto font = raster::Font::load(font_path.toStdString(), size);
    const QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    const raster::TextBox box = font->text_box(view);
    const int width = box.left + box.right;
    const int height = box.top + box.bottom;
    if (width <= 0 || height <= 0) return QImage();
    raster::Image canvas = raster::Image::new_rgba(width, height);
    raster::draw_text(canvas, 0, 0, view, *font, fill, stroke, stroke_width);
    return canvas.to_qimage();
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
    return vcam::scale_by_percentage(
        QPixmap::fromImage(vcam::text_image(font_path, font_size, text, text_color,
                                            stroke_fill_color, stroke_width)),
        percentage);
}
