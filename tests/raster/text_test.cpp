#include "raster/raster.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace raster {
// gtest prints boxes through this.
void PrintTo(const TextBox& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}
}  // namespace raster

namespace {

using raster::Color;
using raster::Font;
using raster::Image;
using raster::TextBox;

struct BoxCase {
    const char* text;
    TextBox box;
};

// Saved layouts were made with these boxes: DejaVu Sans at 100 px.
TEST(TextBox, MatchesReferenceBoxes) {
    const BoxCase cases[] = {
        {"", {0, 0, 0, 0}},       {" ", {0, 93, 32, 93}},  {"A", {0, 20, 68, 93}},
        {"j", {-2, 17, 28, 114}}, {"T", {-1, 20, 62, 93}}, {"00:05:00", {0, 18, 449, 94}},
    };
    auto font = Font::load(VC_TEST_FONT, 100);
    for (const auto& c : cases)
        EXPECT_EQ(font->text_box(c.text), c.box) << "text \"" << c.text << "\"";
}

// The staged installation font keeps its kerning in GPOS only: these are
// the boxes of the font's own layout ("AV" is 6 px narrower, "Time's up" 8 px,
// than without the kerning).
TEST(TextBox, MatchesReferenceBoxesOfTheInstallationFont) {
    const BoxCase cases[] = {
        {"AV", {0, 23, 112, 94}},
        {"Time's up", {0, 20, 424, 118}},
    };
    auto font = Font::load(std::string(VC_APP_DIR) + "/AlibabaPuHuiTi-3-65-Medium.ttf", 100);
    for (const auto& c : cases)
        EXPECT_EQ(font->text_box(c.text), c.box) << "text \"" << c.text << "\"";
}

// Marks go where the font's anchors put them: above a capital, below a
// descender, instead of where a mark drawn for a lower-case letter would
// fall (13 and 114 for these two).
TEST(TextBox, MarksArePlacedByTheFont) {
    const BoxCase cases[] = {
        {"M\xCC\x86", {0, 1, 86, 93}},    // M + combining breve
        {"q\xCC\xA3", {0, 36, 63, 133}},  // q + combining dot below
    };
    auto font = Font::load(VC_TEST_FONT, 100);
    for (const auto& c : cases)
        EXPECT_EQ(font->text_box(c.text), c.box) << "text \"" << c.text << "\"";
}

// A letter written with combining marks lays out as the font's own letter,
// in both the test font and the installation font (whose combining
// diaeresis has an advance of its own).
TEST(TextBox, DecomposedLettersMeasureAsTheirComposedForms) {
    const std::string fonts[] = {VC_TEST_FONT,
                                 std::string(VC_APP_DIR) + "/AlibabaPuHuiTi-3-65-Medium.ttf"};
    const std::pair<const char*, const char*> pairs[] = {
        {"a\xCC\x88", "\xC3\xA4"},              // a + diaeresis, ä
        {"o\xCC\x82\xCC\x81", "\xE1\xBB\x91"},  // o + circumflex + acute, ố
    };
    for (const std::string& path : fonts) {
        auto font = Font::load(path, 100);
        for (const auto& [decomposed, composed] : pairs)
            EXPECT_EQ(font->text_box(decomposed), font->text_box(composed))
                << path << ": " << composed;
    }
}

struct InkRect {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);  // x1, y1 exclusive
    bool empty() const { return x1 < x0; }
};

InkRect ink_of(const Image& im) {
    InkRect r;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (im.pixels().at<cv::Vec4b>(y, x)[3] != 0) {
                r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
                r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
            }
    return r;
}

