// A model of a v4l2loopback device for the v4l2 back end: one device that
// takes any format and every write, handing each write to `on_write`.
#pragma once

#include <linux/videodev2.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/v4l2loopback.h"

namespace test {

// Stands in for the device with lambdas that open nothing real: one path is listed, open hands out
// descriptor 3, and ioctl answers three requests. The callback moves into the write lambda and
// runs inside each write; when it is empty the data is dropped, and the full size is still
// reported as written.
inline vcam::Syscalls loopback_driver(
    std::function<void(const void* data, std::size_t size)> on_write = {}) {
    vcam::Syscalls s;
    s.list_devices = [] { return std::vector<std::string>{"/dev/video0"}; };
    s.open = [](const char*, int) { return 3; };
    s.close = [](int) { return 0; };
    s.ioctl = [](int, unsigned long request, void* arg) -> int {
        if (request == VIDIOC_QUERYCAP) {
            auto* cap = static_cast<v4l2_capability*>(arg);
            std::memset(cap, 0, sizeof *cap);
            std::strcpy(reinterpret_cast<char*>(cap->driver), "v4l2 loopback");
            cap->capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = V4L2_CAP_VIDEO_OUTPUT;
            return 0;
        }
        if (request == VIDIOC_S_FMT) {
            // The line size is two bytes per pixel whatever format was requested: 1280 × 720 gives
            // 2560 bytes a line and 1843200 in all.
            auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
            pix.bytesperline = pix.width * 2;
            pix.sizeimage = pix.bytesperline * pix.height;
            return 0;
        }
        if (request == VIDIOC_S_PARM) return 0;
        errno = ENOTTY;
        return -1;
    };
    s.write = [on_write = std::move(on_write)](int, const void* data, std::size_t size) {
        if (on_write) on_write(data, size);
        return ssize_t(size);
    };
    return s;
}

}  // namespace test
