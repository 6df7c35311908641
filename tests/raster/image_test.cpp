#include "raster/raster.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using raster::Image;
using raster::Mode;

// Takes x before y, while cv::Mat::at wants the row first. The picture must be RGBA here and RGB
// in px3, because at() reinterprets the bytes without converting them.
cv::Vec4b px4(const Image& im, int x, int y) { return im.pixels().at<cv::Vec4b>(y, x); }
cv::Vec3b px3(const Image& im, int x, int y) { return im.pixels().at<cv::Vec3b>(y, x); }

Image filled(int w, int h, cv::Vec4b v) {
    Image im = Image::new_rgba(w, h);
    im.pixels().setTo(cv::Scalar(v[0], v[1], v[2], v[3]));
    return im;
}

TEST(Image, NewCanvasIsTransparentAndMayBeEmpty) {
    Image im = Image::new_rgba(3, 2);
    EXPECT_EQ(im.width(), 3);
    EXPECT_EQ(im.height(), 2);
    EXPECT_EQ(im.mode(), Mode::RGBA);
    // countNonZero accepts a single channel only, so reshape(1) lays the four channels side by
    // side; zero then means colour and alpha are both clear.
    EXPECT_EQ(cv::countNonZero(im.pixels().reshape(1)), 0);

    Image none = Image::new_rgba(0, 5);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.width(), 0);
    // An empty picture converts to a null QImage instead of throwing; only negative sizes are
    // refused.
    EXPECT_TRUE(none.to_qimage().isNull());
    EXPECT_THROW(Image::new_rgba(-1, 2), std::invalid_argument);
}

// Every channel, alpha too, mixes as target·(1 − m) + image·m: this is not
// "over" compositing, a transparent target gains only m² of alpha.
TEST(Image, PasteMixesEveryChannelIncludingAlpha) {
    Image target = filled(1, 1, {200, 100, 0, 0});
    target.paste(filled(1, 1, {0, 0, 255, 128}), 0, 0);
    // With m = 128/255, red is 200·0.498 = 99.6, rounded to 100, and alpha is 0 + 128·0.502 =
    // 64.25, rounded to 64.
    EXPECT_EQ(px4(target, 0, 0), cv::Vec4b(100, 50, 128, 64));

    // A target without alpha still takes its mixing weight from the source's alpha; the three
    // colours come out as above.
    Image rgb = Image::from_array(cv::Mat(1, 1, CV_8UC3, cv::Scalar(200, 100, 0)));
    rgb.paste(filled(1, 1, {0, 0, 255, 128}), 0, 0);
    EXPECT_EQ(px3(rgb, 0, 0), cv::Vec3b(100, 50, 128));
}

// Cut-off at each edge and corner, points far outside, negative points.
TEST(Image, PasteCutsOffAtEveryEdge) {
    struct Case {
        int x, y;
    };
    const Case cases[] = {{1, 1},   {-1, 1}, {3, 1},  {1, -1}, {1, 3},
                          {-1, -1}, {3, 3},  {-2, 0}, {4, 0},  {0, -7},
                          // far points must cut the image off, not wrap around
                          {2147483647, 0}, {-2147483647 - 1, 1}, {1, 2147483646}};
    // 2×2 source with distinct alphas so a shifted copy shows.
    Image src = Image::new_rgba(2, 2);
    const cv::Vec4b s[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 128}},
                               {{0, 0, 255, 64}, {255, 255, 255, 255}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) src.pixels().at<cv::Vec4b>(y, x) = s[y][x];
    // Not clear and different in each channel, so both an untouched pixel and a swapped channel
    // can be recognised.
    const cv::Vec4b base(10, 20, 30, 40);
    for (const Case& c : cases) {
        Image t = filled(4, 4, base);
        t.paste(src, c.x, c.y);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                cv::Vec4b want = base;
                // Position inside the source, computed in 64 bits because x minus the smallest int
                // would overflow an int. Pixels whose position falls outside 0 to 1 must keep the
                // base colour.
                const long long sx = x - (long long)c.x, sy = y - (long long)c.y;
                if (sx >= 0 && sx < 2 && sy >= 0 && sy < 2) {
                    // Source pixel (1, 0) has alpha 128, so m is about 0.502 and the base (10, 20,
                    // 30, 40) becomes (5, 138, 15, 84).
                    const double m = s[sy][sx][3] / 255.0;
                    for (int k = 0; k < 4; ++k)
                        want[k] = uchar(std::lround(base[k] * (1 - m) + s[sy][sx][k] * m));
                }
                EXPECT_EQ(px4(t, x, y), want)
                    << "paste at (" << c.x << ", " << c.y << "), pixel " << x << "," << y;
            }
        }
    }
}

