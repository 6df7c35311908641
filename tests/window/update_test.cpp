// The update check against a real HTTPS server on the loopback interface,
// with a CA and server certificates made for the test run; and the version
// numbers it compares.
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// Certificates: a trusted CA with a server certificate for 127.0.0.1, a
// certificate of the same CA for another name, and one of a CA the client
// does not know.

struct Certificates {
    // Owns every file named below. The directory is deleted with this object, so the paths hold
    // only as long as it lives.
    QTemporaryDir dir;
    QString ca;                          // the CA file the client trusts
    QString good_cert, good_key;         // 127.0.0.1, signed by it
    QString wrong_name_cert, wrong_name_key;
    QString untrusted_cert, untrusted_key;  // signed by another CA
};

// Runs one openssl command inside `dir`, so the callers can pass bare file names. The ASSERT
// macros return from this helper only: after a failed command the caller carries on with its next
// step and the test is marked as failed.
void openssl(const QString& dir, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(dir);
    // openssl reports its errors on stderr; merged into stdout they are part of what readAll()
    // prints below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    // Also false when the program could not be started, for example because openssl is not
    // installed.
    ASSERT_TRUE(p.waitForFinished(30000)) << "openssl did not finish";
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// Makes a self-signed certificate `name`.pem and its key `name`.key, valid for two days. -nodes
// leaves the key without a passphrase; otherwise the signing in make_server would stop to ask for
// one.
void make_ca(const QString& dir, const QString& name) {
    openssl(dir, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                  QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                  name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
}

// Makes a server key and certificate in two steps: a signing request with a new key, then a
// certificate signed with the files of `ca`. make_ca must have run for `ca` in the same directory
// before.
void make_server(const QString& dir, const QString& ca, const QString& name, const QString& san) {
    openssl(dir, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                  QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                  QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                  QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=") + name});
    // The extensions go through a file because they are added when the request is signed, not when
    // it is made.
    QFile ext(dir + QLatin1Char('/') + name + QStringLiteral(".ext"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=" + san.toUtf8() +
              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk; openssl reads the file in the next command.
    ext.close();
    // -CAcreateserial makes the CA's serial number file when there is none yet, so the first
    // certificate of each CA needs no preparation.
    openssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                  QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                  name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), name + QStringLiteral(".ext")});
}

// Makes the files on the first call and keeps them for the rest of the process, as running openssl
// for every test would be slow. Tests that measure time call this before they start their clock,
// so that the first run of openssl is not counted.
const Certificates& certificates() {
    static std::unique_ptr<Certificates> made = [] {
        auto c = std::make_unique<Certificates>();
        const QString d = c->dir.path();
        make_ca(d, QStringLiteral("trusted-ca"));
        make_ca(d, QStringLiteral("other-ca"));
        make_server(d, QStringLiteral("trusted-ca"), QStringLiteral("good"),
                    QStringLiteral("IP:127.0.0.1,DNS:localhost"));
        make_server(d, QStringLiteral("trusted-ca"), QStringLiteral("wrong-name"),
                    QStringLiteral("DNS:wrong-name.invalid"));
        make_server(d, QStringLiteral("other-ca"), QStringLiteral("untrusted"),
                    QStringLiteral("IP:127.0.0.1,DNS:localhost"));
        // Absolute paths, because the server and the client open the files from the process's own
        // working directory.
        auto path = [&](const char* file) { return d + QLatin1Char('/') + QLatin1String(file); };
        c->ca = path("trusted-ca.pem");
        c->good_cert = path("good.pem");
        c->good_key = path("good.key");
        c->wrong_name_cert = path("wrong-name.pem");
        c->wrong_name_key = path("wrong-name.key");
        c->untrusted_cert = path("untrusted.pem");
        c->untrusted_key = path("untrusted.key");
        return c;
    }();
    return *made;
}

// ---------------------------------------------------------------------------
// An HTTPS server on its own thread (the check blocks the test's thread).

struct Answer {
    // Not explicit, so that the tables can write an answer as {200, R"(...)"} and a redirect as
    // {302, {}, target}. The rarer settings below are set on the object afterwards.
    Answer(int status_ = 200, QByteArray body_ = {}, QByteArray location_ = {})
        : status(status_), body(std::move(body_)), location(std::move(location_)) {}
    int status;
    QByteArray body;
    QByteArray location;  // a Location header when set
    bool silent = false;  // reads the request and never answers
    // The size of a piece is rounded up, so with more chunks than bytes the last pieces are empty.
    int chunks = 1;       // the body in this many pieces ...
    // Counted from the request: piece i, from 0, is due after (i + 1) * chunk_delay_ms. The header
    // lines are sent at once and only the body waits.
    int chunk_delay_ms = 0;  // ... each after this pause
    // A body made while it is sent: `unit` repeated up to `stream_bytes`,
    // written as the socket drains, so that the server itself stays small.
    qint64 stream_bytes = 0;
    // Must not be empty when stream_bytes is set: the sending loop measures its queue in units and
    // would write nothing.
    QByteArray unit;
    // False is meant for streamed bodies, since theirs is the branch of serve() that closes the
    // connection when the body is out.
    bool send_length = true;  // without it the body ends at the close
    QByteArray headers;       // further header lines, each ending in \r\n
};

class HttpsServer {
  public:
    // Returns only when the server listens or has failed to. The blocking call also keeps the two
    // file names alive, which the lambda captures by reference.
    HttpsServer(const QString& cert_file, const QString& key_file) {
        thread_.start();
        // Without a parent, because an object that has one cannot be moved to another thread. What
        // is created under it later belongs to the server's thread too.
        context_ = new QObject;
        context_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            context_,
            [&] {
                QFile cf(cert_file), kf(key_file);
                cf.open(QIODevice::ReadOnly);
                kf.open(QIODevice::ReadOnly);
                QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                config.setLocalCertificate(QSslCertificate(cf.readAll(), QSsl::Pem));
                // The key type must fit the prime256v1 keys of make_server; read as another type
                // the key would be null and no handshake could succeed.
                config.setPrivateKey(QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem));
                config.setPeerVerifyMode(QSslSocket::VerifyNone);  // no client certificates
                // As a child of context_ the server goes away when the destructor deletes
                // context_.
                auto* server = new QSslServer(context_);
                server->setSslConfiguration(config);
                // context_ as the receiver makes the lambda run on the server's thread.
                QObject::connect(server, &QSslServer::pendingConnectionAvailable, context_,
                                 [this, server] {
                                     // Takes all waiting connections, in case several have arrived
                                     // by the time the signal is handled.
                                     while (server->hasPendingConnections())
                                         serve(qobject_cast<QSslSocket*>(server->nextPendingConnection()));
                                 });
                // Port 0 lets the system choose a free one, so tests running side by side do not
                // collide. If listening fails port_ stays 0.
                if (server->listen(QHostAddress::LocalHost, 0)) port_ = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    // The order matters. The server and its sockets must be deleted on the thread they live in,
    // and the blocking call needs that thread's event loop, so it comes before quit(). The wait()
    // is needed because a QThread must not be destroyed while it runs.
    ~HttpsServer() {
        QMetaObject::invokeMethod(context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    QString url(const char* path) const {
        return QStringLiteral("https://127.0.0.1:%1").arg(port_) + QLatin1String(path);
    }
    // Sets or replaces the answer for one path. It may be called while the server runs and holds
    // from the next request on. The path must equal the one in the request line exactly; other
    // paths get a 404.
    void answer(const QByteArray& path, Answer a) {
        QMutexLocker lock(&mutex_);
        answers_[path] = std::move(a);
    }
    // Counts requests whose header was received in full, also those answered with 404 or not at
    // all. A connection that fails in the handshake is not counted, which the certificate test
    // relies on.
    int requests() const {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

  private:
    // Wires up one accepted connection and returns at once; the rest happens in the signal
    // handlers on the server's thread.
    void serve(QSslSocket* socket) {
        if (!socket) return;
        // A request may arrive in several reads, so the text is collected here until the empty
        // line that ends its header. The lambda holds the buffer, so it lives as long as the
        // connection does.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            // "GET /loop HTTP/1.1" splits into three parts, and value(1) below is "/loop". For a
            // malformed line value(1) is empty instead of out of range.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            Answer a;
            {
                QMutexLocker lock(&mutex_);
                ++requests_;
                const auto it = answers_.find(line.value(1));
                if (it == answers_.end())
                    a.status = 404;
                else
                    a = it->second;
            }
            // The request has been counted and the connection stays open, so the client sees
            // neither data nor an end and has to rely on its own limit.
            if (a.silent) return;
            const qint64 length = a.stream_bytes > 0 ? a.stream_bytes : a.body.size();
            QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
            head += "Content-Type: application/json\r\n";
            if (a.send_length) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
            head += "Connection: close\r\n" + a.headers;
            if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
            socket->write(head + "\r\n");
            if (a.stream_bytes > 0) {
                // Shared, because the lambda below exists twice: one copy is stored in the
                // connection and one is called directly. Both must count down the same number.
                auto left = std::make_shared<qint64>(a.stream_bytes);
                auto pump = [socket, left, unit = a.unit] {
                    // Stops adding once four units or more are waiting in the socket. With units
                    // of 64 KiB about 256 KiB are queued, however many gigabytes the whole body
                    // has.
                    while (*left > 0 && socket->bytesToWrite() < 4 * unit.size()) {
                        // The last part is cut to what is left, so that exactly stream_bytes bytes
                        // are sent.
                        const QByteArray part = unit.left(std::min<qint64>(*left, unit.size()));
                        socket->write(part);
                        *left -= part.size();
                    }
                    // Closes only when nothing is left to queue and the queue is empty. For a body
                    // without a length this close is what marks its end.
                    if (*left == 0 && socket->bytesToWrite() == 0) socket->disconnectFromHost();
                };
                // Each time encrypted data has gone out there is room again, so the loop is run
                // once more. A client that stops reading thereby stops the pump as well.
                QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
                pump();
                return;
            }
            // Division rounded up: a body of 216 bytes in 216 chunks gives (216 + 215) / 216 = 1
            // byte each. Rounded down, a remainder would never be sent although Content-Length
            // promises it.
            const qsizetype piece = a.chunks > 1 ? (a.body.size() + a.chunks - 1) / a.chunks : a.body.size();
            for (int i = 0; i < a.chunks; ++i) {
                const QByteArray part = a.body.mid(i * piece, piece);
                // All timers start now with growing delays, which spaces the pieces evenly. With
                // the socket as context, a timer that is still pending does nothing once the
                // client has left and the socket is deleted.
                QTimer::singleShot(a.chunk_delay_ms * (i + 1), socket, [socket, part] { socket->write(part); });
            }
        });
    }

    QThread thread_;
    // Lives in thread_ and is the parent of the server object.
    QObject* context_ = nullptr;
    // Written before the constructor's blocking call returns and not changed later, so port() and
    // url() read it without the lock.
    quint16 port_ = 0;
    // Guards answers_ and requests_, which both threads use. Mutable so that requests() can lock
    // it while const.
    mutable QMutex mutex_;
    std::map<QByteArray, Answer> answers_;
    int requests_ = 0;
};

// A port where nothing listens.
quint16 closed_port() {
    QTcpServer probe;
    // Listening on port 0 is only a way to learn a port number that is free. After the close a
    // connection to it is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The one log entry a check produced, and the whole log as HTML to look for the link in.
struct Check {
    QString key;
    QString kind;
    QString html;
};

// One check through the window's handler with the given client settings.
Check run_check(const QString& url, long read_timeout_ms = 5000, long connect_timeout_ms = 3000,
                QString ca = certificates().ca) {
    // Each call has its own environment and window, so nothing is carried over from one check to
    // the next.
    test::WindowEnvironment env;
    env.seams.update_version_url = url;
    env.seams.update_download_url = QStringLiteral("https://download.test/page");
    env.seams.update_ca_file = ca;
    env.seams.update_read_timeout_ms = read_timeout_ms;
    env.seams.update_connect_timeout_ms = connect_timeout_ms;
    auto w = env.make(false);
    w->check_for_updates();
    // Exactly one entry is part of what is tested. Any other number becomes a key such as "<0
    // entries>" or "<2 entries>", which equals no expected key, so the caller's comparison fails
    // and prints the count.
    if (w->status_history.size() != 1) return {QStringLiteral("<%1 entries>").arg(w->status_history.size()), {}, {}};
    return {w->status_history.back().key, w->status_history.back().kind, w->textBrowser_status->toHtml()};
}

// ---------------------------------------------------------------------------

TEST(UpdateCheck, AnswersOfTheServer) {
    HttpsServer server(certificates().good_cert, certificates().good_key);
    ASSERT_NE(server.port(), 0);

    const QString available = QStringLiteral("update_available");
    const QString latest = QStringLiteral("update_latest");
    const QString failed = QStringLiteral("update_check_failed");
    struct Case {
        const char* name;
        Answer answer;
        QString expected;
    };
    // "4.9" counts as the latest while "4.9.0" is newer, because a longer version with the same
    // start is greater. The number 4.10 is the same double as 4.1 and gives (4, 1), below (4, 9),
    // whereas the text "4.10" gives (4, 10). An empty text holds no numbers and is below
    // everything, hence not a failure. The two error statuses carry version 9, which would be
    // reported as available if the status were ignored.
    const std::vector<Case> cases = {
        {"text 4.10", {200, R"({"version": "4.10"})"}, available},
        {"text 4.9", {200, R"({"version": "4.9"})"}, latest},
        {"text 4.9.0", {200, R"({"version": "4.9.0", "other": 1})"}, available},
        {"text 4.8", {200, R"({"version": "4.8"})"}, latest},
        {"number 4.10", {200, R"({"version": 4.10})"}, latest},
        {"number 5", {200, R"({"version": 5})"}, available},
        {"empty text", {200, R"({"version": ""})"}, latest},
        {"empty object", {200, "{}"}, failed},
        {"null version", {200, R"({"version": null})"}, failed},
        {"true version", {200, R"({"version": true})"}, failed},
        {"array version", {200, R"({"version": [4, 10]})"}, failed},
        {"array document", {200, R"(["4.10"])"}, failed},
        {"status 404", {404, R"({"version": "9"})"}, failed},
        {"status 503", {503, R"({"version": "9"})"}, failed},
        {"not JSON", {200, "<html>version 9</html>"}, failed},
    };
    for (const Case& c : cases) {
        server.answer("/upload/version.json", c.answer);
        const Check got = run_check(server.url("/upload/version.json"));
        EXPECT_EQ(got.key, c.expected) << c.name;
        // An available update is logged as HTML, since its entry has to hold the download link.
        if (c.expected == available) {
            EXPECT_EQ(got.kind, QStringLiteral("html")) << c.name;
            EXPECT_TRUE(got.html.contains(QStringLiteral("https://download.test/page"))) << c.name;
        }
    }
}

// One server plays every part: the path the check asks for is redirected in turn to an https
// address, to an http address and, for /loop, to itself.
TEST(UpdateCheck, RedirectsAreFollowedToHttpsOnly) {
    const Certificates& c = certificates();
    HttpsServer server(c.good_cert, c.good_key);
    server.answer("/moved", {200, R"({"version": "4.10"})"});
    Answer to_https{302, {}, server.url("/moved").toUtf8()};
    server.answer("/upload/version.json", to_https);
    EXPECT_EQ(run_check(server.url("/upload/version.json")).key, QStringLiteral("update_available"));

    // The first check has already made requests, so the count is compared with its value here and
    // not with zero.
    const int before = server.requests();
    Answer to_http{302, {}, QStringLiteral("http://127.0.0.1:%1/moved").arg(server.port()).toUtf8()};
    server.answer("/upload/version.json", to_http);
    EXPECT_EQ(run_check(server.url("/upload/version.json")).key,
              QStringLiteral("update_check_failed"));
    EXPECT_EQ(server.requests(), before + 1) << "the http address must not be asked";

    // A redirect that never ends.
    server.answer("/loop", {302, {}, server.url("/loop").toUtf8()});
    // Each hop is answered at once, so no wait ever gets long enough for the read limit. The check
    // has to end the chain by itself.
    EXPECT_EQ(run_check(server.url("/loop")).key, QStringLiteral("update_check_failed"));

    // The download link is the built-in one even when the answer names another.
    server.answer("/upload/version.json",
                  {200, R"({"version": "5", "url": "https://elsewhere.test/"})"});
    // The answer has a usable version and is accepted; just its "url" field must leave no trace in
    // the log.
    const Check got = run_check(server.url("/upload/version.json"));
    EXPECT_TRUE(got.html.contains(QStringLiteral("https://download.test/page")));
    EXPECT_FALSE(got.html.contains(QStringLiteral("elsewhere")));
}

// The servers offer version 4.10, which would be reported as available if the connection were
// accepted. A failure therefore comes from the certificate and not from the answer.
TEST(UpdateCheck, CertificatesAreVerified) {
    const Certificates& c = certificates();
    for (const auto& [cert, key] : {std::pair{c.untrusted_cert, c.untrusted_key},
                                    std::pair{c.wrong_name_cert, c.wrong_name_key}}) {
        HttpsServer server(cert, key);
        server.answer("/upload/version.json", {200, R"({"version": "4.10"})"});
        EXPECT_EQ(run_check(server.url("/upload/version.json")).key,
                  QStringLiteral("update_check_failed"))
            << cert.toStdString();
        // Zero requests show that the client gave up in the handshake, before it sent anything,
        // and did not merely reject the answer later.
        EXPECT_EQ(server.requests(), 0);
    }
    // Without the test's CA the system's trust store is used, which does not
    // know it either.
    HttpsServer server(c.good_cert, c.good_key);
    server.answer("/upload/version.json", {200, R"({"version": "4.10"})"});
    EXPECT_EQ(run_check(server.url("/upload/version.json"), 5000, 3000, QString()).key,
              QStringLiteral("update_check_failed"));
}

TEST(UpdateCheck, RefusedPortFails) {
    EXPECT_EQ(run_check(QStringLiteral("https://127.0.0.1:%1/upload/version.json").arg(closed_port())).key,
              QStringLiteral("update_check_failed"));
}

// Only the read limit is shortened. The upper bound of 2500 ms lies below the connect limit of
// 3000 ms and the usual read limit of 5000 ms, so neither of those can be what ended the check.
TEST(UpdateCheck, SilentServerFailsAfterTheReadLimit) {
    const Certificates& c = certificates();
    HttpsServer server(c.good_cert, c.good_key);
    Answer silent;
    silent.silent = true;
    server.answer("/upload/version.json", silent);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run_check(server.url("/upload/version.json"), 400).key,
              QStringLiteral("update_check_failed"));
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_LT(clock.elapsed(), 2500);
}

// The pieces are due at 250, 500 and so on up to 1500 ms. The limit of 1200 ms is well above each
// gap but below the total, so a limit on the whole answer would make this test fail.
TEST(UpdateCheck, ReadLimitIsPerWaitNotForTheWholeAnswer) {
    // Six pieces 250 ms apart: 1.5 s in all, no single wait near the limit.
    const Certificates& c = certificates();
    HttpsServer server(c.good_cert, c.good_key);
    Answer slow{200, R"({"version": "4.10", "padding": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"};
    slow.chunks = 6;
    slow.chunk_delay_ms = 250;
    server.answer("/upload/version.json", slow);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run_check(server.url("/upload/version.json"), 1200).key,
              QStringLiteral("update_available"));
    // The fifth piece is due at 1250 ms, so this shows that the check waited for the last one. The
    // bound is a little under 1500 ms to allow for timer tolerance.
    EXPECT_GE(clock.elapsed(), 1400);
}

TEST(UpdateCheck, ServerThatNeverAnswersTheHandshakeFailsAfterTheConnectLimit) {
    // The kernel accepts the connection; nobody speaks TLS on it.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer clock;
    clock.start();
    // The read limit is 5000 ms and the connect limit 500 ms. Ending before 4000 ms shows that the
    // handshake counts towards the connect limit.
    EXPECT_EQ(run_check(QStringLiteral("https://127.0.0.1:%1/upload/version.json").arg(mute.serverPort()),
                        5000, 500)
                  .key,
              QStringLiteral("update_check_failed"));
    EXPECT_LT(clock.elapsed(), 4000);
}

// While the check waits, a nested event loop would let the user click again or close the window in
// the middle of it. The body comes 300 ms late to give such a loop ample time to run the queued
// call.
TEST(UpdateCheck, BlocksWithoutRunningQueuedEvents) {
    const Certificates& c = certificates();
    HttpsServer server(c.good_cert, c.good_key);
    Answer late{200, R"({"version": "4.10"})"};
    late.chunk_delay_ms = 300;
    server.answer("/upload/version.json", late);

    test::WindowEnvironment env;
    env.seams.update_version_url = server.url("/upload/version.json");
    env.seams.update_ca_file = c.ca;
    auto w = env.make(false);
    bool ran = false;
    // Posted to the test's own thread before the check starts, so it runs as soon as anything
    // there processes events.
    QMetaObject::invokeMethod(w.get(), [&] { ran = true; }, Qt::QueuedConnection);
    w->check_for_updates();
    EXPECT_FALSE(ran);
    EXPECT_EQ(w->status_history.back().key, QStringLiteral("update_available"));
    // The call must run once events are processed. This shows that it was really pending during
    // the check, without which the expectation above would prove nothing.
    test::spin_until([&] { return ran; }, 2000);
    EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------
// Hostile answers, each through the window's button.

// The process's memory in KiB from /proc/self/status ("VmHWM", "VmRSS").
long status_kib(const char* field) {
    // A line reads like "VmRSS:   12345 kB". The field name and one more character are skipped,
    // the blanks trimmed, and the first word, 12345, is returned. Passing the name with its colon
    // works as well. The result is -1 when the file or the field is missing.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a new peak of the resident size; false where the kernel cannot.
bool reset_peak() {
    // Writing 5 to this file sets the peak, VmHWM, back to the present resident size.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// What one click cost and did. The memory is that of the whole process, including the server's
// thread, which is why the server must not build large bodies in memory.
struct Held {
    qint64 ms = 0;             // the window was blocked this long
    long peak_growth_kib = 0;  // the peak resident size above the start
    QList<StatusEntry> added;  // what the click added to the log
};

// One click on the update button of a window made with init_ui.
Held click_update(MyWidget& w) {
    Held h;
    const qsizetype before = w.status_history.size();
    // After a reset the peak starts from the current size, so that is the base. Without one the
    // old peak has to be the base, and only growth beyond it is seen: with an old peak of 300 MiB,
    // a rise from 200 to 280 MiB counts as 0.
    const long start_kib = reset_peak() ? status_kib("VmRSS:") : status_kib("VmHWM:");
    QElapsedTimer clock;
    clock.start();
    // mouseClick delivers the events directly and returns after the button's handler has, so the
    // clock measures how long the window was blocked.
    QTest::mouseClick(w.pushButton_update, Qt::LeftButton);
    h.ms = clock.elapsed();
    h.peak_growth_kib = status_kib("VmHWM:") - start_kib;
    // Entries from earlier clicks are left out, so one window can serve a whole table of cases.
    h.added = w.status_history.mid(before);
    return h;
}

// Called before env.make() in the tests. The timeouts are left alone; a test that needs others
// sets them itself.
void point_at(test::WindowEnvironment& env, const HttpsServer& server) {
    env.seams.update_version_url = server.url("/upload/version.json");
    env.seams.update_download_url = QStringLiteral("https://download.test/page");
    env.seams.update_ca_file = certificates().ca;
}

// One gzip member of 64 MiB of zeros, made by the system's gzip.
QByteArray gzip_of_zeros() {
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c 67108864 /dev/zero | gzip -c -9")});
    // The empty result on failure is caught by the caller, which asserts a minimum size.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

TEST(UpdateCheck, DrippingServerIsCutOffAtTheDeadline) {
    // A byte every 100 ms: no wait comes near the read limit, the answer
    // never ends in time.
    HttpsServer server(certificates().good_cert, certificates().good_key);
    // 200 spaces and 16 bytes of JSON are 216 bytes, one for each chunk. JSON allows leading
    // blanks, so the full answer would be valid and report an update, but it would take 21.6
    // seconds.
    Answer drip{200, QByteArray(200, ' ') + R"({"version": "5"})"};
    drip.chunks = 216;
    drip.chunk_delay_ms = 100;
    server.answer("/upload/version.json", drip);
    test::WindowEnvironment env;
    point_at(env, server);
    env.seams.update_read_timeout_ms = 5000;
    // The limit under test, for the check as a whole. The read limit of 5000 ms is longer and is
    // never reached by gaps of 100 ms.
    env.seams.update_total_timeout_ms = 1500;
    auto w = env.make();
    const Held h = click_update(*w);
    std::cout << "dripping server: window held " << h.ms << " ms" << std::endl;
    ASSERT_EQ(h.added.size(), 1);
    EXPECT_EQ(h.added[0].key, QStringLiteral("update_check_failed"));
    EXPECT_GE(h.ms, 1400);
    // Generous for a slow machine, yet far below the 21.6 seconds of the whole answer.
    EXPECT_LT(h.ms, 1500 + 4000);
}

TEST(UpdateCheck, BodiesBeyondTheCapAndCompressedBodiesFailWithinBounds) {
    HttpsServer server(certificates().good_cert, certificates().good_key);
    const QByteArray bomb = gzip_of_zeros();
    ASSERT_GT(bomb.size(), 1000);
    const QByteArray json = R"({"version": "5"})";
    // Has to equal the client's own limit: the last two cases probe it to the byte. With 16 bytes
    // of JSON, 65520 spaces make exactly 65536 bytes, which is accepted, and 65521 make one too
    // many.
    const qint64 cap = 64 * 1024;

    const QString failed = QStringLiteral("update_check_failed");
    struct Case {
        const char* name;
        Answer answer;
        QString expected;
    };
    // Builds an answer whose body is produced while it is sent, so that the table can hold
    // gigabytes without using the memory.
    auto streamed = [](qint64 bytes, QByteArray unit, bool length, QByteArray headers = {}) {
        Answer a;
        a.stream_bytes = bytes;
        a.unit = std::move(unit);
        a.send_length = length;
        a.headers = std::move(headers);
        return a;
    };
    // LL makes the product 64-bit; 2147483648 is one more than a 32-bit int can hold.
    const qint64 two_gb = 2LL * 1024 * 1024 * 1024;
    // For the gzip cases the total is a multiple of the unit, so the stream consists of whole
    // members, which gzip allows to follow one another. Each size is tried with and without
    // Content-Length, because without it the client cannot refuse the body from the header alone
    // and has to count as it reads.
    const std::vector<Case> cases = {
        {"2 GiB with its length", streamed(two_gb, QByteArray(64 * 1024, ' '), true), failed},
        {"2 GiB until the close", streamed(two_gb, QByteArray(64 * 1024, ' '), false), failed},
        // 64 members of 64 MiB each: 4 GiB once unpacked.
        {"gzip of 4 GiB", streamed(64 * bomb.size(), bomb, true, "Content-Encoding: gzip\r\n"), failed},
        {"gzip of 4 GiB until the close",
         streamed(64 * bomb.size(), bomb, false, "Content-Encoding: gzip\r\n"), failed},
        {"the cap exactly", {200, QByteArray(cap - json.size(), ' ') + json}, QStringLiteral("update_available")},
        {"one byte beyond the cap", {200, QByteArray(cap + 1 - json.size(), ' ') + json}, failed},
    };
    test::WindowEnvironment env;
    point_at(env, server);
    auto w = env.make();
    for (const Case& c : cases) {
        server.answer("/upload/version.json", c.answer);
        const Held h = click_update(*w);
        std::cout << c.name << ": window held " << h.ms << " ms, peak memory +" << h.peak_growth_kib
                  << " KiB" << std::endl;
        ASSERT_EQ(h.added.size(), 1) << c.name;
        EXPECT_EQ(h.added[0].key, c.expected) << c.name;
        EXPECT_LT(h.ms, 8000) << c.name;
        // The limit is 64 MiB, the size of one unpacked gzip member. Unpacking even the first of
        // the 64 in memory would exceed it.
        EXPECT_LT(h.peak_growth_kib, 64 * 1024) << c.name;
    }
}

// A double ends near 1.8e308. Numbers beyond that fail the whole answer, even in a field the check
// has no use for and next to a valid version. 1e308 still fits, and 18446744073709551616, which is
// 2 to the power of 64, is too large for a 64-bit integer but not for a double.
TEST(UpdateCheck, NumbersBeyondADoubleEndInOneMessage) {
    HttpsServer server(certificates().good_cert, certificates().good_key);
    const QString failed = QStringLiteral("update_check_failed");
    const QByteArray digits400 = "1" + QByteArray(400, '0');
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {R"({"version": 1e400})", failed},
        {R"({"version": -1e999})", failed},
        {R"({"version": )" + digits400 + "}", failed},
        {R"({"version": "5", "size": 1e400})", failed},
        {R"({"other": [[-1e999]], "version": "5"})", failed},
        {"1e400", failed},
        {R"({"version": 1e308})", QStringLiteral("update_available")},
        {R"({"version": 18446744073709551616})", QStringLiteral("update_available")},
    };
    test::WindowEnvironment env;
    point_at(env, server);
    auto w = env.make();
    for (const auto& [body, expected] : cases) {
        server.answer("/upload/version.json", {200, body});
        // The capture is ended before the first ASSERT, which may return from the test; a capture
        // left open would make the next one abort.
        testing::internal::CaptureStderr();
        const Held h = click_update(*w);
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_EQ(h.added.size(), 1) << body.toStdString();
        EXPECT_EQ(h.added[0].key, expected) << body.toStdString();
        // The failure must reach the user as the single log entry and not also appear as an error
        // output naming the handler.
        EXPECT_EQ(errors.find("check_for_updates"), std::string::npos) << errors;
    }
}

// The link of the log, found in its document and clicked with the mouse.
void click_download_link(QTextBrowser& log) {
    // Walks the document piece by piece and clicks the first link it meets. Going through the
    // mouse tests the widget's own link handling and not just a signal.
    for (QTextBlock b = log.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor()) continue;
            QTextCursor c(log.document());
            // The middle of the link's text, so that the click does not land on its edge.
            c.setPosition(f.position() + f.length() / 2);
            // cursorRect() is in viewport coordinates, so the click below goes to the viewport and
            // not to the browser widget.
            const QPoint at = log.cursorRect(c).center();
            QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, at);
            return;
        }
    }
    ADD_FAILURE() << "no link in the log";
}

TEST(UpdateCheck, DownloadLinkOpensOrDoesNothingAndTheLogStays) {
    HttpsServer server(certificates().good_cert, certificates().good_key);
    server.answer("/upload/version.json", {200, R"({"version": "5"})"});
    test::WindowEnvironment env;
    point_at(env, server);
    // Shared, so that the list stays valid for the callback no matter whether the environment or
    // the test goes first.
    auto opened = std::make_shared<QList<QUrl>>();
    env.seams.open_url = [opened](const QUrl& url) { opened->push_back(url); };
    auto w = env.make();
    // Gives the log enough room to show the link; a click outside the visible part would not reach
    // it.
    w->resize(1200, 900);
    QTest::mouseClick(w->pushButton_update, Qt::LeftButton);
    ASSERT_EQ(w->status_history.back().key, QStringLiteral("update_available"));
    // Adds an entry after the link, so that the comparisons below also notice the loss of later
    // text.
    QTest::mouseClick(w->pushButton_save_config, Qt::LeftButton);
    ASSERT_EQ(w->status_history.back().key, QStringLiteral("config_saved"));
    QTextBrowser& log = *w->textBrowser_status;
    const QString shown = log.toPlainText();
    ASSERT_TRUE(shown.contains(QStringLiteral("下载链接")));

    click_download_link(log);
    ASSERT_EQ(opened->size(), 1);
    EXPECT_EQ(opened->front(), QUrl(QStringLiteral("https://download.test/page")));
    EXPECT_EQ(log.toPlainText(), shown);
    // Left to itself, a QTextBrowser loads a clicked link as its own page, which sets source() and
    // replaces the text. Both are checked after each round of clicks.
    EXPECT_TRUE(log.source().isEmpty());

    // Clearing turns the log's external links off; the link then does nothing.
    QTest::mouseClick(w->pushButton_clear_config, Qt::LeftButton);
    ASSERT_EQ(w->status_history.back().key, QStringLiteral("config_deleted"));
    ASSERT_FALSE(log.openExternalLinks());
    const QString after_clear = log.toPlainText();
    // Clearing the configuration adds to the log and keeps the old text, so the link is still
    // there to be clicked.
    ASSERT_TRUE(after_clear.startsWith(shown));
    click_download_link(log);
    click_download_link(log);
    EXPECT_EQ(opened->size(), 1);
    EXPECT_EQ(log.toPlainText(), after_clear);
    EXPECT_TRUE(log.source().isEmpty());
}

// ---------------------------------------------------------------------------

std::vector<VersionNumber> numbers(std::initializer_list<const char*> digits) {
    // Takes the digits as text, because some expected numbers are too long for any integer type.
    std::vector<VersionNumber> out;
    for (const char* d : digits) out.push_back(VersionNumber::from_digits(d));
    return out;
}

// The rows fix the rules: dots separate the parts, other characters are dropped, and a part
// without digits does not count. So "4.1a2" gives 12 as its second number, since the digits around
// the letter join, and "4..09." gives just 4 and 9. Leading zeros do not change a number, but a
// part of zeros remains as 0.
TEST(VersionTuple, Table) {
    const std::vector<std::pair<QString, std::vector<VersionNumber>>> table = {
        {QStringLiteral("4.10"), numbers({"4", "10"})},
        {QStringLiteral("v4.10-beta"), numbers({"4", "10"})},
        {QStringLiteral("4.9.1"), numbers({"4", "9", "1"})},
        {QStringLiteral("4.1a2"), numbers({"4", "12"})},
        {QStringLiteral("5"), numbers({"5"})},
        {QStringLiteral(""), {}},
        {QStringLiteral("beta"), {}},
        {QStringLiteral("4..09."), numbers({"4", "9"})},
        {QStringLiteral("0.000"), numbers({"0", "0"})},
        {QStringLiteral("4.000123456789012345678901234567890"),
         numbers({"4", "123456789012345678901234567890"})},
    };
    for (const auto& [text, expected] : table)
        EXPECT_EQ(MyWidget::version_tuple(text), expected) << text.toStdString();

    EXPECT_EQ(MyWidget::version_tuple(4.9), numbers({"4", "9"}));
    // The literal 4.10 is the same double as 4.1, so the zero is lost before the function sees it.
    EXPECT_EQ(MyWidget::version_tuple(4.10), numbers({"4", "1"}));
    EXPECT_EQ(MyWidget::version_tuple(5.0), numbers({"5"}));
    // The sum is 0.30000000000000004 when written with all the digits needed to read it back; a
    // shorter form would give 3.
    EXPECT_EQ(MyWidget::version_tuple(0.1 + 0.2), numbers({"0", "30000000000000004"}));
}

TEST(VersionTuple, Comparison) {
    auto v = [](const char* text) { return MyWidget::version_tuple(QString::fromLatin1(text)); };
    // Parts compare as numbers: 9 is below 10, although as text "9" comes after "10".
    EXPECT_LT(v("4.9"), v("4.10"));
    EXPECT_LT(v("4.9"), v("4.9.0"));
    // Equal versions are not less than each other, so the same version is not offered as an
    // update.
    EXPECT_FALSE(v("4.9") < v("4.9"));
    EXPECT_FALSE(v("4.9") < v("4.8.99"));
    EXPECT_FALSE(v("4.9") < v(""));
    // Beyond any integer type, by value: leading zeros do not count.
    EXPECT_LT(v("4.18446744073709551615"), v("4.18446744073709551616"));
    // 20 digits against 21: the longer number is greater, although a comparison as text would stop
    // at 9 against 1.
    EXPECT_LT(v("4.99999999999999999999"), v("4.100000000000000000000"));
    EXPECT_FALSE(v("4.0000000000000000000000009") < v("4.9"));
    // They differ in the thirtieth digit, which a double with its roughly 17 digits could not tell
    // apart.
    EXPECT_LT(v("4.123456789012345678901234567890"), v("4.123456789012345678901234567891"));
}

}  // namespace
