#include "raster/raster.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace raster {
namespace {

Mode mode_of_channels(int channels) {
    switch (channels) {
        case 1:
            return Mode::L;
        case 3:
            return Mode::RGB;
        case 4:
            return Mode::RGBA;
        default:
            throw std::invalid_argument("raster: unsupported channel count");
    }
}

// Beyond this many target pixels an enlarging window is interpolated
// directly instead of resizing the whole target and cropping.
constexpr std::int64_t kFullResizeLimit = 4 * 1024 * 1024;

// Stops at the first alpha below 255. The argument must have four channels, because alpha is read
// at byte 3 of each pixel. A true result lets the resizers skip the float round trip, which would
// change nothing when every alpha is 255.
bool is_opaque(const cv::Mat& rgba) {
    for (int y = 0; y < rgba.rows; ++y) {
        const std::uint8_t* p = rgba.ptr<std::uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x)
            if (p[4 * x + 3] != 255) return false;
    }
    return true;
}

// Resampling straight RGBA would pull the colour of transparent pixels
// (black on a text canvas) into the edges; premultiplied floats avoid the
// dark fringe.
cv::Mat premultiply(const cv::Mat& rgba) {
    cv::Mat out(rgba.rows, rgba.cols, CV_32FC4);
    for (int y = 0; y < rgba.rows; ++y) {
        const std::uint8_t* s = rgba.ptr<std::uint8_t>(y);
        float* d = out.ptr<float>(y);
        for (int x = 0; x < rgba.cols; ++x, s += 4, d += 4) {
            // Only the colours are scaled; alpha stays on the 0 to 255 scale. Colour 200 at alpha
            // 51 is stored as 40 with 51 beside it, and unpremultiply() multiplies by 255 / 51 = 5
            // to get 200 again.
            const float a = s[3] * (1.0f / 255.0f);
            d[0] = s[0] * a;
            d[1] = s[1] * a;
            d[2] = s[2] * a;
            d[3] = s[3];
        }
    }
    return out;
}

cv::Mat unpremultiply(const cv::Mat& f) {
    cv::Mat out(f.rows, f.cols, CV_8UC4);
    for (int y = 0; y < f.rows; ++y) {
        const float* s = f.ptr<float>(y);
        std::uint8_t* d = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < f.cols; ++x, s += 4, d += 4) {
            // Divide by the alpha before clamping: cubic ringing lifts
            // colour and alpha together.
            const std::uint8_t a8 = cv::saturate_cast<std::uint8_t>(s[3]);
            // Cubic undershoot can leave alpha at zero or slightly negative. Such pixels round or
            // clamp to 0 and become all clear here, so the division below only sees a positive
            // alpha.
            if (a8 == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            // Uses the unclamped alpha: with alpha 306 and stored colour 240 the factor is 255 /
            // 306, giving 200. Dividing by the clamped 255 would give 240.
            const float k = 255.0f / s[3];
            d[0] = cv::saturate_cast<std::uint8_t>(s[0] * k);
            d[1] = cv::saturate_cast<std::uint8_t>(s[1] * k);
            d[2] = cv::saturate_cast<std::uint8_t>(s[2] * k);
            d[3] = a8;
        }
    }
    return out;
}

// The cubic warp of `src` by the inverse map `m` into `size`, over
// premultiplied floats when `blend` (see premultiply).
cv::Mat warp_cubic(const cv::Mat& src, const cv::Matx23d& m, cv::Size size, bool blend) {
    const int flags = cv::INTER_CUBIC | cv::WARP_INVERSE_MAP;
    cv::Mat out;
    if (blend) {
        cv::Mat f;
        cv::warpAffine(premultiply(src), f, m, size, flags, cv::BORDER_REPLICATE);
        return unpremultiply(f);
    }
    cv::warpAffine(src, out, m, size, flags, cv::BORDER_REPLICATE);
    return out;
}

