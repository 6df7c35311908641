/*
 * Opens and reads files by path while refusing whatever is not a regular file or exceeds a size
 * limit. The path is examined first, then opened, and the open descriptor is examined again,
 * because the path may lead elsewhere by then. Reading builds on that opening step and counts the
 * bytes it receives. Failures surface as FileReadError, whose kind tells a missing file from a
 * refused one.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vcam {
namespace {

using Kind = FileReadError::Kind;

std::string describe(Kind kind, const std::string& path, const std::string& system_text) {
    switch (kind) {
        case Kind::missing:
            return "no such file: " + path;
        case Kind::not_regular:
            return "not a regular file: " + path;
        case Kind::too_large:
            return "file too large: " + path;
        case Kind::system:
            break;
    }
    return "cannot read " + path + ": " + system_text;
}

// ENOTDIR counts as missing too: with a path such as a.txt/b where a.txt is a file, nothing can
// exist at the end of it.
[[noreturn]] void refuse_errno(int error, const std::string& path) {
    if (error == ENOENT || error == ENOTDIR) throw FileReadError(Kind::missing, path, {});
    throw FileReadError(Kind::system, path, std::strerror(error));
}

#if defined(_WIN32)
using Stat = struct _stat64;
int stat_fd(int fd, Stat* st) { return _fstat64(fd, st); }
int close_fd(int fd) { return _close(fd); }
int read_fd(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
bool regular(const Stat& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
#else
using Stat = struct stat;
int stat_fd(int fd, Stat* st) { return ::fstat(fd, st); }
int close_fd(int fd) { return ::close(fd); }
ssize_t read_fd(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
bool regular(const Stat& st) { return S_ISREG(st.st_mode); }
#endif

void check(const Stat& st, const std::string& path, std::uint64_t max_bytes) {
    if (!regular(st)) throw FileReadError(Kind::not_regular, path, {});
    // The limit is inclusive: a file of exactly max_bytes passes.
    if (std::uint64_t(st.st_size) > max_bytes) throw FileReadError(Kind::too_large, path, {});
}

// Closes the descriptor on every way out of its scope, so the throws in the read loop don't leak
// it.
struct Descriptor {
    int fd;
    ~Descriptor() { close_fd(fd); }
};

}  // namespace

FileReadError::FileReadError(Kind kind, const std::string& path, const std::string& system_text)
    : std::runtime_error(describe(kind, path, system_text)),
      kind_(kind),
      system_text_(system_text) {}

int open_regular_file(const std::string& path, std::uint64_t max_bytes) {
    // Looked at before opening: opening some devices already acts on them.
#if defined(_WIN32)
    namespace fs = std::filesystem;
    const fs::path p(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    // Tested before ec, which can be set for a missing file as well; the other order would report
    // it as a system failure.
    if (status.type() == fs::file_type::not_found) throw FileReadError(Kind::missing, path, {});
    if (ec) throw FileReadError(Kind::system, path, ec.message());
    if (!fs::is_regular_file(status)) throw FileReadError(Kind::not_regular, path, {});
    // Binary mode keeps the runtime from translating line ends and from taking a Ctrl-Z byte as
    // the end of the file.
    const int fd = _wopen(p.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    Stat st{};
    if (::stat(path.c_str(), &st) != 0) refuse_errno(errno, path);
    check(st, path, max_bytes);
    // Should a FIFO have taken the file's place since, the non-blocking open
    // returns at once and the check below refuses it; on a regular file the
    // flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
#endif
    if (fd < 0) refuse_errno(errno, path);
    Stat opened{};
    if (stat_fd(fd, &opened) != 0) {
        // Saved first, since closing may overwrite errno.
        const int error = errno;
        close_fd(fd);
        refuse_errno(error, path);
    }
    try {
        // On Windows this is also the first check of the size; the look at the path covered only
        // the type.
        check(opened, path, max_bytes);
    } catch (...) {
        close_fd(fd);
        throw;
    }
    return fd;
}

void close_file(int fd) { close_fd(fd); }

std::string read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    const Descriptor file{open_regular_file(path, max_bytes)};
    std::string out;
    char buffer[1 << 16];
    while (true) {
        const auto n = read_fd(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by asking again.
            if (errno == EINTR) continue;
            throw FileReadError(Kind::system, path, std::strerror(errno));
        }
        if (n == 0) break;
        // The text can pass the limit by at most one buffer before the throw. With a limit of
        // 100000, two full reads of 65536 give 131072 bytes and the second one is refused.
        out.append(buffer, std::size_t(n));
        // A file that grows while it is read is bounded all the same.
        if (out.size() > max_bytes) throw FileReadError(Kind::too_large, path, {});
    }
    return out;
}

}  // namespace vcam
