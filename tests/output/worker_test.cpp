/*
 * Drives CameraStart's output loop against a recording camera and a clock that stands still until
 * the worker sleeps or a test moves it, then compares signals, pictures and send times with exact
 * values. A test fills in parameters, builds a Rig, ties actions to frame numbers, runs the worker
 * to its end and only then reads the records. The actions run on the output thread during a send,
 * so their effect on pictures is looked for from the following frame on. Expected pictures come
 * from a second CameraStart that never opens a camera. Runs end through stop_camera or an error,
 * so a test has to arrange one of them.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

#include <opencv2/core.hpp>

#include "platform/recording_camera.h"
#include "support.h"
#include "virtual_camera.h"

namespace {

using raster::Color;
using Trace = std::vector<std::string>;

constexpr int kW = 64, kH = 36;
const Color kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

// Two colours over two seconds give one colour per second, which lets a test tell the seconds
// apart by colour as well as by text. The preview size is fractional on purpose of the checks:
// 32.9 by 18.2 has to come out as 32 by 18. Tests copy this set and change only the fields they
// are about.
OutputParameters small_params() {
    OutputParameters p;
    p.pillow_image = test::solid_rgba(kW, kH, cv::Scalar(20, 40, 60, 255));
    p.resolution = {kW, kH};
    p.font_file = QStringLiteral(VC_TEST_FONT);
    p.time_text_font_size = 12;
    p.explanation_font_size = 8;
    p.time_text_pos_percentage = {0.1, 0.2};
    p.start_color_array = kRed;
    p.end_color_array = kBlue;
    p.num_colors = 2;
    p.countdown_seconds = 2;
    p.checkbox_show_text_status = QStringLiteral("on");
    p.final_text = QStringLiteral("END");
    p.scene_preview_size = {32.9, 18.2};
    return p;
}

// A worker over a recording camera and the fake clock, plus a twin that
// composes the frames the test expects.
struct Rig {
    // Declaration order matters here: members are destroyed in reverse, so the recorder and both
    // workers go before the clock, folder and record they were set up with.
    test::AppDir app;
    test::FakeClock clock;
    // Shared with the camera through the opener, so the frames can still be read after the worker
    // has released the camera and run() has returned.
    std::shared_ptr<vcam::Recording> record = std::make_shared<vcam::Recording>();
    std::vector<long long> sent_at_ms;
    std::unique_ptr<CameraStart> worker;
    std::unique_ptr<CameraStart> twin;
    test::Recorder recorder;

    explicit Rig(OutputParameters p,
                 raster::Image default_image = test::solid_rgb(16, 9, cv::Scalar(200, 100, 50))) {
        worker = std::make_unique<CameraStart>(app.path(), default_image, p);
        twin = std::make_unique<CameraStart>(app.path(), default_image, p);
        worker->set_clocks(clock.clocks());
        twin->set_clocks(clock.clocks());
        // The opener holds its own reference to the record instead of the Rig. The
        // RecordingBackend it builds is a temporary, gone as soon as open() returns the camera.
        auto rec = record;
        worker->set_camera_opener([rec](int w, int h, int fps, vcam::PixelFormat f) {
            return vcam::RecordingBackend(rec).open(w, h, fps, f);
        });
    }
    // `act` runs on the output thread while frame `index` is being sent.
    void on_frame(std::function<void(int index)> act) {
        // Captures this, so the Rig must stay where it was built. The send time is noted before
        // `act` runs, so a clock advance made in frame 2 does not alter frame 2's own time, only
        // those after it. Call this before run().
        record->on_send = [this, act](int index, const cv::Mat&) {
            sent_at_ms.push_back(clock.now_ms());
            act(index);
        };
    }
    // Returns once the worker has finished and its queued signals have arrived, which is why tests
    // can then read the record and events without locking.
    Trace run() {
        test::run_worker(*worker, recorder);
        return recorder.trace();
    }
    // Composes on the twin, never on the worker under test. The order of calls matters: the time
    // text's width is unset on a new CameraStart and the time-up text takes the place of a
    // countdown drawn before it. A test expecting time-up after a countdown must therefore compose
    // a countdown text first, and one without a countdown must not.
    cv::Mat expect(const std::optional<QString>& countdown, Color color,
                   const OutputParameters& p) {
        return twin->composite_image(p, p.pillow_image, p.video_qimage, countdown, p.explanation,
                                     color, p.resolution.first, p.resolution.second);
    }
};

Trace repeat(const std::string& s, int n) { return Trace(std::size_t(n), s); }
Trace operator+(Trace a, const Trace& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Size and type are compared first because cv::norm raises an error on matrices that differ in
// them. The infinity norm is the largest difference of any channel, so zero means identical
// pixels.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Many neighbouring parameters share a type, so two swapped arguments would still compile. Nearly
// all values differ from one another (120 and 40 for the font sizes, 0.1 to 0.7 for the
// positions), which makes a swap show up in the field checks.
TEST(CameraStartRun, ConstructorTakesItsValuesInOrder) {
    QImage capture(4, 2, QImage::Format_RGBA8888);
    capture.fill(Qt::red);
    const raster::Image background = test::solid_rgba(8, 6, cv::Scalar::all(1));
    CameraStart w(QStringLiteral("/opt/vc"), QStringLiteral("on"),
                  test::solid_rgb(2, 2, cv::Scalar::all(0)), background, 90, QStringLiteral("on"),
                  QStringLiteral("off"), QStringLiteral("时间到"), QStringLiteral("reminder"), 120,
                  40, {0.1, 0.2}, {0.3, 0.4}, {1280, 720}, QStringLiteral("/fonts/a.ttf"),
                  {1, 2, 3}, {4, 5, 6}, 7, {8, 9, 10}, 11, capture, 0.5, {0.6, 0.7},
                  {638.5, 359.0});
    const OutputParameters p = w.parameters();
    EXPECT_EQ(w.font_file_cn, QStringLiteral("/opt/vc/AlibabaPuHuiTi-3-65-Medium.ttf"));
    EXPECT_EQ(w.fps, 25);
    EXPECT_TRUE(w.countdown_is_running && w.time_up_is_running && w.camera_is_running);
    EXPECT_FALSE(w.time_text_width.has_value());
    EXPECT_EQ(p.default_image_play, QStringLiteral("on"));
    // Compares addresses, not pixels: the background must be handed on with its buffer shared, and
    // a deep copy would fail here.
    EXPECT_EQ(p.pillow_image.pixels().data, background.pixels().data);
    EXPECT_EQ(p.countdown_seconds, 90);
    EXPECT_EQ(p.checkbox_show_time_status, QStringLiteral("on"));
    EXPECT_EQ(p.checkbox_show_text_status, QStringLiteral("off"));
    EXPECT_EQ(p.final_text, QStringLiteral("时间到"));
    EXPECT_EQ(p.explanation, std::optional<QString>(QStringLiteral("reminder")));
    EXPECT_EQ(p.time_text_font_size, 120);
    EXPECT_EQ(p.explanation_font_size, 40);
    EXPECT_EQ(p.time_text_pos_percentage, std::make_pair(0.1, 0.2));
    EXPECT_EQ(p.explanation_pos_percentage, std::make_pair(0.3, 0.4));
    EXPECT_EQ(p.resolution, std::make_pair(1280, 720));
    EXPECT_EQ(p.font_file, QStringLiteral("/fonts/a.ttf"));
    EXPECT_EQ(p.start_color_array, (Color{1, 2, 3}));
    EXPECT_EQ(p.end_color_array, (Color{4, 5, 6}));
    EXPECT_EQ(p.num_colors, 7);
    EXPECT_EQ(p.stroke_fill_color, (Color{8, 9, 10}));
    EXPECT_EQ(p.stroke_width, 11);
    EXPECT_EQ(p.video_qimage, capture);
    EXPECT_EQ(p.video_device_image_size, 0.5);
    EXPECT_EQ(p.video_device_pos_percentage, std::make_pair(0.6, 0.7));
    EXPECT_EQ(p.scene_preview_size, std::make_pair(638.5, 359.0));
}

TEST(CameraStartRun, CountdownTextsColoursAndTimeUpOnAPacedClock) {
    const OutputParameters p = small_params();
    Rig rig(p);
    // Two seconds at 25 frames a second are frames 0 to 49, so frame 50 is the first of time-up.
    // Stopping in frame 55 still lets that frame be reported, which gives 50 countdown and 6
    // time-up signals.
    rig.on_frame([&](int i) {
        if (i == 55) rig.worker->stop_camera();
    });
    QSignalSpy spy(&rig.recorder, &test::Recorder::recorded);
    const Trace trace = rig.run();

    EXPECT_EQ(trace,
              (Trace{"camera+"} + repeat("T F", 50) + repeat("F T", 6) + Trace{"end", "camera-"}));
    EXPECT_EQ(spy.count(), int(trace.size()));
    ASSERT_EQ(rig.record->frames.size(), 56u);
    EXPECT_EQ(rig.record->fps, 25);
    EXPECT_TRUE(rig.record->released);

    // 25 frames a second: the first second shows 00:00:02 in the first
    // colour, the last one 00:00:01 in the last; never 00:00:00.
    const cv::Mat first = rig.expect(QStringLiteral("00:00:02"), kRed, p);
    const cv::Mat last = rig.expect(QStringLiteral("00:00:01"), kBlue, p);
    // Composed after the two countdown texts, so that the twin lays out the final text in the
    // countdown's place as the worker does.
    const cv::Mat time_up = rig.expect(std::nullopt, kBlue, p);
    for (int i = 0; i < 56; ++i) {
        const cv::Mat& want = i < 25 ? first : i < 50 ? last : time_up;
        EXPECT_TRUE(same(rig.record->frames[std::size_t(i)], want)) << "frame " << i;
        // The fake clock makes the pace exact: a frame every 1000 / 25 = 40 ms, with frame 25 at
        // 1000 ms and frame 50 at 2000 ms. The switch of text and phase therefore falls on an
        // exact frame.
        EXPECT_EQ(rig.sent_at_ms[std::size_t(i)], 40 * i) << "frame " << i;
    }

    // Event 0 is the camera opening, so event 1 carries the preview of frame 0.
    const QImage& preview = rig.recorder.events[1].image;
    EXPECT_EQ(preview.size(), QSize(32, 18));
    EXPECT_EQ(preview, numpy_to_qimage(rig.record->frames[0]).scaled(32, 18));
}

// A late frame goes out at once and the schedule starts again from it. Frame 2 is sent at 80 ms
// and takes 100 ms, so frame 3 follows at 180 rather than 120. Frame 4 then waits a full 40 ms
// until 220; catching up on the missed slots would have sent it at 180 as well.
TEST(CameraStartRun, PacingDoesNotBurstAfterASlowFrame) {
    OutputParameters p = small_params();
    p.countdown_seconds = 100;
    Rig rig(p);
    rig.on_frame([&](int i) {
        if (i == 2) rig.clock.advance(std::chrono::milliseconds(100));
        if (i == 4) rig.worker->stop_camera();
    });
    rig.run();
    EXPECT_EQ(rig.sent_at_ms, (std::vector<long long>{0, 40, 80, 180, 220}));
}

TEST(CameraStartRun, ZeroSecondsGoesStraightToTimeUpAtTheNaturalWidth) {
    OutputParameters p = small_params();
    p.countdown_seconds = 0;
    Rig rig(p);
    rig.on_frame([&](int i) {
        if (i == 2) rig.worker->stop_camera();
    });
    EXPECT_EQ(rig.run(), (Trace{"camera+", "F T", "F T", "F T", "end", "camera-"}));
    // No countdown text was drawn before, so the final text sets the width itself: left plus right
    // of its box at size 12. The measuring font is VC_TEST_FONT_APP, not the VC_TEST_FONT that
    // small_params gives as font_file.
    const auto box = raster::Font::load(VC_TEST_FONT_APP, 12)->text_box("END");
    ASSERT_TRUE(rig.worker->time_text_width.has_value());
    EXPECT_EQ(*rig.worker->time_text_width, box.left + box.right);
    EXPECT_TRUE(same(rig.record->frames[0], rig.expect(std::nullopt, kBlue, p)));
}

TEST(CameraStartRun, StopButtonFinishesTheFrameThenShowsTimeUp) {
    OutputParameters p = small_params();
    p.countdown_seconds = 10;
    Rig rig(p);
    rig.on_frame([&](int i) {
        // Frame 3 is already composed when the flags change, so it still reports as countdown,
        // giving four such signals for frames 0 to 3. Time-up follows without an "end" in between
        // because it is started along with the stop.
        if (i == 3) {
            rig.worker->stop_countdown();
            rig.worker->start_time_up();
        }
        if (i == 6) rig.worker->stop_camera();
    });
    EXPECT_EQ(rig.run(),
              (Trace{"camera+"} + repeat("T F", 4) + repeat("F T", 3) + Trace{"end", "camera-"}));
}

TEST(CameraStartRun, StopCameraEndsAnyPhaseAfterTheFrameAndBeforeRelease) {
    struct Case {
        const char* name;
        int seconds;
        const char* play;
        Trace frames;
    } cases[] = {
        {"countdown", 10, "off", repeat("T F", 3)},
        {"time-up", 0, "off", repeat("F T", 3)},
        {"default picture", 10, "on", repeat("T F", 3)},
    };
    for (const auto& c : cases) {
        OutputParameters p = small_params();
        p.countdown_seconds = c.seconds;
        p.default_image_play = QString::fromUtf8(c.play);
        Rig rig(p);
        // Starts at -1 so that a release that never happened differs from one that came before the
        // closing signal, which would leave 0. The expected 1 also rules out a closing signal sent
        // twice.
        std::atomic<int> closed_before_release{-1};
        std::atomic<int> closed{0};
        // The direct connection runs the lambda on the emitting thread, inside the emit. A queued
        // one would be delivered later, and the count could not tell whether the signal came
        // before the release.
        QObject::connect(
            rig.worker.get(), &CameraStart::camera_signal, rig.worker.get(),
            [&](bool open) { closed += open ? 0 : 1; }, Qt::DirectConnection);
        rig.record->on_release = [&] { closed_before_release = closed.load(); };
        rig.on_frame([&](int i) {
            if (i == 2) rig.worker->stop_camera();
        });
        EXPECT_EQ(rig.run(), (Trace{"camera+"} + c.frames + Trace{"end", "camera-"})) << c.name;
        EXPECT_EQ(rig.record->frames.size(), 3u) << c.name;
        EXPECT_EQ(closed_before_release.load(), 1) << c.name;
    }
}

TEST(CameraStartRun, RestartDuringTimeUpBeginsAFreshCycleWithTheNewSet) {
    OutputParameters p = small_params();
    p.countdown_seconds = 0;
    Rig rig(p);
    OutputParameters next = small_params();
    next.countdown_seconds = 5;
    next.start_color_array = kGreen;
    next.num_colors = 3;
    rig.on_frame([&](int i) {
        // All three calls happen within the send of frame 2, so the worker meets their combined
        // effect when the send returns. The new set is in place before the phases are stopped. The
        // camera stays open over the restart: the trace has an "end" between the cycles but no
        // second "camera+".
        if (i == 2) {
            rig.clock.advance(std::chrono::seconds(3));  // an old start time would show 00:00:02
            rig.worker->set_restart_parameters(next);
            rig.worker->stop_countdown();
            rig.worker->stop_time_up();
        }
        if (i == 3) rig.worker->stop_camera();
    });
    EXPECT_EQ(rig.run(), (Trace{"camera+", "F T", "F T", "F T", "end", "T F", "end", "camera-"}));
    ASSERT_EQ(rig.record->frames.size(), 4u);
    EXPECT_TRUE(same(rig.record->frames[3], rig.expect(QStringLiteral("00:00:05"), kGreen, next)));
}

TEST(CameraStartRun, RestartArrivingAsTheCountdownReachesZeroPrevails) {
    OutputParameters p = small_params();
    p.countdown_seconds = 1;
    Rig rig(p);
    OutputParameters next = small_params();
    next.countdown_seconds = 3;
    bool restarted = false;
    // The restart lands between the worker reading the time that makes the
    // remaining time zero and its reaction to that zero.
    rig.clock.on_now = [&](long long ms) {
        // The latch is needed because the fake time stays at or above 1000 ms from here on, and
        // without it later reads would restart the cycle again and again. One second gives frames
        // 0 to 24, so frame 25 is the first of the new cycle. No time-up signal may appear between
        // the two.
        if (ms >= 1000 && !restarted) {
            restarted = true;
            rig.worker->set_restart_parameters(next);
            rig.worker->stop_countdown();
            rig.worker->stop_time_up();
        }
    };
    rig.on_frame([&](int i) {
        if (i == 25) rig.worker->stop_camera();
    });
    EXPECT_EQ(rig.run(),
              (Trace{"camera+"} + repeat("T F", 25) + Trace{"end", "T F", "end", "camera-"}));
    ASSERT_EQ(rig.record->frames.size(), 26u);
    EXPECT_TRUE(same(rig.record->frames[25], rig.expect(QStringLiteral("00:00:03"), kRed, next)));
}

TEST(CameraStartRun, DefaultPictureHoldsTheCountdownAndReportsAsCountdown) {
    OutputParameters p = small_params();
    p.countdown_seconds = 1;
    Rig rig(p);
    // A change made in frame n shows in frame n + 1. The countdown runs out during frame 5, yet
    // the picture keeps the phase until it is switched off in frame 8, so frames 0 to 8 give nine
    // countdown signals. Frame 11 shows the picture again and reports as countdown although
    // time-up had begun.
    rig.on_frame([&](int i) {
        if (i == 2) rig.worker->set_default_image_play(QStringLiteral("on"));
        if (i == 5) rig.clock.advance(std::chrono::seconds(5));  // the countdown's time passes
        if (i == 8) rig.worker->set_default_image_play(QStringLiteral("off"));
        if (i == 10) rig.worker->set_default_image_play(QStringLiteral("on"));
        if (i == 11) rig.worker->stop_camera();
    });
    // Frames 3..8 are the default picture in the countdown phase, 9 and 10
    // time-up frames, 11 the default picture in the time-up phase.
    EXPECT_EQ(rig.run(), (Trace{"camera+"} + repeat("T F", 9) + repeat("F T", 2) +
                          Trace{"T F", "end", "camera-"}));
    // The default picture is a single colour with the frame's 16:9 shape, so enlarging it from 16
    // x 9 must give exactly this plain frame.
    const cv::Mat picture(kH, kW, CV_8UC3, cv::Scalar(200, 100, 50));
    rig.expect(QStringLiteral("00:00:01"), kRed,
               p);  // the time-up text takes the countdown's place
    for (int i : {3, 8, 11}) EXPECT_TRUE(same(rig.record->frames[std::size_t(i)], picture)) << i;
    EXPECT_TRUE(same(rig.record->frames[9], rig.expect(std::nullopt, kBlue, p)));
}

TEST(CameraStartRun, PreviewAtFrameSizeOwnsACopyOfTheFrame) {
    OutputParameters p = small_params();
    p.scene_preview_size = {kW, kH};
    Rig rig(p);
    rig.on_frame([&](int i) {
        if (i == 2) rig.worker->stop_camera();
    });
    // The previews are compared only after the worker has returned, so they have to hold their
    // pixels without help from the output loop. With equal sizes there is no scaling, and every
    // pixel must match.
    rig.run();
    for (int i = 0; i < 3; ++i) {
        const QImage& preview = rig.recorder.events[std::size_t(i) + 1].image;
        ASSERT_EQ(preview.size(), QSize(kW, kH));
        EXPECT_EQ(preview.format(), QImage::Format_RGB888);
        EXPECT_EQ(preview, numpy_to_qimage(rig.record->frames[std::size_t(i)])) << i;
    }
}

TEST(CameraStartRun, CameraThatCannotOpenEmitsNothing) {
    Rig rig(small_params());
    rig.worker->set_camera_opener(
        [](int, int, int, vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> {
            throw vcam::OpenError("no virtual camera could be opened", {});
        });
    QSignalSpy spy(&rig.recorder, &test::Recorder::recorded);
    // Capturing starts before the run and is ended by GetCapturedStderr, so the message printed on
    // the output thread is caught too.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rig.run().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no virtual camera could be opened"),
              std::string::npos);
    EXPECT_EQ(spy.count(), 0);

    // Not even an exception of no standard type gets out of the slot.
    rig.worker->set_camera_opener(
        [](int, int, int, vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> { throw 7; });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(rig.worker->camera_countdown());
    testing::internal::GetCapturedStderr();
}

TEST(CameraStartRun, ErrorMidRunClosesTheCycleAndTheCamera) {
    struct Case {
        const char* name;
        std::function<void(OutputParameters&)> setup;
        raster::Image default_image;
        int frames_reported;
        const char* message;
    } cases[] = {
        {"device refuses a frame", [](OutputParameters&) {},
         test::solid_rgb(16, 9, cv::Scalar::all(0)), 3, "device gone"},
        {"one colour", [](OutputParameters& p) { p.num_colors = 1; },
         test::solid_rgb(16, 9, cv::Scalar::all(0)), 0, "at least 2 colours"},
        {"no colours", [](OutputParameters& p) { p.num_colors = 0; },
         test::solid_rgb(16, 9, cv::Scalar::all(0)), 0, "gradient is empty"},
        {"default picture with alpha",
         [](OutputParameters& p) { p.default_image_play = QStringLiteral("on"); },
         test::solid_rgba(16, 9, cv::Scalar::all(0)), 0, "8-bit RGB"},
        {"unreadable font",
         [](OutputParameters& p) { p.font_file = QStringLiteral("/nonexistent.ttf"); },
         test::solid_rgb(16, 9, cv::Scalar::all(0)), 0, "/nonexistent.ttf"},
    };
    // The camera opens in all of these cases, so "camera+" comes first and the closing pair must
    // follow. The refused frame is number 3 and throws before it is reported, leaving signals for
    // frames 0 to 2. The other errors arise before any frame is reported.
    for (const auto& c : cases) {
        OutputParameters p = small_params();
        c.setup(p);
        Rig rig(p, c.default_image);
        // The main window must learn of the end before the device goes.
        std::atomic<int> closed{0};
        std::atomic<int> closed_before_release{-1};
        QObject::connect(
            rig.worker.get(), &CameraStart::camera_signal, rig.worker.get(),
            [&](bool open) { closed += open ? 0 : 1; }, Qt::DirectConnection);
        rig.record->on_release = [&] { closed_before_release = closed.load(); };
        rig.on_frame([&](int i) {
            if (i == 3 && std::string(c.name) == "device refuses a frame")
                throw std::runtime_error("device gone");
            if (i == 20) rig.worker->stop_camera();  // only if no error came
        });
        testing::internal::CaptureStderr();
        const Trace trace = rig.run();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(trace,
                  (Trace{"camera+"} + repeat("T F", c.frames_reported) + Trace{"end", "camera-"}))
            << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(rig.record->released) << c.name;
        EXPECT_EQ(closed_before_release.load(), 1) << c.name;
    }
}

TEST(CameraStartRun, ZeroColoursStillAllowATimeUpOnlyRun) {
    OutputParameters p = small_params();
    p.num_colors = 0;
    p.countdown_seconds = 0;  // no countdown frame needs a colour
    Rig rig(p);
    rig.on_frame([&](int i) {
        if (i == 1) rig.worker->stop_camera();
    });
    EXPECT_EQ(rig.run(), (Trace{"camera+", "F T", "F T", "end", "camera-"}));
}

TEST(CameraStartRun, HandOverGroupsReachTheNextFrame) {
    OutputParameters p = small_params();
    p.countdown_seconds = 0;
    p.checkbox_show_text_status = QStringLiteral("off");
    Rig rig(p);
    QImage capture(kW, kH, QImage::Format_RGBA8888);
    capture.fill(QColor(0, 255, 0));
    rig.on_frame([&](int i) {
        // One group is handed over per frame, and `want` gathers the same changes step by step:
        // text on from frame 1, reminder from frame 2, video in frame 3 alone. Frame 4 shows that
        // clearing the video leaves the reminder in place. The twin composes in the order the
        // frames were sent.
        if (i == 0) rig.worker->set_time_up_choice(QStringLiteral("off"), QStringLiteral("on"));
        if (i == 1) rig.worker->set_explanation(QStringLiteral("hi"), 10, {0.5, 0.5});
        if (i == 2) rig.worker->set_video(capture, 0.5, {0.0, 0.0});
        if (i == 3) rig.worker->clear_video();
        if (i == 4) rig.worker->stop_camera();
    });
    rig.run();
    ASSERT_EQ(rig.record->frames.size(), 5u);
    OutputParameters want = p;
    EXPECT_TRUE(same(rig.record->frames[0], rig.expect(std::nullopt, kBlue, want)));
    want.checkbox_show_text_status = QStringLiteral("on");
    EXPECT_TRUE(same(rig.record->frames[1], rig.expect(std::nullopt, kBlue, want)));
    want.explanation = QStringLiteral("hi");
    want.explanation_font_size = 10;
    want.explanation_pos_percentage = {0.5, 0.5};
    EXPECT_TRUE(same(rig.record->frames[2], rig.expect(std::nullopt, kBlue, want)));
    want.video_qimage = capture;
    want.video_device_image_size = 0.5;
    EXPECT_TRUE(same(rig.record->frames[3], rig.expect(std::nullopt, kBlue, want)));
    want.video_qimage = QImage();
    EXPECT_TRUE(same(rig.record->frames[4], rig.expect(std::nullopt, kBlue, want)));
}

}  // namespace
