// The update check's HTTP side: one GET of the version document.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

// Where the newest version number and the download page live. A
// distributor sets these two to its own web server.
inline constexpr const char* UPDATE_VERSION_URL = "https://updates.invalid/upload/version.json";
inline constexpr const char* UPDATE_DOWNLOAD_URL = "https://updates.invalid/download";

struct UpdateRequest {
    QString url;
    QString ca_file;  // empty: the system's trust store
    long connect_timeout_ms = 3000;
    long read_timeout_ms = 5000;
    // The whole check, over every redirect: a server that drips bytes
    // slower than the read limit would otherwise hold the window for ever.
    long total_timeout_ms = 8000;
    // A version document is a few dozen bytes; a longer answer is refused
    // before it can take the memory of the process.
    long max_body_bytes = 64 * 1024;
};

// A failure the HTTP client reports for a request (connection, name look-up,
// TLS, a time-out, an HTTP error status, a redirect to plain http, a body
// beyond the cap, a compressed answer).
class UpdateRequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The body of the answer. Throws UpdateRequestError.
std::string fetch_version_document(const UpdateRequest& request);
