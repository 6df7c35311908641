// Area shrinking of RGBA pictures over premultiplied alpha, in exact integer
// arithmetic on one thread. The clock's new second shrinks a large text
// picture once a second; cv::resize does it in float over premultiplied
// copies, spread over OpenCV's thread pool, at several times the cost.
#include "raster/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace raster {
namespace {

// One axis: output pixel o covers the source span [o·n, (o + 1)·n) in units
// of 1/m of a source pixel (n source pixels onto m outputs); each source
// pixel i spans [i·m, (i + 1)·m). The overlaps are whole numbers and sum to
// n for every output.
struct Axis {
    std::vector<int> first;   // first source pixel of each output
    std::vector<int> offset;  // into weight, per output, and one past the last
    std::vector<std::uint32_t> weight;
};

Axis axis(int n, int m, int from, int to) {
    Axis a;
    a.first.reserve(std::size_t(to - from));
    a.offset.reserve(std::size_t(to - from) + 1);
    for (int o = from; o < to; ++o) {
        const std::int64_t lo = std::int64_t(o) * n, hi = std::int64_t(o + 1) * n;
        const int i0 = int(lo / m);
        const int i1 = int((hi + m - 1) / m);
        a.first.push_back(i0);
        a.offset.push_back(int(a.weight.size()));
        for (int i = i0; i < i1; ++i) {
            const std::int64_t s = std::max<std::int64_t>(lo, std::int64_t(i) * m);
            const std::int64_t e = std::min<std::int64_t>(hi, std::int64_t(i + 1) * m);
            a.weight.push_back(std::uint32_t(e - s));
        }
    }
    a.offset.push_back(int(a.weight.size()));
    return a;
}

// The alpha bytes of two RGBA pixels read as one little-endian word.
constexpr std::uint64_t kAlphaBytes = 0xFF000000FF000000ull;

// Nearest whole number, halves to even, for 0 <= v < 2^51: adding and
// taking away 1.5 × 2^52 leaves no fraction, rounded as the FPU rounds.
inline double round_even(double v) {
    constexpr double kShift = 6755399441055744.0;
    return (v + kShift) - kShift;
}

// The exact area shrink of a picture of sw × sh, of which `px` is the part
// at `origin` (holding every source pixel the window covers).
cv::Mat shrink_core(const cv::Mat& px, cv::Point origin, int sw, int sh, int width, int height,
                    const cv::Rect& win) {
    const Axis ax = axis(sw, width, win.x, win.br().x);
    const Axis ay = axis(sh, height, win.y, win.br().y);
    // The source columns the window needs.
    const int c0 = ax.first.front();
    const int c1 = ax.first.back() + (ax.offset.back() - ax.offset[ax.offset.size() - 2]);
    const int cols = c1 - c0;

    // Weighted column sums of one output row, and the columns they touched.
    std::vector<std::uint32_t> acc(std::size_t(cols) * 4, 0u);
    cv::Mat out(win.height, win.width, CV_8UC4);
    const std::uint64_t area = std::uint64_t(sw) * std::uint64_t(sh);
    for (int oy = 0; oy < win.height; ++oy) {
        int lo = cols, hi = 0;
        const int y0 = ay.first[std::size_t(oy)];
        const int k0 = ay.offset[std::size_t(oy)], k1 = ay.offset[std::size_t(oy) + 1];
        for (int k = k0; k < k1; ++k) {
            const std::uint8_t* s =
                px.ptr<std::uint8_t>(y0 + (k - k0) - origin.y) + 4 * (c0 - origin.x);
            const std::uint32_t w = ay.weight[std::size_t(k)];
            std::uint32_t* a = acc.data();
            for (int i = 0; i < cols; ++i) {
                // Text is mostly clear: skip eight clear pixels at a time. A
                // clear pixel adds nothing, whatever colour it carries.
                if (i + 8 <= cols) {
                    std::uint64_t q[4];
                    std::memcpy(q, s + 4 * i, 32);
                    if (((q[0] | q[1] | q[2] | q[3]) & kAlphaBytes) == 0) {
                        i += 7;
                        continue;
                    }
                }
                const std::uint8_t* p = s + 4 * i;
                const std::uint32_t al = p[3];
                if (!al) continue;
                const std::uint32_t wa = w * al;
                std::uint32_t* d = a + 4 * i;
                d[0] += wa * p[0];
                d[1] += wa * p[1];
                d[2] += wa * p[2];
                d[3] += wa;
                lo = std::min(lo, i);
                hi = std::max(hi, i + 1);
            }
        }
        std::uint8_t* d = out.ptr<std::uint8_t>(oy);
        std::memset(d, 0, std::size_t(4) * std::size_t(win.width));
        if (lo >= hi) continue;
        for (int ox = 0; ox < win.width; ++ox, d += 4) {
            const int first = ax.first[std::size_t(ox)] - c0;
            const int n = ax.offset[std::size_t(ox) + 1] - ax.offset[std::size_t(ox)];
            if (first + n <= lo || first >= hi) continue;
            const std::uint32_t* a = acc.data() + 4 * first;
            const std::uint32_t* wt = ax.weight.data() + ax.offset[std::size_t(ox)];
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < n; ++k, a += 4) {
                const std::uint64_t w = wt[k];
                sum[0] += w * a[0];
                sum[1] += w * a[1];
                sum[2] += w * a[2];
                sum[3] += w * a[3];
            }
            // Alpha, the mean, rounds to 0 up to a half (halves go to even).
            if (2 * sum[3] <= area) continue;
            // The exact means rounded to the nearest level, halves to even:
            // the sums are whole numbers far below 2^53, and a quotient of
            // them that is not a half is never close enough to one for the
            // division's own rounding to cross it.
            d[0] = std::uint8_t(round_even(double(sum[0]) / double(sum[3])));
            d[1] = std::uint8_t(round_even(double(sum[1]) / double(sum[3])));
            d[2] = std::uint8_t(round_even(double(sum[2]) / double(sum[3])));
            d[3] = std::uint8_t(round_even(double(sum[3]) / double(area)));
        }
        std::fill(acc.begin() + 4 * lo, acc.begin() + 4 * hi, 0u);
    }
    return out;
}