TEST(Image, PasteRejectsSourceWithoutAlpha) {
    Image t = Image::new_rgba(2, 2);
    Image rgb = Image::from_array(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_THROW(t.paste(rgb, 0, 0), std::invalid_argument);
}

// A step from 50 to 200 enlarged bicubically rings below 50 next to the edge;
// a linear filter would stay within the two levels.
TEST(Image, EnlargingIsBicubic) {
    cv::Mat a(1, 8, CV_8UC3, cv::Scalar::all(50));
    a.colRange(4, 8).setTo(cv::Scalar::all(200));
    Image big = Image::from_array(a).resize(32, 1);
    double lo = 255, hi = 0;
    cv::minMaxLoc(big.pixels().reshape(1), &lo, &hi);
    EXPECT_LT(lo, 50);
    EXPECT_GT(hi, 200);
}

// A one-pixel checkerboard halved averages to grey; point sampling or a
// narrow kernel would alias it to black and white.
TEST(Image, ShrinkingAveragesArea) {
    cv::Mat a(8, 8, CV_8UC3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            a.at<cv::Vec3b>(y, x) = ((x + y) % 2) ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    Image small = Image::from_array(a).resize(4, 4);
    double lo = 0, hi = 0;
    cv::minMaxLoc(small.pixels().reshape(1), &lo, &hi);
    // The exact mean is 127.5, so these bounds leave about one level for rounding either way.
    EXPECT_GE(lo, 126);
    EXPECT_LE(hi, 129);
}

// Transparent pixels are black on a text canvas; enlarging must not darken
// the coloured edge next to them.
TEST(Image, EnlargingTransparentEdgesKeepsTheirColour) {
    Image im = Image::new_rgba(6, 6);
    im.pixels()(cv::Rect(2, 2, 2, 2)).setTo(cv::Scalar(255, 200, 0, 255));
    Image big = im.resize(30, 30);
    bool some_partial = false;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const cv::Vec4b p = px4(big, x, y);
            // Colour carries no meaning where alpha is zero, so only visible pixels are judged.
            if (p[3] == 0) continue;
            some_partial |= p[3] < 255;
            // Mixing in the black of clear neighbours without weighting by alpha would pull red
            // far below 255 on the soft edge.
            EXPECT_GE(p[0], 250) << x << "," << y;
            EXPECT_NEAR(p[1], 200, 5) << x << "," << y;
        }
    }
    // Guards the loop against passing for nothing: without partly transparent pixels, no blended
    // edge would have been looked at.
    EXPECT_TRUE(some_partial);
}

TEST(Image, ResizeRejectsSizesBelowOne) {
    Image im = Image::new_rgba(2, 2);
    EXPECT_THROW(im.resize(0, 5), std::invalid_argument);
    EXPECT_THROW(im.resize(5, -1), std::invalid_argument);
    // An empty source is refused even for a valid target size, as there is no pixel to sample.
    EXPECT_THROW(Image::new_rgba(0, 0).resize(2, 2), std::invalid_argument);
}

// Every channel varies differently, so shifted, flipped or swapped results show. The left half is
// opaque; in the right half alpha alternates by row between 128 and 228, which brings alpha
// weighting into play.
Image gradient_rgba(int w, int h) {
    Image im = Image::new_rgba(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.pixels().at<cv::Vec4b>(y, x) =
                cv::Vec4b(uchar(x * 255 / w), uchar(y * 255 / h), uchar((x * y) % 256),
                          uchar(x < w / 2 ? 255 : 128 + (y % 2) * 100));
    return im;
}

// Returns the largest difference over all pixels and channels. absdiff needs equal sizes and
// types, so callers assert the sizes first; reshape(1) is there because minMaxLoc takes a single
// channel.
int max_difference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    double hi = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &hi);
    return int(hi);
}

