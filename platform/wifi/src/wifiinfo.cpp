/*
 * Works out which interface counts as the current network and keeps the answer fresh from a
 * background thread. A read merges the getifaddrs entries into one record per interface, orders
 * the usable ones with the help of the IPv4 default route, and asks nl80211 about wireless ones
 * until a candidate yields a network. The monitor does one such read in its constructor, then
 * repeats it on its worker after each interval or on request. Its mutex guards the cached result,
 * the counter, the pin and the flags, but is released during a read, so a slow wireless query does
 * not hold up latest().
 */
#include <platform/wifiinfo.h>

#include <platform/userdefaults.h>

#include "nl80211.h"

#include <QFile>
#include <QFileInfo>

#include <ifaddrs.h>
#include <linux/genetlink.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hfx {

namespace {

// One interface, merged from the several getifaddrs entries that share its name.
struct Interface {
    QString name;
    unsigned flags = 0;
    bool hasIPv4 = false;
    QString mac;
    bool wireless = false;
};

// Two lowercase hex digits per byte, padded with zero and joined by colons: the bytes 2, 10, 255
// give "02:0a:ff".
QString macText(const unsigned char* bytes, int len)
{
    QStringList parts;
    for (int i = 0; i < len; ++i)
        parts << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(':'));
}

// The conditions for being the current network. They are stricter than those for "enabled", which
// asks for neither a running link nor an IPv4 address.
bool usable(const Interface& i)
{
    return (i.flags & IFF_UP) && (i.flags & IFF_RUNNING) && (i.flags & IFF_MULTICAST) && !(i.flags & IFF_LOOPBACK)
        && i.hasIPv4;
}