// Sums of weight × value: weights of one axis sum to the source's side, so
// a column sum stays below 255² × sh and a whole sum below 255² × sw × sh,
// whole numbers that a double holds exactly, and the quotients rounded
// below stay far enough from a half. Beyond that the general resize serves.
bool exact_sums(int sw, int sh) {
    return std::int64_t(sh) * 65025 <= std::int64_t(UINT32_MAX) &&
           std::int64_t(sw) * sh <= (std::int64_t(1) << 30);
}

void check_shrink(Mode mode, bool empty, cv::Size whole, int width, int height) {
    if (mode != Mode::RGBA) throw std::invalid_argument("raster: shrink_area needs an RGBA image");
    if (width < 1 || height < 1) throw std::invalid_argument("raster: resize to a size below 1");
    if (empty) throw std::invalid_argument("raster: resize of an empty image");
    if (width > whole.width || height > whole.height)
        throw std::invalid_argument("raster: shrink_area cannot enlarge");
}

}  // namespace

Image Image::shrink_area(int width, int height, const cv::Rect& window) const {
    check_shrink(mode_, empty(), pixels_.size(), width, height);
    const cv::Rect win = window & cv::Rect(0, 0, width, height);
    if (win.empty()) return Image(cv::Mat(0, 0, CV_8UC4), Mode::RGBA);
    if (!exact_sums(this->width(), this->height())) return resize_window(width, height, window);
    return Image(shrink_core(pixels_, {0, 0}, this->width(), this->height(), width, height, win),
                 Mode::RGBA);
}

cv::Rect Image::shrink_area_source(cv::Size whole, int width, int height, const cv::Rect& window) {
    // What the general resize reads covers what the exact shrink reads.
    return resize_window_source(whole, width, height, window);
}

Image Image::shrink_area_part(cv::Point origin, cv::Size whole, bool whole_opaque, int width,
                              int height, const cv::Rect& window) const {
    check_shrink(mode_, whole.empty(), whole, width, height);
    if (origin == cv::Point(0, 0) && pixels_.size() == whole)
        return shrink_area(width, height, window);
    const cv::Rect win = window & cv::Rect(0, 0, width, height);
    if (win.empty()) return Image(cv::Mat(0, 0, CV_8UC4), Mode::RGBA);
    const cv::Rect need = shrink_area_source(whole, width, height, win);
    if ((need & cv::Rect(origin, pixels_.size())) != need)
        throw std::invalid_argument("raster: the part misses what the shrink reads");
    if (!exact_sums(whole.width, whole.height))
        return resize_window_part(origin, whole, whole_opaque, width, height, window);
    return Image(shrink_core(pixels_, origin, whole.width, whole.height, width, height, win),
                 Mode::RGBA);
}

Image Image::shrink_area(int width, int height, const cv::Rect& window, const Image& before,
                         const Image& before_result) const {
    // The whole picture is its own part; its opacity is found where it matters.
    return shrink_area_part({0, 0}, pixels_.size(), false, width, height, window, before,
                            before_result);
}

Image Image::shrink_area_part(cv::Point origin, cv::Size whole, bool whole_opaque, int width,
                              int height, const cv::Rect& window, const Image& before,
                              const Image& before_result) const {
    const cv::Rect win = window & cv::Rect(0, 0, width, height);
    if (before.mode_ != Mode::RGBA || before.pixels_.size() != pixels_.size() ||
        before_result.mode_ != Mode::RGBA || before_result.pixels_.size() != win.size() ||
        win.empty() || width > whole.width || height > whole.height)
        return shrink_area_part(origin, whole, whole_opaque, width, height, window);
    // The source columns that differ: each row compared whole, then from
    // both ends where it differs.
    const int pw = pixels_.cols;
    int lo = pw, hi = 0;
    for (int y = 0; y < pixels_.rows; ++y) {
        const std::uint32_t* a = pixels_.ptr<std::uint32_t>(y);
        const std::uint32_t* b = before.pixels_.ptr<std::uint32_t>(y);
        if (std::memcmp(a, b, std::size_t(pw) * 4) == 0) continue;
        int l = 0, r = pw;
        while (a[l] == b[l]) ++l;
        while (a[r - 1] == b[r - 1]) --r;
        lo = std::min(lo, l);
        hi = std::max(hi, r);
    }
    if (lo >= hi) return Image(before_result.pixels_.clone(), Mode::RGBA);
    const std::int64_t glo = std::int64_t(lo) + origin.x, ghi = std::int64_t(hi) + origin.x;
    const int sw = whole.width;
    // Output column o covers source [o·sw, (o + 1)·sw) in units of 1/width;
    // those reaching into [lo, hi) are made anew, the rest kept.
    const int o0 = int(std::max<std::int64_t>(win.x, glo * width / sw));
    const int o1 = int(std::min<std::int64_t>(win.br().x, (ghi * width + sw - 1) / sw));
    cv::Mat out = before_result.pixels_.clone();
    if (o0 < o1) {
        const Image part = shrink_area_part(origin, whole, whole_opaque, width, height,
                                            cv::Rect(o0, win.y, o1 - o0, win.height));
        part.pixels_.copyTo(out(cv::Rect(o0 - win.x, 0, o1 - o0, win.height)));
    }
    return Image(out, Mode::RGBA);
}

}  // namespace raster