// Glyphs land where the box says: inside it, and touching its ink sides.
TEST(DrawText, GlyphsSitInsideTheirBox) {
    struct Case {
        const char* font;
        const char* text;
        int size;
    };
    const Case cases[] = {
        {VC_TEST_FONT, "A", 100},
        {VC_TEST_FONT, "j", 100},
        {VC_TEST_FONT, "T", 100},
        {VC_TEST_FONT, "00:05:00", 100},
        {VC_TEST_FONT, "AVATAR Wg", 37},
        {VC_TEST_FONT_CJK, "中文,English", 60},
        {VC_TEST_FONT, "M\xCC\x86 q\xCC\xA3", 100},  // marks above and below
        {VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf", "Time's up AV", 100},
    };
    constexpr int kMargin = 40;
    for (const Case& c : cases) {
        auto font = Font::load(c.font, c.size);
        const TextBox b = font->text_box(c.text);
        Image canvas =
            Image::new_rgba(b.right - b.left + 2 * kMargin, b.bottom - b.top + 2 * kMargin);
        const int ox = kMargin - b.left, oy = kMargin - b.top;
        raster::draw_text(canvas, ox, oy, c.text, *font, Color{255, 0, 0}, Color{}, 0);
        const InkRect ink = ink_of(canvas);
        ASSERT_FALSE(ink.empty()) << c.text;
        EXPECT_GE(ink.x0, ox + b.left) << c.text;
        EXPECT_LE(ink.x1, ox + b.right) << c.text;
        EXPECT_EQ(ink.y0, oy + b.top) << c.text;  // the top is always ink
        EXPECT_LE(ink.y1, oy + b.bottom) << c.text;
        if (b.left < 0) {
            EXPECT_EQ(ink.x0, ox + b.left) << c.text;
        }
    }
    // Descender of "j": the bottom is ink too.
    auto font = Font::load(VC_TEST_FONT, 100);
    Image canvas = Image::new_rgba(40, 140);
    raster::draw_text(canvas, 5, 0, "j", *font, Color{0, 0, 0}, Color{}, 0);
    EXPECT_EQ(ink_of(canvas).y1, 114);
}

TEST(DrawText, FillIsOpaqueWithAntialiasedEdges) {
    auto font = Font::load(VC_TEST_FONT, 100);
    Image canvas = Image::new_rgba(80, 100);
    raster::draw_text(canvas, 0, 0, "T", *font, Color{12, 34, 56}, Color{200, 200, 200}, 0);
    // Inside the stem of the T.
    EXPECT_EQ(canvas.pixels().at<cv::Vec4b>(60, 30), cv::Vec4b(12, 34, 56, 255));
    int partial = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const cv::Vec4b p = canvas.pixels().at<cv::Vec4b>(y, x);
            if (p[3] == 0) continue;
            EXPECT_EQ(cv::Vec3b(p[0], p[1], p[2]),
                      cv::Vec3b(12, 34, 56));  // an unused outline colour never shows
            partial += p[3] < 255;
        }
    EXPECT_GT(partial, 0);
}

// The outline lies under the fill, reaches its width beyond the glyph
// outline, and a canvas of the text's own box cuts it off.
TEST(DrawText, OutlineUnderFillAndCutAtCanvasEdge) {
    auto font = Font::load(VC_TEST_FONT, 100);
    const TextBox b = font->text_box("T");
    Image plain = Image::new_rgba(b.left + b.right, b.top + b.bottom);
    Image outlined = Image::new_rgba(b.left + b.right, b.top + b.bottom);
    raster::draw_text(plain, 0, 0, "T", *font, Color{255, 0, 0}, Color{0, 0, 255}, 0);
    raster::draw_text(outlined, 0, 0, "T", *font, Color{255, 0, 0}, Color{0, 0, 255}, 6);
    int fill_kept = 0, ring = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const cv::Vec4b p = plain.pixels().at<cv::Vec4b>(y, x),
                            o = outlined.pixels().at<cv::Vec4b>(y, x);
            if (p[3] == 255) {
                EXPECT_EQ(o, cv::Vec4b(255, 0, 0, 255)) << x << "," << y;
                ++fill_kept;
            } else if (p[3] == 0 && o[3] == 255) {
                EXPECT_EQ(o, cv::Vec4b(0, 0, 255, 255)) << x << "," << y;
                ++ring;
            }
        }
    EXPECT_GT(fill_kept, 0);
    EXPECT_GT(ring, 0);
    // The crossbar starts at the canvas's left edge: its outline is cut there.
    EXPECT_EQ(outlined.pixels().at<cv::Vec4b>(b.top + 3, 0), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(outlined.pixels().at<cv::Vec4b>(b.top - 2, 0), cv::Vec4b(0, 0, 255, 255));
    // 6 px above the crossbar's top is still outline; the box ends at b.top.
    EXPECT_EQ(outlined.pixels().at<cv::Vec4b>(b.top - 5, 30)[3], 255);
    EXPECT_EQ(outlined.pixels().at<cv::Vec4b>(b.top - 8, 30)[3], 0);
}

