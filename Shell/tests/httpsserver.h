/*
 * Accepts TLS connections on a free loopback port, collects what arrives until the request head is
 * complete, counts the request and sends back the preset answer, or stays silent. A test sets the
 * reply with answer() or neverAnswer(), and gives its client host() and clientConfig(). Everything
 * runs on Qt signals, so the event loop has to run for a request to be served.
 */
#pragma once
// A one-file HTTPS server on loopback for the store check: answers every request with the body set,
// or never answers ("slow"). Its certificate is made for 127.0.0.1 and trusted through sslConfig().
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

class LoopbackHttpsServer {
public:
    LoopbackHttpsServer()
    {
        QFile crt(QStringLiteral(HFX_TEST_DATA_DIR "/loopback-test.crt"));
        QFile key(QStringLiteral(HFX_TEST_DATA_DIR "/loopback-test.key"));
        crt.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        // Kept as a member because clientConfig() hands the same certificate to the client as its
        // authority.
        m_cert = QSslCertificate(crt.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_cert);
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        m_server.setSslConfiguration(config);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onRead(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one, which host() reads back.
        m_server.listen(QHostAddress::LocalHost);
    }

    static bool available() { return QSslSocket::supportsSsl(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    QSslConfiguration clientConfig() const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Replaces the default authorities: a client with this configuration accepts no other
        // issuer.
        config.setCaCertificates({m_cert});
        return config;
    }
    void answer(const QByteArray& body, int status = 200) { m_body = body; m_status = status; m_silent = false; }
    // Requests are still read and counted, but the connection stays open without a reply until
    // answer() is called for later ones.
    void neverAnswer() { m_silent = true; }
    int requests() const { return m_requests; }
    const QByteArray& lastRequestLine() const { return m_requestLine; }

private:
    void onRead(QTcpSocket* s)
    {
        m_buffer += s->readAll();
        // A head may come in several pieces; nothing is counted before its closing blank line.
        if (!m_buffer.contains("\r\n\r\n"))
            return;
        ++m_requests;
        m_requestLine = m_buffer.left(m_buffer.indexOf("\r\n"));
        m_buffer.clear();
        if (m_silent)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        s->write(head + m_body);
        // Pending bytes are written out before the socket closes, so the reply is not cut short.
        s->disconnectFromHost();
    }

    QSslServer m_server;
    QSslCertificate m_cert;
    QByteArray m_body, m_buffer, m_requestLine;
    int m_status = 200;
    bool m_silent = false;
    int m_requests = 0;
};
