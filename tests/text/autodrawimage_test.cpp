/*
 * Checks the font sizes AutoDrawImage settles on for a countdown and an optional reminder, and the
 * place, scale and order in which it emits their pictures. The expected values are worked out here
 * from ink boxes measured with the same fonts, then compared with what zoom() returns and what the
 * signals carry. A size comes from a search in steps of 3 from 100, whose result less 1 is
 * multiplied by the layout's factor and truncated. The spies must be attached before image_data()
 * is called, since it emits during the call.
 */
#include "autodrawimage.h"
#include "drawimage.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

using raster::Color;

// Both font paths are macros that have to expand to string literals, as QStringLiteral takes
// nothing else.
const QString kLatin = QStringLiteral(VC_TEST_FONT);
const QString kCjk = QStringLiteral(VC_TEST_FONT_CJK);
const QString kCountdown = QStringLiteral("00:05:00");
// 19 characters, too wide for a 1280-pixel frame at size 103 once repeated three times; the tests
// build their overlong texts from it.
const QString kReminder = QString::fromUtf8("请在会议开始前准备好您的问题和材料谢谢");

// Edges of the text's box at one size. Sums and differences of them mean different things: right −
// left is the ink, which the search compares with its limits, while left + right by top + bottom
// is the canvas, which is what gets centred and scaled.
raster::TextBox box(const QString& font, int size, const QString& text) {
    return raster::Font::load(font.toStdString(), size)->text_box(text.toStdString());
}
int ink_width(const QString& font, int size, const QString& text) {
    const auto b = box(font, size, text);
    return b.right - b.left;
}
int ink_height(const QString& font, int size, const QString& text) {
    const auto b = box(font, size, text);
    return b.bottom - b.top;
}

// Puts the resolution first and defaults the rest, so that a test names just what it varies.
// Without a reminder the countdown has the whole frame; with one, even an empty one, the frame is
// split into two bands. The ratio of 1 makes reported positions equal output pixels.
struct Fitter {
    explicit Fitter(std::pair<int, int> resolution, std::optional<QString> reminder = std::nullopt,
                    QString countdown = kCountdown, std::pair<double, double> ratio = {1.0, 1.0},
                    QString font = kLatin, QString font_cn = kCjk)
        : fit(std::move(countdown), std::move(reminder), resolution, ratio, std::move(font),
              std::move(font_cn), Color{255, 255, 255}, Color{0, 0, 0}, 2) {}
    AutoDrawImage fit;
};

// An ink box exactly as wide as the output, or exactly as tall as the band,
// still fits: the search goes on to the next size.
TEST(AutoDrawImageZoom, ComparesStrictlyAtTheLimit) {
    // Measured at 103, the first size the search tries, so each limit below can be set exactly on
    // the ink or one pixel short of it.
    const int w = ink_width(kLatin, 103, QStringLiteral("A"));
    const int h = ink_height(kLatin, 103, QStringLiteral("A"));
    struct Case {
        int width, height, result;
    };
    // The side of 100000 takes the other limit out of play. At width w the ink at 103 just fits
    // and the search goes on to 106; at w − 1 it is already past and 103 is returned.
    const Case cases[] = {
        {w, 100000, 106}, {w - 1, 100000, 103}, {100000, h, 106}, {100000, h - 1, 103}};
    for (const Case& c : cases) {
        Fitter f({c.width, c.height});
        EXPECT_EQ(f.fit.zoom(100, kLatin, QStringLiteral("A"), AutoDrawImage::rate), c.result)
            << c.width << "x" << c.height;
    }
}

// The result is the first size of 103, 106, ... past the full width or the
// band's height; a wrong band or limit shows as a different step.
TEST(AutoDrawImageZoom, StopsAtTheFirstSizePastEitherLimit) {
    struct Case {
        const char* why;
        QString font, text;
        int width, height;
        double band;
    };
    const Case cases[] = {
        {"width-bound countdown", kLatin, kCountdown, 1920, 1080, AutoDrawImage::rate},
        {"narrow text in the top band", kLatin, QStringLiteral("8"), 1280, 720,
         AutoDrawImage::time_text_rate},
        {"tall glyph in the bottom band", kCjk, QString::fromUtf8("中"), 1280, 720,
         AutoDrawImage::explanation_rate},
        {"band wider than tall", kLatin, kCountdown, 540, 960, AutoDrawImage::explanation_rate},
    };
    for (const Case& c : cases) {
        Fitter f({c.width, c.height});
        const int z = f.fit.zoom(100, c.font, c.text, c.band);
        const double band = c.height * c.band;
        // The stopping rule restated independently of zoom(): either side strictly greater than
        // its limit. The band stays a double, so a fractional limit is not rounded before the
        // comparison.
        auto past = [&](int s) {
            return ink_width(c.font, s, c.text) > c.width || ink_height(c.font, s, c.text) > band;
        };
        EXPECT_EQ((z - 103) % 3, 0) << c.why;
        EXPECT_TRUE(past(z)) << c.why << " at " << z;
        // At 103 there is no earlier size that the search tried, so only larger results have a
        // predecessor that must still have fitted.
        if (z > 103) {
            EXPECT_FALSE(past(z - 3)) << c.why << " at " << z - 3;
        }
    }
}