TEST(Image, ResizeWindowIsTheCroppedResize) {
    const Image src = gradient_rgba(20, 9);
    struct Case {
        int w, h;
        cv::Rect window;
        int tolerance;
    };
    const Case cases[] = {
        {64, 30, {10, 5, 20, 10}, 0},           // enlarging, small target: exact
        {10, 4, {3, 1, 5, 3}, 0},               // shrinking: exact
        {64, 30, {-5, -5, 20, 20}, 0},          // window clipped to the target
        {2100, 2100, {900, 700, 300, 200}, 3},  // above the full-resize limit
    };
    for (const Case& c : cases) {
        // Windows are given in target coordinates and cut to the target: {-5, -5, 20, 20} becomes
        // {0, 0, 15, 15}, and the result has that smaller size.
        const cv::Rect clipped = c.window & cv::Rect(0, 0, c.w, c.h);
        Image win = src.resize_window(c.w, c.h, c.window);
        ASSERT_EQ(win.width(), clipped.width);
        ASSERT_EQ(win.height(), clipped.height);
        EXPECT_EQ(win.mode(), Mode::RGBA);
        const cv::Mat full = src.resize(c.w, c.h).pixels()(clipped);
        EXPECT_LE(max_difference(win.pixels(), full), c.tolerance) << c.w << "x" << c.h;
    }
    // This window starts at x = 70, beyond the target's width of 64, so nothing is left after
    // clipping; that gives an empty picture, not an error.
    EXPECT_TRUE(src.resize_window(64, 30, {70, 0, 5, 5}).empty());
}

// A 1-pixel-wide text stretched to a wide target would be gigabytes in full.
TEST(Image, ResizeWindowOfAHugeTargetCostsOnlyTheWindow) {
    Image thin = Image::new_rgba(1, 93);
    thin.pixels().setTo(cv::Scalar(0, 255, 0, 255));
    const auto start = std::chrono::steady_clock::now();
    // The full target would hold 4000·372000 pixels of 4 bytes, nearly 6 GB, while the window
    // needs about 8 MB. The time limit below fails if the work grows with the target instead of
    // the window.
    Image win = thin.resize_window(4000, 372000, {0, 186000, 1920, 1080});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(win.width(), 1920);
    ASSERT_EQ(win.height(), 1080);
    EXPECT_EQ(px4(win, 1000, 500), cv::Vec4b(0, 255, 0, 255));
    EXPECT_LT(took, std::chrono::seconds(2));
}

// The exact area average, pixel by pixel in whole numbers: each source pixel
// weighs by the area it shares with the target pixel.
cv::Mat exact_shrink(const cv::Mat& src, int w, int h, cv::Rect win) {
    const int sw = src.cols, sh = src.rows;
    cv::Mat out(win.height, win.width, CV_8UC4);
    // Length shared by source pixel i and target pixel o on an axis of n source and m target
    // pixels. Scaling both to n·m units avoids fractions: with n = 3 and m = 2, source pixel 1
    // spans 2 to 4 and target pixel 0 spans 0 to 3, so they share 1. The weights of one target
    // pixel add up to n.
    auto overlap = [](long long i, long long o, long long n, long long m) {
        return std::max(0LL, std::min((i + 1) * m, (o + 1) * n) - std::max(i * m, o * n));
    };
    // Divides non-negative numbers and rounds to the nearest, with ties going to the even result:
    // 5/2 gives 2 and 7/2 gives 4.
    auto round_even = [](long long n, long long d) {
        long long q = n / d, r = n % d;
        if (2 * r > d || (2 * r == d && (q & 1))) ++q;
        return q;
    };
    for (int oy = win.y; oy < win.br().y; ++oy)
        for (int ox = win.x; ox < win.br().x; ++ox) {
            long long sum[4] = {0, 0, 0, 0};
            for (int y = 0; y < sh; ++y) {
                const long long wy = overlap(y, oy, sh, h);
                if (!wy) continue;
                for (int x = 0; x < sw; ++x) {
                    const long long wt = wy * overlap(x, ox, sw, w);
                    if (!wt) continue;
                    const cv::Vec4b p = src.at<cv::Vec4b>(y, x);
                    // Colour is weighted by alpha as well as area, so clear pixels add nothing
                    // whatever colour they hold.
                    for (int c = 0; c < 3; ++c) sum[c] += wt * p[c] * p[3];
                    sum[3] += wt * p[3];
                }
            }
            // The area weights add up to sw·sh, which makes this the mean alpha.
            const long long a = round_even(sum[3], (long long)sw * sh);
            cv::Vec4b& d = out.at<cv::Vec4b>(oy - win.y, ox - win.x);
            d = cv::Vec4b(0, 0, 0, 0);
            // Alpha that rounds to zero leaves the whole pixel zero, colour included. Leaving here
            // also keeps sum[3] above zero for the division below.
            if (a == 0) continue;
            // Dividing by the summed alpha weights takes the alpha back out, so an opaque red
            // pixel next to a clear one averages to full red at half alpha.
            for (int c = 0; c < 3; ++c) d[c] = uchar(round_even(sum[c], sum[3]));
            d[3] = uchar(a);
        }
    return out;
}

