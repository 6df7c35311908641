/*
 * Checks the packing of RGB pixels into YUYV, where two neighbouring pixels share one U and one V
 * and so take four bytes. Known colours are compared with a table first, then stride, padding and
 * refused input are covered. The last test uses the single-pair result, already pinned by the
 * table, as the reference for wide rows, so a failure in the table test makes that one meaningless
 * too.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/yuyv.h"

namespace {

struct Rgb {
    int r, g, b;
};

// Builds one row of two pixels in R, G, B order. Components must lie in 0 to 255, since the cast
// to uchar wraps: 256 would become 0.
cv::Mat pair_of(Rgb a, Rgb b) {
    cv::Mat m(1, 2, CV_8UC3);
    m.at<cv::Vec3b>(0, 0) = cv::Vec3b(uchar(a.r), uchar(a.g), uchar(a.b));
    m.at<cv::Vec3b>(0, 1) = cv::Vec3b(uchar(b.r), uchar(b.g), uchar(b.b));
    return m;
}

struct PairCase {
    const char* name;
    Rgb left, right;
    std::array<int, 4> yuyv;  // Y0 U Y1 V
};

// Reference values of BT.601 limited range; mixed pairs take the mean chroma.
const PairCase kPairs[] = {
    {"black", {0, 0, 0}, {0, 0, 0}, {16, 128, 16, 128}},
    {"white", {255, 255, 255}, {255, 255, 255}, {235, 128, 235, 128}},
    {"mid grey", {128, 128, 128}, {128, 128, 128}, {126, 128, 126, 128}},
    {"red", {255, 0, 0}, {255, 0, 0}, {81, 90, 81, 240}},
    {"green", {0, 255, 0}, {0, 255, 0}, {145, 54, 145, 34}},
    {"blue", {0, 0, 255}, {0, 0, 255}, {41, 240, 41, 110}},
    {"black then white", {0, 0, 0}, {255, 255, 255}, {16, 128, 235, 128}},
    {"red then blue", {255, 0, 0}, {0, 0, 255}, {81, 165, 41, 175}},
};

TEST(Yuyv, PairsMatchBt601LimitedRange) {
    for (const auto& c : kPairs) {
        std::array<std::uint8_t, 4> out{};
        vcam::rgb_to_yuyv(pair_of(c.left, c.right), out.data(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[std::size_t(i)], c.yuyv[std::size_t(i)]) << c.name << " byte " << i;
    }
}

TEST(Yuyv, RowsFollowTheStrideAndLeavePaddingAlone) {
    cv::Mat m(2, 2, CV_8UC3, cv::Scalar(255, 255, 255));
    m.at<cv::Vec3b>(1, 0) = cv::Vec3b(0, 0, 0);
    m.at<cv::Vec3b>(1, 1) = cv::Vec3b(0, 0, 0);
    // Two rows of 6 bytes: 4 for the pixel pair and 2 of padding, prefilled with 0xAA so that a
    // stray write shows.
    std::vector<std::uint8_t> out(2 * 6, 0xAA);
    vcam::rgb_to_yuyv(m, out.data(), 6);
    const std::vector<std::uint8_t> want = {235, 128, 235, 128, 0xAA, 0xAA,
                                            16,  128, 16,  128, 0xAA, 0xAA};
    EXPECT_EQ(out, want);
}

TEST(Yuyv, RefusesWhatItCannotPack) {
    std::vector<std::uint8_t> out(64);
    // Each call breaks one rule only: an odd width leaves a pixel without a partner (stride 6
    // would fit 3 pixels), then four channels, then a stride of 3 where 2 pixels need 4 bytes.
    EXPECT_THROW(vcam::rgb_to_yuyv(cv::Mat(2, 3, CV_8UC3), out.data(), 6), std::invalid_argument);
    EXPECT_THROW(vcam::rgb_to_yuyv(cv::Mat(2, 2, CV_8UC4), out.data(), 4), std::invalid_argument);
    EXPECT_THROW(vcam::rgb_to_yuyv(cv::Mat(2, 2, CV_8UC3), out.data(), 3), std::invalid_argument);
}

}  // namespace

namespace {

// Wide rows go through the vector paths (16 pixels at a time, with what
// is left over done pair by pair); each pair must come out as it does alone
// (a lone pair takes the scalar path), and the padding of each row stays.
TEST(Yuyv, WideRowsMatchPairByPair) {
    // Both widths leave a remainder after blocks of 16: 74 is 4 blocks and 5 pairs, 1926 is 120
    // blocks and 3 pairs.
    for (const int width : {2 * 37, 1920 + 6}) {
        cv::Mat m(3, width, CV_8UC3);
        // The upper bound is exclusive, so bytes cover 0 to 255.
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
        const std::size_t stride = std::size_t(m.cols) * 2 + 8;
        std::vector<std::uint8_t> out(std::size_t(m.rows) * stride, 0xAA);
        vcam::rgb_to_yuyv(m, out.data(), stride);
        for (int y = 0; y < m.rows; ++y) {
            for (std::size_t k = std::size_t(m.cols) * 2; k < stride; ++k)
                ASSERT_EQ(out[std::size_t(y) * stride + k], 0xAA) << "padding of row " << y;
            for (int p = 0; p < m.cols / 2; ++p) {
                std::array<std::uint8_t, 4> alone{};
                vcam::rgb_to_yuyv(m(cv::Rect(2 * p, y, 2, 1)).clone(), alone.data(), 4);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(out[std::size_t(y) * stride + std::size_t(p) * 4 + std::size_t(k)],
                              alone[std::size_t(k)])
                        << "width " << width << " row " << y << " pair " << p << " byte " << k;
            }
        }
    }
}

}  // namespace