// The interface of the IPv4 default route in this thread's network namespace, or empty.
QString defaultRouteInterface()
{
    QFile f(QStringLiteral("/proc/thread-self/net/route"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    f.readLine(); // header
    for (int n = 0; n < 4096 && !f.atEnd(); ++n) {
        // simplified() turns the tabs and padding into single spaces, so the column numbers are
        // fixed: 0 is the interface, 1 the destination, 7 the mask. Both of the latter are zero
        // for a default route, and the first such row wins.
        const QList<QByteArray> cols = f.readLine(512).simplified().split(' ');
        if (cols.size() >= 8 && cols[1] == "00000000" && cols[7] == "00000000")
            return QString::fromLatin1(cols[0]);
    }
    return {};
}

// --- nl80211 over generic netlink -----------------------------------------------------------

class Netlink {
public:
    Netlink()
    {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
        if (m_fd < 0)
            return;
        // Limits each recv() to one second, so a missing answer makes request() fail instead of
        // blocking its caller.
        timeval tv{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(m_fd);
            // Marks the object as unusable, so that ok() reports it and the destructor does not
            // close the descriptor a second time.
            m_fd = -1;
        }
    }
    ~Netlink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // Attributes of one message: type -> payload.
    using Attrs = std::map<int, QByteArray>;

    // Sends a request and collects the attributes of every answer until the end of the reply.
    bool request(quint16 family, quint8 cmd, bool dump, const std::vector<std::pair<int, QByteArray>>& attrs,
                 std::vector<Attrs>* answers)
    {
        // Room for the two headers, 16 + 4 bytes. They are filled in after the attributes are
        // appended, since only then is the length known and the buffer no longer moves.
        QByteArray msg(NLMSG_HDRLEN + GENL_HDRLEN, '\0');
        for (const auto& [type, payload] : attrs) {
            nlattr a{};
            // The length covers header and payload but not the padding: a payload of 7 bytes gives
            // 4 + 7 = 11, and one zero byte then brings the next attribute to a multiple of 4.
            a.nla_len = quint16(NLA_HDRLEN + payload.size());
            a.nla_type = quint16(type);
            msg.append(reinterpret_cast<const char*>(&a), NLA_HDRLEN);
            msg.append(payload);
            msg.append(QByteArray(NLA_ALIGN(payload.size()) - payload.size(), '\0'));
        }
        auto* hdr = reinterpret_cast<nlmsghdr*>(msg.data());
        hdr->nlmsg_len = quint32(msg.size());
        hdr->nlmsg_type = family;
        // The ack gives a plain request a definite end, even if it has no answer; a dump ends with
        // NLMSG_DONE instead.
        hdr->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (dump ? NLM_F_DUMP : 0);
        hdr->nlmsg_seq = ++m_seq;
        auto* genl = reinterpret_cast<genlmsghdr*>(msg.data() + NLMSG_HDRLEN);
        genl->cmd = cmd;
        genl->version = 1;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, msg.constData(), size_t(msg.size()), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return false;

        std::vector<char> buf(32768);
        for (int rounds = 0; rounds < 64; ++rounds) { // a reply is a few messages; never loop forever
            // A timeout arrives here as -1 and fails the request. Answers collected before that
            // stay in the caller's list, so the return value has to be checked first.
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                return false;
            size_t off = 0;
            // One datagram can hold several messages, so walk through them by their own lengths.
            while (off + NLMSG_HDRLEN <= size_t(n)) {
                const auto* h = reinterpret_cast<const nlmsghdr*>(buf.data() + off);
                // A length below the header size would stop the walk from advancing, and one past
                // the received bytes would read beyond the data.
                if (h->nlmsg_len < NLMSG_HDRLEN || off + h->nlmsg_len > size_t(n))
                    return false;
                // Skips messages that belong to another request on this socket, such as a late
                // answer to an earlier one.
                if (h->nlmsg_seq == m_seq) {
                    if (h->nlmsg_type == NLMSG_DONE)
                        return true;
                    if (h->nlmsg_type == NLMSG_ERROR) {
                        if (h->nlmsg_len < NLMSG_HDRLEN + sizeof(nlmsgerr))
                            return false;
                        const auto* e = reinterpret_cast<const nlmsgerr*>(buf.data() + off + NLMSG_HDRLEN);
                        return e->error == 0; // the ack that ends a plain request
                    }
                    if (h->nlmsg_type == family && h->nlmsg_len >= NLMSG_HDRLEN + GENL_HDRLEN)
                        answers->push_back(parseAttrs(buf.data() + off + NLMSG_HDRLEN + GENL_HDRLEN,
                                                      h->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN));
                }
                // Messages start at multiples of 4: after one of 21 bytes the next begins 24 bytes
                // further on.
                off += NLMSG_ALIGN(h->nlmsg_len);
            }
        }
        return false;
    }

    // Splits a run of attributes into a map. Parsing ends at the first malformed length and keeps
    // what came before; if a type occurs twice, the later one stays.
    static Attrs parseAttrs(const char* p, size_t len)
    {
        Attrs out;
        size_t off = 0;
        while (off + NLA_HDRLEN <= len) {
            nlattr a;
            std::memcpy(&a, p + off, NLA_HDRLEN);
            if (a.nla_len < NLA_HDRLEN || off + a.nla_len > len)
                break;
            // The mask removes the flag bits that share the type field, so lookups by the plain
            // attribute number succeed.
            out[a.nla_type & NLA_TYPE_MASK] = QByteArray(p + off + NLA_HDRLEN, a.nla_len - NLA_HDRLEN);
            off += NLA_ALIGN(a.nla_len);
        }
        return out;
    }

private:
    int m_fd = -1;
    quint32 m_seq = 0;
};

// The value as its four bytes in host order, which is how netlink carries integer attributes.
QByteArray u32(quint32 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
}

// Asks the generic netlink controller for the number the kernel gave this family. The name is sent
// with its closing NUL, so "nl80211" becomes 8 bytes. A missing id attribute reads as an empty
// array and fails the size check.
std::optional<quint16> familyId(Netlink& nl, const char* name)
{
    std::vector<Netlink::Attrs> answers;
    QByteArray familyName(name);
    familyName.append('\0');
    if (!nl.request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, false, {{CTRL_ATTR_FAMILY_NAME, familyName}}, &answers)
        || answers.empty() || answers[0][CTRL_ATTR_FAMILY_ID].size() != 2)
        return std::nullopt;
    quint16 family = 0;
    std::memcpy(&family, answers[0][CTRL_ATTR_FAMILY_ID].constData(), 2);
    return family;
}

} // namespace

