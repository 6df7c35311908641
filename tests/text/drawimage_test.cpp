#include "drawimage.h"
#include "raster/nearest.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

// The pictures compared as a pixmap shows them.
QImage premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A picture whose every pixel tells its column and row apart from the
// others', so that a wrong pick shows.
QImage indexed(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            line[4 * x] = uchar(x);
            line[4 * x + 1] = uchar(x >> 8);
            line[4 * x + 2] = uchar(y);
            line[4 * x + 3] = 255;
        }
    }
    return image;
}

// Qt picks other source pixels for a pixmap than for an RGBA image at many
// sizes (a third of these differ); the picks must be those of each, also
// for a picture wider than Qt's fast scaling takes.
TEST(NearestSamples, PickWhatQtPicksForPixmapsAndImages) {
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {
        {{369, 40}, {5264, 91}},  {{314, 41}, {492, 57}},    {{2717, 30}, {751, 9}},
        {{301, 77}, {83, 21}},    {{1280, 720}, {353, 198}}, {{40, 724}, {57, 5677}},
        {{41000, 3}, {11325, 2}}, {{7, 5}, {7, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width()) + "x" + std::to_string(c.from.height()) +
                     " to " + std::to_string(c.to.width()) + "x" + std::to_string(c.to.height()));
        const QImage source = indexed(c.from);
        struct Way {
            QImage::Format format;
            QImage whole;
        };
        const Way ways[] = {
            {QImage::Format_ARGB32_Premultiplied,
             QPixmap::fromImage(source)
                 .scaled(c.to, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .toImage()
                 .convertToFormat(QImage::Format_RGBA8888)},
            {QImage::Format_RGBA8888, source.scaled(c.to)},
        };
        for (const Way& way : ways) {
            const std::vector<int> cols = raster::nearest_samples(
                c.from.width(), c.to.width(), way.format, true, 0, c.to.width());
            const std::vector<int> rows = raster::nearest_samples(
                c.from.height(), c.to.height(), way.format, false, 0, c.to.height());
            int wrong = 0;
            for (int y = 0; y < c.to.height(); ++y)
                for (int x = 0; x < c.to.width(); ++x)
                    wrong +=
                        std::memcmp(way.whole.constScanLine(y) + 4 * x,
                                    source.constScanLine(rows[size_t(y)]) + 4 * cols[size_t(x)],
                                    4) != 0;
            EXPECT_EQ(wrong, 0) << "format " << way.format;
            // A slice is the same picks.
            const std::vector<int> slice = raster::nearest_samples(
                c.from.width(), c.to.width(), way.format, true, c.to.width() / 3, 5);
            for (int i = 0; i < int(slice.size()); ++i) {
                const int at = std::min(c.to.width() / 3 + i, c.to.width() - 1);
                EXPECT_EQ(slice[size_t(i)], cols[size_t(at)]);
            }
        }
    }
}

TEST(PreviewCut, WholeWhileNoLargerThanTheSceneAndTheWindowItShows) {
    // The scene's sides are truncated for the count: 353 × 198 pixels.
    const QSizeF scene(353.55, 198.0);
    EXPECT_TRUE(vcam::preview_whole(QSize(353, 198), scene));
    EXPECT_TRUE(vcam::preview_whole(QSize(69894, 1), scene));
    EXPECT_FALSE(vcam::preview_whole(QSize(69895, 1), scene));
    EXPECT_FALSE(vcam::preview_whole(QSize(354, 198), scene));
    EXPECT_TRUE(vcam::preview_whole(QSize(), scene));

    struct Case {
        const char* name;
        QSize size;
        QPointF at;
        QRect window;
    };
    const Case cases[] = {
        {"inside", {100, 50}, {10, 20}, {0, 0, 100, 50}},
        {"over the left and top edges", {1000, 500}, {-300, -200}, {300, 200, 354, 198}},
        {"fractional: the pixels partly on it count", {1000, 500}, {-10.5, 0.5}, {10, 0, 355, 198}},
        {"over the right edge", {1000, 500}, {300, 190}, {0, 0, 54, 8}},
        {"left of the scene", {100, 50}, {-100, 0}, {}},
        {"just past the right edge", {100, 50}, {353.55, 0}, {}},
        {"one pixel column in", {100, 50}, {-99.5, 0}, {99, 0, 1, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vcam::scene_window(c.size, c.at, scene), c.window);
    }
}

// A part of the scaled text holds what the whole scaled picture holds
// there, both as the pixmap DrawImage makes and as the fitter's image; at
// shrinking, enlarging and unchanged ratios, outline and all.
TEST(PreviewCut, PartOfTheScaledTextIsTheWholeOneThere) {
    struct Case {
        const char* name;
        QString text;
        int size, stroke;
        std::pair<double, double> ratio;
        QRect window;
    };
    // Ratios at which a pixmap and an image pick differently (the canvases
    // are 1797, 117 and 954 wide, 79 and 171 high).
    const Case cases[] = {
        {"preview ratio, middle",
         QStringLiteral("00:05:00"),
         400,
         6,
         {0.2538, 0.275},
         {97, 13, 300, 90}},
        {"enlarged, corner", QStringLiteral("Ag8"), 60, 2, {2.19, 3.3}, {0, 0, 200, 220}},
        {"enlarged, past the far edges",
         QStringLiteral("Ag8"),
         60,
         0,
         {2.5, 2.5},
         {100, 50, 1000, 1000}},
        {"own size", QStringLiteral("12:34"), 90, 3, {1.0, 1.0}, {30, 10, 120, 60}},
        {"uneven ratio",
         QStringLiteral("0123456789"),
         150,
         4,
         {0.6468, 2.1463},
         {101, 17, 457, 313}},
    };
    int told_apart = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawImage drawing = make(c.text, c.size, c.ratio, c.stroke);
        const vcam::ScaledText text = drawing.scaled_text();
        const QPixmap pixmap = drawing.draw_image();
        ASSERT_EQ(text.size(), pixmap.size());
        const QRect window = c.window & QRect(QPoint(0, 0), text.size());
        ASSERT_FALSE(window.isEmpty());

        for (bool across : {true, false}) {
            const int from = across ? text.canvas_width() : text.canvas_height();
            const int to = across ? text.size().width() : text.size().height();
            told_apart += raster::nearest_samples(from, to, QImage::Format_ARGB32_Premultiplied,
                                                  across, 0, to) !=
                          raster::nearest_samples(from, to, QImage::Format_RGBA8888, across, 0, to);
        }

        const QImage as_pixmap = text.part(c.window, true);
        ASSERT_EQ(as_pixmap.size(), window.size());
        EXPECT_EQ(as_pixmap.offset(), window.topLeft());
        EXPECT_EQ(premultiplied(QPixmap::fromImage(as_pixmap).toImage()),
                  premultiplied(pixmap.toImage().copy(window)));

        const QImage whole_image = vcam::scale_by_percentage(
            vcam::text_image(kFont, c.size, c.text, Color{255, 0, 0}, Color{0, 0, 255}, c.stroke),
            c.ratio);
        ASSERT_EQ(text.whole_image(), whole_image);
        QImage as_image = text.part(c.window, false);
        ASSERT_EQ(as_image.size(), window.size());
        EXPECT_EQ(as_image.offset(), window.topLeft());
        as_image.setOffset(QPoint());
        EXPECT_EQ(as_image, whole_image.copy(window));
    }
    EXPECT_GE(told_apart, 3) << "the cases no longer tell the two ways of picking apart";
    EXPECT_TRUE(
        make(QStringLiteral("00"), 40, {1, 1}).scaled_text().part({50, 50, 10, 10}, true).isNull());
}

}  // namespace