TEST(DrawText, BlendsOverWhatIsThere) {
    auto font = Font::load(VC_TEST_FONT, 40);
    Image rgb = Image::from_array(cv::Mat(50, 50, CV_8UC3, cv::Scalar(0, 0, 0)));
    raster::draw_text(rgb, 5, 5, "O", *font, Color{255, 255, 255}, Color{}, 0);
    int mid = 0, white = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
            const cv::Vec3b p = rgb.pixels().at<cv::Vec3b>(y, x);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
            mid += p[0] > 0 && p[0] < 255;
            white += p[0] == 255;
        }
    EXPECT_GT(mid, 0);
    EXPECT_GT(white, 0);

    // Half-covered pixel on a half-transparent canvas: alpha 0.5 + 0.5·0.5.
    Image rgba = Image::new_rgba(50, 50);
    rgba.pixels().setTo(cv::Scalar(0, 0, 255, 128));
    raster::draw_text(rgba, 5, 5, "O", *font, Color{255, 0, 0}, Color{}, 0);
    EXPECT_EQ(rgba.pixels().at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 128));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) EXPECT_GE(rgba.pixels().at<cv::Vec4b>(y, x)[3], 128);
}

TEST(DrawText, ChineseTextDrawsItsOwnGlyphs) {
    auto font = Font::load(VC_TEST_FONT_CJK, 64);
    const TextBox one = font->text_box("中");
    const TextBox two = font->text_box("中文");
    EXPECT_GT(one.right, 50);
    EXPECT_GT(two.right, one.right + 50);
    auto draw = [&](const char* t) {
        Image im = Image::new_rgba(one.right + 10, one.bottom + 10);
        raster::draw_text(im, 0, 0, t, *font, Color{255, 255, 255}, Color{}, 0);
        return im;
    };
    const Image a = draw("中"), b = draw("文");
    EXPECT_FALSE(ink_of(a).empty());
    cv::Mat diff;
    cv::absdiff(a.pixels(), b.pixels(), diff);
    EXPECT_GT(cv::countNonZero(diff.reshape(1)), 100);  // not the same missing-glyph box twice
}

TEST(TextBox, InvalidUtf8MeasuresAsReplacementCharacter) {
    auto font = Font::load(VC_TEST_FONT, 50);
    EXPECT_EQ(font->text_box("a\xff"), font->text_box("a\xEF\xBF\xBD"));
    EXPECT_EQ(font->text_box("a\xE4\xB8"), font->text_box("a\xEF\xBF\xBD"));  // cut-off sequence
}

TEST(TextBox, GrowsWithSize) {
    for (const char* path : {VC_TEST_FONT, VC_TEST_FONT_CJK}) {
        int last_right = 0, last_bottom = 0;
        for (int size = 4; size <= 400; size += 3) {
            const TextBox b = Font::load(path, size)->text_box("00:05:00");
            EXPECT_GE(b.right, last_right) << path << " " << size;
            EXPECT_GE(b.bottom, last_bottom) << path << " " << size;
            last_right = b.right, last_bottom = b.bottom;
        }
        EXPECT_GT(last_right, 1000);
    }
}

// The same font as a WOFF file with its tables stored uncompressed: FreeType
// reads it, HarfBuzz does not.
std::string write_woff_of(const std::string& ttf_path, const std::string& woff_path) {
    std::ifstream in(ttf_path, std::ios::binary);
    const std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | ttf.at(at + std::size_t(i));
        return v;
    };
    std::vector<unsigned char> woff;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            woff.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const std::uint32_t n = get(4, 2);
    auto padded = [](std::uint32_t v) { return (v + 3) & ~std::uint32_t(3); };
    std::uint32_t sfnt_size = 12 + 16 * n, offset = 44 + 20 * n, length = offset;
    for (std::uint32_t t = 0; t < n; ++t) {
        sfnt_size += padded(get(12 + 16 * t + 12, 4));
        length += padded(get(12 + 16 * t + 12, 4));
    }
    put(0x774F4646, 4), put(get(0, 4), 4), put(length, 4), put(n, 2), put(0, 2);
    put(sfnt_size, 4), put(1, 2), put(0, 2);
    for (int i = 0; i < 5; ++i) put(0, 4);  // no metadata, no private block
    for (std::uint32_t t = 0; t < n; ++t) {
        const std::size_t e = 12 + 16 * t;
        const std::uint32_t size = get(e + 12, 4);
        put(get(e, 4), 4), put(offset, 4), put(size, 4), put(size, 4), put(get(e + 4, 4), 4);
        offset += padded(size);
    }
    for (std::uint32_t t = 0; t < n; ++t) {
        const std::size_t e = 12 + 16 * t;
        const auto from = ttf.begin() + std::ptrdiff_t(get(e + 8, 4));
        woff.insert(woff.end(), from, from + std::ptrdiff_t(get(e + 12, 4)));
        while (woff.size() % 4) woff.push_back(0);
    }
    std::ofstream(woff_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(woff.data()), std::streamsize(woff.size()));
    return woff_path;
}

