#include "drawimage.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using raster::Color;

const QString kFont = QStringLiteral(VC_TEST_FONT);

DrawImage make(const QString& text, int size, std::pair<double, double> ratio, int stroke = 0,
               Color stroke_colour = Color{0, 0, 255}) {
    return DrawImage(size, ratio, kFont, text, Color{255, 0, 0}, stroke_colour, stroke);
}

// "00:05:00" at 67 px has the box (0, t, 301, b) with t + b = 77.
TEST(DrawImage, ScalesByRatioTruncatingEachSide) {
    struct Case {
        double px, py;
        int w, h;
    };
    const Case cases[] = {
        {1.0, 1.0, 301, 77},   // natural size: left + right by top + bottom
        {0.5, 0.5, 150, 38},   // 150.5 and 38.5 truncate
        {0.25, 2.0, 75, 154},  // each axis its own ratio
        {0.999, 1.0, 300, 77},
    };
    for (const Case& c : cases) {
        const QPixmap p = make(QStringLiteral("00:05:00"), 67, {c.px, c.py}).draw_image();
        EXPECT_EQ(p.width(), c.w) << c.px;
        EXPECT_EQ(p.height(), c.h) << c.py;
    }
}

TEST(DrawImage, NullPixmapForEmptyTextOrVanishingSide) {
    EXPECT_TRUE(make(QString(), 40, {1, 1}).draw_image().isNull());
    EXPECT_TRUE(make(QStringLiteral("00:05:00"), 67, {0.0, 1.0}).draw_image().isNull());
    EXPECT_TRUE(
        make(QStringLiteral("00:05:00"), 67, {1.0, 0.01}).draw_image().isNull());  // 0.77 rows
    EXPECT_FALSE(
        make(QStringLiteral("00:05:00"), 67, {0.004, 1.0}).draw_image().isNull());  // 1.204 columns
}

// A lone combining mark has all its ink left of the origin: left + right is
// negative, which no canvas can have.
TEST(DrawImage, NegativeCanvasSideGivesNullPixmap) {
    const auto box = raster::Font::load(VC_TEST_FONT, 40)->text_box("\xCC\x81");
    ASSERT_LT(box.left + box.right, 0);
    EXPECT_TRUE(make(QString::fromUtf8("\xCC\x81"), 40, {1, 1}).draw_image().isNull());
}

TEST(DrawImage, FontFailuresPassOut) {
    EXPECT_THROW(make(QStringLiteral("x"), 0, {1, 1}).draw_image(), std::invalid_argument);
    EXPECT_THROW(make(QStringLiteral("x"), -5, {1, 1}).draw_image(), std::invalid_argument);
    DrawImage missing(20, {1, 1}, QStringLiteral("/nonexistent.ttf"), QStringLiteral("x"), Color{},
                      Color{}, 0);
    EXPECT_THROW(missing.draw_image(), std::runtime_error);
}

// The canvas keeps the text's own box whatever the outline: a wide outline
// is cut at the canvas edges instead of growing it.
TEST(DrawImage, OutlineDoesNotGrowTheCanvasAndIsCutAtItsEdge) {
    const QImage plain = make(QStringLiteral("T"), 100, {1, 1}).draw_image().toImage();
    const QImage outlined = make(QStringLiteral("T"), 100, {1, 1}, 8).draw_image().toImage();
    ASSERT_EQ(outlined.size(), plain.size());
    // Under the crossbar, whose ink starts at the left edge, the outline
    // reaches column 0 where the plain text has nothing: it is cut there.
    int cut_rows = 0;
    for (int y = 0; y < plain.height(); ++y)
        cut_rows +=
            plain.pixelColor(0, y).alpha() == 0 && outlined.pixelColor(0, y) == QColor(0, 0, 255);
    EXPECT_GT(cut_rows, 3);
}

TEST(DrawImage, OutlineColourIrrelevantWithoutOutline) {
    const QImage a =
        make(QStringLiteral("Ag"), 60, {1, 1}, 0, Color{0, 0, 255}).draw_image().toImage();
    const QImage b =
        make(QStringLiteral("Ag"), 60, {1, 1}, 0, Color{0, 255, 0}).draw_image().toImage();
    EXPECT_EQ(a, b);
    const QImage c =
        make(QStringLiteral("Ag"), 60, {1, 1}, 2, Color{0, 255, 0}).draw_image().toImage();
    EXPECT_NE(a, c);
}

}  // namespace
