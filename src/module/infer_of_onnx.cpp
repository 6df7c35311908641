#include "infer_of_onnx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// cv::blur (kernel 2 × 2, default anchor and border) of the colour channels
// of the rectangle r of a BGRA picture, the rectangle taken as an image of
// its own, in place. Each result is the mean of a pixel and its left, upper
// and upper-left neighbours; at the rectangle's left and upper edges the
// missing neighbour is the one reflected across the edge (column or row 1).
// cv::blur's fixed-point rounding of a 4-sample mean is (sum + 3) >> 2; the
// tests hold this against cv::blur itself. cv::blur on a copy of every
// rectangle costs several milliseconds per frame, this a fraction of one.
// One row of that blur: `up` the unblurred row above (or the reflected
// one), `row` the unblurred row itself, `out` where the row goes; w pixels.
void blur_row(const uchar* __restrict a, const uchar* __restrict b, uchar* __restrict out, int w) {
    const int n = 4 * w;
    const int first_left = w > 1 ? 4 : 0;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uchar>((a[c] + a[first_left + c] + b[c] + b[first_left + c] + 3) >> 2);
    out[3] = b[3];
    int i = 4;
#if CV_SIMD128
    const cv::v_uint16x8 three = cv::v_setall_u16(3);
    const cv::v_uint8x16 alpha = cv::v_reinterpret_as_u8(cv::v_setall_u32(0xFF000000U));
    for (; i + 16 <= n; i += 16) {
        cv::v_uint16x8 a0l, a0h, a1l, a1h, b0l, b0h, b1l, b1h;
        const cv::v_uint8x16 b0 = cv::v_load(b + i);
        cv::v_expand(cv::v_load(a + i), a0l, a0h);
        cv::v_expand(cv::v_load(a + i - 4), a1l, a1h);
        cv::v_expand(b0, b0l, b0h);
        cv::v_expand(cv::v_load(b + i - 4), b1l, b1h);
        const cv::v_uint16x8 lo = (a0l + a1l + b0l + b1l + three) >> 2;
        const cv::v_uint16x8 hi = (a0h + a1h + b0h + b1h + three) >> 2;
        cv::v_store(out + i, (cv::v_pack(lo, hi) & ~alpha) | (b0 & alpha));
    }
#endif
    for (; i < n; ++i)
        out[i] =
            (i & 3) == 3 ? b[i] : static_cast<uchar>((a[i] + a[i - 4] + b[i] + b[i - 4] + 3) >> 2);
}

void blur_colours_2x2(cv::Mat& bgra, const cv::Rect& r) {
    const int w = r.width;
    const int h = r.height;
    const int n = 4 * w;
    // The unblurred row above and the current row, whole BGRA pixels; the
    // alpha bytes are carried over unchanged.
    std::vector<uchar> buffer(2 * static_cast<size_t>(n));
    uchar* up = buffer.data();
    uchar* row = up + n;
    std::memcpy(up, bgra.ptr<uchar>(r.y + (h > 1 ? 1 : 0)) + 4 * r.x, n);
    for (int y = 0; y < h; ++y) {
        uchar* out = bgra.ptr<uchar>(r.y + y) + 4 * r.x;
        std::memcpy(row, out, n);
        blur_row(up, row, out, w);
        std::swap(up, row);
    }
}

}  // namespace

PaddleSegOnnx::PaddleSegOnnx(std::pair<int, int> target_size_, cv::dnn::Net sess_,
                             std::string input_name_, std::string output_name_)
    : target_size(target_size_),
      sess(std::move(sess_)),
      input_name(std::move(input_name_)),
      output_name(std::move(output_name_)) {}