// Random colours, a third of the pixels clear and a third partly so, like
// the edges of drawn text.
Image speckled_rgba(int w, int h, unsigned seed) {
    cv::RNG rng(seed);
    Image im = Image::new_rgba(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int kind = rng.uniform(0, 3);
            // The third kind runs from 1 to 254, so it never coincides with clear or opaque. Clear
            // pixels get random colours too, which would show in a result that forgot to weight by
            // alpha.
            const int a = kind == 0 ? 0 : kind == 1 ? 255 : rng.uniform(1, 255);
            im.pixels().at<cv::Vec4b>(y, x) = cv::Vec4b(
                uchar(rng.uniform(0, 256)), uchar(rng.uniform(0, 256)), uchar(rng.uniform(0, 256)),
                uchar(a));
        }
    return im;
}

TEST(Image, ShrinkAreaIsTheExactAreaAverage) {
    struct Case {
        int sw, sh, w, h;
        cv::Rect window;
    };
    const Case cases[] = {
        {40, 30, 20, 15, {0, 0, 20, 15}},   // halves
        {41, 29, 17, 11, {0, 0, 17, 11}},   // uneven in both
        {60, 20, 59, 20, {0, 0, 59, 20}},   // barely narrower, same height
        {23, 17, 1, 1, {0, 0, 1, 1}},       // one pixel
        {23, 17, 23, 17, {0, 0, 23, 17}},   // the same size
        {50, 40, 21, 13, {-3, 4, 12, 30}},  // a window clipped to the target
        {50, 40, 21, 13, {5, 2, 7, 3}},     // a window inside
    };
    for (const Case& c : cases) {
        // The seed comes from the sizes, so a failing case can be repeated with the same picture.
        const Image src = speckled_rgba(c.sw, c.sh, unsigned(c.sw * 31 + c.w));
        const Image got = src.shrink_area(c.w, c.h, c.window);
        // For the window {-3, 4, 12, 30} on a 21×13 target this leaves {0, 4, 9, 9}.
        const cv::Rect clipped = c.window & cv::Rect(0, 0, c.w, c.h);
        ASSERT_EQ(got.mode(), Mode::RGBA);
        ASSERT_EQ(got.pixels().size(), clipped.size()) << c.sw << "x" << c.sh;
        const cv::Mat want = exact_shrink(src.pixels(), c.w, c.h, clipped);
        // No tolerance: the rounding, ties included, has to agree with exact_shrink.
        EXPECT_EQ(max_difference(got.pixels(), want), 0)
            << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
    }
    // The window begins at the right edge, x = 4 of a target 4 wide, so it is empty after
    // clipping.
    EXPECT_TRUE(speckled_rgba(8, 8, 1).shrink_area(4, 4, {4, 0, 2, 2}).empty());
}

