/*
 * Finds which source pixel Qt's fast scaling picks for each target pixel along one axis.
 * nearest_samples answers for a run of target positions: when both sides are within the limit it
 * copies from the table of nearest_map, which calls probe_axis on a miss. Longer sides are worked
 * out by arithmetic instead.
 */
#include "raster/nearest.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <tuple>

namespace raster {
namespace {

std::vector<int> probe_axis(int from, int to, QImage::Format format, bool across) {
    QImage probe = across ? QImage(from, 1, format) : QImage(1, from, format);
    if (probe.isNull()) throw std::bad_alloc();
    const int bpp = probe.depth() / 8;
    for (int i = 0; i < from; ++i) {
        uchar* q = across ? probe.scanLine(0) + bpp * i : probe.scanLine(i);
        // The index is split over three bytes, so the format needs at least that many per pixel:
        // 300 is stored as 44, 1, 0 and read back as 44 + 256.
        q[0] = uchar(i);
        q[1] = uchar(i >> 8);
        q[2] = uchar(i >> 16);
        if (bpp == 4) q[3] = 255;
    }
    const QImage scaled = across ? probe.scaled(to, 1) : probe.scaled(1, to);
    // Scaling may return another format; the bytes must be back in the written layout before they
    // are decoded.
    const QImage out = scaled.format() == format ? scaled : scaled.convertToFormat(format);
    if (out.isNull()) throw std::bad_alloc();
    std::vector<int> index(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
        const uchar* q = across ? out.constScanLine(0) + bpp * i : out.constScanLine(i);
        index[std::size_t(i)] = std::clamp(q[0] | q[1] << 8 | q[2] << 16, 0, from - 1);
    }
    return index;
}

}  // namespace

const std::vector<int>& nearest_map(int from, int to, QImage::Format format, bool across) {
    // A run scales between a few sizes only, and a drag or a size step asks
    // for the same maps again; a map is as long as its side, so the maps
    // kept are bounded in entries too.
    struct Cache {
        std::map<std::tuple<int, int, int, bool>, std::vector<int>> maps;
        std::size_t entries = 0;
    };
    thread_local Cache cache;
    constexpr std::size_t kEntries = std::size_t(1) << 23;
    const auto key = std::make_tuple(from, to, int(format), across);
    auto it = cache.maps.find(key);
    if (it == cache.maps.end()) {
        std::vector<int> map = probe_axis(from, to, format, across);
        // Clearing ends every reference handed out earlier on this thread, so callers must not
        // hold one across another call.
        if (cache.maps.size() >= 32 || cache.entries + map.size() > kEntries) {
            cache.maps.clear();
            cache.entries = 0;
        }
        cache.entries += map.size();
        it = cache.maps.emplace(key, std::move(map)).first;
    }
    return it->second;
}

std::vector<int> nearest_samples(int from, int to, QImage::Format format, bool across, int first,
                                 int count) {
    std::vector<int> out(static_cast<std::size_t>(std::max(0, count)));
    // A side of 0 or less yields count zeros, a negative count an empty vector.
    if (out.empty() || from <= 0 || to <= 0) return out;
    if (from <= kProbedAxisLimit && to <= kProbedAxisLimit) {
        const std::vector<int>& map = nearest_map(from, to, format, across);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = map[std::size_t(std::clamp(first + int(i), 0, to - 1))];
        return out;
    }
    const double step = double(from) / double(to);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // From 10000000 to 5000000 the step is 2, so target 3 has its centre at 7.0 and takes
        // source 7.
        const double centre = (double(first) + double(i) + 0.5) * step;
        out[i] = int(std::clamp(std::floor(centre), 0.0, double(from - 1)));
    }
    return out;
}

}  // namespace raster