// A file only FreeType reads still lays out with its own glyphs, advances
// and 'kern' pairs, not as missing glyphs.
TEST(TextBox, FontThatOnlyFreeTypeReadsLaysOutAsBefore) {
    const std::string woff =
        write_woff_of(VC_TEST_FONT, std::string(VC_TEST_DATA_DIR) + "/DejaVuSans.woff");
    auto font = Font::load(woff, 100);
    auto ttf = Font::load(VC_TEST_FONT, 100);
    for (const char* text : {"A", "j", "T", "00:05:00", "AVATAR Wg", "Yo, Tv."})
        EXPECT_EQ(font->text_box(text), ttf->text_box(text)) << text;
    const TextBox b = font->text_box("AV");
    Image a = Image::new_rgba(b.left + b.right, b.top + b.bottom), t = a.copy();
    raster::draw_text(a, 0, 0, "AV", *font, Color{255, 255, 255}, Color{}, 0);
    raster::draw_text(t, 0, 0, "AV", *ttf, Color{255, 255, 255}, Color{}, 0);
    cv::Mat diff;
    cv::absdiff(a.pixels(), t.pixels(), diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
}

TEST(Font, LoadFailures) {
    EXPECT_THROW(Font::load(VC_TEST_FONT, 0), std::invalid_argument);
    EXPECT_THROW(Font::load(VC_TEST_FONT, -3), std::invalid_argument);
    EXPECT_THROW(Font::load("/nonexistent/font.ttf", 20), std::runtime_error);
    const std::string not_font = std::string(VC_TEST_DATA_DIR) + "/CTestTestfile.cmake";
    EXPECT_THROW(Font::load(not_font, 20), std::runtime_error);
}

// Output and interface threads draw at once; results must not mix.
TEST(Font, ConcurrentUseGivesTheSameResults) {
    const char* texts[] = {"00:05:00", "中文,English", "Time's up"};
    auto render = [&](int size, const char* text) {
        auto font = Font::load(size % 2 ? VC_TEST_FONT : VC_TEST_FONT_CJK, size);
        const TextBox b = font->text_box(text);
        Image im = Image::new_rgba(b.left + b.right, b.top + b.bottom);
        raster::draw_text(im, 0, 0, text, *font, Color{255, 255, 0}, Color{0, 0, 0}, 3);
        return im;
    };
    std::vector<Image> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(render(30 + i * 7, texts[i % 3]));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < 12; ++i) {
                    const int k = (i + t * 5) % 12;
                    // fresh sizes too, so faces and glyphs are made concurrently
                    Font::load(VC_TEST_FONT, 500 + t * 40 + round)->text_box(texts[k % 3]);
                    const Image im = render(30 + k * 7, texts[k % 3]);
                    cv::Mat diff;
                    cv::absdiff(im.pixels(), expected[k].pixels(), diff);
                    if (cv::countNonZero(diff.reshape(1)) != 0) ++mismatches;
                }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

namespace {

// A text far larger than any frame is drawn in parts; each part holds the
// whole text image's pixels there, at every edge of the canvas and of the
// glyphs, with and without outline, and with glyphs too large to keep whole.
TEST(TextLayout, APartIsTheWholeTextImageCroppedThere) {
    struct Case {
        std::string font;
        int size;
        const char* text;
        int outline;
    };
    const Case cases[] = {
        {VC_TEST_FONT, 1500, "00:12:59", 9},
        {VC_TEST_FONT, 1500, "00:12:59", 0},
        {VC_TEST_FONT_CJK, 1200, "现在时间:14:05:00", 5},
        {VC_TEST_FONT, 3000, "Ag", 30},
        {VC_TEST_FONT, 40, "a short one", 2},
    };
    // Fonts are kept by path: the parts are drawn under a path of their own,
    // so that no glyph drawn whole for the reference is at hand for them.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("text_layout_parts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int copies = 0;
    for (const Case& c : cases) {
        const std::string own = (dir / (std::to_string(copies++) + ".ttf")).string();
        std::filesystem::create_symlink(c.font, own);
        const raster::TextLayout layout(own, c.size, c.text, {255, 0, 0}, {0, 0, 255}, c.outline);
        const int w = layout.width(), h = layout.height();
        // The parts first, in strips of rows that cut every curve somewhere.
        std::vector<cv::Rect> windows = {{-300, -200, 700, 500},      {w - 400, h - 300, 900, 900},
                                         {w / 3, h / 3, 640, 360},    {w / 2, -50, 1, h + 100},
                                         {-10, h / 2, w + 20, 1},     {w + 5, 0, 10, 10},
                                         {0, h * 3 / 5, w / 4, h / 3}};
        for (int y = 0; y < h; y += 37) windows.push_back({w / 5, y, 448, 37});
        std::vector<Image> pieces;
        for (const cv::Rect& win : windows) pieces.push_back(layout.draw(win));
        windows.push_back({0, 0, w, h});
        pieces.push_back(layout.draw(windows.back()));
        const raster::TextImage whole =
            raster::text_image(c.font, c.size, c.text, {255, 0, 0}, {0, 0, 255}, c.outline);
        ASSERT_EQ(w, whole.width) << c.text;
        ASSERT_EQ(h, whole.height) << c.text;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const cv::Rect& win = windows[i];
            const Image& piece = pieces[i];
            const cv::Rect inside = win & cv::Rect(0, 0, w, h);
            const std::string where = std::string(c.text) + " at " + std::to_string(c.size) +
                                      ", window " + std::to_string(win.x) + "," +
                                      std::to_string(win.y);
            if (inside.empty()) {
                EXPECT_TRUE(piece.empty()) << where;
                continue;
            }
            ASSERT_EQ(piece.pixels().size(), inside.size()) << where;
            EXPECT_EQ(cv::norm(piece.pixels(), whole.image.pixels()(inside), cv::NORM_INF), 0)
                << where;
        }
    }
    std::filesystem::remove_all(dir);
}

// A line of tens of thousands of glyphs, drawn in a part: the glyphs there
// are those of any line that starts alike.
TEST(TextLayout, APartOfAVeryLongLineHasItsGlyphs) {
    const std::string line(32767, 'W');
    const raster::TextLayout layout(VC_TEST_FONT, 50, line, {9, 9, 9}, {200, 0, 0}, 9);
    ASSERT_GT(layout.width(), 1'000'000);
    const raster::TextImage start =
        raster::text_image(VC_TEST_FONT, 50, std::string(300, 'W'), {9, 9, 9}, {200, 0, 0}, 9);
    const cv::Rect win(5000, 0, 640, layout.height());
    ASSERT_LT(win.br().x + 200, start.width);
    const Image piece = layout.draw(win);
    ASSERT_EQ(piece.pixels().size(), win.size());
    EXPECT_EQ(cv::norm(piece.pixels(), start.image.pixels()(win), cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(piece.pixels().reshape(1)), 0);
}

// Opacity of the whole canvas, told without making it: an outline can close
// a full block's canvas.
TEST(TextLayout, OpacityIsTheWholeCanvases) {
    const struct {
        const char* text;
        int outline;
    } cases[] = {{"█", 0}, {"█", 3}, {"███", 3}, {"▇▇", 3}, {"00:00", 9}};
    for (const auto& c : cases) {
        const raster::TextImage whole =
            raster::text_image(VC_TEST_FONT, 40, c.text, {1, 2, 3}, {4, 5, 6}, c.outline);
        const raster::TextLayout layout(VC_TEST_FONT, 40, c.text, {1, 2, 3}, {4, 5, 6}, c.outline);
        cv::Mat alpha;
        cv::extractChannel(whole.image.pixels(), alpha, 3);
        EXPECT_EQ(layout.opaque(), cv::countNonZero(alpha != 255) == 0)
            << c.text << " outline " << c.outline;
    }
}

}  // namespace
