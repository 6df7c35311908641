/*
 * Finds the largest comfortable font size for one or two texts on an output frame and reports each
 * as a preview image with its position. image_data picks one full-height band or a two-thirds and
 * one-third split. Each text then goes through fit, which searches for the size with zoom, shrinks
 * the result by a factor, centres the canvas at output resolution and scales the position to the
 * preview.
 */
#include "autodrawimage.h"

#include <iostream>

#include "drawimage.h"

AutoDrawImage::AutoDrawImage(QString countdown_, std::optional<QString> explanation_,
                             std::pair<int, int> resolution_, std::pair<double, double> percentage_,
                             QString font_path_, QString font_path_cn_, raster::Color text_color_,
                             raster::Color stroke_fill_color_, int stroke_width_)
    : QObject(nullptr),
      countdown(std::move(countdown_)),
      explanation(std::move(explanation_)),
      percentage(percentage_),
      font_path(std::move(font_path_)),
      font_path_cn(std::move(font_path_cn_)),
      resolution(resolution_),
      text_color(text_color_),
      stroke_fill_color(stroke_fill_color_),
      stroke_width(stroke_width_) {}

// Returns the first size that overflows, not the last that fits, so callers must shrink it. From
// 100 the first size tried is 103, returned at once if already too big.
int AutoDrawImage::zoom(int start, const QString& font_file, const QString& text,
                        double band_rate) const {
    const std::string path = font_file.toStdString();
    // The view borrows these bytes, so they must outlive the loop.
    const QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    const double width_limit = resolution.first;
    const double height_limit = resolution.second * band_rate;
    int s = start;
    while (true) {
        s += 3;
        const raster::TextBox box = raster::Font::load(path, s)->text_box(view);
        // A box exactly at a limit still fits. The outline width is not part of this measurement.
        if (box.right - box.left > width_limit || box.bottom - box.top > height_limit) return s;
        if (s + 3 > ZOOM_LIMIT) return s;
    }
}

QImage AutoDrawImage::draw_text(const QString& text, int size, const QString& font_file) const {
    return vcam::ScaledText(font_file, size, text, text_color, stroke_fill_color, stroke_width,
                            percentage)
        .whole_image();
}

template <typename YTop>
AutoDrawImage::Result AutoDrawImage::fit(const QString& text, const QString& font_file,
                                         double band_rate, double factor, YTop y_top) const {
    Result r;
    // With a factor of 0.8, a search ending at 400 gives 399 × 0.8 = 319.2, so size 319.
    r.font_size = raster::trunc_pixels((zoom(font_size, font_file, text, band_rate) - 1) * factor);
    const vcam::ScaledText scaled(font_file, r.font_size, text, text_color, stroke_fill_color,
                                  stroke_width, percentage);
    const double cw = scaled.canvas_width();
    const double ch = scaled.canvas_height();
    // Centred in output pixels first; for a width of 1920 and a canvas of 900, x is 510, or 170 at
    // a ratio of one third.
    const double x = (resolution.first - cw) / 2;
    const double y = y_top(ch);
    r.position = QPointF(x * percentage.first, y * percentage.second);
    const QSizeF scene(resolution.first * percentage.first, resolution.second * percentage.second);
    if (vcam::preview_whole(scaled.size(), scene)) {
        r.image = scaled.whole_image();
        return r;
    }
    // Larger than the preview: only what the preview shows, the image's
    // offset() its place in the whole one.
    const QRect window = vcam::scene_window(scaled.size(), r.position, scene);
    r.image = scaled.part(window, false);
    // An empty window gives a null image without a message; the result is returned either way.
    if (r.image.isNull() && !window.isEmpty())
        std::cerr << "the preview cannot hold a text of " << scaled.size().width() << "x"
                  << scaled.size().height() << " pixels" << std::endl;
    return r;
}

AutoDrawImage::Result AutoDrawImage::text_countdown() const {
    const double h = resolution.second;
    return fit(countdown, font_path, time_text_rate, 0.8,
               [h](double ch) { return (h * 2 / 3 - ch) / 2; });
}

AutoDrawImage::Result AutoDrawImage::text_explanation() const {
    const double h = resolution.second;
    // For a height of 1080 and a canvas of 100, the top is 720 + (360 − 100) / 2 = 850.
    return fit(explanation.value_or(QString()), font_path_cn, explanation_rate, 0.7,
               [h](double ch) { return h * 2 / 3 + (h * 1 / 3 - ch) / 2; });
}

void AutoDrawImage::image_data() {
    // A present but empty reminder still takes the two-band path.
    if (explanation.has_value()) {
        const Result top = text_countdown();
        const Result bottom = text_explanation();
        Q_EMIT time_text_signal(top.image, top.font_size, top.position,
                                QStringLiteral("more_than_one"));
        Q_EMIT explanation_signal(bottom.image, bottom.font_size, bottom.position,
                                  QStringLiteral("last_one"));
        return;
    }
    const double h = resolution.second;
    const Result whole =
        fit(countdown, font_path, rate, 0.9, [h](double ch) { return (h - ch) / 2; });
    Q_EMIT time_text_signal(whole.image, whole.font_size, whole.position,
                            QStringLiteral("only_one"));
}
