/*
 * Finds a loopback video device, negotiates YUYV at the wanted size with it and then feeds it one
 * frame per write(). Opening walks the device list: a candidate that fails a step is closed and
 * its reason kept, and the first to pass all steps hands its descriptor to the camera. If none
 * passes, the kept reasons make up the error text. The camera converts RGB into one buffer that
 * lives as long as it does, which lets a partly changed frame be converted in part.
 */
#include "platform/v4l2loopback.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/yuyv.h"

namespace vcam {
namespace {

constexpr const char* kLoopbackDriver = "v4l2 loopback";
constexpr const char* kCreateHint =
    "create one with: sudo modprobe v4l2loopback devices=1 exclusive_caps=1 card_label=\"Virtual "
    "Camera\"";

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string permission_text() {
    return "permission denied (add your user to the 'video' group: sudo usermod -aG video $USER, "
           "then log in again)";
}

// Owns the descriptor it is given and closes it on release. The stride is the line length agreed
// with the driver, which may exceed two bytes per pixel.
class V4l2Camera final : public Camera {
  public:
    V4l2Camera(const Syscalls& sys, std::string path, int fd, int width, int height, int fps,
               std::size_t stride)
        : Camera("v4l2loopback", std::move(path), width, height, fps),
          sys_(sys),
          fd_(fd),
          stride_(stride),
          // The driver takes the bytes of each write() as the frame size that
          // readers see; its sizeimage may be rounded up to whole pages, and
          // readers refuse frames longer than bytesperline × height.
          buffer_(stride * std::size_t(height), 0) {}
    // Called here and not left to the base class: once this destructor has finished, a virtual
    // call no longer reaches this close_device().
    ~V4l2Camera() override { release(); }

  private:
    void write_frame(const cv::Mat& rgb) override {
        // Cleared during the conversion, so that if it throws, the half-written buffer isn't taken
        // for a whole frame and the next send converts everything.
        converted_ = false;
        rgb_to_yuyv(rgb, buffer_.data(), stride_);
        converted_ = true;
        write_buffer();
    }
    // The buffer holds the last frame converted whole or in part, so only
    // the changed pairs of pixels are converted again; a pair depends on its
    // own two pixels alone, so the bytes are those of a whole conversion.
    void write_changed(const cv::Mat& rgb, const cv::Rect& changed) override {
        // Before the first full conversion, or after a failed one, there is nothing valid to
        // patch.
        if (!converted_) return write_frame(rgb);
        if (!changed.empty()) {
            // Widens the span to whole pairs: x 3 with width 4 covers pixels 3 to 6, giving x0 = 2
            // and x1 = 8. As open() insists on an even width, x1 can't pass the right edge.
            const int x0 = changed.x & ~1, x1 = (changed.br().x + 1) & ~1;
            converted_ = false;
            // The target starts at the same pixel in the buffer, at two bytes per pixel: with a
            // stride of 1280, y = 10 and x0 = 2 it is byte 12804.
            rgb_to_yuyv(rgb(cv::Rect(x0, changed.y, x1 - x0, changed.height)),
                        buffer_.data() + std::size_t(changed.y) * stride_ + 2 * std::size_t(x0),
                        stride_);
            converted_ = true;
        }
        // Reached with an empty rectangle too: an unchanged picture is still sent as a frame.
        write_buffer();
    }
    // Sends the whole buffer in a single call. A short write is an error and isn't continued,
    // because the driver would take the remainder as a frame of its own.
    void write_buffer() {
        ssize_t n;
        do {
            n = sys_.write(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw std::runtime_error("v4l2loopback: " + device() +
                                     ": write failed: " + errno_text(errno));
        if (std::size_t(n) != buffer_.size()) {
            std::ostringstream s;
            s << "v4l2loopback: " << device() << ": short write of " << n << " of "
              << buffer_.size() << " bytes";
            throw std::runtime_error(s.str());
        }
    }
    void close_device() noexcept override { sys_.close(fd_); }

    Syscalls sys_;
    int fd_;
    std::size_t stride_;
    std::vector<std::uint8_t> buffer_;
    bool converted_ = false;  // buffer_ holds the conversion of the last frame
};

struct Attempt {
    std::string path;
    std::string reason;
};

// The first character sits in the lowest byte, so 0x56595559 reads as "YUYV".
std::string fourcc_text(std::uint32_t f) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char((f >> (8 * i)) & 0xff);
    return s;
}

}  // namespace

Syscalls Syscalls::system() {
    Syscalls s;
    s.open = [](const char* path, int flags) { return ::open(path, flags); };
    s.close = [](int fd) { return ::close(fd); };
    s.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    s.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
    s.list_devices = [] {
        std::vector<std::pair<long, std::string>> found;
        std::error_code ec;
        // The error_code forms don't throw; if /dev can't be listed, the loop ends with what was
        // found so far.
        for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The length test drops a bare "video", so at least one character is left to be
            // checked as a digit.
            if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
            const std::string digits = name.substr(5);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            // Nine digits fit even a 32-bit long, so std::stol can't throw for being out of range.
            if (digits.size() > 9) continue;
            found.emplace_back(std::stol(digits), it->path().string());
        }
        // Ordered by number and not by text, which would put video10 before video2.
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& f : found) paths.push_back(std::move(f.second));
        return paths;
    };
    return s;
}

