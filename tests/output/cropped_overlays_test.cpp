// Overlays far larger than the frame are made only where they land on it.
// Each frame must still be what pasting the whole pictures gives, byte for
// byte, and the camera, which converts only the box said to have changed,
// must still get the conversion of the whole frame.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/loopback_driver.h"
#include "platform/v4l2loopback.h"
#include "platform/yuyv.h"
#include "support.h"
#include "virtual_camera.h"

namespace {

using raster::Color;

constexpr int kW = 640, kH = 360;
const Color kStroke{200, 30, 60};
const Color kCountdownColour{250, 200, 30};
const Color kTimeUpColour{40, 220, 250};
const char* const kCountdown = "00:00:05";
// Up to this many target pixels, resize_window crops the whole resize.
constexpr std::int64_t kFullResizeLimit = 4 * 1024 * 1024;

// Noise with every kind of alpha: clear, opaque and in between.
QImage noise_capture(int w, int h, std::uint64_t seed) {
    cv::RNG rng(seed);
    QImage q(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* p = q.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) p[c] = uchar(rng.uniform(0, 256));
            const int kind = rng.uniform(0, 4);
            p[3] = kind == 0 ? 0 : kind == 1 ? 255 : uchar(rng.uniform(2, 255));
        }
    }
    return q;
}

raster::Image noise_background(std::uint64_t seed) {
    cv::Mat m(kH, kW, CV_8UC4);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    return raster::Image::from_array(m);
}

// ---- the reference: whole pictures, pasted in the worker's order ----------

class WholePictures {
  public:
    const raster::TextImage& text(const std::string& font, int size, const std::string& utf8,
                                  Color fill, int outline) {
        const Key key{font, size, utf8, fill.r, fill.g, fill.b, outline};
        auto it = texts_.find(key);
        if (it == texts_.end()) {
            it =
                texts_
                    .emplace(key, raster::text_image(own(font), size, utf8, fill, kStroke, outline))
                    .first;
            bytes_ += it->second.image.pixels().total() * 4;
        }
        return it->second;
    }
    const raster::Image& inset(const QImage& capture, double scale) {
        const QSize size(raster::trunc_pixels(capture.width() * scale),
                         raster::trunc_pixels(capture.height() * scale));
        if (inset_.empty() || inset_key_ != capture.cacheKey() || inset_size_ != size) {
            inset_ = qimage_to_pillow(vcam::scaled_here(capture, size));
            inset_key_ = capture.cacheKey();
            inset_size_ = size;
        }
        return inset_;
    }
    const raster::TextImage& countdown(const OutputParameters& p) {
        return text(p.font_file.toStdString(), p.time_text_font_size, kCountdown, kCountdownColour,
                    p.stroke_width);
    }
    // Huge pictures are kept for the frames that follow, within bounds;
    // this lets go of every reference handed out.
    void tidy() {
        if (bytes_ < (std::size_t(400) << 20)) return;
        texts_.clear();
        resized_.clear();
        bytes_ = 0;
    }

