// The frames a whole run sends at 1920x1080 for fixed inputs, pinned: a
// countdown through its seconds and colours, the clock at two seconds, the
// final text, no time text and the default picture, with and without outline
// and capture inset. Frames are pinned byte for byte by digest, except the
// clock's: its picture is resized, and an exact area average may round a
// level the other way, so clock frames are compared with a tolerance of one
// level against a picture of what they showed (tests/output/data).
//
// A frame that does not match is written beside the test binary (and its
// digest printed), so that a deliberate change can be pinned again.
#include <QCryptographicHash>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/recording_camera.h"
#include "support.h"
#include "virtual_camera.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// A smooth picture with some texture, so that every channel of a blend shows.
raster::Image background() {
    cv::Mat m(kH, kW, CV_8UC4);
    for (int y = 0; y < kH; ++y) {
        auto* p = m.ptr<cv::Vec4b>(y);
        for (int x = 0; x < kW; ++x)
            p[x] = cv::Vec4b(uchar(x * 255 / (kW - 1)), uchar(y * 255 / (kH - 1)),
                             uchar(((x / 64 + y / 64) % 2) ? 200 : 60), 255);
    }
    return raster::Image::from_array(m);
}

// A segmented capture: coloured pixels, a person-like ellipse with a soft
// edge in the alpha channel.
QImage capture() {
    QImage q(1280, 720, QImage::Format_RGBA8888);
    for (int y = 0; y < q.height(); ++y) {
        uchar* p = q.scanLine(y);
        for (int x = 0; x < q.width(); ++x, p += 4) {
            const double dx = (x - 640) / 300.0, dy = (y - 420) / 330.0;
            const double d = std::sqrt(dx * dx + dy * dy);
            const int a = d < 0.9 ? 255 : d > 1.0 ? 0 : int((1.0 - d) / 0.1 * 255);
            p[0] = uchar(x & 255);
            p[1] = uchar(y & 255);
            p[2] = uchar((x + y) & 255);
            p[3] = uchar(a);
        }
    }
    return q;
}

struct Variant {
    const char* name;
    bool outline;
    bool inset;
};

const Variant kVariants[] = {
    {"plain", false, false},
    {"outline", true, false},
    {"inset", false, true},
    {"outline_inset", true, true},
};

OutputParameters params(const Variant& v) {
    OutputParameters p;
    p.pillow_image = background();
    p.resolution = {kW, kH};
    p.font_file = QStringLiteral(VC_TEST_FONT);
    p.time_text_font_size = 240;
    p.time_text_pos_percentage = {0.12, 0.2};
    p.explanation = QStringLiteral("会议将在倒计时结束后开始 The meeting starts soon");
    p.explanation_font_size = 60;
    p.explanation_pos_percentage = {0.1, 0.75};
    p.start_color_array = {255, 0, 0};
    p.end_color_array = {0, 0, 255};
    p.num_colors = 3;
    p.countdown_seconds = 2;
    p.checkbox_show_time_status = QStringLiteral("on");
    p.final_text = QStringLiteral("Time's up 时间到");
    p.stroke_fill_color = {20, 20, 20};
    p.stroke_width = v.outline ? 4 : 0;
    if (v.inset) {
        p.video_qimage = capture();
        p.video_device_image_size = 0.3;
        p.video_device_pos_percentage = {0.55, 0.3};  // under part of the time text
    }
    p.scene_preview_size = {638.0, 358.875};
    return p;
}

// What the run shows, frame by frame (25 frames a second on the test clock):
// 0-49 the countdown (00:00:02 then 00:00:01, three colours), 50-52 the
// clock at 14:05:00, 53-55 at 14:05:01, 56-57 the final text, 58-59 no time
// text, 60 the default picture.
constexpr int kFrames = 61;
constexpr int kNoTimeText = 58;

struct Span {
    int start, count;
    const char* what;  // a digest's name, or the name of a clock picture
};

const Span kSpans[] = {
    {0, 17, "countdown 2 first colour"},  {17, 8, "countdown 2 second colour"},
    {25, 9, "countdown 1 second colour"}, {34, 16, "countdown 1 last colour"},
    {50, 3, "clock_0"},                   {53, 3, "clock_1"},
    {56, 2, "final text"},                {58, 2, "no time text"},
    {60, 1, "default picture"},
};

bool is_clock(const Span& r) { return std::string(r.what).rfind("clock_", 0) == 0; }

