// Reading files the user names: only regular ones, links followed, bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace {

namespace fs = std::filesystem;
using Kind = vcam::FileReadError::Kind;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's in place, so it needs a modifiable buffer
        // that ends in them.
        std::string pattern = (fs::temp_directory_path() / "regular_file_test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    // remove_all deletes symbolic links themselves and does not follow them, so links made by a
    // test are no danger to their targets.
    ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A reader stuck in opening the FIFO is let go after the bound (by opening
// its other end), so that a hang fails the test instead of holding it.
class FifoWatch {
  public:
    explicit FifoWatch(fs::path fifo)
        : thread_([this, fifo] {
              std::unique_lock lock(mutex_);
              // The predicate covers a finish() that comes before this thread starts waiting, as
              // well as spurious wakeups. A true result means the reader came back in time.
              if (done_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; }))
                  return;
              fired_ = true;
              // O_NONBLOCK keeps the watch itself from hanging: with no reader on the FIFO the
              // open fails at once instead of waiting for one.
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
          }) {}
    ~FifoWatch() { finish(); }
    // Whether the reader had to be let go.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::atomic<bool> fired_ = false;
    // Must stay the last member. The thread starts in the initialiser list and uses the mutex, the
    // condition variable and both flags at once, so they have to be constructed before it.
    std::thread thread_;
};

// Returns nullopt when the read succeeds, so a file wrongly accepted shows up as a mismatch.
// Exceptions of other types pass through and fail the test.
std::optional<Kind> refusal(const fs::path& path, std::uint64_t max_bytes = UINT64_MAX) {
    try {
        (void)vcam::read_regular_file(path.string(), max_bytes);
        return std::nullopt;
    } catch (const vcam::FileReadError& e) {
        return e.kind();
    }
}

TEST(RegularFile, OnlyRegularFilesAreRead) {
    TempDir dir;
    const fs::path regular = dir.path / "settings.json";
    write(regular, "{}");
    fs::create_symlink(regular, dir.path / "link");
    fs::create_symlink(dir.path / "gone", dir.path / "dangling");
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.path / "link-to-fifo");
    fs::create_directory(dir.path / "folder");

    EXPECT_EQ(vcam::read_regular_file(regular.string()), "{}");
    EXPECT_EQ(vcam::read_regular_file((dir.path / "link").string()), "{}");

    struct Case {
        const char* name;
        fs::path path;
        Kind kind;
    };
    const Case cases[] = {
        {"nothing there", dir.path / "missing", Kind::missing},
        {"below a file", regular / "x", Kind::missing},
        {"a dangling link", dir.path / "dangling", Kind::missing},
        {"a folder", dir.path / "folder", Kind::not_regular},
        {"a FIFO", fifo, Kind::not_regular},
        {"a link to a FIFO", dir.path / "link-to-fifo", Kind::not_regular},
        {"a device without end", "/dev/zero", Kind::not_regular},
    };
    // The watch is set anew for each case, so a hang is charged to the case that caused it.
    // finish() comes after the read, because only then is it known whether the reader had to be
    // freed.
    for (const Case& c : cases) {
        FifoWatch watch(fifo);
        EXPECT_EQ(refusal(c.path), c.kind) << c.name;
        EXPECT_FALSE(watch.finish()) << c.name << ": the read hung";
    }
}

TEST(RegularFile, SizeIsBounded) {
    TempDir dir;
    const fs::path file = dir.path / "f";
    write(file, std::string(100, 'x'));
    // The bound is inclusive: 100 bytes pass with a limit of 100 and are refused with 99.
    EXPECT_EQ(vcam::read_regular_file(file.string(), 100).size(), 100u);
    EXPECT_EQ(refusal(file, 99), Kind::too_large);
}

TEST(RegularFile, TheSystemsReasonIsKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file whatever its permissions";
    TempDir dir;
    const fs::path file = dir.path / "secret";
    write(file, "x");
    fs::permissions(file, fs::perms::none);
    try {
        (void)vcam::read_regular_file(file.string());
        FAIL() << "read a file without permission";
    } catch (const vcam::FileReadError& e) {
        EXPECT_EQ(e.kind(), Kind::system);
        // Removing all permissions makes the open fail with EACCES, whose text must reach the
        // caller unchanged.
        EXPECT_EQ(e.system_text(), std::strerror(EACCES));
    }
}

}  // namespace