// An empty reminder never outgrows its band; the search must still end.
TEST(AutoDrawImageZoom, EmptyTextEndsAtTheBound) {
    // A null QString inside the optional is still a reminder, so the layout with two bands is
    // used; only std::nullopt leaves it out.
    Fitter f({1280, 720}, QString());
    QSignalSpy reminder(&f.fit, &AutoDrawImage::explanation_signal);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.fit.zoom(100, kCjk, QString(), AutoDrawImage::explanation_rate),
              AutoDrawImage::ZOOM_LIMIT);
    f.fit.image_data();
    // The time covers both searches to the bound, the direct one and the one inside image_data().
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(reminder.count(), 1);
    EXPECT_TRUE(reminder.at(0).at(0).value<QImage>().isNull());
    EXPECT_EQ(reminder.at(0).at(1).toInt(), int((AutoDrawImage::ZOOM_LIMIT - 1) * 0.7));
    // An empty text has a canvas of 0 × 0, so its position is the centre of the bottom band: 1280
    // / 2 = 640 and 480 + 240 / 2 = 600.
    EXPECT_EQ(reminder.at(0).at(2).toPointF(), QPointF(640.0, 600.0));
}

struct Emitted {
    QImage image;
    int size = 0;
    QPointF pos;
    QString tag;
};

// The spy must hold emission i, so the tests assert the count before they unpack.
Emitted arg(const QSignalSpy& spy, int i = 0) {
    const QList<QVariant>& a = spy.at(i);
    return {a.at(0).value<QImage>(), a.at(1).toInt(), a.at(2).toPointF(), a.at(3).toString()};
}

// A text already too wide at 103 keeps 103: 91 alone, 81 in the top band,
// 71 as the reminder, and its canvas overhangs the frame.
TEST(AutoDrawImage, TooWideTextsStopAtTheFirstSize) {
    // 57 characters, past 1280 pixels at once, so every search returns 103. The factors then give
    // 102 × 0.9 = 91.8, 102 × 0.8 = 81.6 and 102 × 0.7 = 71.4, each truncated.
    const QString long_text = kReminder + kReminder + kReminder;
    {
        Fitter f({1280, 720}, long_text, long_text);
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        QSignalSpy reminder(&f.fit, &AutoDrawImage::explanation_signal);
        f.fit.image_data();
        ASSERT_EQ(time.count(), 1);
        ASSERT_EQ(reminder.count(), 1);
        EXPECT_EQ(arg(time).size, 81);
        const Emitted r = arg(reminder);
        EXPECT_EQ(r.size, 71);
        // Centring a canvas wider than the frame puts its left edge before column 0.
        EXPECT_LT(r.pos.x(), 0);
        EXPECT_GT(r.image.width(), 1280);
    }
    {
        Fitter f({1280, 720}, std::nullopt, long_text);
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        f.fit.image_data();
        ASSERT_EQ(time.count(), 1);
        EXPECT_EQ(arg(time).size, 91);
        EXPECT_LT(arg(time).pos.x(), 0);
    }
}

// (181 − 1) × 0.7 is 125.99999999999999 in double precision: size 125.
TEST(AutoDrawImage, FactorIsAppliedInDoublePrecision) {
    const QString text = QString::fromUtf8("中文");
    // With the frame exactly as wide as the ink at 178, that size still fits and 181 is the first
    // past it. The height of 30000 leaves a band of 10000 rows, so the width alone decides.
    const int width = ink_width(kCjk, 178, text);
    ASSERT_GT(ink_width(kCjk, 181, text), width);
    Fitter f({width, 30000}, text);
    ASSERT_EQ(f.fit.zoom(100, kCjk, text, AutoDrawImage::explanation_rate), 181);
    // Single precision would round 180 × 0.7 to 126, which is why this size tells the two apart.
    EXPECT_EQ(f.fit.text_explanation().font_size, 125);
}

