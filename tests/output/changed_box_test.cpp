// The worker tells the camera where each frame changed, and the v4l2 back
// end converts only there (the preview, too, is made again only there):
// what it writes must stay the whole conversion of every frame, and every
// preview the whole frame scaled, whatever the run does from frame to frame.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/v4l2loopback.h"
#include "../support/loopback_driver.h"
#include "platform/yuyv.h"
#include "support.h"
#include "virtual_camera.h"

namespace {

using Seen = test::CameraTee::Seen;

// Gives a picture 20 to 59 pixels wide and 10 to 39 high, since uniform leaves out its upper
// bound. Alpha is as random as the colours, so the inset blends with what lies beneath it. At four
// bytes a pixel a row has no padding, and 4 * width covers all of it.
QImage random_capture(cv::RNG& rng) {
    QImage q(rng.uniform(20, 60), rng.uniform(10, 40), QImage::Format_RGBA8888);
    for (int y = 0; y < q.height(); ++y) {
        uchar* p = q.scanLine(y);
        for (int x = 0; x < 4 * q.width(); ++x) p[x] = uchar(rng.uniform(0, 256));
    }
    return q;
}

// The tee stands between worker and back end: it keeps its own whole conversion of a frame in
// seen, while the bytes the back end wrote land in written. The two lists must then match frame by
// frame, and likewise the previews shown and those the tee made.
TEST(ChangedBox, RandomRunsWriteWhatWholeConversionsGive) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        OutputParameters p;
        p.pillow_image = test::solid_rgba(96, 54, cv::Scalar(30, 80, 120, 255));
        p.resolution = {96, 54};
        p.font_file = QStringLiteral(VC_TEST_FONT);
        p.time_text_font_size = 14;
        p.explanation_font_size = 9;
        p.time_text_pos_percentage = {0.1, 0.2};
        p.start_color_array = {255, 0, 0};
        p.end_color_array = {0, 0, 255};
        p.num_colors = 4;
        p.countdown_seconds = 4;
        p.checkbox_show_time_status = QStringLiteral("on");
        p.final_text = QStringLiteral("END");
        // Cut down to 47 × 26, the size handed to the tee below for the previews it makes itself.
        p.scene_preview_size = {47.9, 26.5};
        test::AppDir app;
        test::FakeClock clock;
        CameraStart worker(app.path(), test::solid_rgb(16, 9, cv::Scalar(200, 100, 50)), p);
        worker.set_clocks(clock.clocks());
        std::vector<std::vector<std::uint8_t>> written;
        Seen seen;
        // The seed fixes the run, but for one build only: where a call draws several numbers in
        // its arguments, the compiler picks the order in which they are drawn.
        cv::RNG rng(seed);
        // One change of some kind now and then, as a user and a capture make them.
        auto act = [&](int i) {
            // Frames count from 0, so stopping at 299 gives the 300 frames asserted after the run.
            if (i == 299) worker.stop_camera();
            // Draws 0 to 13: eight values act and six do nothing, so that stretches of unchanged
            // frames come up too.
            switch (rng.uniform(0, 14)) {
                case 0:
                    // From -0.2 to 0.9 of the frame, so the inset is sometimes cut off by an edge
                    // or lies wholly outside.
                    worker.set_video(random_capture(rng), rng.uniform(0.3, 1.2),
                                     {rng.uniform(-0.2, 0.9), rng.uniform(-0.2, 0.9)});
                    break;
                case 1:
                    worker.clear_video();
                    break;
                case 2:
                    worker.set_explanation(QStringLiteral("note %1").arg(rng.uniform(0, 3)),
                                           rng.uniform(6, 12),
                                           {rng.uniform(-0.1, 0.8), rng.uniform(0.0, 0.9)});
                    break;
                case 3:
                    worker.set_explanation(std::nullopt, 9, {0.0, 0.0});
                    break;
                case 4:
                    worker.set_default_image_play(QString::fromLatin1(rng.uniform(0, 2) ? "on" : "off"));
                    break;
                case 5:
                    worker.set_time_up_choice(QString::fromLatin1(rng.uniform(0, 2) ? "on" : "off"),
                                              QStringLiteral("on"));
                    break;
                case 6:
                    clock.wall = clock.wall.addSecs(1);
                    break;
                case 7: {
                    // Starts from the current parameters, so a restart changes just the three set
                    // here. They are handed over before the two stops, so that the restart finds
                    // them in place.
                    OutputParameters r = worker.parameters();
                    r.default_image_play = QStringLiteral("off");
                    r.countdown_seconds = rng.uniform(0, 3);
                    r.time_text_pos_percentage = {rng.uniform(-0.1, 0.6), rng.uniform(0.0, 0.7)};
                    worker.set_restart_parameters(r);
                    worker.stop_countdown();
                    worker.stop_time_up();
                    break;
                }
                default:
                    break;
            }
        };
        // The tee owns the real back end, whose device only keeps what is written to it.
        worker.set_camera_opener([&](int w, int h, int fps, vcam::PixelFormat f) {
            auto inner =
                vcam::V4l2LoopbackBackend(test::keeping_device(written)).open(w, h, fps, f);
            return std::make_unique<test::CameraTee>(std::move(inner), seen, QSize(47, 26), act);
        });
        test::Recorder recorder;
        test::run_worker(worker, recorder);
        // Lengths are asserted first because the loop below indexes both lists by the length of
        // one.
        ASSERT_EQ(seen.whole.size(), 300u) << "seed " << seed;
        ASSERT_EQ(written.size(), seen.whole.size()) << "seed " << seed;
        for (std::size_t i = 0; i < written.size(); ++i)
            ASSERT_EQ(written[i], seen.whole[i]) << "seed " << seed << ", frame " << i;
        // So does every preview.
        std::vector<QImage> shown;
        for (const test::Event& e : recorder.events)
            if (e.kind == test::Event::Frame && !e.image.isNull()) shown.push_back(e.image);
        ASSERT_EQ(shown.size(), seen.previews.size()) << "seed " << seed;
        for (std::size_t i = 0; i < shown.size(); ++i)
            ASSERT_TRUE(shown[i] == seen.previews[i]) << "seed " << seed << ", preview " << i;
        // The run has to have taken each way.
        EXPECT_GT(seen.told_part, 20) << "seed " << seed;
        // Without these counts, a worker that reported every frame as wholly changed would pass
        // the comparisons above and the partial conversion would go untested.
        EXPECT_GT(seen.told_nothing, 20) << "seed " << seed;
        EXPECT_GT(seen.told_whole, 1) << "seed " << seed;
    }
}

}  // namespace
