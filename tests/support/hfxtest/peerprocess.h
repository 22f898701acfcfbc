#pragma once
// One hfxpeer process inside a network namespace, with its JSON lines collected as they come.
// Used by the whole-system tests and the benchmark. Main thread; the event loop must run
// (spinUntil) for output to arrive.
#include <hfxtest/qtspin.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hfx::test {

inline bool spinEvents(const std::function<bool()>& pred, int timeoutMs)
{
    return spinUntil(pred, timeoutMs);
}

class PeerProcess {
public:
    struct Options {
        QString program;
        QString netns;
        QString name;
        QString home;
        double tone = 1000;
        bool phone = false;
        // Soft and hard limit of open descriptors when above 0 (the process starts under them;
        // the hard one is the soft one when not given).
        int maxOpenFiles = 0;
        int hardMaxOpenFiles = 0;
        // --audio (empty: the null device); on the sound server named by PULSE_SERVER.
        QString audio {};
    };

    explicit PeerProcess(Options options) : m_options(std::move(options)) {}
    ~PeerProcess() { kill(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const QString& name() const { return m_options.name; }
    const QString& home() const { return m_options.home; }

    bool start()
    {
        kill();
        m_events.clear();
        m_buffer.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(QDir(m_options.home).filePath(QStringLiteral("hfxpeer.log")), QIODevice::Append);
        QStringList args = {"netns", "exec", m_options.netns};
        if (m_options.maxOpenFiles > 0)
            args << "prlimit"
                 << QStringLiteral("--nofile=%1:%2").arg(m_options.maxOpenFiles).arg(std::max(m_options.maxOpenFiles, m_options.hardMaxOpenFiles))
                 << "--";
        args << m_options.program << "--name" << m_options.name << "--home" << m_options.home << "--tone"
             << QString::number(m_options.tone);
        if (m_options.phone)
            args << "--phone";
        if (!m_options.audio.isEmpty())
            args << "--audio" << m_options.audio;
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        m_process->start(QStringLiteral("ip"), args);
        return m_process->waitForStarted(30000);
    }

    // Asks the peer to quit (it saves its state on the way out); killed when it does not.
    void stop()
    {
        if (running()) {
            send(QStringLiteral("quit"));
            m_process->waitForBytesWritten(5000);
            if (!m_process->waitForFinished(30000))
                kill();
        }
        m_process.reset();
    }

    void kill()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(30000);
        }
        m_process.reset();
    }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

    void send(const QString& command)
    {
        if (running())
            m_process->write((command + '\n').toUtf8());
    }

    const std::vector<QJsonObject>& events() const { return m_events; }

    // Takes in the output that has arrived so far, without waiting; returns the event count.
    size_t readNow()
    {
        if (running())
            m_process->waitForReadyRead(0);
        if (m_process)
            readOutput();
        return m_events.size();
    }

    // The first output object from index `from` on that satisfies pred, waiting for it.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs, size_t from = 0)
    {
        std::optional<QJsonObject> found;
        spinEvents([&] {
            for (size_t i = from; i < m_events.size(); ++i) {
                if (pred(m_events[i])) {
                    found = m_events[i];
                    return true;
                }
            }
            return !running();
        }, timeoutMs);
        return found;
    }

    // The last known state of the line named `line` from the events (empty when none).
    QString lastState(const QString& line) const
    {
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
            if (it->contains("event") && it->value("line").toString() == line)
                return it->value("state").toString();
        return {};
    }

    // The answer of `lines`, or none when it does not come.
    std::optional<std::vector<QJsonObject>> lines(int timeoutMs = 30000)
    {
        const size_t from = m_events.size();
        send(QStringLiteral("lines"));
        if (!waitFor([](const QJsonObject& o) { return o.value("end").toString() == "lines"; }, timeoutMs, from))
            return std::nullopt;
        std::vector<QJsonObject> result;
        for (size_t i = from; i < m_events.size(); ++i) {
            if (m_events[i].value("end").toString() == "lines")
                break;
            if (m_events[i].contains("line") && m_events[i].contains("deviceId"))
                result.push_back(m_events[i]);
        }
        return result;
    }

    std::optional<QJsonObject> stats(const QString& line, int timeoutMs = 30000)
    {
        const size_t from = m_events.size();
        send(QStringLiteral("stats ") + line);
        return waitFor([](const QJsonObject& o) { return o.contains("packets") || o.contains("error"); }, timeoutMs, from);
    }

    // Thread and descriptor counts of the process (from /proc).
    int threadCount() const { return countEntries(QStringLiteral("task")); }
    int fdCount() const { return countEntries(QStringLiteral("fd")); }

    // The names of the process's threads, for failure messages.
    QString threadNames() const
    {
        QStringList names;
        const QString base = QStringLiteral("/proc/%1/task").arg(pid());
        for (const QString& t : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(base + "/" + t + "/comm");
            if (f.open(QIODevice::ReadOnly))
                names << QString::fromLocal8Bit(f.readAll()).trimmed();
        }
        names.sort();
        return names.join(',');
    }

private:
    int countEntries(const QString& what) const
    {
        if (!pid())
            return -1;
        return int(QDir(QStringLiteral("/proc/%1/%2").arg(pid()).arg(what)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    }

    void readOutput()
    {
        m_buffer += m_process->readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                m_events.push_back(doc.object());
        }
    }

    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    std::vector<QJsonObject> m_events;
};

} // namespace hfx::test