// Each layout searches against its own band (720, 480 and 240 rows of a
// 1280 × 720 frame, always the full width) and applies its own factor. The
// texts are narrow, so the band height decides and a wrong band or factor
// shows as a wrong size.
TEST(AutoDrawImage, EachLayoutUsesItsBandAndFactor) {
    // Repeats the search with the band and factor given outright instead of taken from
    // AutoDrawImage's constants, so a changed constant shows as a mismatch.
    auto expected = [](const QString& font, const QString& text, double band, double factor) {
        int s = 100;
        do {
            s += 3;
        } while (!(ink_width(font, s, text) > 1280 || ink_height(font, s, text) > band));
        EXPECT_LE(ink_width(font, s, text), 1280) << "the width decided";
        return int((s - 1) * factor);
    };
    const QString digit = QStringLiteral("8");
    const QString glyph = QString::fromUtf8("中");
    const int alone = expected(kLatin, digit, 720, 0.9);
    const int top = expected(kLatin, digit, 720 * (2.0 / 3.0), 0.8);
    const int bottom = expected(kCjk, glyph, 720 * (1.0 / 3.0), 0.7);
    // Guards on the test itself: if two layouts gave the same size with these fonts, mixing up
    // their bands or factors would go unnoticed.
    ASSERT_NE(alone, top);
    ASSERT_NE(expected(kCjk, glyph, 720 * (2.0 / 3.0), 0.7), bottom);
    {
        Fitter f({1280, 720}, std::nullopt, digit);
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        f.fit.image_data();
        ASSERT_EQ(time.count(), 1);
        EXPECT_EQ(arg(time).size, alone);
    }
    {
        Fitter f({1280, 720}, glyph, digit);
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        QSignalSpy reminder(&f.fit, &AutoDrawImage::explanation_signal);
        f.fit.image_data();
        ASSERT_EQ(time.count(), 1);
        ASSERT_EQ(reminder.count(), 1);
        EXPECT_EQ(arg(time).size, top);
        EXPECT_EQ(arg(reminder).size, bottom);
    }
}

// Centred horizontally on the full width, vertically in the band; reported
// in preview pixels; image scaled per axis with truncation.
TEST(AutoDrawImage, PlacesTextsInTheirBands) {
    const std::pair<double, double> ratio{0.25, 0.5};
    // Works from the box at the emitted size, not at the size the search stopped on. For example,
    // a canvas 301 wide would lie at (1280 − 301) / 2 × 0.25 = 122.375 and come out 75 pixels
    // wide, 75.25 truncated; the position keeps its fraction.
    auto check = [&](const Emitted& e, const QString& font, const QString& text, double band_top,
                     double band) {
        const auto b = box(font, e.size, text);
        const double cw = b.left + b.right, ch = b.top + b.bottom;
        EXPECT_DOUBLE_EQ(e.pos.x(), (1280 - cw) / 2 * 0.25) << text.toStdString();
        EXPECT_DOUBLE_EQ(e.pos.y(), (band_top + (band - ch) / 2) * 0.5) << text.toStdString();
        EXPECT_EQ(e.image.width(), int(cw * 0.25));
        EXPECT_EQ(e.image.height(), int(ch * 0.5));
        EXPECT_EQ(e.image.format(), QImage::Format_RGBA8888);
        // The factor brings the size below the last one that fitted, so the final ink lies within
        // the band and the frame.
        EXPECT_LE(b.bottom - b.top, band);
        EXPECT_LE(b.right - b.left, 1280);
    };
    {
        Fitter f({1280, 720}, std::nullopt, kCountdown, ratio);
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        f.fit.image_data();
        ASSERT_EQ(time.count(), 1);
        check(arg(time), kLatin, kCountdown, 0, 720);
    }
    {
        const QString short_reminder =
            QString::fromUtf8("请准备");  // fits at 103, so the band decides
        Fitter f({1280, 720}, short_reminder, kCountdown, ratio);
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        QSignalSpy reminder(&f.fit, &AutoDrawImage::explanation_signal);
        f.fit.image_data();
        ASSERT_EQ(time.count(), 1);
        ASSERT_EQ(reminder.count(), 1);
        check(arg(time), kLatin, kCountdown, 0, 480);
        check(arg(reminder), kCjk, short_reminder, 480, 240);
    }
}

