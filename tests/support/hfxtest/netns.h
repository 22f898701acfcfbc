#pragma once
// Network namespaces for tests that need several hosts on one machine (root only).
//
// CNetnsLab builds one hub namespace holding a bridge (multicast snooping off) and one namespace
// per peer with an "eth0" veth on that bridge, an address from one private /24 used only inside
// them, and the multicast route via eth0. Everything is removed again when the lab is destroyed
// (also after a failed assertion). CNetnsEnter moves the calling thread into a namespace for its
// scope: sockets made meanwhile stay in that namespace.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace hfx::test {

inline bool isRoot()
{
    return ::geteuid() == 0;
}

// Runs `ip args...`; true on exit code 0.
inline bool runIp(const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(30000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Loads an nftables rule set inside the namespace ns, as our own table "hfxfault" (empty rules:
// the table is removed). False, with nft's output in *error, when nft fails.
inline bool loadNftRules(const QString& ns, const QString& rules, QString* error = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString script = QStringLiteral("table inet hfxfault\ndelete table inet hfxfault\n") + rules;
    p.start(QStringLiteral("ip"), {"netns", "exec", ns, "nft", "-f", "-"});
    if (!p.waitForStarted(30000))
        return false;
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return false;
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(p.readAll());
    return ok;
}

class CNetnsLab {
public:
    // Peers get the addresses <subnet>.1, <subnet>.2, ...; subnet as "10.231.17".
    CNetnsLab(const QString& tag, int peers, const QString& subnet = QStringLiteral("10.231.17"))
        : m_subnet(subnet)
    {
        const QString base = QStringLiteral("hfx%1%2").arg(tag).arg(::getpid());
        m_hub = base + QStringLiteral("hub"); // peers are base + a, b, c, ..., z, then p26, p27, ...
        for (int i = 0; i < peers; ++i)
            m_peers.push_back(i < 26 ? base + QChar('a' + i) : base + QStringLiteral("p%1").arg(i));
        removeAll();
        m_ok = build();
    }
    ~CNetnsLab() { removeAll(); }
    CNetnsLab(const CNetnsLab&) = delete;
    CNetnsLab& operator=(const CNetnsLab&) = delete;

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    QString peer(int i) const { return m_peers.at(i); }
    QString address(int i) const { return m_subnet + QStringLiteral(".%1").arg(i + 1); }

private:
    bool step(const QStringList& args)
    {
        QString out;
        if (runIp(args, &out))
            return true;
        m_error = QStringLiteral("ip ") + args.join(' ') + QStringLiteral(": ") + out.trimmed();
        return false;
    }

    bool build()
    {
        if (!step({"netns", "add", m_hub}) || !step({"-n", m_hub, "link", "add", "br0", "type", "bridge"})
            || !step({"-n", m_hub, "link", "set", "br0", "type", "bridge", "mcast_snooping", "0"})
            || !step({"-n", m_hub, "link", "set", "br0", "up"}))
            return false;
        // Like a switch, the bridge does not pass its frames through the host's IP firewall hooks
        // (where the bridge firewall module is loaded; best effort).
        for (const char* hook : {"iptables", "ip6tables", "arptables"})
            runIp({"netns", "exec", m_hub, "sysctl", "-qw", QStringLiteral("net.bridge.bridge-nf-call-%1=0").arg(hook)});
        for (int i = 0; i < int(m_peers.size()); ++i) {
            const QString& ns = m_peers[i];
            const QString hubEnd = QStringLiteral("v%1").arg(i);
            if (!step({"netns", "add", ns}) || !step({"-n", ns, "link", "add", "eth0", "type", "veth", "peer", "name", hubEnd, "netns", m_hub})
                || !step({"-n", m_hub, "link", "set", hubEnd, "master", "br0"})
                || !step({"-n", m_hub, "link", "set", hubEnd, "up"})
                || !step({"-n", ns, "addr", "add", address(i) + "/24", "dev", "eth0"})
                || !step({"-n", ns, "link", "set", "lo", "up"}) || !step({"-n", ns, "link", "set", "eth0", "up"})
                || !step({"-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0"}))
                return false;
        }
        return true;
    }

    void removeAll()
    {
        for (const QString& ns : m_peers)
            runIp({"netns", "del", ns});
        runIp({"netns", "del", m_hub});
    }

    QString m_subnet;
    QString m_hub;
    std::vector<QString> m_peers;
    QString m_error;
    bool m_ok = false;
};

// Moves the calling thread into the named namespace until destroyed.
class CNetnsEnter {
public:
    explicit CNetnsEnter(const QString& name)
    {
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const std::string path = "/var/run/netns/" + name.toStdString();
        const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_ok = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~CNetnsEnter()
    {
        if (m_home >= 0) {
            if (m_ok)
                (void)::setns(m_home, CLONE_NEWNET);
            ::close(m_home);
        }
    }
    CNetnsEnter(const CNetnsEnter&) = delete;
    CNetnsEnter& operator=(const CNetnsEnter&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_home = -1;
    bool m_ok = false;
};

} // namespace hfx::test
