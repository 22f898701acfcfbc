#pragma once
// Collects (or, with Discard, drops) the lines written through Qt's message handler while it
// lives, from any thread. Captures nest: the innermost one receives, the outer one again once it
// is gone. The one Qt log capture of the tests; the engine's logs have CLogCapture (logcapture.h).
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace hfx::test {

class QtLogCapture {
public:
    enum Mode { Collect, Discard };

    explicit QtLogCapture(Mode mode = Collect) : m_mode(mode)
    {
        std::lock_guard lock(mutex());
        m_outer = current();
        current() = this;
        m_previous = qInstallMessageHandler(&QtLogCapture::handler);
    }
    ~QtLogCapture()
    {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(m_previous);
        current() = m_outer;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    // The messages' texts, one per line written.
    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return m_lines;
    }
    // Each line as "<category>: <text>".
    QStringList categorizedLines() const
    {
        std::lock_guard lock(mutex());
        return m_categorized;
    }
    // The level of each line, in the order of lines().
    QList<QtMsgType> types() const
    {
        std::lock_guard lock(mutex());
        return m_types;
    }
    // Every text followed by a newline.
    QString text() const
    {
        QString out;
        for (const QString& l : lines())
            out += l + QLatin1Char('\n');
        return out;
    }
    // Lines that contain `part`.
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(mutex());
        m_lines.clear();
        m_categorized.clear();
        m_types.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        std::lock_guard lock(mutex());
        QtLogCapture* c = current();
        if (!c || c->m_mode == Discard)
            return;
        c->m_lines.append(message);
        c->m_types.append(type);
        c->m_categorized.append(QString::fromUtf8(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QtLogCapture*& current()
    {
        static QtLogCapture* c = nullptr;
        return c;
    }

    Mode m_mode;
    QtLogCapture* m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
    QStringList m_categorized;
    QList<QtMsgType> m_types;
};

} // namespace hfx::test