    // `time_up`: none for a countdown frame, else the clock or final text,
    // placed by the countdown frame of the same parameters before it.
    cv::Mat frame(const OutputParameters& p, const std::optional<std::string>& time_up,
                  bool clock) {
        tidy();
        cv::Mat rgb;
        cv::cvtColor(p.pillow_image.pixels(), rgb, cv::COLOR_RGBA2RGB);
        raster::Image frame = raster::Image::from_array(rgb);
        if (!p.video_qimage.isNull())
            frame.paste(inset(p.video_qimage, p.video_device_image_size),
                        raster::trunc_pixels(kW * p.video_device_pos_percentage.first),
                        raster::trunc_pixels(kH * p.video_device_pos_percentage.second));
        const auto [fx, fy] = p.time_text_pos_percentage;
        const raster::TextImage& c = countdown(p);
        const Color colour = time_up ? kTimeUpColour : kCountdownColour;
        if (!time_up) {
            frame.paste(c.image, raster::trunc_pixels(kW * fx), raster::trunc_pixels(kH * fy));
        } else {
            // At the stored width with its aspect kept, around the stored
            // centre.
            const raster::TextImage& t =
                text(VC_TEST_FONT_APP, p.time_text_font_size, *time_up, colour, p.stroke_width);
            const auto [w, h] = vcam::time_up_size(c.width, t.width, t.height);
            const int x = raster::trunc_pixels(kW * fx + c.width / 2.0 - w / 2.0);
            const int y = raster::trunc_pixels(kH * fy + c.height / 2.0 - h / 2.0);
            const bool shrink = w <= t.width && h <= t.height;
            if (shrink || std::int64_t(w) * h <= kFullResizeLimit) {
                const Key key{VC_TEST_FONT_APP, p.time_text_font_size, *time_up, colour.r, colour.g,
                              colour.b,         p.stroke_width};
                frame.paste(time_up_picture(key, t, w, h, clock && shrink), x, y);
            } else {
                // Past the limit an enlargement is interpolated into the
                // window itself, its rounding following the window: made for
                // the part on the frame, as the worker always made it.
                const cv::Rect on = cv::Rect(x, y, w, h) & cv::Rect(0, 0, kW, kH);
                if (!on.empty())
                    frame.paste(t.image.resize_window(w, h, on - cv::Point(x, y)), on.x, on.y);
            }
        }
        if (p.explanation)
            frame.paste(text(VC_TEST_FONT_APP, p.explanation_font_size,
                             p.explanation->toStdString(), colour, p.stroke_width)
                            .image,
                        raster::trunc_pixels(kW * p.explanation_pos_percentage.first),
                        raster::trunc_pixels(kH * p.explanation_pos_percentage.second));
        return frame.pixels();
    }

  private:
    using Key = std::tuple<std::string, int, std::string, int, int, int, int>;

    // The font under a path of the reference's own: fonts are kept by path,
    // so the worker's drawing never finds glyphs this one rendered.
    std::string own(const std::string& font) {
        auto it = links_.find(font);
        if (it == links_.end()) {
            const QString link = dir_.filePath(QString::number(links_.size()));
            if (!QFile::link(QString::fromStdString(font), link))
                ADD_FAILURE() << "cannot link " << font;
            it = links_.emplace(font, link.toStdString()).first;
        }
        return it->second;
    }

    // The whole time-up picture; only the clock is shrunk by area.
    const raster::Image& time_up_picture(const Key& key, const raster::TextImage& t, int w, int h,
                                         bool by_area) {
        const auto full = std::make_tuple(key, w, h, by_area);
        auto it = resized_.find(full);
        if (it == resized_.end()) {
            const cv::Rect all(0, 0, w, h);
            it = resized_
                     .emplace(full, by_area ? t.image.shrink_area(w, h, all)
                                            : t.image.resize_window(w, h, all))
                     .first;
            bytes_ += it->second.pixels().total() * 4;
        }
        return it->second;
    }

    QTemporaryDir dir_;
    std::map<std::string, std::string> links_;
    std::map<Key, raster::TextImage> texts_;
    std::map<std::tuple<Key, int, int, bool>, raster::Image> resized_;
    std::size_t bytes_ = 0;
    raster::Image inset_;
    qint64 inset_key_ = 0;
    QSize inset_size_;
};

::testing::AssertionResult same_frame(const cv::Mat& got, const cv::Mat& want) {
    if (got.size() != want.size() || got.type() != want.type())
        return ::testing::AssertionFailure() << "another size or type";
    cv::Mat diff, mask;
    cv::absdiff(got, want, diff);
    cv::cvtColor(diff, mask, cv::COLOR_RGB2GRAY);
    std::vector<cv::Point> at;
    cv::findNonZero(mask > 0, at);
    if (at.empty()) return ::testing::AssertionSuccess();
    const cv::Rect box = cv::boundingRect(at);
    return ::testing::AssertionFailure()
           << at.size() << " pixels differ, inside (" << box.x << "," << box.y << ") " << box.width
           << "x" << box.height << "; first at (" << at[0].x << "," << at[0].y << ")";
}

// ---- where the overlays go -------------------------------------------------

