/*
 * Swaps in a static message handler that appends each message's bare text to the living object's
 * list, with one mutex over list, pointer and swap.
 */
#pragma once
// Collects the lines written through Qt's message handler while it lives.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// One at a time: a second takes over current(), and its end leaves null.
class QtLogCapture {
public:
    QtLogCapture()
    {
        std::lock_guard lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&QtLogCapture::handler);
    }
    ~QtLogCapture()
    {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(mutex());
        m_lines.clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(mutex());
        // Null when another thread entered the handler before the capture ended but got the lock
        // after; its message is dropped.
        if (current())
            current()->m_lines.append(message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    // Qt takes a plain function pointer, so the handler finds its object here.
    static QtLogCapture*& current()
    {
        static QtLogCapture* c = nullptr;
        return c;
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