namespace detail {

std::optional<quint16> genericNetlinkFamily(const char* name)
{
    Netlink nl;
    return nl.ok() ? familyId(nl, name) : std::nullopt;
}

// Takes three requests on one socket: the family id, the interface for its SSID, then the station
// list for the BSSID. Failing at either of the first two gives nothing; failing at the last still
// returns the SSID, with an empty BSSID.
std::optional<std::pair<QString, QString>> associatedNetwork(const QString& ifname)
{
    const unsigned index = if_nametoindex(ifname.toLocal8Bit().constData());
    if (index == 0)
        return std::nullopt;
    Netlink nl;
    if (!nl.ok())
        return std::nullopt;
    const std::optional<quint16> nl80211 = familyId(nl, "nl80211");
    if (!nl80211)
        return std::nullopt;
    const quint16 family = *nl80211;
    std::vector<Netlink::Attrs> answers;
    if (!nl.request(family, NL80211_CMD_GET_INTERFACE, false, {{NL80211_ATTR_IFINDEX, u32(index)}}, &answers)
        || answers.empty())
        return std::nullopt;
    // An absent attribute reads as empty, which is how an interface without an association shows
    // up. An SSID has at most 32 bytes.
    const QByteArray ssid = answers[0][NL80211_ATTR_SSID];
    if (ssid.isEmpty() || ssid.size() > 32)
        return std::nullopt;

    // In station mode the one station is the access point.
    answers.clear();
    QString bssid;
    if (nl.request(family, NL80211_CMD_GET_STATION, true, {{NL80211_ATTR_IFINDEX, u32(index)}}, &answers)) {
        for (auto& a : answers) {
            const QByteArray mac = a[NL80211_ATTR_MAC];
            if (mac.size() == 6) {
                bssid = macText(reinterpret_cast<const unsigned char*>(mac.constData()), 6);
                break;
            }
        }
    }
    return std::make_pair(QString::fromUtf8(ssid), bssid);
}

} // namespace detail

QString WifiInfo::pinnedInterfaceKey()
{
    return QStringLiteral("wifiInterface");
}

WifiSnapshot WifiInfo::readNow()
{
    return readNow(UserDefaults::standard().stringValue(pinnedInterfaceKey()).value_or(QString()));
}

WifiSnapshot WifiInfo::readNow(const QString& pinned)
{
    WifiSnapshot snap;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return snap;
    snap.listReadable = true;
    std::vector<Interface> ifs;
    // Finds the record for a name or adds one. The reference holds only until the next addition,
    // as the vector may then move its elements, so it is fetched anew for each list entry.
    auto entry = [&ifs](const char* name) -> Interface& {
        const QString n = QString::fromLocal8Bit(name);
        for (Interface& i : ifs)
            if (i.name == n)
                return i;
        Interface fresh;
        fresh.name = n;
        ifs.push_back(fresh);
        return ifs.back();
    };
    // getifaddrs lists an interface once per address: a card with a hardware and an IPv4 address
    // appears twice and ends up as one record with both facts.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        Interface& i = entry(a->ifa_name);
        i.flags |= a->ifa_flags;
        if (!a->ifa_addr)
            continue;
        if (a->ifa_addr->sa_family == AF_INET)
            i.hasIPv4 = true;
        else if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // sll_addr has room for 8 bytes, so a longer address is not read from it.
            if (ll->sll_halen > 0 && ll->sll_halen <= 8)
                i.mac = macText(ll->sll_addr, ll->sll_halen);
        }
    }
    ::freeifaddrs(list);
    for (Interface& i : ifs)
        i.wireless = QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(i.name))
            || QFileInfo::exists(QStringLiteral("/sys/class/net/%1/phy80211").arg(i.name));

    // Points into ifs, which must not grow from here on.
    std::vector<const Interface*> candidates;
    for (const Interface& i : ifs) {
        if (!pinned.isEmpty() && i.name != pinned)
            continue;
        // Needs neither link nor address: an interface that is up with its cable unplugged counts
        // as enabled, though no network is found.
        if ((i.flags & IFF_UP) && !(i.flags & IFF_LOOPBACK))
            snap.enabled = true;
        if (usable(i))
            candidates.push_back(&i);
    }

    auto networkOf = [](const Interface& i) -> std::optional<WifiNetwork> {
        if (!i.wireless)
            return WifiNetwork{i.name, i.name, i.mac, false};
        if (auto assoc = detail::associatedNetwork(i.name))
            return WifiNetwork{i.name, assoc->first, assoc->second, true};
        // A wireless interface without an association yields nothing, and the loop below moves on
        // to the next candidate.
        return std::nullopt;
    };
    const QString routed = defaultRouteInterface();
    // Two stable passes give the order: routed one, wireless ones, the rest. With eth0, wlan0,
    // tun0 and the route on tun0, the first pass gives tun0, eth0, wlan0; the second leaves the
    // front alone and gives tun0, wlan0, eth0.
    std::stable_partition(candidates.begin(), candidates.end(), [&](const Interface* i) { return i->name == routed; });
    std::stable_partition(candidates.begin() + (!candidates.empty() && candidates[0]->name == routed ? 1 : 0),
                          candidates.end(), [](const Interface* i) { return i->wireless; });
    // Queries run only until one candidate answers, which keeps the number of blocking wireless
    // requests down.
    for (const Interface* i : candidates) {
        if (auto n = networkOf(*i)) {
            snap.network = n;
            break;
        }
    }
    return snap;
}