void check_size(const cv::Mat& src, int width, int height) {
    if (width < 1 || height < 1) throw std::invalid_argument("raster: resize to a size below 1");
    if (src.empty()) throw std::invalid_argument("raster: resize of an empty image");
}

// True only when neither side grows. A mixed change, such as 100 × 50 to 50 × 60, counts as
// enlarging and gets cubic interpolation.
bool shrinking(const cv::Mat& src, int width, int height) {
    return width <= src.cols && height <= src.rows;
}

cv::Mat to_8u(const cv::Mat& m) {
    // Returns the same pixels, not a copy, when they are already 8-bit.
    if (m.depth() == CV_8U) return m;
    cv::Mat out;
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the full 8-bit one. Floats
    // are taken as 0 to 1, and convertTo clamps whatever falls outside.
    const double scale = m.depth() == CV_16U ? 1.0 / 257.0 : (m.depth() == CV_32F ? 255.0 : 1.0);
    m.convertTo(out, CV_8U, scale);
    return out;
}

}  // namespace

Image Image::new_rgba(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("raster: negative canvas size");
    // One zero side makes both zero: 5 × 0 gives a 0 × 0 image, so the other side is not kept.
    if (width == 0 || height == 0) return Image(cv::Mat(0, 0, CV_8UC4), Mode::RGBA);
    return Image(cv::Mat(height, width, CV_8UC4, cv::Scalar::all(0)), Mode::RGBA);
}

Image Image::open(const std::string& path) {
    // Unchanged mode keeps the alpha channel and the grey or 16-bit form, which the default mode
    // would turn into 8-bit BGR. A failed read gives an empty matrix and leads to Qt.
    cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (!m.empty()) {
        m = to_8u(m);
        cv::Mat out;
        switch (m.channels()) {
            case 1:
                return Image(m, Mode::L);
            case 3:
                cv::cvtColor(m, out, cv::COLOR_BGR2RGB);
                return Image(out, Mode::RGB);
            case 4:
                cv::cvtColor(m, out, cv::COLOR_BGRA2RGBA);
                return Image(out, Mode::RGBA);
            // A decoded picture with another channel count, such as two, also goes on to the Qt
            // reader.
            default:
                break;
        }
    }
    // OpenCV reads no GIF; Qt's readers cover what it lacks.
    QImageReader reader(QString::fromUtf8(path.c_str()));
    QImage q = reader.read();
    if (q.isNull()) throw std::runtime_error("raster: cannot read image file: " + path);
    // A picture without alpha whose colours are all grey becomes L too, even if its Qt format is a
    // colour or indexed one.
    if (q.format() == QImage::Format_Grayscale8 || (q.isGrayscale() && !q.hasAlphaChannel())) {
        q = q.convertToFormat(QImage::Format_Grayscale8);
        cv::Mat g(q.height(), q.width(), CV_8UC1);
        for (int y = 0; y < q.height(); ++y)
            std::memcpy(g.ptr(y), q.constScanLine(y), size_t(q.width()));
        return Image(g, Mode::L);
    }
    // from_qimage() keeps RGB888 as three channels but expands other formats to RGBA, so opaque
    // pictures are converted first to stay RGB.
    if (!q.hasAlphaChannel()) q = q.convertToFormat(QImage::Format_RGB888);
    return from_qimage(q);
}

Image Image::from_array(const cv::Mat& array) {
    if (array.depth() != CV_8U) throw std::invalid_argument("raster: pixel array must be 8-bit");
    cv::Mat m;
    // Two layouts are accepted: a plain matrix with 3 or 4 channels, cloned whole, and a
    // three-dimensional single-channel array whose last dimension holds the channels, copied byte
    // by byte into the first layout.
    if (array.dims == 2 && (array.channels() == 3 || array.channels() == 4)) {
        m = array.clone();
    } else if (array.dims == 3 && array.channels() == 1 &&
               (array.size[2] == 3 || array.size[2] == 4)) {
        const int c = array.size[2];
        m.create(array.size[0], array.size[1], CV_8UC(c));
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x)
                for (int k = 0; k < c; ++k)
                    m.ptr<std::uint8_t>(y)[x * c + k] = array.at<std::uint8_t>(y, x, k);
    } else {
        throw std::invalid_argument("raster: pixel array must be height x width x 3 or x 4");
    }
    return Image(m, mode_of_channels(m.channels()));
}