// Where a picture's top-left lies along one side of the frame.
enum Spot {
    Lo,          // its near edge on the frame, at 0.3, the rest past the far edge
    Hi,          // its far edge on the frame, at 0.7
    Mid,         // centred: out on both sides, or wholly inside when it fits
    Nudged,      // a pixel on from Mid: a huge picture dragged, seen in the same place
    HalfBefore,  // half of it out before the frame
    HalfAfter,   // half of it out after the frame
    Before,      // wholly out before the frame
    After,       // wholly out after it
};
using Place = std::pair<Spot, Spot>;  // across, down

double spot(Spot s, int size, int side) {
    switch (s) {
        case Lo:
            return 0.3 * side;
        case Hi:
            return 0.7 * side - size;
        case Mid:
            return (side - size) / 2.0;
        case Nudged:
            return (side - size) / 2.0 + 1;
        case HalfBefore:
            return -size / 2.0;
        case HalfAfter:
            return side - size / 2.0;
        case Before:
            return -size - 3.0;
        case After:
            return side + 3.0;
    }
    return 0;
}

std::pair<double, double> fractions(Place at, int w, int h) {
    return {spot(at.first, w, kW) / kW, spot(at.second, h, kH) / kH};
}

struct Row {
    Place text, inset, reminder;
};

// Huge overlays: every one crosses the frame's edges, or misses it.
const Row kHugeRows[] = {
    {{Lo, Lo}, {Hi, Hi}, {Mid, Lo}},    // the text's top-left corner shows
    {{Hi, Hi}, {Lo, Lo}, {Lo, Hi}},     // its bottom-right corner
    {{Lo, Hi}, {Hi, Lo}, {Hi, Mid}},    // bottom-left
    {{Hi, Lo}, {Lo, Hi}, {Mid, Mid}},   // top-right
    {{Mid, Lo}, {Mid, Mid}, {Lo, Lo}},  // its top edge only
    {{Mid, Hi}, {Mid, Lo}, {Hi, Hi}},   // its bottom edge
    {{Lo, Mid}, {Mid, Hi}, {Mid, Lo}},  // its left edge
    {{Hi, Mid}, {Lo, Mid}, {Lo, Mid}},  // its right edge
    {{Mid, Mid}, {Hi, Mid}, {Hi, Lo}},  // over the whole frame
    {{Nudged, Nudged}, {Hi, Nudged}, {Nudged, Lo}},
    {{HalfBefore, HalfAfter}, {HalfAfter, HalfBefore}, {HalfBefore, Hi}},
    {{Before, Mid}, {After, Lo}, {Mid, After}},
    {{Mid, After}, {Mid, Before}, {Before, Mid}},
};
// Overlays that fit the frame: wholly inside, or cut at the corners.
const Row kSmallRows[] = {
    {{Mid, Mid}, {Lo, Lo}, {Hi, Hi}},
    {{HalfBefore, HalfBefore}, {HalfAfter, HalfAfter}, {HalfAfter, HalfBefore}},
    {{HalfAfter, HalfBefore}, {HalfBefore, HalfAfter}, {HalfBefore, HalfAfter}},
};

struct Look {
    int text_size;
    double inset_scale;
    const char* reminder;
    int reminder_size;
};
// Texts several frames wide and high, an inset three times the capture, a
// reminder wider than the frame, with more pixels than it but lower.
const Look kHuge{1500, 3.0, "请在倒计时结束前回到座位 Please be back before the end of the break",
                 90};
const Look kSmall{60, 0.2, "soon", 30};

enum class Phase { Countdown, Clock, NarrowFinalText, WideFinalText };

const char* name(Phase phase) {
    switch (phase) {
        case Phase::Countdown:
            return "countdown";
        case Phase::Clock:
            return "clock";
        case Phase::NarrowFinalText:
            return "narrow final text";
        case Phase::WideFinalText:
            return "wide final text";
    }
    return "";
}

struct Step {
    Row row;
    int outline;
};