// A fitted text with more pixels than the preview (the output at the
// preview ratio) comes as the part the preview shows, its offset() its place
// in the whole scaled image, whose top-left the position still is; a text
// within the preview comes whole at offset 0.
TEST(AutoDrawImage, ImageLargerThanThePreviewIsThePartItShows) {
    const QString long_text = kReminder.repeated(12);
    // These ratios make the preview about 353.56 × 198, so its width is fractional and the cut has
    // to cope with a partly covered column.
    const std::pair<double, double> ratio{0.2762152777777778, 0.275};
    const QSizeF preview(1280 * ratio.first, 720 * ratio.second);
    Fitter f({1280, 720}, long_text, kCountdown, ratio);
    QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
    QSignalSpy reminder(&f.fit, &AutoDrawImage::explanation_signal);
    f.fit.image_data();
    ASSERT_EQ(time.count(), 1);
    ASSERT_EQ(reminder.count(), 1);

    const Emitted top = arg(time);
    EXPECT_EQ(top.image.offset(), QPoint());
    // draw_text() gives the whole picture already scaled by the ratio, which makes it the
    // reference for both texts.
    EXPECT_EQ(top.image, f.fit.draw_text(kCountdown, top.size, kLatin));

    const Emitted r = arg(reminder);
    EXPECT_EQ(r.size, 71);
    const QImage whole = f.fit.draw_text(long_text, r.size, kCjk);
    ASSERT_FALSE(vcam::preview_whole(whole.size(), preview)) << "the case needs a cut";
    const auto b = box(kCjk, r.size, long_text);
    // The position is that of the whole picture, far left of the preview here; adding the image's
    // offset to it gives where the part belongs.
    EXPECT_DOUBLE_EQ(r.pos.x(), (1280 - double(b.left + b.right)) / 2 * ratio.first);
    EXPECT_DOUBLE_EQ(r.pos.y(), (480 + (240 - double(b.top + b.bottom)) / 2) * ratio.second);
    const QRect window = vcam::scene_window(whole.size(), r.pos, preview);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_GT(window.x(), 0) << "the preview shows the middle of the line";
    EXPECT_EQ(r.image.offset(), window.topLeft());
    EXPECT_EQ(r.image.format(), QImage::Format_RGBA8888);
    // The offset has been checked above and is cleared on a copy, leaving the pixels to be
    // compared with the same window of the whole.
    QImage part = r.image;
    part.setOffset(QPoint());
    EXPECT_EQ(part, whole.copy(window));
}

// Both signals write to one list, since two separate spies could not tell which came first. The
// countdown's tag says whether a reminder follows, and an empty reminder is still announced.
TEST(AutoDrawImage, EmitsInOrderWithTags) {
    struct Case {
        std::optional<QString> reminder;
        QStringList expected;
    };
    const Case cases[] = {
        {kReminder, {QStringLiteral("time:more_than_one"), QStringLiteral("explanation:last_one")}},
        {QString(), {QStringLiteral("time:more_than_one"), QStringLiteral("explanation:last_one")}},
        {std::nullopt, {QStringLiteral("time:only_one")}},
    };
    for (const Case& c : cases) {
        Fitter f({960, 540}, c.reminder);
        QStringList seen;
        QObject::connect(
            &f.fit, &AutoDrawImage::time_text_signal,
            [&](QImage, int, QPointF, QString tag) { seen << QStringLiteral("time:") + tag; });
        QObject::connect(&f.fit, &AutoDrawImage::explanation_signal,
                         [&](QImage, int, QPointF, QString tag) {
                             seen << QStringLiteral("explanation:") + tag;
                         });
        f.fit.image_data();
        EXPECT_EQ(seen, c.expected);
        // No state: a second request repeats the first.
        seen.clear();
        f.fit.image_data();
        EXPECT_EQ(seen, c.expected);
    }
}

// Both results are made before the first emission, so a reminder font that
// fails leaves nothing half-reported.
TEST(AutoDrawImage, FailingFontEmitsNothing) {
    {
        // The countdown's font is good here, so a countdown emitted before the reminder was made
        // would show in its spy. The Fitter is built outside EXPECT_THROW: a bad path must surface
        // in image_data(), not in the constructor.
        Fitter f({960, 540}, kReminder, kCountdown, {1, 1}, kLatin,
                 QStringLiteral("/nonexistent/cn.ttf"));
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        QSignalSpy reminder(&f.fit, &AutoDrawImage::explanation_signal);
        EXPECT_THROW(f.fit.image_data(), std::runtime_error);
        EXPECT_EQ(time.count(), 0);
        EXPECT_EQ(reminder.count(), 0);
    }
    {
        Fitter f({960, 540}, std::nullopt, kCountdown, {1, 1},
                 QStringLiteral("/nonexistent/font.ttf"));
        QSignalSpy time(&f.fit, &AutoDrawImage::time_text_signal);
        EXPECT_THROW(f.fit.image_data(), std::runtime_error);
        EXPECT_EQ(time.count(), 0);
    }
}

}  // namespace