Image Image::from_qimage(const QImage& image) {
    if (image.isNull()) return Image(cv::Mat(0, 0, CV_8UC4), Mode::RGBA);
    QImage q = image;
    int channels = 4;
    if (q.format() == QImage::Format_RGB888) {
        channels = 3;
    } else if (q.format() != QImage::Format_RGBA8888) {
        // This also turns premultiplied Qt formats into the straight alpha that Image holds.
        q = q.convertToFormat(QImage::Format_RGBA8888);
    }
    cv::Mat m(q.height(), q.width(), CV_8UC(channels));
    const size_t row = size_t(q.width()) * size_t(channels);
    for (int y = 0; y < q.height(); ++y) std::memcpy(m.ptr(y), q.constScanLine(y), row);
    return Image(m, channels == 3 ? Mode::RGB : Mode::RGBA);
}

Image Image::copy() const { return Image(pixels_.clone(), mode_); }

Image Image::resize(int width, int height) const {
    check_size(pixels_, width, height);
    // Returns a deep copy, so the result never shares pixels with this image, even when nothing is
    // resized.
    if (width == this->width() && height == this->height()) return copy();
    const int interp = shrinking(pixels_, width, height) ? cv::INTER_AREA : cv::INTER_CUBIC;
    cv::Mat out;
    if (mode_ == Mode::RGBA && !is_opaque(pixels_)) {
        cv::Mat f;
        cv::resize(premultiply(pixels_), f, cv::Size(width, height), 0, 0, interp);
        out = unpremultiply(f);
    } else {
        cv::resize(pixels_, out, cv::Size(width, height), 0, 0, interp);
    }
    return Image(out, mode_);
}

Image Image::resize_window(int width, int height, const cv::Rect& window) const {
    check_size(pixels_, width, height);
    const cv::Rect win = window & cv::Rect(0, 0, width, height);
    if (win.empty()) return Image(cv::Mat(0, 0, pixels_.type()), mode_);
    if (shrinking(pixels_, width, height) || std::int64_t(width) * height <= kFullResizeLimit) {
        if (win == cv::Rect(0, 0, width, height)) return resize(width, height);
        return Image(resize(width, height).pixels_(win).clone(), mode_);
    }
    // Same sampling as cv::resize: source x = (x + 0.5) × sw / w − 0.5.
    const double sx = double(pixels_.cols) / width;
    const double sy = double(pixels_.rows) / height;
    const cv::Matx23d m(sx, 0, (win.x + 0.5) * sx - 0.5, 0, sy, (win.y + 0.5) * sy - 0.5);
    return Image(warp_cubic(pixels_, m, win.size(), mode_ == Mode::RGBA && !is_opaque(pixels_)),
                 mode_);
}

