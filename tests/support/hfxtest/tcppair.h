/*
 * Joins two TCP sockets over loopback inside one process and gathers the lines that one of them
 * receives. Accepting, connecting and reading are reported through delegates, so the caller runs
 * the Qt event loop in short turns until its condition holds instead of blocking.
 */
#pragma once
// A connected loopback TCP pair of the platform socket adapter, and event-loop spinning.
#include <platform/tcpsocket.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <memory>

namespace hfx::test {

template <typename Pred>
bool spinEventsUntil(Pred pred, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(300);
    }
    return true;
}

inline void spinEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(300);
    }
}

// `writer` was opened to a listener on 127.0.0.1, `reader` is the connection it accepted.
struct TcpPair {
    std::shared_ptr<hfx::TcpSocket> writer;
    std::shared_ptr<hfx::TcpSocket> reader;

    static TcpPair make()
    {
        struct Acceptor : hfx::TcpListenerDelegate {
            std::shared_ptr<hfx::TcpSocket> accepted;
            void listenerDidAccept(const std::shared_ptr<hfx::TcpListener>&,
                                   const std::shared_ptr<hfx::TcpSocket>& s) override
            {
                accepted = s;
            }
        } acceptor;
        auto listener = hfx::TcpListener::create(&acceptor);
        TcpPair pair;
        // Port 0 lets the system pick a free port, which localPort() then gives to the writer. If
        // listening fails, both ends stay null.
        if (!listener->listen(0))
            return pair;
        pair.writer = hfx::TcpSocket::create();
        if (!pair.writer->connectToHost(QStringLiteral("127.0.0.1"), listener->localPort()))
            return pair;
        // The two sides finish independently, so both are awaited. After a timeout `reader` can
        // still be null.
        spinEventsUntil([&] { return acceptor.accepted && pair.writer->isConnected(); });
        // `acceptor` lives on this stack frame, so the listener must drop its pointer before the
        // return.
        listener->setDelegate(nullptr);
        listener->close();
        pair.reader = acceptor.accepted;
        return pair;
    }
};

// Collects what arrives on a socket, line by line.
class LineCollector : public hfx::TcpSocketDelegate {
public:
    explicit LineCollector(std::shared_ptr<hfx::TcpSocket> sock) : m_sock(std::move(sock))
    {
        m_sock->setDelegate(this);
        m_sock->readToDelimiter(hfx::TcpSocket::crlf());
    }
    // The socket is shared and may outlive the collector, so it must not keep a pointer to it.
    ~LineCollector() override { m_sock->setDelegate(nullptr); }
    void socketDidRead(const std::shared_ptr<hfx::TcpSocket>& s, const QByteArray& data, long) override
    {
        lines.append(data);
        // Each read request covers one line; without a new one here collecting would stop after
        // the first.
        s->readToDelimiter(hfx::TcpSocket::crlf());
    }
    QList<QByteArray> lines;

private:
    std::shared_ptr<hfx::TcpSocket> m_sock;
};

} // namespace hfx::test
