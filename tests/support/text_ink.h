// Where a huge text shows its glyphs: a frame placed at an arbitrary point
// of a text at thousands of pixels mostly shows its empty margins.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "raster/raster.h"

namespace test {

// The top-left point, in a text image at `size`, of the part of `part`'s
// size with the most glyph edge, its left side at or right of `from_x` and its
// top at `top` if given (at that size): found on a copy drawn small, so that a
// frame placed there shows glyphs, not the canvas's empty margins.
inline cv::Point inkiest_part(const std::string& font, int size, const QString& text, cv::Size part,
                              int from_x = 0, std::optional<int> top = std::nullopt) {
    const int small = std::max(8, size / 16);
    const double k = double(size) / small;
    const QByteArray utf8 = text.toUtf8();
    const raster::TextImage t = raster::text_image(
        font, small, {utf8.constData(), std::size_t(utf8.size())}, {0, 0, 255}, {0, 0, 0}, 0);
    const cv::Mat& rgba = t.image.pixels();
    const int ww = std::max(1, int(part.width / k)), wh = std::max(1, int(part.height / k));
    if (rgba.empty() || rgba.cols <= ww || rgba.rows <= wh) return {0, 0};
    // Glyph edges (partly covered pixels): a part rich in them shows ink,
    // outline and what lies between, rather than one flat colour.
    cv::Mat alpha, edges, sum;
    cv::extractChannel(rgba, alpha, 3);
    cv::bitwise_and(alpha > 0, alpha < 255, edges);
    cv::integral(edges / 255, sum, CV_64F);
    double best = -1;
    cv::Point at;
    const int y0 = top ? std::min(int(*top / k), alpha.rows - wh) : 0;
    const int y1 = top ? y0 : alpha.rows - wh;
    for (int y = y0; y <= y1; ++y)
        for (int x = std::min(int(from_x / k), alpha.cols - ww); x + ww <= alpha.cols; ++x) {
            const double s = sum.at<double>(y + wh, x + ww) - sum.at<double>(y, x + ww) -
                             sum.at<double>(y + wh, x) + sum.at<double>(y, x);
            if (s > best) {
                best = s;
                at = {x, y};
            }
        }
    return {int(at.x * k), int(at.y * k)};
}

}  // namespace test