cv::Mat PaddleSegOnnx::normalize(const cv::Mat& im) const {
    cv::Mat resized;
    cv::resize(im, resized, cv::Size(target_size.first, target_size.second), 0, 0,
               cv::INTER_LINEAR);

    // Every 8-bit sample maps to one float; the table gives the same float
    // arithmetic as computing it per sample.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) t[v] = (static_cast<float>(v) / 255.0F - 0.5F) / 0.229F;
        return t;
    }();

    // Plane 0 is red: the BGR samples are read in reverse, which is the
    // BGR-to-RGB conversion without a picture of its own.
    const int h = resized.rows;
    const int w = resized.cols;
    const int blob_size[] = {1, 3, h, w};
    cv::Mat blob(4, blob_size, CV_32F);
    float* planes[3] = {blob.ptr<float>(0, 0), blob.ptr<float>(0, 1), blob.ptr<float>(0, 2)};
    for (int y = 0; y < h; ++y) {
        const uchar* src = resized.ptr<uchar>(y);
        const size_t row = static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            planes[0][row + x] = table[src[3 * x + 2]];
            planes[1][row + x] = table[src[3 * x + 1]];
            planes[2][row + x] = table[src[3 * x]];
        }
    }
    return blob;
}

cv::Mat PaddleSegOnnx::infer(const cv::Mat& original_image) {
    cv::Mat x = normalize(original_image);
    sess.setInput(x, input_name);
    cv::Mat scores = sess.forward(output_name);
    // Batch element 0 of 1 × C × h' × w'.
    if (scores.dims != 4 || scores.size[0] < 1 || scores.type() != CV_32F)
        throw std::invalid_argument(
            "segmentation model output is not batch x class x height x width");
    const int pred_size[] = {scores.size[1], scores.size[2], scores.size[3]};
    return cv::Mat(3, pred_size, CV_32F, scores.ptr<float>(0));
}

cv::Mat PaddleSegOnnx::run(const cv::Mat& original_image) {
    return remove_background_with_rgba(original_image, infer(original_image));
}

void PaddleSegOnnx::run_rgba(const cv::Mat& original_image, cv::Mat& result) {
    remove_background(original_image, infer(original_image), result, ChannelOrder::rgba);
}

cv::Mat PaddleSegOnnx::remove_background_with_rgba(const cv::Mat& original_image,
                                                   const cv::Mat& pred) {
    cv::Mat result(original_image.rows, original_image.cols, CV_8UC4);
    remove_background(original_image, pred, result, ChannelOrder::bgra);
    return result;
}

namespace {

// The columns [first, last) of the scaled mask that can be non-zero when
// only the columns [x0, x1] of the source mask are: a scaled pixel is
// interpolated from the source columns at floor((dx + 0.5) * w / W - 0.5)
// and the one after it. Two columns of slack cover rounding.
std::pair<int, int> scaled_span(int x0, int x1, int source, int scaled) {
    const double ratio = double(scaled) / double(source);
    const int first = static_cast<int>(std::floor((x0 - 0.5) * ratio - 0.5)) - 2;
    const int last = static_cast<int>(std::ceil((x1 + 1.5) * ratio - 0.5)) + 2;
    return {std::max(first, 0), std::min(last, scaled)};
}

// One row of the result: the frame's colours where the mask m is not 0,
// black elsewhere, alpha m.
template <bool Rgba>
void compose_row(const uchar* __restrict bgr, const uchar* __restrict m, uchar* __restrict out,
                 int n) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (; x + 16 <= n; x += 16) {
        cv::v_uint8x16 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        const cv::v_uint8x16 a = cv::v_load(m + x);
        const cv::v_uint8x16 keep = a != zero;
        if constexpr (Rgba)
            cv::v_store_interleave(out + 4 * x, r & keep, g & keep, b & keep, a);
        else
            cv::v_store_interleave(out + 4 * x, b & keep, g & keep, r & keep, a);
    }
#endif
    std::uint32_t* __restrict pixel = reinterpret_cast<std::uint32_t*>(out);
    constexpr int first = Rgba ? 2 : 0;
    constexpr int third = Rgba ? 0 : 2;
    for (; x < n; ++x) {
        const std::uint32_t a = m[x];
        pixel[x] = a != 0
                       ? std::uint32_t(bgr[3 * x + first]) | (std::uint32_t(bgr[3 * x + 1]) << 8) |
                             (std::uint32_t(bgr[3 * x + third]) << 16) | (a << 24)
                       : 0U;
    }
}

}  // namespace