// Text shrunk as the clock is: the same picture as resize() gives, but for
// rounding. Alpha is at most a level apart, and so is the colour wherever
// both pictures show any.
TEST(Image, ShrinkAreaOfTextIsResizeWithinALevel) {
    const auto text = raster::text_image(VC_TEST_FONT, 240, "12:34:56 Time:", {250, 30, 90},
                                         {10, 10, 10}, 4);
    ASSERT_FALSE(text.image.empty());
    // Both sides scale by 5/11 in whole numbers, which is no simple ratio, so target pixels cover
    // parts of source pixels.
    const int w = text.width * 5 / 11, h = std::max(1, text.height * 5 / 11);
    const cv::Mat got = text.image.shrink_area(w, h, {0, 0, w, h}).pixels();
    const cv::Mat want = text.image.resize(w, h).pixels();
    ASSERT_EQ(got.size(), want.size());
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec4b g = got.at<cv::Vec4b>(y, x), r = want.at<cv::Vec4b>(y, x);
            ASSERT_LE(std::abs(g[3] - r[3]), 1) << x << "," << y;
            if (g != r) ++differing;
            if (g[3] == 0 || r[3] == 0) continue;
            for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(g[c] - r[c]), 1) << x << "," << y;
        }
    // A level of difference is allowed, but only in fewer than one pixel in a hundred, so a steady
    // offset would still fail.
    EXPECT_LT(differing, w * h / 100);
}

// A picture that changed in some columns, shrunk from the last one's result,
// gives exactly what shrinking it afresh gives.
TEST(Image, ShrinkAreaFromTheLastResultEqualsAFreshOne) {
    struct Case {
        // Half-open range, last excluded. At 60 to 25 columns a target pixel covers 2.4 source
        // columns, so a change in 30 to 33 touches target columns 12 to 14, including the two it
        // covers only in part.
        int first, last;  // changed source columns
        cv::Rect window;
    };
    const Case cases[] = {
        {30, 34, {0, 0, 25, 9}},   // inside
        {0, 2, {0, 0, 25, 9}},     // at the left edge
        {57, 60, {0, 0, 25, 9}},   // at the right edge
        {10, 50, {3, 2, 15, 5}},   // wider than a window inside
        {50, 52, {0, 0, 10, 9}},   // outside the window
        {0, 0, {0, 0, 25, 9}},     // nothing changed
    };
    const Image before = speckled_rgba(60, 21, 5);
    for (const Case& c : cases) {
        Image now = before.copy();
        // With no changed columns the copy stays equal to the earlier picture, and a zero-width
        // source is never built.
        if (c.last > c.first) {
            const Image other = speckled_rgba(c.last - c.first, 21, unsigned(c.first + 9));
            // The sizes and types match, so copyTo writes through the view into the picture
            // itself.
            other.pixels().copyTo(now.pixels()(cv::Rect(c.first, 0, c.last - c.first, 21)));
        }
        // The earlier result has to come from the same target size and window as the next call, or
        // its columns would not line up.
        const Image last = before.shrink_area(25, 9, c.window);
        const Image got = now.shrink_area(25, 9, c.window, before, last);
        const Image fresh = now.shrink_area(25, 9, c.window);
        ASSERT_EQ(got.pixels().size(), fresh.pixels().size());
        EXPECT_EQ(max_difference(got.pixels(), fresh.pixels()), 0) << c.first << "-" << c.last;
        // The result must have pixels of its own, even when nothing changed; otherwise writing to
        // one picture would alter the other.
        EXPECT_NE(got.pixels().data, last.pixels().data);
    }
    // A last picture of another size is no help, and does no harm.
    const Image now = speckled_rgba(60, 21, 6);
    // The earlier source is 61 wide instead of 60, and the result passed with it is fully clear,
    // so reusing any of it would show as a difference.
    const Image got =
        now.shrink_area(25, 9, {0, 0, 25, 9}, speckled_rgba(61, 21, 5), Image::new_rgba(25, 9));
    EXPECT_EQ(max_difference(got.pixels(), now.shrink_area(25, 9, {0, 0, 25, 9}).pixels()), 0);
}