template <std::size_t N>
std::vector<Step> each_outline(const Row (&rows)[N]) {
    std::vector<Step> steps;
    for (const int outline : {0, 9})
        for (const Row& r : rows) steps.push_back({r, outline});
    return steps;
}

// Every place with one of the outlines, two places at a time.
template <std::size_t N>
std::vector<Step> outlines_in_turn(const Row (&rows)[N]) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < N; ++i) steps.push_back({rows[i], i / 2 % 2 ? 9 : 0});
    return steps;
}

// The steps on one worker: each frame after the first is drawn over the
// last, with every overlay moved. A time-up step shows the countdown first,
// which places the time-up text.
void check_steps(Phase phase, const Look& look, const std::vector<Step>& steps) {
    const QImage capture = noise_capture(1280, 720, 5);
    const raster::Image background = noise_background(6);
    const std::string final_text = phase == Phase::NarrowFinalText ? "END" : "TIME IS UP!";
    WholePictures whole;
    test::AppDir app;
    test::FakeClock clock;
    CameraStart worker(app.path(), raster::Image(), OutputParameters());
    worker.set_clocks(clock.clocks());
    auto time_up_text = [&] {
        return phase == Phase::Clock
                   ? "现在时间:" +
                         clock.wall.time().toString(QStringLiteral("HH:mm:ss")).toStdString()
                   : final_text;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Row& row = steps[i].row;
        const int outline = steps[i].outline;
        const std::string where = std::string(name(phase)) + ", outline " +
                                  std::to_string(outline) + ", step " + std::to_string(i);
        whole.tidy();
        OutputParameters p;
        p.pillow_image = background;
        p.resolution = {kW, kH};
        p.font_file = QStringLiteral(VC_TEST_FONT);
        p.time_text_font_size = look.text_size;
        p.stroke_fill_color = kStroke;
        p.stroke_width = outline;
        p.checkbox_show_time_status = QString::fromLatin1(phase == Phase::Clock ? "on" : "off");
        p.checkbox_show_text_status = QStringLiteral("on");
        p.final_text = QString::fromStdString(final_text);
        p.video_qimage = capture;
        p.video_device_image_size = look.inset_scale;
        p.explanation = QString::fromUtf8(look.reminder);
        p.explanation_font_size = look.reminder_size;

        const raster::Image& inset = whole.inset(capture, look.inset_scale);
        p.video_device_pos_percentage = fractions(row.inset, inset.width(), inset.height());
        const raster::TextImage& reminder =
            whole.text(VC_TEST_FONT_APP, look.reminder_size, look.reminder, kTimeUpColour, outline);
        p.explanation_pos_percentage = fractions(row.reminder, reminder.width, reminder.height);
        // The row places the time text of the phase.
        const raster::TextImage& c = whole.countdown(p);
        const int stored_width = c.width;
        if (phase == Phase::Countdown) {
            p.time_text_pos_percentage = fractions(row.text, c.width, c.height);
        } else {
            const raster::TextImage& t = whole.text(VC_TEST_FONT_APP, look.text_size,
                                                    time_up_text(), kTimeUpColour, outline);
            const auto [w, h] = vcam::time_up_size(c.width, t.width, t.height);
            const auto [ux, uy] = fractions(row.text, w, h);
            p.time_text_pos_percentage = {ux + (w - c.width) / 2.0 / kW,
                                          uy + (h - c.height) / 2.0 / kH};
            // The final texts are the kinds they are named for.
            if (phase != Phase::Clock) {
                ASSERT_EQ(t.width < c.width, phase == Phase::NarrowFinalText) << where;
            }
        }
        auto compose = [&](const std::optional<QString>& countdown, Color colour) {
            return worker.composite_image(p, p.pillow_image, p.video_qimage, countdown,
                                          p.explanation, colour, kW, kH);
        };
        // The frame the worker returns is let go before the next one, so
        // that one is drawn over it.
        EXPECT_TRUE(same_frame(compose(QString::fromLatin1(kCountdown), kCountdownColour),
                               whole.frame(p, std::nullopt, false)))
            << where << ": countdown frame";
        if (phase == Phase::Countdown) continue;
        ASSERT_EQ(worker.time_text_width, stored_width) << where;
        EXPECT_TRUE(same_frame(compose(std::nullopt, kTimeUpColour),
                               whole.frame(p, time_up_text(), phase == Phase::Clock)))
            << where << ": time-up frame";
        if (phase != Phase::Clock || i % 6 != 1) continue;
        // The next second, shrunk again only where it differs from the last.
        clock.wall = clock.wall.addSecs(1);
        EXPECT_TRUE(
            same_frame(compose(std::nullopt, kTimeUpColour), whole.frame(p, time_up_text(), true)))
            << where << ": the clock's next second";
    }
}