// Made by the code before the clock got a resize of its own.
const std::map<std::string, std::map<std::string, std::string>> kPinned = {
    {"plain",
     {{"countdown 2 first colour", "3c6309513d1beaae916aedc8824cccf0"},
      {"countdown 2 second colour", "f5ae17b68e5e24ac3ac01e8dd62d7055"},
      {"countdown 1 second colour", "3999ba336a2908d974ea9d0e29c99ad7"},
      {"countdown 1 last colour", "f40c5e3d6e633239a20b465f601e6796"},
      {"final text", "97d7a06bac5826eeab0bf24aec7d3e43"},
      {"no time text", "8c38a746eec57069a5ea3cf746856e0f"},
      {"default picture", "5927268c95554caeecac748e38311aa9"}}},
    {"outline",
     {{"countdown 2 first colour", "4a6f99625d880c536330286e6ad947be"},
      {"countdown 2 second colour", "7b1c555b24d6072ac9c2a949e7cd01d1"},
      {"countdown 1 second colour", "268f54db8e823d2f9b0410db4548cc9e"},
      {"countdown 1 last colour", "2668f9b666561fca5398e7eccf74b7d0"},
      {"final text", "ac62b409ccf67573e92fc5b941206eb6"},
      {"no time text", "0eeff0957d5add3b0706c5f6550c7aea"},
      {"default picture", "5927268c95554caeecac748e38311aa9"}}},
    {"inset",
     {{"countdown 2 first colour", "d73e292321c66977f5c09fa6ac5bc3be"},
      {"countdown 2 second colour", "ce33156005bbc8a6fca6b8a584c20caf"},
      {"countdown 1 second colour", "66089ee3aa39490c7219e099905929b5"},
      {"countdown 1 last colour", "c8cd98acbe13f4d38d4383cb1bc6b2eb"},
      {"final text", "80dd5286eeab0e162c89f0658fad87b1"},
      {"no time text", "15bc967d78af330eba10e331f5ce3578"},
      {"default picture", "5927268c95554caeecac748e38311aa9"}}},
    {"outline_inset",
     {{"countdown 2 first colour", "f697e3e0cc3021fe2e5baf7b9076a146"},
      {"countdown 2 second colour", "37d7fdda1c5f2f8fdb2b0f2b72fad3b8"},
      {"countdown 1 second colour", "61e9e019b655b745821c9c21bf4a63e3"},
      {"countdown 1 last colour", "7569ad207cc1484aae1aa0f64b55c082"},
      {"final text", "bca4c08dc2e8391d74bcf3d4bb826457"},
      {"no time text", "42d776c62e5f81bb21a62c6fd3c5569b"},
      {"default picture", "5927268c95554caeecac748e38311aa9"}}},
};

std::string digest(const cv::Mat& m) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (int y = 0; y < m.rows; ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(m.ptr(y)),
                                 qsizetype(m.cols) * qsizetype(m.elemSize())));
    return h.result().toHex().left(32).toStdString();
}

QString picture_name(const Variant& v, const Span& r) {
    return QStringLiteral("%1_%2.png").arg(QString::fromLatin1(v.name), QString::fromLatin1(r.what));
}

// A clock frame as a picture: opaque where it differs from the frame
// without time text, clear elsewhere, over the box of those pixels; the
// box's place is kept in the picture's texts "x" and "y".
QImage clock_picture(const cv::Mat& clock, const cv::Mat& plain) {
    cv::Mat diff;
    cv::absdiff(clock, plain, diff);
    cv::Mat any;
    cv::transform(diff, any, cv::Matx13f(1, 1, 1));
    const cv::Rect box = cv::boundingRect(any > 0);
    QImage q(box.width, box.height, QImage::Format_RGBA8888);
    for (int y = 0; y < box.height; ++y) {
        const auto* c = clock.ptr<cv::Vec3b>(box.y + y) + box.x;
        const auto* n = plain.ptr<cv::Vec3b>(box.y + y) + box.x;
        uchar* d = q.scanLine(y);
        for (int x = 0; x < box.width; ++x, d += 4) {
            const bool differs = c[x] != n[x];
            d[0] = differs ? c[x][0] : 0;
            d[1] = differs ? c[x][1] : 0;
            d[2] = differs ? c[x][2] : 0;
            d[3] = differs ? 255 : 0;
        }
    }
    q.setText(QStringLiteral("x"), QString::number(box.x));
    q.setText(QStringLiteral("y"), QString::number(box.y));
    return q;
}