std::unique_ptr<Camera> V4l2LoopbackBackend::open(int width, int height, int fps,
                                                  PixelFormat format) {
    if (format != PixelFormat::RGB) throw std::runtime_error("only RGB frames are supported");
    // YUYV carries chroma per pair of pixels.
    if (width % 2 != 0)
        throw std::runtime_error("YUYV needs an even width, got " + std::to_string(width));

    std::vector<Attempt> attempts;
    bool saw_loopback = false;
    bool unchecked = false;  // a device that could not be opened may be the loopback one
    for (const std::string& path : sys_.list_devices()) {
        const int fd = sys_.open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Copied at once, as building the strings below could change errno.
            const int err = errno;
            unchecked = true;
            if (err == EACCES || err == EPERM)
                attempts.push_back({path, permission_text()});
            else if (err == EBUSY)
                attempts.push_back({path, "device busy"});
            else
                attempts.push_back({path, "cannot open: " + errno_text(err)});
            continue;
        }
        // Records why the device was passed over and closes it. The reason is built before the
        // call, so errno is read before close can alter it. Each failed step below must call this
        // before it continues, or the descriptor leaks.
        auto fail = [&](std::string reason) {
            attempts.push_back({path, std::move(reason)});
            sys_.close(fd);
        };

        v4l2_capability cap{};
        if (sys_.ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
            fail("not a V4L2 device: " + errno_text(errno));
            continue;
        }
        // Bounded by the size of the field, in case the name fills it without a terminating zero.
        const std::string driver(
            reinterpret_cast<const char*>(cap.driver),
            strnlen(reinterpret_cast<const char*>(cap.driver), sizeof cap.driver));
        if (driver != kLoopbackDriver) {
            fail("not a loopback device (driver \"" + driver + "\")");
            continue;
        }
        saw_loopback = true;
        // When the driver reports them, device_caps describe this very node, while capabilities
        // cover the whole device with all its nodes.
        const std::uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) {
            // With exclusive_caps a loopback device stops offering output
            // once a program feeds it.
            fail("device busy: it offers no video output (another program is sending to it)");
            continue;
        }

        // A request, not an order: the driver may change these values and still report success, so
        // the fields are read back and checked below.
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        fmt.fmt.pix.width = std::uint32_t(width);
        fmt.fmt.pix.height = std::uint32_t(height);
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        fmt.fmt.pix.bytesperline = std::uint32_t(width) * 2;
        fmt.fmt.pix.sizeimage = std::uint32_t(width) * 2 * std::uint32_t(height);
        fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
        fmt.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
        fmt.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
        if (sys_.ioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
            const int err = errno;
            if (err == EBUSY)
                fail("device busy: another program holds its format");
            else
                fail("refused YUYV " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                     errno_text(err));
            continue;
        }
        const auto& pix = fmt.fmt.pix;
        if (pix.pixelformat != V4L2_PIX_FMT_YUYV || pix.width != std::uint32_t(width) ||
            pix.height != std::uint32_t(height)) {
            std::ostringstream s;
            s << "device keeps " << pix.width << "x" << pix.height << " "
              << fourcc_text(pix.pixelformat) << " instead of YUYV " << width << "x" << height
              << " (another program may hold its format)";
            fail(s.str());
            continue;
        }
        // A bytesperline of 0 is taken as tightly packed lines: 1280 bytes for a width of 640.
        const std::size_t stride = pix.bytesperline ? pix.bytesperline : std::size_t(width) * 2;
        if (stride < std::size_t(width) * 2) {
            std::ostringstream s;
            s << "driver gave an unusable line length (bytesperline " << pix.bytesperline
              << " for " << width << " pixels of 2 bytes)";
            fail(s.str());
            continue;
        }
        // A larger sizeimage is accepted; the camera sends only stride times height, e.g. 1280 x
        // 480 = 614400 bytes.
        if (pix.sizeimage < stride * std::size_t(height)) {
            std::ostringstream s;
            s << "driver's frame buffer is too small (sizeimage " << pix.sizeimage
              << " bytes, a frame needs bytesperline " << stride << " x height " << height
              << " = " << stride * std::size_t(height) << " bytes)";
            fail(s.str());
            continue;
        }

        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        parm.parm.output.timeperframe.numerator = 1;
        parm.parm.output.timeperframe.denominator = std::uint32_t(fps);
        if (sys_.ioctl(fd, VIDIOC_S_PARM, &parm) < 0) {
            fail("refused the frame interval 1/" + std::to_string(fps) + ": " + errno_text(errno));
            continue;
        }
        // From here the camera owns the descriptor, and the remaining devices aren't tried.
        return std::make_unique<V4l2Camera>(sys_, path, fd, width, height, fps, stride);
    }

    std::ostringstream s;
    // The advice to create a device is given only while no loopback device was seen. If some
    // device couldn't be opened, the text stays conditional, since that one might have been it.
    if (attempts.empty())
        s << "no video device found (/dev/video*); " << kCreateHint;
    else if (!saw_loopback && unchecked)
        s << "no v4l2loopback device could be opened; if there is none, " << kCreateHint;
    else if (!saw_loopback)
        s << "no v4l2loopback device found; " << kCreateHint;
    else
        s << "no v4l2loopback device could be used";
    for (const auto& a : attempts) s << "; " << a.path << ": " << a.reason;
    throw std::runtime_error(s.str());
}

}  // namespace vcam