TEST(CroppedOverlays, CountdownFramesEqualWholePicturesPasted) {
    check_steps(Phase::Countdown, kHuge, each_outline(kHugeRows));
    check_steps(Phase::Countdown, kSmall, each_outline(kSmallRows));
}

TEST(CroppedOverlays, ClockFramesEqualWholePicturesPasted) {
    check_steps(Phase::Clock, kHuge, each_outline(kHugeRows));
    check_steps(Phase::Clock, kSmall, each_outline(kSmallRows));
}

// A whole resize of a huge final text costs a tenth of a second and more:
// every place, the outlines in turn.
TEST(CroppedOverlays, EnlargedFinalTextFramesEqualWholePicturesPasted) {
    check_steps(Phase::NarrowFinalText, kHuge, outlines_in_turn(kHugeRows));
    check_steps(Phase::NarrowFinalText, kSmall, each_outline(kSmallRows));
}

TEST(CroppedOverlays, ShrunkFinalTextFramesEqualWholePicturesPasted) {
    check_steps(Phase::WideFinalText, kHuge, outlines_in_turn(kHugeRows));
    check_steps(Phase::WideFinalText, kSmall, each_outline(kSmallRows));
}

// ---- the changed box, as the camera gets it -------------------------------

std::pair<int, int> text_size(const char* font, int size, const QString& text) {
    const raster::TextBox b = raster::Font::load(font, size)->text_box(text.toStdString());
    return {b.left + b.right, b.top + b.bottom};
}

// A new top-left along one side for a picture of `size`: mostly one of its
// edges on the frame or a drag of a few pixels, now and then anywhere,
// wholly off the frame included.
double moved(cv::RNG& rng, double fraction, int size, int side) {
    double x = 0;
    switch (rng.uniform(0, 5)) {
        case 0:
            x = rng.uniform(-8, side + 8);
            break;
        case 1:
            x = rng.uniform(-8, side + 8) - size;
            break;
        case 2:
        case 3:
            x = fraction * side + rng.uniform(-4, 5);
            break;
        default:
            x = rng.uniform(-size - 40, side + 40);
            break;
    }
    return x / side;
}

