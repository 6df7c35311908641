// Reading a file the user named (settings, pictures, fonts) without letting
// it hold the program: a FIFO blocks its reader until a writer comes, and a
// device such as /dev/zero never ends. Only regular files are read.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vcam {

class FileReadError : public std::runtime_error {
  public:
    enum class Kind {
        missing,      // nothing at the path (or a dangling link)
        not_regular,  // a folder, FIFO, device or socket, links followed
        too_large,    // larger than the caller allows
        system,       // the system refused: see what()
    };
    FileReadError(Kind kind, const std::string& path, const std::string& system_text);
    Kind kind() const { return kind_; }
    // The system's own words for a refusal (strerror), empty for the others.
    const std::string& system_text() const { return system_text_; }

  private:
    Kind kind_;
    std::string system_text_;
};

// Opens the file at `path` (UTF-8) for reading when it is a regular file once
// symbolic links are followed and holds at most `max_bytes`. Anything else is
// refused before it is opened; the type is checked again on the open
// descriptor, so a file swapped in between is refused too. The result is a
// read-only file descriptor that the caller closes. Throws FileReadError.
int open_regular_file(const std::string& path,
                      std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Closes a descriptor that open_regular_file gave.
void close_file(int fd);

// The whole content of such a file, bounded by `max_bytes` also when the file
// grows while it is read. Throws FileReadError.
std::string read_regular_file(const std::string& path,
                              std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace vcam
