// The source pixels Qt's nearest scaling (QImage::scaled and QPixmap::scaled
// with Qt::FastTransformation) takes, so that a part of a scaled picture can
// be made alone with the pixels the whole one would have.
#pragma once

#include <QImage>

#include <vector>

namespace raster {

// Sides longer than this are not probed: the probe costs a few bytes per
// pixel of the side, and no picture scaled that far could be made whole.
inline constexpr int kProbedAxisLimit = 1 << 22;

// The source index along one axis (`across`: columns, else rows) that Qt's
// scaling from `from` to `to` pixels takes for each target pixel, for a
// QImage of `format` (a QPixmap scales as Format_ARGB32_Premultiplied).
// Qt picks differently for different formats and sizes, so the picks are
// taken from Qt itself, by scaling a picture one pixel thin whose pixels
// carry their own index; kept per thread. `to` at most kProbedAxisLimit.
// Throws std::bad_alloc when the probe cannot be allocated.
const std::vector<int>& nearest_map(int from, int to, QImage::Format format, bool across);

// The picks for target pixels first, first + 1, ... (count of them); for a
// side beyond kProbedAxisLimit, the pixel under each target pixel's centre.
std::vector<int> nearest_samples(int from, int to, QImage::Format format, bool across, int first,
                                 int count);

}  // namespace raster