void PaddleSegOnnx::remove_background(const cv::Mat& original_image, const cv::Mat& pred,
                                      cv::Mat& result, ChannelOrder order) {
    std::vector<int> dims;
    for (int i = 0; i < pred.dims; ++i)
        if (pred.size[i] != 1) dims.push_back(pred.size[i]);
    if (pred.type() != CV_32F || pred.channels() != 1 || dims.size() != 3 || !pred.isContinuous())
        throw std::invalid_argument(
            "class scores must be class x height x width floats, each axis above 1");
    if (original_image.type() != CV_8UC3)
        throw std::invalid_argument("the frame must be 8-bit BGR");
    const int H = original_image.rows;
    const int W = original_image.cols;
    if (result.type() != CV_8UC4 || result.rows != H || result.cols != W)
        throw std::invalid_argument("the result must be 8-bit, four channels, at the frame size");

    const int classes = dims[0];
    const int rows = dims[1];
    const int cols = dims[2];
    const cv::Mat person(
        rows, cols, CV_32F,
        const_cast<float*>(pred.ptr<float>()) + static_cast<size_t>(classes - 1) * rows * cols);

    // Strictly positive scores are the person; a score of exactly 0 is not.
    cv::Mat mask;
    cv::compare(person, 0.0, mask, cv::CMP_GT);

    // Only the area that the person's scores can reach is worked on: the
    // mask is 0 beyond it, so the dilation, the contours and the colours
    // outside it are known without looking. The person rarely fills the
    // frame, and each of these passes costs a good part of a millisecond.
    const cv::Rect person_box = cv::boundingRect(mask);
    if (person_box.empty()) {
        result.setTo(cv::Scalar::all(0));
        return;
    }

    // The mask at the frame's size, over the area: the interpolated outline
    // values stay; they become partial alpha.
    cv::Mat scaled;
    cv::Rect area = person_box;
    const int px = W / cols;
    const int py = H / rows;
    if (mask.rows == H && mask.cols == W) {
        scaled = mask;
    } else if (px * cols == W && py * rows == H && px <= 8 && py <= 8) {
        // A whole-number enlargement (1280 x 720 from 256 x 144 is 5 x 5):
        // every source pixel spreads over the same px x py block, and each
        // scaled pixel is weighted from its source neighbours alike wherever
        // the block lies. So the person's part of the mask, with two columns
        // and rows of 0 around it, scales to the very pixels that the whole
        // mask gives there; beyond it those are 0. Up to 8 times the weights
        // stay clear of a rounding boundary at any position.
        const int x0 = std::max(person_box.x - 2, 0);
        const int y0 = std::max(person_box.y - 2, 0);
        const int x1 = std::min(person_box.br().x + 2, cols);
        const int y1 = std::min(person_box.br().y + 2, rows);
        const cv::Rect source(x0, y0, x1 - x0, y1 - y0);
        area = cv::Rect(px * x0, py * y0, px * source.width, py * source.height);
        cv::resize(mask(source), scaled, area.size(), 0, 0, cv::INTER_LINEAR);
    } else {
        cv::resize(mask, scaled, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        const auto [x0, x1] = scaled_span(person_box.x, person_box.br().x - 1, cols, W);
        const auto [y0, y1] = scaled_span(person_box.y, person_box.br().y - 1, rows, H);
        area = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    }
    cv::Mat dilated;
    if (scaled.size() == area.size()) {
        // Its last scaled columns and rows come from the zero margin (or
        // meet the frame's edge): the dilation cannot grow past them.
        cv::dilate(scaled, dilated, cv::Mat::ones(2, 2, CV_8U));
    } else {
        // The dilation grows the mask by one pixel to the right and
        // downwards. Within the area, its left and upper neighbours outside
        // it are 0, whether read from the scaled mask or taken as the border.
        area.width = std::min(area.width + 1, W - area.x);
        area.height = std::min(area.height + 1, H - area.y);
        cv::dilate(scaled(area), dilated, cv::Mat::ones(2, 2, CV_8U));
    }

    // Every non-zero pixel lies in the area, and findContours reads the
    // picture as if surrounded by 0: the contours are those of the whole
    // mask, in the same order.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, area.tl());

    // Foreground and alpha: the frame where the dilated mask is not 0 (full
    // colour, faint outline included), black elsewhere; alpha the mask. One
    // pass from the BGR frame: a frame is megabytes, every pass over it counts.
    static_assert(std::endian::native == std::endian::little,
                  "alpha is the high byte of a four-channel pixel");
    const size_t left = 4 * static_cast<size_t>(area.x);
    const size_t right = 4 * static_cast<size_t>(W - area.br().x);
    const auto compose = [&](int y) {
        uchar* out = result.ptr<uchar>(y);
        std::memset(out, 0, left);
        std::memset(out + 4 * static_cast<size_t>(area.br().x), 0, right);
        const uchar* bgr = original_image.ptr<uchar>(y) + 3 * area.x;
        const uchar* m = dilated.ptr<uchar>(y - area.y);
        if (order == ChannelOrder::rgba)
            compose_row<true>(bgr, m, out + left, area.width);
        else
            compose_row<false>(bgr, m, out + left, area.width);
    };
    for (int y = 0; y < H; ++y)
        if (y < area.y || y >= area.br().y)
            std::memset(result.ptr<uchar>(y), 0, 4 * static_cast<size_t>(W));

    // Each rectangle is blurred as a picture of its own, in contour order;
    // the alpha channel is left as the unblurred mask. The blur treats the
    // three colour channels alike, so it serves either channel order.
    std::vector<cv::Rect> rects;
    rects.reserve(contours.size());
    for (const auto& contour : contours) rects.push_back(cv::boundingRect(contour));
    // Rectangles that do not overlap are blurred independently of their
    // order, so each row is blurred right after the row below it is made,
    // while both are still in the cache, instead of in passes of their own.
    bool apart = rects.size() <= 64;
    for (size_t i = 0; apart && i < rects.size(); ++i)
        for (size_t j = i + 1; apart && j < rects.size(); ++j)
            apart = (rects[i] & rects[j]).empty();
    if (!apart) {
        for (int y = area.y; y < area.br().y; ++y) compose(y);
        for (const cv::Rect& r : rects) blur_colours_2x2(result, r);
        return;
    }
    // Unblurred copies of the row above the one blurred and of that row.
    const size_t n = 4 * static_cast<size_t>(area.width);
    std::vector<uchar> buffer(2 * n);
    uchar* above = buffer.data();
    uchar* row = above + n;
    for (int y = area.y; y <= area.br().y; ++y) {
        if (y < area.br().y) compose(y);
        const int b = y - 1;  // row b + 1 is made and not yet blurred
        if (b < area.y) continue;
        uchar* out = result.ptr<uchar>(b) + left;
        std::memcpy(row, out, n);
        for (const cv::Rect& r : rects) {
            if (b < r.y || b >= r.br().y) continue;
            const size_t x = 4 * static_cast<size_t>(r.x - area.x);
            // At a rectangle's upper edge the row above is the reflected one.
            const uchar* up = b > r.y        ? above + x
                              : r.height > 1 ? result.ptr<uchar>(b + 1) + 4 * r.x
                                             : row + x;
            blur_row(up, row + x, out + x, r.width);
        }
        std::swap(above, row);
    }
}
