// Linux back end: a v4l2loopback device fed through the kernel's V4L2
// interface with write(). The device is found by scanning /dev/video*; the
// system calls go through a table so tests can stand in a fake device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/virtual_output.h"

namespace vcam {

// The system calls the back end makes. Failures follow POSIX: -1 with errno
// set.
struct Syscalls {
    std::function<int(const char* path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void* arg)> ioctl;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    // Video device paths in the order to try them.
    std::function<std::vector<std::string>()> list_devices;

    // The real calls; list_devices gives /dev/videoN sorted by N.
    static Syscalls system();
};

class V4l2LoopbackBackend final : public Backend {
  public:
    explicit V4l2LoopbackBackend(Syscalls sys) : sys_(std::move(sys)) {}
    std::string name() const override { return "v4l2loopback"; }
    // Takes the first loopback device that offers video output and accepts
    // YUYV at the size; sets the frame interval to 1/fps.
    std::unique_ptr<Camera> open(int width, int height, int fps, PixelFormat format) override;

  private:
    Syscalls sys_;
};

}  // namespace vcam