namespace {

// Where warpAffine's enlargement of a part starts: the translation minus the
// part's start must be exact in double (Sterbenz: within a factor of two),
// so that every sample lands on the same source point, and three pixels
// before the first sample, so that no tap near it reads past the part.
int warp_origin(double translation) {
    if (translation < 8) return 0;
    return int(std::floor(translation)) - 3;
}

// One axis of resize_window_source: the source pixels [lo, hi) that output
// pixels [from, to) of a resize from n to m read.
std::pair<int, int> source_span(bool shrink, int n, int m, int from, int to) {
    if (shrink) {
        // Area: each output covers [o·n/m, (o + 1)·n/m); one more each way
        // for the tables' rounding.
        const std::int64_t lo = std::int64_t(from) * n / m - 1;
        const std::int64_t hi = (std::int64_t(to) * n + m - 1) / m + 1;
        return {int(std::max<std::int64_t>(0, lo)), int(std::min<std::int64_t>(n, hi))};
    }
    // Cubic: taps from one before to two after each sample point, and the
    // warp's start before them; one more after for the fixed-point samples.
    const double s = double(n) / m;
    const double first = (from + 0.5) * s - 0.5;
    const double last = (to - 1 + 0.5) * s - 0.5;
    const int lo = std::min(warp_origin(first), int(std::floor(first)) - 3);
    const int hi = int(std::floor(last)) + 5;
    return {std::max(0, lo), std::min(n, hi)};
}

// cv::resize's area shrink (INTER_AREA, both scales at least 1) over the
// part of a picture at `origin`, for the output pixels in `win` only: the
// same tables, the same sums in the same order, so the same floats. T is the
// pixel type, WT what whole cells sum in.
struct AreaTab {
    int si, di;
    float alpha;
};

std::vector<AreaTab> area_tab(int ssize, int dsize, double scale) {
    std::vector<AreaTab> tab;
    tab.reserve(std::size_t(ssize) * 2);
    for (int dx = 0; dx < dsize; dx++) {
        const double fsx1 = dx * scale;
        const double fsx2 = fsx1 + scale;
        const double cell = std::min(scale, ssize - fsx1);
        int sx1 = cvCeil(fsx1), sx2 = cvFloor(fsx2);
        sx2 = std::min(sx2, ssize - 1);
        sx1 = std::min(sx1, sx2);
        if (sx1 - fsx1 > 1e-3) tab.push_back({sx1 - 1, dx, float((sx1 - fsx1) / cell)});
        for (int sx = sx1; sx < sx2; sx++) tab.push_back({sx, dx, float(1.0 / cell)});
        if (fsx2 - sx2 > 1e-3)
            tab.push_back({sx2, dx, float(std::min(std::min(fsx2 - sx2, 1.), cell) / cell)});
    }
    return tab;
}

template <typename T, typename WT>
cv::Mat area_window(const cv::Mat& part, cv::Point origin, cv::Size whole, cv::Size dsize,
                    const cv::Rect& win) {
    constexpr int cn = 4;
    const double scale_x = 1. / (double(dsize.width) / whole.width);
    const double scale_y = 1. / (double(dsize.height) / whole.height);
    const int iscale_x = cv::saturate_cast<int>(scale_x);
    const int iscale_y = cv::saturate_cast<int>(scale_y);
    const bool fast =
        std::abs(scale_x - iscale_x) < DBL_EPSILON && std::abs(scale_y - iscale_y) < DBL_EPSILON;
    cv::Mat out(win.height, win.width, CV_MAKETYPE(cv::DataType<T>::depth, cn));
    auto src = [&](int sy, int sx) {
        return part.ptr<T>(sy - origin.y) + std::size_t(sx - origin.x) * cn;
    };
    if (fast) {
        // Whole cells of iscale_x × iscale_y: the picture is a whole number
        // of them.
        const int area = iscale_x * iscale_y;
        const float k = 1.f / float(area);
        for (int y = 0; y < win.height; ++y) {
            const int sy0 = (win.y + y) * iscale_y;
            T* d = out.ptr<T>(y);
            for (int x = 0; x < win.width; ++x) {
                const int sx0 = (win.x + x) * iscale_x;
                for (int c = 0; c < cn; ++c) {
                    if (iscale_x == 2 && iscale_y == 2) {
                        const T a = src(sy0, sx0)[c], b = src(sy0, sx0 + 1)[c];
                        const T e = src(sy0 + 1, sx0)[c], f = src(sy0 + 1, sx0 + 1)[c];
                        if constexpr (std::is_same_v<T, float>)
                            d[cn * x + c] = ((a + b) + (e + f)) * 0.25f;
                        else
                            d[cn * x + c] = T((a + b + e + f + 2) >> 2);
                        continue;
                    }
                    // Row by row, four at a time, as OpenCV unrolls it.
                    WT sum = 0;
                    int n = 0;
                    WT four[4];
                    for (int sy = 0; sy < iscale_y; ++sy)
                        for (int sx = 0; sx < iscale_x; ++sx) {
                            four[n % 4] = src(sy0 + sy, sx0 + sx)[c];
                            if (++n % 4 == 0 && n <= area - area % 4)
                                sum += four[0] + four[1] + four[2] + four[3];
                            else if (n > area - area % 4)
                                sum += four[(n - 1) % 4];
                        }
                    d[cn * x + c] = cv::saturate_cast<T>(sum * k);
                }
            }
        }
        return out;
    }
    const std::vector<AreaTab> xtab = area_tab(whole.width, dsize.width, scale_x);
    const std::vector<AreaTab> ytab = area_tab(whole.height, dsize.height, scale_y);
    // The entries of the window's columns, in their order.
    const auto x_lo = std::lower_bound(xtab.begin(), xtab.end(), win.x,
                                       [](const AreaTab& t, int v) { return t.di < v; });
    const auto x_hi = std::lower_bound(x_lo, xtab.end(), win.br().x,
                                       [](const AreaTab& t, int v) { return t.di < v; });
    // The general tables sum in float for 8-bit pixels too.
    using AT = std::conditional_t<std::is_same_v<T, double>, double, float>;
    std::vector<AT> buf(std::size_t(win.width) * cn), sum(buf.size());
    auto y_it = std::lower_bound(ytab.begin(), ytab.end(), win.y,
                                 [](const AreaTab& t, int v) { return t.di < v; });
    for (int y = 0; y < win.height; ++y) {
        std::fill(sum.begin(), sum.end(), AT(0));
        for (; y_it != ytab.end() && y_it->di == win.y + y; ++y_it) {
            const AT beta = y_it->alpha;
            const T* s = part.ptr<T>(y_it->si - origin.y);
            std::fill(buf.begin(), buf.end(), AT(0));
            for (auto t = x_lo; t != x_hi; ++t) {
                const T* p = s + std::size_t(t->si - origin.x) * cn;
                AT* b = buf.data() + std::size_t(t->di - win.x) * cn;
                const AT alpha = t->alpha;
                for (int c = 0; c < cn; ++c) b[c] = b[c] + p[c] * alpha;
            }
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += beta * buf[i];
        }
        T* d = out.ptr<T>(y);
        for (std::size_t i = 0; i < sum.size(); ++i) d[i] = cv::saturate_cast<T>(sum[i]);
    }
    return out;
}

}  // namespace