TEST(CroppedOverlays, HugeOverlaysMovingAboutKeepTheChangedBoxExact) {
    constexpr int kFrames = 40;
    constexpr int kText = 1000;  // several frames wide and high
    const QImage capture = noise_capture(1280, 720, 8);
    // A short huge reminder, and a long line lower than the frame.
    const std::pair<QString, int> reminders[] = {{QStringLiteral("休息"), kText},
                                                 {QString::fromUtf8(kHuge.reminder), 90}};
    for (const unsigned seed : {21u, 22u}) {
        OutputParameters p;
        p.pillow_image = noise_background(seed);
        p.resolution = {kW, kH};
        p.font_file = QStringLiteral(VC_TEST_FONT_CJK);
        p.time_text_font_size = kText;
        p.time_text_pos_percentage = {-5.0, -2.0};
        p.stroke_fill_color = kStroke;
        p.stroke_width = 9;
        p.start_color_array = {255, 0, 0};
        p.end_color_array = {0, 0, 255};
        p.num_colors = 2;
        p.countdown_seconds = 2;
        p.checkbox_show_time_status = QStringLiteral("on");
        p.video_qimage = capture;
        p.video_device_image_size = 3.0;
        p.video_device_pos_percentage = {-2.0, -1.0};
        p.explanation = reminders[0].first;
        p.explanation_font_size = reminders[0].second;
        p.scene_preview_size = {213.7, 120.4};
        test::AppDir app;
        test::FakeClock clock;
        CameraStart worker(app.path(), test::solid_rgb(16, 9, cv::Scalar(200, 100, 50)), p);
        worker.set_clocks(clock.clocks());
        cv::RNG rng(seed);
        std::size_t reminder = 0;
        // One change a frame, as a drag, a capture and the clocks make them.
        auto act = [&](int i) {
            if (i == kFrames - 1) worker.stop_camera();
            OutputParameters now = worker.parameters();
            const int what = rng.uniform(0, 16);
            if (what < 5) {
                const double s = rng.uniform(0, 4) ? 3.0 : rng.uniform(2.5, 3.5);
                const int w = raster::trunc_pixels(1280 * s), h = raster::trunc_pixels(720 * s);
                const auto [fx, fy] = now.video_device_pos_percentage;
                worker.set_video(capture, s, {moved(rng, fx, w, kW), moved(rng, fy, h, kH)});
            } else if (what < 10) {
                if (rng.uniform(0, 6) == 0) reminder = 1 - reminder;
                const auto& [text, size] = reminders[reminder];
                const auto [w, h] = text_size(VC_TEST_FONT_APP, size, text);
                const auto [fx, fy] = now.explanation_pos_percentage;
                worker.set_explanation(text, size, {moved(rng, fx, w, kW), moved(rng, fy, h, kH)});
            } else if (what == 10) {
                // The countdown text moves, and with it the clock after it.
                const auto [w, h] = text_size(VC_TEST_FONT_CJK, kText, QStringLiteral("00:00:02"));
                const auto [fx, fy] = now.time_text_pos_percentage;
                now.default_image_play = QStringLiteral("off");
                now.countdown_seconds = rng.uniform(1, 3);
                now.time_text_pos_percentage = {moved(rng, fx, w, kW), moved(rng, fy, h, kH)};
                worker.set_restart_parameters(now);
                worker.stop_countdown();
                worker.stop_time_up();
            } else if (what < 14) {
                clock.advance(std::chrono::seconds(1));  // the countdown's next second
            } else if (what == 14) {
                clock.wall = clock.wall.addSecs(1);
            }
        };
        std::vector<std::vector<std::uint8_t>> written;
        test::CameraTee::Seen seen;
        worker.set_camera_opener([&](int w, int h, int fps, vcam::PixelFormat f) {
            auto inner =
                vcam::V4l2LoopbackBackend(test::keeping_device(written)).open(w, h, fps, f);
            return std::make_unique<test::CameraTee>(std::move(inner), seen,
                                                     vcam::preview_size(p.scene_preview_size), act);
        });
        test::Recorder recorder;
        test::run_worker(worker, recorder);
        ASSERT_EQ(seen.whole.size(), std::size_t(kFrames)) << "seed " << seed;
        ASSERT_EQ(written.size(), seen.whole.size()) << "seed " << seed;
        for (std::size_t i = 0; i < written.size(); ++i)
            ASSERT_EQ(written[i], seen.whole[i]) << "seed " << seed << ", frame " << i;
        std::vector<QImage> shown;
        for (const test::Event& e : recorder.events)
            if (e.kind == test::Event::Frame && !e.image.isNull()) shown.push_back(e.image);
        ASSERT_EQ(shown.size(), seen.previews.size()) << "seed " << seed;
        for (std::size_t i = 0; i < shown.size(); ++i)
            ASSERT_TRUE(shown[i] == seen.previews[i]) << "seed " << seed << ", preview " << i;
        // Both phases ran, and the back end was told of parts often.
        const std::vector<std::string> trace = recorder.trace();
        EXPECT_GT(std::count(trace.begin(), trace.end(), "T F"), 5) << "seed " << seed;
        EXPECT_GT(std::count(trace.begin(), trace.end(), "F T"), 5) << "seed " << seed;
        EXPECT_GT(seen.told_part, kFrames / 4) << "seed " << seed;
    }
}

}  // namespace
