/*
 * Runs the v4l2loopback back end against a simulated set of devices, so no kernel module is needed
 * and each system call can be checked. FakeSystem hands out a call table; the back end opens,
 * queries and configures devices through it, and the camera it returns writes frames the same way.
 * The fake logs calls in order, keeps the requested format and the written bytes, and fails where
 * a device entry says so. The tests then compare the log, the bytes and the set of open
 * descriptors. A FakeSystem must outlive the back end and the camera, since the table points into
 * it.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/v4l2loopback.h"
#include "platform/yuyv.h"

namespace {

using vcam::PixelFormat;

// A fake /dev behind the system-call table: each device answers QUERYCAP,
// S_FMT and S_PARM as configured and records what it was asked and sent.
// S_FMT answers like v4l2loopback 0.12: sizeimage is rounded up to whole
// pages, while a write() of n bytes makes a frame of n bytes for readers.
struct FakeDevice {
    std::string path;
    std::string driver = "v4l2 loopback";
    // Output capability marks a device that can take frames. A loopback driver offering only
    // capture is how the failure cases describe one that is already being fed.
    std::uint32_t device_caps = V4L2_CAP_VIDEO_OUTPUT;
    int open_errno = 0;
    int s_fmt_errno = 0;
    int s_parm_errno = 0;
    int padding = 0;       // extra bytes per line the driver asks for
    int forced_width = 0;  // the driver keeps another width
    int small_image = 0;   // sizeimage this many bytes below bytesperline × height
};

constexpr std::uint32_t kPage = 4096;

// State is shared by all devices: `fmt` and `parm` hold the last request whichever device it went
// to, while `calls` carries the path so that devices can be told apart.
struct FakeSystem {
    std::vector<FakeDevice> devices;
    std::vector<std::string> calls;
    std::map<int, int> open_fds;  // fd → device index
    v4l2_format fmt{};
    v4l2_streamparm parm{};
    std::vector<std::vector<std::uint8_t>> writes;
    int write_errno = 0;
    ssize_t short_by = 0;

    static const char* request_name(unsigned long r) {
        if (r == VIDIOC_QUERYCAP) return "QUERYCAP";
        if (r == VIDIOC_S_FMT) return "S_FMT";
        if (r == VIDIOC_S_PARM) return "S_PARM";
        return "other";
    }

    // The lambdas capture this, so the object must neither move nor die while the table is in use.
    // The tests declare it first, which makes it the last to be destroyed. Device settings and
    // error fields are read at call time, so a test can change them after opening.
    vcam::Syscalls table() {
        vcam::Syscalls s;
        s.list_devices = [this] {
            std::vector<std::string> p;
            for (const auto& d : devices) p.push_back(d.path);
            return p;
        };
        s.open = [this](const char* path, int) -> int {
            // Logged before the outcome is known, so failed opens appear in the list as well.
            calls.push_back(std::string("open ") + path);
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (devices[i].path != path) continue;
                if (devices[i].open_errno) {
                    errno = devices[i].open_errno;
                    return -1;
                }
                // Descriptors are the device index plus 10: the second device gets 11. Being fixed
                // per device, they can be traced back through open_fds.
                const int fd = 10 + int(i);
                open_fds[fd] = int(i);
                return fd;
            }
            errno = ENOENT;
            return -1;
        };
        s.close = [this](int fd) {
            // at() throws for a descriptor that is not open, so closing twice, or using one after
            // its close, fails the test rather than passing unnoticed.
            calls.push_back("close " + devices.at(std::size_t(open_fds.at(fd))).path);
            open_fds.erase(fd);
            return 0;
        };
        s.ioctl = [this](int fd, unsigned long request, void* arg) -> int {
            const FakeDevice& d = devices.at(std::size_t(open_fds.at(fd)));
            calls.push_back(std::string(request_name(request)) + " " + d.path);
            if (request == VIDIOC_QUERYCAP) {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::memset(cap, 0, sizeof *cap);
                // The buffer was zeroed and one byte is held back, so the driver name stays
                // terminated even when it is cut short.
                std::strncpy(reinterpret_cast<char*>(cap->driver), d.driver.c_str(),
                             sizeof cap->driver - 1);
                // V4L2_CAP_DEVICE_CAPS announces that the device_caps field is filled in; without
                // it a caller has no reason to look there.
                cap->capabilities = d.device_caps | V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = d.device_caps;
                return 0;
            }
            if (request == VIDIOC_S_FMT) {
                if (d.s_fmt_errno) {
                    errno = d.s_fmt_errno;
                    return -1;
                }
                auto* f = static_cast<v4l2_format*>(arg);
                // Copied before the answer is written over the argument, so `fmt` shows what the
                // back end asked for and not what the driver made of it.
                fmt = *f;
                if (d.forced_width) f->fmt.pix.width = std::uint32_t(d.forced_width);
                f->fmt.pix.bytesperline = f->fmt.pix.width * 2 + std::uint32_t(d.padding);
                const std::uint32_t frame = f->fmt.pix.bytesperline * f->fmt.pix.height;
                // Adding kPage - 1 before the division rounds up to whole pages: a 4 x 2 frame has
                // 8 x 2 = 16 bytes and is answered with 4096. With small_image = 2 the rounding is
                // skipped and the answer is 14, less than one frame.
                f->fmt.pix.sizeimage = d.small_image ? frame - std::uint32_t(d.small_image)
                                                     : (frame + kPage - 1) / kPage * kPage;
                return 0;
            }
            if (request == VIDIOC_S_PARM) {
                if (d.s_parm_errno) {
                    errno = d.s_parm_errno;
                    return -1;
                }
                parm = *static_cast<v4l2_streamparm*>(arg);
                return 0;
            }
            // The usual answer of a device that does not know a request, so an unexpected ioctl
            // fails as it would on a real system.
            errno = ENOTTY;
            return -1;
        };
        s.write = [this](int fd, const void* data, std::size_t size) -> ssize_t {
            calls.push_back("write " + devices.at(std::size_t(open_fds.at(fd))).path + " " +
                            std::to_string(size));
            // A failing write records nothing. A short one records the whole buffer but reports
            // fewer bytes, so with short_by = 3 a write of 16 returns 13.
            if (write_errno) {
                errno = write_errno;
                return -1;
            }
            const auto* b = static_cast<const std::uint8_t*>(data);
            writes.emplace_back(b, b + size);
            return ssize_t(size) - short_by;
        };
        return s;
    }
};

cv::Vec3b px(int r, int g, int b) { return cv::Vec3b(uchar(r), uchar(g), uchar(b)); }

// 4 × 2: black white red red / green green blue blue.
cv::Mat known_frame() {
    cv::Mat m(2, 4, CV_8UC3);
    m.at<cv::Vec3b>(0, 0) = px(0, 0, 0);
    m.at<cv::Vec3b>(0, 1) = px(255, 255, 255);
    m.at<cv::Vec3b>(0, 2) = px(255, 0, 0);
    m.at<cv::Vec3b>(0, 3) = px(255, 0, 0);
    m.at<cv::Vec3b>(1, 0) = px(0, 255, 0);
    m.at<cv::Vec3b>(1, 1) = px(0, 255, 0);
    m.at<cv::Vec3b>(1, 2) = px(0, 0, 255);
    m.at<cv::Vec3b>(1, 3) = px(0, 0, 255);
    return m;
}

// YUYV takes two bytes a pixel, so each row of four pixels fills eight bytes and the list breaks
// after the first row. The padding test relies on that split.
const std::vector<std::uint8_t> kKnownYuyv = {16,  128, 235, 128, 81, 90,  81, 240,
                                              145, 54,  145, 34,  41, 240, 41, 110};

TEST(V4l2Loopback, SkipsOtherDevicesSetsFormatAndRateAndWritesYuyv) {
    FakeSystem fake;
    fake.devices = {
        {.path = "/dev/video0", .driver = "uvcvideo", .device_caps = V4L2_CAP_VIDEO_CAPTURE},
        {.path = "/dev/video2"}};
    vcam::V4l2LoopbackBackend backend(fake.table());
    auto cam = backend.open(4, 2, 25, PixelFormat::RGB);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->device(), "/dev/video2");

    // The exact order is the point: the webcam is closed right after QUERYCAP without being
    // configured, and the loopback device gets its format before its rate and is left open.
    const std::vector<std::string> opening = {
        "open /dev/video0",     "QUERYCAP /dev/video0", "close /dev/video0", "open /dev/video2",
        "QUERYCAP /dev/video2", "S_FMT /dev/video2",    "S_PARM /dev/video2"};
    EXPECT_EQ(fake.calls, opening);

    EXPECT_EQ(fake.fmt.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(fake.fmt.fmt.pix.width, 4u);
    EXPECT_EQ(fake.fmt.fmt.pix.height, 2u);
    EXPECT_EQ(fake.fmt.fmt.pix.pixelformat, std::uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(fake.fmt.fmt.pix.field, std::uint32_t(V4L2_FIELD_NONE));
    // These are the values requested, 4 x 2 = 8 bytes a line and 8 x 2 = 16 for the frame, not the
    // page-rounded size the fake answers with.
    EXPECT_EQ(fake.fmt.fmt.pix.bytesperline, 8u);
    EXPECT_EQ(fake.fmt.fmt.pix.sizeimage, 16u);
    EXPECT_EQ(fake.fmt.fmt.pix.colorspace, std::uint32_t(V4L2_COLORSPACE_SMPTE170M));
    EXPECT_EQ(fake.fmt.fmt.pix.quantization, std::uint32_t(V4L2_QUANTIZATION_LIM_RANGE));
    EXPECT_EQ(fake.parm.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    // The driver is given the time per frame, so 25 frames a second is passed as 1/25.
    EXPECT_EQ(fake.parm.parm.output.timeperframe.numerator, 1u);
    EXPECT_EQ(fake.parm.parm.output.timeperframe.denominator, 25u);

    cam->send(known_frame());
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], kKnownYuyv);

    // Releasing twice and then destroying the camera must close the descriptor once. A further
    // close would throw in the fake, and on a real system it could hit a descriptor reused since.
    cam->release();
    cam->release();
    cam.reset();
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "close /dev/video2"), 1);
    EXPECT_TRUE(fake.open_fds.empty());
}

TEST(V4l2Loopback, WritesEachLineWithTheDriversPadding) {
    FakeSystem fake;
    fake.devices = {{.path = "/dev/video0", .padding = 4}};
    // The back end is a temporary and is gone after this statement, so the camera has to work
    // without it.
    auto cam = vcam::V4l2LoopbackBackend(fake.table()).open(4, 2, 30, PixelFormat::RGB);
    cam->send(known_frame());
    ASSERT_EQ(fake.writes.size(), 1u);
    // The driver asks for 8 + 4 = 12 bytes a line. The padding follows each row, the last one
    // included, and must be zeros, which makes a write of 24 bytes.
    std::vector<std::uint8_t> want(kKnownYuyv.begin(), kKnownYuyv.begin() + 8);
    want.insert(want.end(), 4, 0);
    want.insert(want.end(), kKnownYuyv.begin() + 8, kKnownYuyv.end());
    want.insert(want.end(), 4, 0);
    EXPECT_EQ(fake.writes[0], want);
    EXPECT_EQ(fake.parm.parm.output.timeperframe.denominator, 30u);
}

// Readers take the bytes of one write() as the frame; a page-rounded
// sizeimage would leave them with frames too long to accept.
TEST(V4l2Loopback, WritesExactlyOneFrameWhateverThePageRoundedSizeImage) {
    struct Size {
        int width, height;
        std::size_t frame_bytes;
    };
    // At 1920 x 1080 a frame has 1920 x 2 x 1080 = 4147200 bytes, while the rounded sizeimage is
    // 4149248. The 1280 x 720 frame fills exactly 450 pages, so there the two agree. The upright
    // sizes have the same byte counts with other line lengths.
    const Size sizes[] = {{1920, 1080, 4147200}, {1080, 1920, 4147200}, {960, 540, 1036800},
                          {540, 960, 1036800},   {1280, 720, 1843200},  {4, 2, 16}};
    for (const Size& sz : sizes) {
        FakeSystem fake;
        fake.devices = {{.path = "/dev/video0"}};
        auto cam = vcam::V4l2LoopbackBackend(fake.table()).open(sz.width, sz.height, 25,
                                                                PixelFormat::RGB);
        cam->send(cv::Mat(sz.height, sz.width, CV_8UC3, cv::Scalar(10, 200, 30)));
        cam->send(cv::Mat(sz.height, sz.width, CV_8UC3, cv::Scalar(0, 0, 0)));
        ASSERT_EQ(fake.writes.size(), 2u) << sz.width << "x" << sz.height;
        for (const auto& w : fake.writes)
            EXPECT_EQ(w.size(), sz.frame_bytes) << sz.width << "x" << sz.height;
    }
}

// A sender that knows where each frame changed says so; the back end then
// converts only that part, and every write must still be the whole
// conversion of its frame: boxes at odd columns, at the edges, beyond the
// frame, empty, larger than the change, mixed with sends of whole frames.
TEST(V4l2Loopback, FramesChangedInsideABoxGoOutAsWholeConversions) {
    constexpr int kWidth = 98, kHeight = 30;  // vector blocks and a rest in each row
    for (const int padding : {0, 6}) {
        FakeSystem fake;
        fake.devices = {{.path = "/dev/video0", .padding = padding}};
        auto cam =
            vcam::V4l2LoopbackBackend(fake.table()).open(kWidth, kHeight, 25, PixelFormat::RGB);
        const std::size_t stride = std::size_t(kWidth) * 2 + std::size_t(padding);
        // A fixed seed for each padding makes the sequence repeatable, so a failing frame number
        // can be reached again.
        cv::RNG rng(unsigned(7 + padding));
        cv::Mat frame(kHeight, kWidth, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        for (int i = 0; i < 400; ++i) {
            // The upper bounds are exclusive. A corner can lie up to 4 pixels before the frame, or
            // at column 97 with a width of 48 and so run far past the edge; a width or height of 0
            // gives an empty box.
            const cv::Rect box(rng.uniform(-4, kWidth), rng.uniform(-4, kHeight),
                               rng.uniform(0, kWidth / 2), rng.uniform(0, kHeight / 2));
            // Draws 0 to 4, so the plain box case is twice as likely as the others. The first
            // frame is forced to it, because a camera that trusted the box with no earlier frame
            // would send unconverted rows.
            const int kind = i == 0 ? 0 : rng.uniform(0, 5);
            std::string what;
            if (kind <= 1) {
                // Changed inside the box (the first frame after opening too:
                // there is nothing before it to keep).
                const cv::Rect in = box & cv::Rect(0, 0, kWidth, kHeight);
                // Only the drawing uses the clipped box, since OpenCV raises an error for a region
                // outside the matrix. The camera gets the unclipped one and has to cope with it.
                if (!in.empty()) rng.fill(frame(in), cv::RNG::UNIFORM, 0, 256);
                cam->send(frame, box);
                what = "changed inside";
            } else if (kind == 2) {
                // An empty box says nothing changed, yet a write of the full previous picture is
                // still expected.
                cam->send(frame, cv::Rect());
                what = "unchanged";
            } else if (kind == 3) {
                // Told a box larger than the change.
                const cv::Rect in = box & cv::Rect(0, 0, kWidth, kHeight);
                // Leaving a border of one pixel on each side needs more than two in both
                // directions. For smaller boxes the frame stays as it was, which is a valid case
                // of a box larger than the change.
                if (in.width > 2 && in.height > 2)
                    rng.fill(frame(cv::Rect(in.x + 1, in.y + 1, in.width - 2, in.height - 2)),
                             cv::RNG::UNIFORM, 0, 256);
                cam->send(frame, box);
                what = "changed within";
            } else {
                rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
                cam->send(frame);
                what = "whole";
            }
            // The expected bytes are converted afresh from the whole frame, with zeros as padding,
            // so nothing carries over from earlier rounds. This compares partial with full
            // conversion; the values of the conversion itself are checked against the known frame
            // above.
            std::vector<std::uint8_t> want(stride * kHeight, 0);
            vcam::rgb_to_yuyv(frame, want.data(), stride);
            ASSERT_EQ(fake.writes.size(), std::size_t(i) + 1);
            // Stops at the first difference, because later frames keep parts of earlier ones and
            // would only repeat the same error.
            ASSERT_EQ(fake.writes.back(), want)
                << "frame " << i << " (" << what << ", box " << box << "), padding " << padding;
        }
    }
}

TEST(V4l2Loopback, FallsThroughToTheNextLoopbackDevice) {
    FakeSystem fake;
    // The first device is a loopback that opens well and refuses only at the format step, so the
    // search has to go on after a late failure too, not just after a failed open.
    fake.devices = {{.path = "/dev/video4", .s_fmt_errno = EBUSY}, {.path = "/dev/video5"}};
    auto cam = vcam::V4l2LoopbackBackend(fake.table()).open(4, 2, 25, PixelFormat::RGB);
    EXPECT_EQ(cam->device(), "/dev/video5");
    EXPECT_EQ(fake.open_fds.size(), 1u);  // video4 was closed again
}

struct FailureCase {
    const char* name;
    std::vector<FakeDevice> devices;
    // All of these must occur in the exception text. They are fragments, so the wording around
    // them may change freely.
    std::vector<std::string> message_has;
};

TEST(V4l2Loopback, FailuresSayWhatIsWrongAndCloseEverything) {
    // The headline depends on how far the search got: nothing listed, no loopback among the
    // devices, none opened, or none usable. The driver name is what separates a webcam from a
    // loopback in use, as both entries offer only capture. In the buffer case the fake answers 16
    // - 2 = 14 bytes where 8 x 2 = 16 are needed.
    const FailureCase cases[] = {
        {"no device", {}, {"no video device found", "modprobe v4l2loopback"}},
        {"only a webcam",
         {{.path = "/dev/video0", .driver = "uvcvideo", .device_caps = V4L2_CAP_VIDEO_CAPTURE}},
         {"no v4l2loopback device found", "modprobe v4l2loopback",
          "/dev/video0: not a loopback device (driver \"uvcvideo\")"}},
        {"permission",
         {{.path = "/dev/video0", .open_errno = EACCES}},
         {"no v4l2loopback device could be opened", "/dev/video0: permission denied",
          "'video' group", "modprobe v4l2loopback"}},
        {"busy open",
         {{.path = "/dev/video0", .open_errno = EBUSY}},
         {"no v4l2loopback device could be opened", "/dev/video0: device busy"}},
        {"fed by another program",
         {{.path = "/dev/video1", .device_caps = V4L2_CAP_VIDEO_CAPTURE}},
         {"no v4l2loopback device could be used", "/dev/video1: device busy"}},
        {"format held",
         {{.path = "/dev/video1", .s_fmt_errno = EBUSY}},
         {"/dev/video1: device busy"}},
        {"format refused",
         {{.path = "/dev/video1", .s_fmt_errno = EINVAL}},
         {"/dev/video1: refused YUYV 4x2"}},
        {"format kept",
         {{.path = "/dev/video1", .forced_width = 640}},
         {"device keeps 640x2 YUYV instead of YUYV 4x2"}},
        {"frame buffer too small",
         {{.path = "/dev/video1", .small_image = 2}},
         {"/dev/video1: driver's frame buffer is too small (sizeimage 14 bytes",
          "8 x height 2 = 16 bytes"}},
        {"rate refused",
         {{.path = "/dev/video1", .s_parm_errno = EINVAL}},
         {"refused the frame interval 1/25"}},
    };
    for (const auto& c : cases) {
        FakeSystem fake;
        fake.devices = c.devices;
        vcam::V4l2LoopbackBackend backend(fake.table());
        try {
            backend.open(4, 2, 25, PixelFormat::RGB);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const std::runtime_error& e) {
            for (const auto& part : c.message_has)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos)
                    << c.name << ": " << e.what();
        }
        // Several cases fail after a successful open, at the query, format or rate step, and the
        // descriptor has to be closed on those paths as well.
        EXPECT_TRUE(fake.open_fds.empty()) << c.name;
    }
}

TEST(V4l2Loopback, OddWidthIsRefusedBeforeAnyDeviceIsTouched) {
    FakeSystem fake;
    fake.devices = {{.path = "/dev/video0"}};
    // Two neighbouring pixels share their colour values in YUYV, so a row of five cannot be
    // stored. The empty call log shows that the check precedes even the listing's first open.
    EXPECT_THROW(vcam::V4l2LoopbackBackend(fake.table()).open(5, 2, 25, PixelFormat::RGB),
                 std::runtime_error);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(V4l2Loopback, WriteFailuresAreErrors) {
    FakeSystem fake;
    fake.devices = {{.path = "/dev/video0"}};
    auto cam = vcam::V4l2LoopbackBackend(fake.table()).open(4, 2, 25, PixelFormat::RGB);
    fake.write_errno = ENODEV;
    EXPECT_THROW(cam->send(known_frame()), std::runtime_error);
    // Cleared so that the next send gets past the error and reaches the short count. It also shows
    // that one failed write leaves the camera able to try again.
    fake.write_errno = 0;
    fake.short_by = 3;
    try {
        cam->send(known_frame());
        ADD_FAILURE() << "short write accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("short write of 13 of 16"), std::string::npos)
            << e.what();
    }
}

TEST(V4l2Loopback, FramesOfAnotherShapeAreRefusedUnwritten) {
    FakeSystem fake;
    fake.devices = {{.path = "/dev/video0"}};
    auto cam = vcam::V4l2LoopbackBackend(fake.table()).open(4, 2, 25, PixelFormat::RGB);
    // cv::Mat takes rows before columns, so the first is 6 wide and the second 3 high. The rest
    // have the right size but four channels, one channel, or 16 bits a channel. Their pixels are
    // never set, which does no harm as they are refused before being converted.
    const cv::Mat wrong[] = {cv::Mat(2, 6, CV_8UC3), cv::Mat(3, 4, CV_8UC3), cv::Mat(2, 4, CV_8UC4),
                             cv::Mat(2, 4, CV_8UC1), cv::Mat(2, 4, CV_16UC3)};
    for (const auto& m : wrong) EXPECT_THROW(cam->send(m), std::invalid_argument);
    EXPECT_TRUE(fake.writes.empty());
    cam->release();
    // The frame itself is valid here, so the error can come only from sending after the release.
    EXPECT_THROW(cam->send(known_frame()), std::logic_error);
}

}  // namespace