// The frame a clock picture stands for, over the frame without time text.
cv::Mat from_clock_picture(const QImage& q, const cv::Mat& plain) {
    cv::Mat out = plain.clone();
    const int x0 = q.text(QStringLiteral("x")).toInt(), y0 = q.text(QStringLiteral("y")).toInt();
    const QImage p = q.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < p.height(); ++y) {
        const uchar* s = p.constScanLine(y);
        auto* d = out.ptr<cv::Vec3b>(y0 + y) + x0;
        for (int x = 0; x < p.width(); ++x, s += 4)
            if (s[3]) d[x] = cv::Vec3b(s[0], s[1], s[2]);
    }
    return out;
}

class PinnedFrames : public ::testing::TestWithParam<Variant> {};

TEST_P(PinnedFrames, RunSendsThePinnedFrames) {
    const Variant& v = GetParam();
    const OutputParameters p = params(v);
    test::AppDir app;
    test::FakeClock clock;
    clock.wall = QDateTime(QDate(2024, 5, 6), QTime(14, 5, 0));
    CameraStart worker(app.path(), test::solid_rgb(1280, 720, cv::Scalar(30, 90, 150)), p);
    worker.set_clocks(clock.clocks());
    auto record = std::make_shared<vcam::Recording>();
    worker.set_camera_opener([record](int w, int h, int fps, vcam::PixelFormat f) {
        return vcam::RecordingBackend(record).open(w, h, fps, f);
    });
    std::vector<std::string> digests;
    std::vector<std::uint64_t> draws;  // time-up pictures made by each send
    bool next_second = false;
    // The wall clock moves while the worker waits for the next frame.
    clock.on_now = [&](long long) {
        if (next_second) clock.wall = clock.wall.addSecs(1);
        next_second = false;
    };
    std::map<int, cv::Mat> kept;  // the first frame of every run
    for (const Span& r : kSpans) kept[r.start] = cv::Mat();
    vcam::Recording* rec = record.get();
    record->on_send = [&](int, const cv::Mat& frame) {
        const int i = int(digests.size());
        digests.push_back(digest(frame));
        draws.push_back(worker.time_up_text_draws());
        if (kept.count(i)) kept[i] = frame;  // the recording's own copy
        rec->frames.clear();
        // Each takes effect with the next frame.
        if (i == 52) next_second = true;
        if (i == 55) worker.set_time_up_choice(QStringLiteral("off"), QStringLiteral("on"));
        if (i == 57) worker.set_time_up_choice(QStringLiteral("off"), QStringLiteral("off"));
        if (i == 59) worker.set_default_image_play(QStringLiteral("on"));
        if (i == kFrames - 1) worker.stop_camera();
    };
    test::Recorder recorder;
    test::run_worker(worker, recorder);
    ASSERT_EQ(int(digests.size()), kFrames);
    // The clock's next second is made right after the first clock frame went
    // out, and the frame that shows it makes nothing.
    EXPECT_EQ(draws[50] + 1, draws[51]) << v.name;
    EXPECT_EQ(draws[51], draws[53]) << v.name;

    const auto& pinned = kPinned.at(v.name);
    const cv::Mat& plain = kept.at(kNoTimeText);
    const QString out_dir = QStringLiteral(VC_TEST_DATA_DIR "/pinned_frames");
    for (const Span& r : kSpans) {
        for (int i = r.start + 1; i < r.start + r.count; ++i)
            EXPECT_EQ(digests[std::size_t(i)], digests[std::size_t(r.start)])
                << v.name << ": frame " << i << " differs from frame " << r.start;
        const cv::Mat& frame = kept.at(r.start);
        if (!is_clock(r)) {
            const auto it = pinned.find(r.what);
            EXPECT_EQ(digests[std::size_t(r.start)], it == pinned.end() ? "(none)" : it->second)
                << v.name << ": " << r.what << " (frame " << r.start << ")";
            continue;
        }
        const QImage want(QStringLiteral(VC_OUTPUT_FIXTURES "/") + picture_name(v, r));
        bool ok = false;
        if (want.isNull()) {
            ADD_FAILURE() << v.name << ": no picture " << picture_name(v, r).toStdString();
        } else {
            const double off = cv::norm(frame, from_clock_picture(want, plain), cv::NORM_INF);
            EXPECT_LE(off, 1.0) << v.name << ": " << r.what << " (frame " << r.start << ")";
            ok = off <= 1.0;
        }
        if (!ok) {
            QDir().mkpath(out_dir);
            clock_picture(frame, plain).save(out_dir + QStringLiteral("/") + picture_name(v, r));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames1920x1080, PinnedFrames, ::testing::ValuesIn(kVariants),
                         [](const auto& v) { return std::string(v.param.name); });

}  // namespace
