// The update check: one GET of the version document, blocking the
// user-interface thread without an event loop, so that no queued status and
// no click runs while it waits. The wait is bounded as a whole, and so is
// the body.
#include "mywidget.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "window/update_check.h"

VersionNumber VersionNumber::from_digits(std::string digits) {
    const auto first = digits.find_first_not_of('0');
    VersionNumber n;
    n.digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    return n;
}

std::vector<VersionNumber> MyWidget::version_tuple(const QString& value) {
    std::vector<VersionNumber> out;
    for (const QString& part : value.split(QLatin1Char('.'))) {
        std::string digits;
        for (const char32_t c : part.toUcs4()) {
            if (QChar::isDigit(c)) digits.push_back(static_cast<char>('0' + QChar::digitValue(c)));
        }
        if (!digits.empty()) out.push_back(VersionNumber::from_digits(std::move(digits)));
    }
    return out;
}

std::vector<VersionNumber> MyWidget::version_tuple(double value) {
    return version_tuple(version_text(value));
}

namespace {

using Clock = std::chrono::steady_clock;

// The read limit: the longest silence while the answer is read. Counted from
// the moment a connection is ready for its request (connecting has its own
// limit) and restarted by every byte that arrives.
struct Transfer {
    std::string body;
    std::chrono::milliseconds read_limit{0};
    bool waiting = false;  // a request is out and its answer not complete
    Clock::time_point last = Clock::now();
    long redirects_seen = 0;
    bool read_timed_out = false;
    std::size_t max_body = 0;
    bool too_large = false;
    std::string encoding;  // a Content-Encoding the answer came with
    CURL* curl = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > t->max_body - t->body.size()) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.append(data, n);
    t->last = Clock::now();
    return n;
}

// Nothing compressed was asked for and nothing is unpacked: an encoded body
// is refused at its header, before any of it is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last = Clock::now();
    const size_t n = size * count;
    std::string line(data, n);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-encoding" && !value.empty() && value != "identity") {
            t->encoding = value;
            return 0;
        }
    }
    return n;
}

// Called once the connection of each request (the first and every redirect)
// is established, right before the request goes out.
int on_request(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_COUNT, &t->redirects_seen);
    t->waiting = true;
    t->last = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// True when the transfer has waited longer than the read limit for data.
bool silent_too_long(Transfer& t) {
    long redirects = 0;
    curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects != t.redirects_seen) {
        // A redirect is being followed: its connect time is not a wait for data.
        t.redirects_seen = redirects;
        t.waiting = false;
    }
    return t.waiting && Clock::now() - t.last > t.read_limit;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw UpdateRequestError("the HTTP client cannot be initialised");
    });
}

struct Handles {
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    ~Handles() {
        if (multi && curl) curl_multi_remove_handle(multi, curl);
        if (multi) curl_multi_cleanup(multi);
        if (curl) curl_easy_cleanup(curl);
    }
};

}  // namespace

std::string fetch_version_document(const UpdateRequest& request) {
    global_init();
    Handles handles;
    CURL* curl = handles.curl;
    CURLM* multi = handles.multi;
    if (!curl || !multi) throw UpdateRequestError("the HTTP client cannot be initialised");

    Transfer transfer;
    transfer.curl = curl;
    transfer.read_limit = std::chrono::milliseconds(request.read_timeout_ms);
    transfer.max_body = static_cast<std::size_t>(request.max_body_bytes);
    const auto deadline = Clock::now() + std::chrono::milliseconds(request.total_timeout_ms);
    bool deadline_passed = false;
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = request.url.toStdString();
    const std::string ca_file = request.ca_file.toStdString();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only https, for the address and for every redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    // Verification is never switched off; a test trusts its own CA instead.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    // The client's own limits behind the ones looked at below.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Some servers turn away requests that carry no client name.
    const std::string agent = "virtual_camera/" + version_text(VERSION).toStdString();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    // The transfer runs here, on the calling thread, without any event loop;
    // the silence is looked at between short waits for the socket.
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        throw UpdateRequestError("the HTTP client cannot start the request");
    int running = 1;
    while (true) {
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) throw UpdateRequestError(curl_multi_strerror(mc));
        if (!running) break;
        if (silent_too_long(transfer)) {
            transfer.read_timed_out = true;
            break;
        }
        if (Clock::now() >= deadline) {
            deadline_passed = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 20, nullptr);
    }
    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
    if (transfer.read_timed_out)
        throw UpdateRequestError("no data from the server for " +
                                 std::to_string(request.read_timeout_ms) + " ms: " + url);
    if (deadline_passed || (code == CURLE_OPERATION_TIMEDOUT && Clock::now() >= deadline))
        throw UpdateRequestError("no complete answer within " +
                                 std::to_string(request.total_timeout_ms) + " ms: " + url);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw UpdateRequestError("the answer is longer than " +
                                 std::to_string(request.max_body_bytes) + " bytes: " + url);
    if (!transfer.encoding.empty())
        throw UpdateRequestError("a compressed answer (" + transfer.encoding +
                                 ") that was not asked for: " + url);
    if (code != CURLE_OK)
        throw UpdateRequestError(std::string(curl_easy_strerror(code)) +
                                 (error[0] ? std::string(": ") + error : std::string()));

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) {
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        throw UpdateRequestError("HTTP status " + std::to_string(status) + " for url: " +
                                 (effective ? effective : url));
    }
    return std::move(transfer.body);
}

void MyWidget::check_for_updates() {
    UpdateRequest request;
    request.url = seams_.update_version_url;
    request.ca_file = seams_.update_ca_file;
    request.connect_timeout_ms = seams_.update_connect_timeout_ms;
    request.read_timeout_ms = seams_.update_read_timeout_ms;
    request.total_timeout_ms = seams_.update_total_timeout_ms;

    nlohmann::json document;
    try {
        const std::string body = fetch_version_document(request);
        document = nlohmann::json::parse(body);
    } catch (const UpdateRequestError& e) {
        std::cout << "检查更新失败：" << e.what() << std::endl;
        status_append(QStringLiteral("update_check_failed"));
        return;
    } catch (const nlohmann::json::exception& e) {
        // Not JSON, or a number anywhere in it beyond a double (the reader
        // stops there with out_of_range): no usable answer either way.
        std::cout << "检查更新失败：" << e.what() << std::endl;
        status_append(QStringLiteral("update_check_failed"));
        return;
    }

    // A version that is neither a text nor a number counts as none.
    std::optional<std::vector<VersionNumber>> version;
    if (document.is_object()) {
        const auto it = document.find("version");
        if (it != document.end()) {
            if (it->is_string())
                version = version_tuple(QString::fromStdString(it->get<std::string>()));
            else if (it->is_number_unsigned())
                version = version_tuple(QString::number(it->get<std::uint64_t>()));
            else if (it->is_number_integer())
                version = version_tuple(QString::number(it->get<std::int64_t>()));
            else if (it->is_number_float())
                version = version_tuple(it->get<double>());
        }
    }
    if (!version) {
        std::cout << "检查更新失败：响应里没有版本号" << std::endl;
        status_append(QStringLiteral("update_check_failed"));
        return;
    }

    if (version_tuple(VERSION) < *version)
        status_set_html(QStringLiteral("update_available"),
                        {{QStringLiteral("url"), seams_.update_download_url}});
    else
        status_set_html(QStringLiteral("update_latest"));
}
