// Automatic fitting of the overlay texts to the output frame, for the
// preview: a size search per text, then centring in its band.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>

#include <optional>
#include <utility>

#include "raster/raster.h"

class AutoDrawImage : public QObject {
    Q_OBJECT

  public:
    // The search stops here even if the text never outgrows its band. A text
    // without visible ink or advance (an empty one, zero-width characters)
    // gets this far: it then gets the size trunc((ZOOM_LIMIT − 1) × factor)
    // and, having no box, a null image. Real texts end far below it; spaces
    // alone end before it on every output size with the installed font.
    static constexpr int ZOOM_LIMIT = 10000;
    // The largest size a fit gives: the last step, less one, times 0.9 (the
    // countdown alone, the largest of the three factors).
    static constexpr int LARGEST_FONT_SIZE = int((ZOOM_LIMIT - 1) * 0.9);

    static constexpr double rate = 1.0;
    static constexpr double time_text_rate = 2.0 / 3.0;
    static constexpr double explanation_rate = 1.0 / 3.0;

    // One fitted text: the preview image, the font size at output
    // resolution and the image's top-left point in preview pixels. An image
    // with more pixels than the preview (resolution × percentage) holds only
    // the part the preview shows; its offset() is that part's place in the
    // whole image, whose top-left `position` still is ((0, 0) when whole).
    struct Result {
        QImage image;
        int font_size = 0;
        QPointF position;
    };

    AutoDrawImage(QString countdown, std::optional<QString> explanation,
                  std::pair<int, int> resolution, std::pair<double, double> percentage,
                  QString font_path, QString font_path_cn, raster::Color text_color,
                  raster::Color stroke_fill_color, int stroke_width);

    // Fits the texts and reports them: with a reminder, time_text_signal
    // ("more_than_one") then explanation_signal ("last_one"), both computed
    // before the first emission; without one, time_text_signal ("only_one").
    // Emits nothing when a font fails (the error passes out).
    void image_data();

    // The first of start + 3, start + 6, ... (up to ZOOM_LIMIT) at which the
    // text's ink box is wider than the output or taller than height × rate.
    int zoom(int start, const QString& font_file, const QString& text, double band_rate) const;
    // The whole text image at `size`, scaled by the preview ratio.
    QImage draw_text(const QString& text, int size, const QString& font_file) const;
    // The countdown in the top band and the reminder in the bottom band.
    Result text_countdown() const;
    Result text_explanation() const;

    const QString countdown;
    const std::optional<QString> explanation;
    const int font_size = 100;
    const std::pair<double, double> percentage;
    const QString font_path;
    const QString font_path_cn;
    const std::pair<int, int> resolution;
    const raster::Color text_color;
    const raster::Color stroke_fill_color;
    const int stroke_width;

  Q_SIGNALS:
    void time_text_signal(QImage image, int font_size, QPointF position, QString tag);
    void explanation_signal(QImage image, int font_size, QPointF position, QString tag);

  private:
    // y_top(ch) gives the top row at output resolution for a canvas ch high.
    template <typename YTop>
    Result fit(const QString& text, const QString& font_file, double band_rate, double factor,
               YTop y_top) const;
};