TEST(Image, ShrinkAreaOnlyShrinksRgba) {
    const Image rgba = speckled_rgba(10, 10, 2);
    // One side too wide, one too tall, then a zero width. Equal sizes are allowed, as the 23×17
    // case of the exact test shows.
    EXPECT_THROW(rgba.shrink_area(11, 5, {0, 0, 11, 5}), std::invalid_argument);
    EXPECT_THROW(rgba.shrink_area(5, 11, {0, 0, 5, 11}), std::invalid_argument);
    EXPECT_THROW(rgba.shrink_area(0, 5, {0, 0, 1, 1}), std::invalid_argument);
    const Image rgb = Image::from_array(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    EXPECT_THROW(rgb.shrink_area(2, 2, {0, 0, 2, 2}), std::invalid_argument);
}

TEST(Image, QImageConversionsCopyAndKeepChannelOrder) {
    // Width 3 makes Qt pad RGB888 rows to 12 bytes: a stride mix-up shows.
    QImage q(3, 2, QImage::Format_RGB888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) q.setPixelColor(x, y, QColor(10 * x, 100 + y, 7));
    Image im = Image::from_qimage(q);
    EXPECT_EQ(im.mode(), Mode::RGB);
    EXPECT_EQ(px3(im, 2, 1), cv::Vec3b(20, 101, 7));
    // Overwriting the source afterwards proves that the picture holds a copy; the same check runs
    // in the other direction below.
    q.fill(Qt::black);
    EXPECT_EQ(px3(im, 2, 1), cv::Vec3b(20, 101, 7));

    QImage back = im.to_qimage();
    EXPECT_EQ(back.format(), QImage::Format_RGB888);
    EXPECT_EQ(back.pixelColor(2, 1), QColor(20, 101, 7));
    im.pixels().setTo(cv::Scalar::all(0));
    EXPECT_EQ(back.pixelColor(2, 1), QColor(20, 101, 7));

    QImage argb(1, 1, QImage::Format_ARGB32);
    argb.setPixelColor(0, 0, QColor(10, 20, 30, 40));
    Image rgba = Image::from_qimage(argb);
    EXPECT_EQ(rgba.mode(), Mode::RGBA);
    EXPECT_EQ(px4(rgba, 0, 0), cv::Vec4b(10, 20, 30, 40));
    QImage q4 = rgba.to_qimage();
    EXPECT_EQ(q4.format(), QImage::Format_RGBA8888);
    // Reads raw bytes, since pixelColor would hide the memory layout: RGBA8888 stores red first
    // and alpha last.
    EXPECT_EQ(q4.constBits()[0], 10);
    EXPECT_EQ(q4.constBits()[3], 40);

    EXPECT_TRUE(Image::from_qimage(QImage()).empty());
}

// Arrays are copied on the way in, on the way out and by copy(), whereas pixels() gives access to
// the picture's own data, which is why writing through c.pixels() tests copy().
TEST(Image, PixelArraysAreCopies) {
    cv::Mat a(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    Image im = Image::from_array(a);
    a.setTo(cv::Scalar::all(9));
    EXPECT_EQ(px4(im, 1, 1), cv::Vec4b(1, 2, 3, 4));
    cv::Mat out = im.to_array();
    out.setTo(cv::Scalar::all(0));
    EXPECT_EQ(px4(im, 1, 1), cv::Vec4b(1, 2, 3, 4));
    Image c = im.copy();
    c.pixels().setTo(cv::Scalar::all(0));
    EXPECT_EQ(px4(im, 1, 1), cv::Vec4b(1, 2, 3, 4));

    EXPECT_EQ(Image::from_array(cv::Mat(1, 1, CV_8UC3)).mode(), Mode::RGB);
    // Two channels match no mode, and 16-bit samples are refused even with three channels.
    EXPECT_THROW(Image::from_array(cv::Mat(1, 1, CV_8UC2)), std::invalid_argument);
    EXPECT_THROW(Image::from_array(cv::Mat(1, 1, CV_16UC3)), std::invalid_argument);
}

TEST(Image, OpenKeepsTheFilesColourMode) {
    const std::string dir = VC_TEST_DATA_DIR;
    // Blue is 30 and red 10 here, so after reading, the order has to be reversed to (10, 20, 30)
    // with alpha unchanged.
    cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(30, 20, 10, 200));  // OpenCV writes BGRA
    ASSERT_TRUE(cv::imwrite(dir + "/open_rgba.png", bgra));
    Image rgba = Image::open(dir + "/open_rgba.png");
    EXPECT_EQ(rgba.mode(), Mode::RGBA);
    EXPECT_EQ(px4(rgba, 1, 1), cv::Vec4b(10, 20, 30, 200));

    ASSERT_TRUE(cv::imwrite(dir + "/open_rgb.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(30, 20, 10))));
    Image rgb = Image::open(dir + "/open_rgb.png");
    EXPECT_EQ(rgb.mode(), Mode::RGB);
    EXPECT_EQ(rgb.width(), 3);
    EXPECT_EQ(px3(rgb, 2, 1), cv::Vec3b(10, 20, 30));

    // A single-channel file stays grey instead of being widened to RGB.
    ASSERT_TRUE(cv::imwrite(dir + "/open_l.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(77))));
    EXPECT_EQ(Image::open(dir + "/open_l.png").mode(), Mode::L);

    try {
        Image::open(dir + "/missing.jpg");
        FAIL() << "no error for a missing file";
    } catch (const std::runtime_error& e) {
        // The message has to name the file, so that the caller can tell which one failed.
        EXPECT_NE(std::string(e.what()).find("missing.jpg"), std::string::npos);
    }
}

}  // namespace

// The fraction is cut off, not rounded down: -3.2 gives -3, where floor would give -4. The limit
// applies to the cut value, so 2147483647.5 still fits an int.
TEST(TruncPixels, TowardZeroAndRefusesWhatHasNoPixelCount) {
    const std::pair<double, int> cases[] = {{12.9, 12}, {-0.7, 0},   {-3.2, -3},
                                            {0.0, 0},   {-1.28, -1}, {2147483647.5, 2147483647}};
    for (auto [in, out] : cases) EXPECT_EQ(raster::trunc_pixels(in), out) << in;
    // Converting a double that does not fit an int is undefined in C++, so these must be caught
    // before the cast; 1e12 would still fit 64 bits, 1e20 would not.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12, 1e20, -1e20})
        EXPECT_THROW(raster::trunc_pixels(bad), std::range_error) << bad;
}

// Parts of pictures too large to make whole: each operation on a part gives
// the pixels of the same operation on the whole picture.
namespace part {

// Noise with clear, partial and opaque pixels (or all opaque).
Image noise(int w, int h, bool opaque, unsigned seed) {
    cv::Mat m(h, w, CV_8UC4);
    cv::theRNG().state = seed;
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t& a = m.at<cv::Vec4b>(y, x)[3];
            if (opaque || (x + y) % 4 == 0)
                a = 255;
            else if ((x / 7 + y / 5) % 3 == 0)
                a = 0;
        }
    return Image::from_array(m);
}

bool same(const Image& a, const Image& b) {
    return a.pixels().size() == b.pixels().size() && a.pixels().type() == b.pixels().type() &&
           (a.empty() || cv::norm(a.pixels(), b.pixels(), cv::NORM_INF) == 0);
}

// Windows across every edge of the target, inside it and past it.
std::vector<cv::Rect> windows(int w, int h) {
    return {{0, 0, w, h},          {-5, -5, w / 3, h / 3},      {w / 2, h / 2, w, h},
            {w / 3, -9, w / 4, h}, {-9, h / 3, w, h / 4},       {w - 1, h - 1, 5, 5},
            {w / 5, h / 5, 1, 1},  {7, 3, w / 2 + 1, h / 2 + 1}};
}

}  // namespace part

// Every path of the resize: the area shrink by the general tables (8-bit
// when the whole picture is opaque, else premultiplied), by whole cells of 2
// and of 3, an enlargement made whole (up to 4 megapixels of target) and one
// interpolated straight into the window; the part holds what the window
// reads and a margin of its own that must not matter.
TEST(ImagePart, ResizeWindowOfAPartIsTheWholePicturesResize) {
    struct Case {
        int sw, sh, w, h;
        bool opaque;
    };
    const Case cases[] = {
        {601, 203, 250, 77, false},   {600, 200, 300, 100, false},   {900, 300, 300, 100, false},
        {700, 230, 311, 101, true},   {640, 160, 320, 80, true},     {800, 120, 793, 119, false},
        {500, 150, 1700, 510, false}, {400, 333, 2400, 1998, false}, {401, 333, 2420, 1999, true},
    };
    for (const Case& c : cases) {
        const Image whole = part::noise(c.sw, c.sh, c.opaque, unsigned(c.sw * 7 + c.w));
        for (const cv::Rect& win : part::windows(c.w, c.h)) {
            const std::string where = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                                      std::to_string(c.w) + "x" + std::to_string(c.h) +
                                      ", window at " + std::to_string(win.x) + "," +
                                      std::to_string(win.y);
            const cv::Rect need = Image::resize_window_source(whole.pixels().size(), c.w, c.h, win);
            ASSERT_FALSE(need.empty()) << where;
            for (const int margin : {0, 3}) {
                const cv::Rect have = cv::Rect(need.x - margin, need.y - margin,
                                               need.width + 2 * margin, need.height + 2 * margin) &
                                      cv::Rect(0, 0, c.sw, c.sh);
                const Image piece = Image::from_array(whole.pixels()(have));
                EXPECT_TRUE(part::same(piece.resize_window_part(have.tl(), whole.pixels().size(),
                                                                c.opaque, c.w, c.h, win),
                                       whole.resize_window(c.w, c.h, win)))
                    << where << ", margin " << margin;
            }
        }
    }
}

// The exact shrink of a part, fresh and from the last second's result.
TEST(ImagePart, ShrinkAreaOfAPartIsTheWholePicturesShrink) {
    const Image before = part::noise(900, 250, false, 11);
    Image after = before.copy();
    // A few changed columns, as a clock's next second changes its digits.
    after.pixels()(cv::Rect(610, 0, 40, 250)).setTo(cv::Scalar(9, 8, 7, 200));
    const struct { int w, h; } sizes[] = {{450, 125}, {301, 83}, {899, 249}};
    for (const auto& s : sizes)
        for (const cv::Rect& win : part::windows(s.w, s.h)) {
            const cv::Rect need = Image::shrink_area_source({900, 250}, s.w, s.h, win);
            const Image b = Image::from_array(before.pixels()(need));
            const Image a = Image::from_array(after.pixels()(need));
            const Image fresh = a.shrink_area_part(need.tl(), {900, 250}, false, s.w, s.h, win);
            EXPECT_TRUE(part::same(fresh, after.shrink_area(s.w, s.h, win)))
                << s.w << "x" << s.h << " at " << win.x << "," << win.y;
            const Image last = b.shrink_area_part(need.tl(), {900, 250}, false, s.w, s.h, win);
            EXPECT_TRUE(
                part::same(a.shrink_area_part(need.tl(), {900, 250}, false, s.w, s.h, win, b, last),
                           after.shrink_area(s.w, s.h, win)))
                << "from the last result, " << s.w << "x" << s.h << " at " << win.x << "," << win.y;
        }
}

TEST(ImagePart, APartThatMissesWhatTheWindowReadsIsRefused) {
    const Image whole = part::noise(600, 200, false, 5);
    const cv::Rect win(100, 20, 50, 30);
    for (const auto& [w, h] : {std::pair{300, 100}, std::pair{3000, 1000}}) {
        cv::Rect need = Image::resize_window_source({600, 200}, w, h, win);
        need.x += 1;
        need.width -= 1;
        const Image piece = Image::from_array(whole.pixels()(need));
        EXPECT_THROW(piece.resize_window_part(need.tl(), {600, 200}, false, w, h, win),
                     std::invalid_argument)
            << w;
    }
    const cv::Rect need = Image::shrink_area_source({600, 200}, 300, 100, win);
    const Image piece = Image::from_array(whole.pixels()(cv::Rect(need.x, need.y, need.width, 1)));
    EXPECT_THROW(piece.shrink_area_part(need.tl(), {600, 200}, false, 300, 100, win),
                 std::invalid_argument);
}
