// The update check against a real HTTPS server on the loopback interface,
// with a CA and server certificates made for the test run; and the version
// numbers it compares.
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// Certificates: a trusted CA with a server certificate for 127.0.0.1, a
// certificate of the same CA for another name, and one of a CA the client
// does not know.

struct Certificates {
    QTemporaryDir dir;
    QString ca;                          // the CA file the client trusts
    QString good_cert, good_key;         // 127.0.0.1, signed by it
    QString wrong_name_cert, wrong_name_key;
    QString untrusted_cert, untrusted_key;  // signed by another CA
};

void openssl(const QString& dir, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    ASSERT_TRUE(p.waitForFinished(30000)) << "openssl did not finish";
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

void make_ca(const QString& dir, const QString& name) {
    openssl(dir, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                  QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                  name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
}

void make_server(const QString& dir, const QString& ca, const QString& name, const QString& san) {
    openssl(dir, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                  QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                  QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                  QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=") + name});
    QFile ext(dir + QLatin1Char('/') + name + QStringLiteral(".ext"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=" + san.toUtf8() +
              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    openssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  name + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                  QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                  name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), name + QStringLiteral(".ext")});
}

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
    Answer(int status_ = 200, QByteArray body_ = {}, QByteArray location_ = {})
        : status(status_), body(std::move(body_)), location(std::move(location_)) {}
    int status;
    QByteArray body;
    QByteArray location;  // a Location header when set
    bool silent = false;  // reads the request and never answers
    int chunks = 1;       // the body in this many pieces ...
    int chunk_delay_ms = 0;  // ... each after this pause
};

class HttpsServer {
  public:
    HttpsServer(const QString& cert_file, const QString& key_file) {
        thread_.start();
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
                config.setPrivateKey(QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem));
                config.setPeerVerifyMode(QSslSocket::VerifyNone);  // no client certificates
                auto* server = new QSslServer(context_);
                server->setSslConfiguration(config);
                QObject::connect(server, &QSslServer::pendingConnectionAvailable, context_,
                                 [this, server] {
                                     while (server->hasPendingConnections())
                                         serve(qobject_cast<QSslSocket*>(server->nextPendingConnection()));
                                 });
                if (server->listen(QHostAddress::LocalHost, 0)) port_ = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~HttpsServer() {
        QMetaObject::invokeMethod(context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    QString url(const char* path) const {
        return QStringLiteral("https://127.0.0.1:%1").arg(port_) + QLatin1String(path);
    }
    void answer(const QByteArray& path, Answer a) {
        QMutexLocker lock(&mutex_);
        answers_[path] = std::move(a);
    }
    int requests() const {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

  private:
    void serve(QSslSocket* socket) {
        if (!socket) return;
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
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
            if (a.silent) return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
            head += "Content-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n";
            if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
            socket->write(head + "\r\n");
            const qsizetype piece = a.chunks > 1 ? (a.body.size() + a.chunks - 1) / a.chunks : a.body.size();
            for (int i = 0; i < a.chunks; ++i) {
                const QByteArray part = a.body.mid(i * piece, piece);
                QTimer::singleShot(a.chunk_delay_ms * (i + 1), socket, [socket, part] { socket->write(part); });
            }
        });
    }

    QThread thread_;
    QObject* context_ = nullptr;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    std::map<QByteArray, Answer> answers_;
    int requests_ = 0;
};

// A port where nothing listens.
quint16 closed_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct Check {
    QString key;
    QString kind;
    QString html;
};

// One check through the window's handler with the given client settings.
Check run_check(const QString& url, long read_timeout_ms = 5000, long connect_timeout_ms = 3000,
                QString ca = certificates().ca) {
    test::WindowEnvironment env;
    env.seams.update_version_url = url;
    env.seams.update_download_url = QStringLiteral("https://download.test/page");
    env.seams.update_ca_file = ca;
    env.seams.update_read_timeout_ms = read_timeout_ms;
    env.seams.update_connect_timeout_ms = connect_timeout_ms;
    auto w = env.make(false);
    w->check_for_updates();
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
        if (c.expected == available) {
            EXPECT_EQ(got.kind, QStringLiteral("html")) << c.name;
            EXPECT_TRUE(got.html.contains(QStringLiteral("https://download.test/page"))) << c.name;
        }
    }
}

TEST(UpdateCheck, RedirectsAreFollowedToHttpsOnly) {
    const Certificates& c = certificates();
    HttpsServer server(c.good_cert, c.good_key);
    server.answer("/moved", {200, R"({"version": "4.10"})"});
    Answer to_https{302, {}, server.url("/moved").toUtf8()};
    server.answer("/upload/version.json", to_https);
    EXPECT_EQ(run_check(server.url("/upload/version.json")).key, QStringLiteral("update_available"));

    const int before = server.requests();
    Answer to_http{302, {}, QStringLiteral("http://127.0.0.1:%1/moved").arg(server.port()).toUtf8()};
    server.answer("/upload/version.json", to_http);
    EXPECT_EQ(run_check(server.url("/upload/version.json")).key,
              QStringLiteral("update_check_failed"));
    EXPECT_EQ(server.requests(), before + 1) << "the http address must not be asked";

    // A redirect that never ends.
    server.answer("/loop", {302, {}, server.url("/loop").toUtf8()});
    EXPECT_EQ(run_check(server.url("/loop")).key, QStringLiteral("update_check_failed"));

    // The download link is the built-in one even when the answer names another.
    server.answer("/upload/version.json",
                  {200, R"({"version": "5", "url": "https://elsewhere.test/"})"});
    const Check got = run_check(server.url("/upload/version.json"));
    EXPECT_TRUE(got.html.contains(QStringLiteral("https://download.test/page")));
    EXPECT_FALSE(got.html.contains(QStringLiteral("elsewhere")));
}

TEST(UpdateCheck, CertificatesAreVerified) {
    const Certificates& c = certificates();
    for (const auto& [cert, key] : {std::pair{c.untrusted_cert, c.untrusted_key},
                                    std::pair{c.wrong_name_cert, c.wrong_name_key}}) {
        HttpsServer server(cert, key);
        server.answer("/upload/version.json", {200, R"({"version": "4.10"})"});
        EXPECT_EQ(run_check(server.url("/upload/version.json")).key,
                  QStringLiteral("update_check_failed"))
            << cert.toStdString();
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
    EXPECT_GE(clock.elapsed(), 1400);
}

TEST(UpdateCheck, ServerThatNeverAnswersTheHandshakeFailsAfterTheConnectLimit) {
    // The kernel accepts the connection; nobody speaks TLS on it.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run_check(QStringLiteral("https://127.0.0.1:%1/upload/version.json").arg(mute.serverPort()),
                        5000, 500)
                  .key,
              QStringLiteral("update_check_failed"));
    EXPECT_LT(clock.elapsed(), 4000);
}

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
    QMetaObject::invokeMethod(w.get(), [&] { ran = true; }, Qt::QueuedConnection);
    w->check_for_updates();
    EXPECT_FALSE(ran);
    EXPECT_EQ(w->status_history.back().key, QStringLiteral("update_available"));
    test::spin_until([&] { return ran; }, 2000);
    EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------

std::vector<VersionNumber> numbers(std::initializer_list<const char*> digits) {
    std::vector<VersionNumber> out;
    for (const char* d : digits) out.push_back(VersionNumber::from_digits(d));
    return out;
}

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
    EXPECT_EQ(MyWidget::version_tuple(4.10), numbers({"4", "1"}));
    EXPECT_EQ(MyWidget::version_tuple(5.0), numbers({"5"}));
    EXPECT_EQ(MyWidget::version_tuple(0.1 + 0.2), numbers({"0", "30000000000000004"}));
}

TEST(VersionTuple, Comparison) {
    auto v = [](const char* text) { return MyWidget::version_tuple(QString::fromLatin1(text)); };
    EXPECT_LT(v("4.9"), v("4.10"));
    EXPECT_LT(v("4.9"), v("4.9.0"));
    EXPECT_FALSE(v("4.9") < v("4.9"));
    EXPECT_FALSE(v("4.9") < v("4.8.99"));
    EXPECT_FALSE(v("4.9") < v(""));
    // Beyond any integer type, by value: leading zeros do not count.
    EXPECT_LT(v("4.18446744073709551615"), v("4.18446744073709551616"));
    EXPECT_LT(v("4.99999999999999999999"), v("4.100000000000000000000"));
    EXPECT_FALSE(v("4.0000000000000000000000009") < v("4.9"));
    EXPECT_LT(v("4.123456789012345678901234567890"), v("4.123456789012345678901234567891"));
}

}  // namespace