cv::Rect Image::resize_window_source(cv::Size whole, int width, int height,
                                     const cv::Rect& window) {
    const cv::Rect win = window & cv::Rect(0, 0, width, height);
    if (win.empty() || whole.empty()) return {};
    const bool shrink = width <= whole.width && height <= whole.height;
    // An enlargement made whole and cropped reads the whole picture.
    if (!shrink && std::int64_t(width) * height <= kFullResizeLimit)
        return cv::Rect(0, 0, whole.width, whole.height);
    const auto [x0, x1] = source_span(shrink, whole.width, width, win.x, win.br().x);
    const auto [y0, y1] = source_span(shrink, whole.height, height, win.y, win.br().y);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

Image Image::resize_window_part(cv::Point origin, cv::Size whole, bool whole_opaque, int width,
                                int height, const cv::Rect& window) const {
    if (width < 1 || height < 1) throw std::invalid_argument("raster: resize to a size below 1");
    if (whole.empty()) throw std::invalid_argument("raster: resize of an empty image");
    if (origin == cv::Point(0, 0) && pixels_.size() == whole)
        return resize_window(width, height, window);
    const cv::Rect win = window & cv::Rect(0, 0, width, height);
    if (win.empty()) return Image(cv::Mat(0, 0, pixels_.type()), mode_);
    if (empty()) throw std::invalid_argument("raster: the part misses what the resize reads");
    const cv::Rect need = resize_window_source(whole, width, height, win);
    const cv::Rect have(origin, pixels_.size());
    if ((need & have) != need)
        throw std::invalid_argument("raster: the part misses what the resize reads");
    const bool blend = mode_ == Mode::RGBA && !whole_opaque;
    if (width == whole.width && height == whole.height)
        return Image(pixels_(cv::Rect(win.tl() - origin, win.size())).clone(), mode_);
    if (width <= whole.width && height <= whole.height) {
        if (mode_ != Mode::RGBA)
            throw std::invalid_argument("raster: only an RGBA part can be shrunk");
        const cv::Size dsize(width, height);
        const cv::Mat src = pixels_(cv::Rect(need.tl() - origin, need.size()));
        if (blend)
            return Image(unpremultiply(area_window<float, float>(premultiply(src), need.tl(), whole,
                                                                 dsize, win)),
                         mode_);
        return Image(area_window<std::uint8_t, int>(src, need.tl(), whole, dsize, win), mode_);
    }
    // resize_window's sampling, source x = (x + 0.5) × sw / w − 0.5, taken
    // from the part's start exactly.
    const double sx = double(whole.width) / width;
    const double sy = double(whole.height) / height;
    const double tx = (win.x + 0.5) * sx - 0.5, ty = (win.y + 0.5) * sy - 0.5;
    const cv::Point start(warp_origin(tx), warp_origin(ty));
    const cv::Rect used(start, need.br());
    const cv::Mat src = pixels_(cv::Rect(used.tl() - origin, used.size()));
    const cv::Matx23d m(sx, 0, tx - start.x, 0, sy, ty - start.y);
    return Image(warp_cubic(src, m, win.size(), blend), mode_);
}

namespace {

static_assert(std::endian::native == std::endian::little,
              "alpha masks assume little-endian pixels");
// The alpha bytes of two RGBA pixels read as one little-endian word.
constexpr std::uint64_t kAlphaBytes = 0xFF000000FF000000ull;

// Two 8-bit lanes at once (bits 0-7 and 16-23): round((a·(255 − m) + b·m) / 255)
// per lane, exact for every input.
inline std::uint32_t mix_lanes(std::uint32_t a, std::uint32_t b, std::uint32_t m) {
    // Each lane peaks at 255 × 255 + 128 = 65153, so nothing carries into its neighbour. For a =
    // 200, b = 100, m = 128 the lane holds 38328; adding its high byte 149 gives 38477, and the
    // shift leaves 150, the rounding of 149.8.
    std::uint32_t t = a * (255 - m) + b * m + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// dst·(1 − m) + src·m on every byte of a little-endian RGBA word.
inline std::uint32_t mix_pixel(std::uint32_t src, std::uint32_t dst, std::uint32_t m) {
    // Red and blue, then green and alpha, are mixed as pairs, which leaves every byte 16 bits of
    // room for its products.
    const std::uint32_t rb = mix_lanes(dst & 0x00FF00FFu, src & 0x00FF00FFu, m);
    const std::uint32_t ga = mix_lanes((dst >> 8) & 0x00FF00FFu, (src >> 8) & 0x00FF00FFu, m);
    return rb | (ga << 8);
}

// C is the target's channel count; the source always has four. The area is in target coordinates
// and must already be clipped to both images, as no bounds are checked here. (x, y) is where the
// source's top-left pixel falls, possibly outside the target.
template <int C>
void paste_rows(const cv::Mat& src, cv::Mat& dst, const cv::Rect& area, int x, int y) {
    for (int row = area.y; row < area.br().y; ++row) {
        // With x = -3 and area.x = 0 the row starts at source column 3, past the columns cut off
        // on the left.
        const std::uint8_t* s = src.ptr<std::uint8_t>(row - y) + 4 * (area.x - x);
        std::uint8_t* d = dst.ptr<std::uint8_t>(row) + C * area.x;
        for (int col = 0; col < area.width; ++col, s += 4, d += C) {
            // Text canvases are mostly transparent: skip 8 pixels at a time.
            if (col + 8 <= area.width) {
                std::uint64_t q[4];
                std::memcpy(q, s, 32);
                if (((q[0] | q[1] | q[2] | q[3]) & kAlphaBytes) == 0) {
                    // Advances by seven because the loop header adds the eighth step to the column
                    // and both pointers.
                    col += 7, s += 28, d += 7 * C;
                    continue;
                }
            }
            // Alpha 0 and 255 give what mix_pixel() would, the untouched target or the source,
            // without the arithmetic.
            const unsigned m = s[3];
            if (m == 0) continue;
            if (m == 255) {
                std::memcpy(d, s, C);
                continue;
            }
            std::uint32_t sp, dp = 0;
            std::memcpy(&sp, s, 4);
            // On an RGB target the fourth byte of dp stays 0, and only three bytes are written
            // back, so the next pixel is not disturbed.
            std::memcpy(&dp, d, C);
            // Alpha is weighted by itself as well: a source alpha of 128 over a clear pixel leaves
            // 128 × 128 / 255, rounded to 64.
            const std::uint32_t out = mix_pixel(sp, dp, m);
            std::memcpy(d, &out, C);
        }
    }
}

}  // namespace

// Writes in place, so other Image objects sharing these pixels change too; take a copy() first to
// keep the old picture.
void Image::paste(const Image& rgba, int x, int y) {
    if (rgba.mode_ != Mode::RGBA) throw std::invalid_argument("raster: paste needs an RGBA image");
    if (mode_ == Mode::L) throw std::invalid_argument("raster: paste onto a grey image");
    // In 64 bits: a point near the int limit must cut the image off, not wrap.
    const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    // A source 10 wide at x = -3 covers target columns 0 to 6, so x1 is 7.
    const long long x1 = std::min<long long>(static_cast<long long>(x) + rgba.width(), width());
    const long long y1 = std::min<long long>(static_cast<long long>(y) + rgba.height(), height());
    // Nothing overlaps, or one of the images is empty; the target stays as it was.
    if (x1 <= x0 || y1 <= y0) return;
    const cv::Rect area(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    if (channels() == 4) {
        paste_rows<4>(rgba.pixels_, pixels_, area, x, y);
    } else {
        paste_rows<3>(rgba.pixels_, pixels_, area, x, y);
    }
}

cv::Mat Image::to_array() const { return pixels_.clone(); }

QImage Image::to_qimage() const {
    if (empty()) return QImage();
    QImage::Format format = QImage::Format_RGBA8888;
    if (mode_ == Mode::RGB) format = QImage::Format_RGB888;
    if (mode_ == Mode::L) format = QImage::Format_Grayscale8;
    QImage q(width(), height(), format);
    // Qt gives a null image when the allocation fails: never write through it.
    if (q.isNull()) throw std::bad_alloc();
    const size_t row = size_t(width()) * size_t(channels());
    for (int yy = 0; yy < height(); ++yy) std::memcpy(q.scanLine(yy), pixels_.ptr(yy), row);
    return q;
}

int trunc_pixels(double value) {
    // NaN must be caught here, since both range comparisons below are false for it.
    if (!std::isfinite(value))
        throw std::range_error("cannot make whole pixels of a value that is not finite");
    const double t = std::trunc(value);
    // The range is tested after truncation, so 2147483647.9 still passes and gives 2147483647.
    // Casting a value outside int would be undefined behaviour.
    if (t < double(std::numeric_limits<int>::min()) || t > double(std::numeric_limits<int>::max()))
        throw std::range_error("pixel value " + std::to_string(value) + " is out of range");
    return static_cast<int>(t);
}

}  // namespace raster