// --- the polling monitor ----------------------------------------------------------------------

struct WifiMonitor::CPrivate {
    double interval = 0.5;
    mutable std::mutex mutex;
    std::condition_variable wake;
    WifiSnapshot latest;
    quint64 generation = 0;
    bool stop = false;
    bool refreshAsked = false;
    // Two levels on purpose: outer unset means the user default applies; outer set with nothing or
    // empty text inside means the automatic choice, even if a user default exists.
    std::optional<std::optional<QString>> pin; // set: replaces the user default
    std::thread worker;

    void run()
    {
        std::unique_lock lock(mutex);
        // Waits before the first read because the constructor has already done one. The predicate
        // also catches a stop or refresh that was set before the wait began.
        wake.wait_for(lock, std::chrono::duration<double>(interval), [this] { return stop || refreshAsked; });
        while (!stop) {
            const auto pinNow = pin;
            // Cleared before the read, not after it: a refresh asked for while the read is running
            // then leads to another one straight away.
            refreshAsked = false;
            lock.unlock();
            const WifiSnapshot snap = pinNow ? WifiInfo::readNow(pinNow->value_or(QString())) : WifiInfo::readNow();
            lock.lock();
            latest = snap;
            ++generation;
            wake.wait_for(lock, std::chrono::duration<double>(interval), [this] { return stop || refreshAsked; });
        }
    }
};

WifiMonitor& WifiMonitor::shared()
{
    // Never deleted, so its thread is not joined at exit. The first call includes the
    // constructor's blocking read.
    static WifiMonitor* monitor = new WifiMonitor(0.5); // lives as long as the app
    return *monitor;
}

WifiMonitor::WifiMonitor(double interval) : d(std::make_unique<CPrivate>())
{
    // Zero, negative and NaN intervals all fail the comparison and become 0.5, so the worker
    // cannot spin.
    d->interval = interval > 0 ? interval : 0.5;
    // The first read here, so that the monitor knows the network from the start; it is quick
    // (a wireless query gives up after a second).
    d->latest = WifiInfo::readNow();
    d->generation = 1;
    // Started last, when the fields are set, which is why they are written without the lock above.
    // The plain pointer stays valid because the destructor joins the thread before d is released.
    d->worker = std::thread([p = d.get()] { p->run(); });
}

WifiMonitor::~WifiMonitor()
{
    {
        std::lock_guard lock(d->mutex);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep. The join then waits for a read in progress to end.
        d->stop = true;
    }
    d->wake.notify_all();
    d->worker.join();
}

WifiSnapshot WifiMonitor::latest() const
{
    std::lock_guard lock(d->mutex);
    return d->latest;
}

// Starts at 1 for the constructor's read. A rise after refresh() may come from a read that was
// already running, so it does not prove that the read began after the request.
quint64 WifiMonitor::generation() const
{
    std::lock_guard lock(d->mutex);
    return d->generation;
}

// Only sets a flag and wakes the worker, so several calls before the next read are answered by
// that one read.
void WifiMonitor::refresh()
{
    {
        std::lock_guard lock(d->mutex);
        d->refreshAsked = true;
    }
    d->wake.notify_all();
}

void WifiMonitor::setPinnedInterface(std::optional<QString> name)
{
    {
        std::lock_guard lock(d->mutex);
        d->pin = std::move(name);
    }
    // Called after the block has released the mutex: refresh() locks it again, and a std::mutex
    // must not be locked twice by one thread. A read already running still publishes its result
    // for the old pin first.
    refresh();
}

} // namespace hfx
