// Feeds datagrams to discovery as its receiving socket hands them over, from a few loopback
// hosts, with the clock moving on between them, and checks what it keeps: at most kMaxClients
// records, one per device id, never this device's own. Records of the input:
//   0 H L bytes[L]   a datagram of L bytes (at most 64) from host 127.0.0.(1 + H % 8)
//   1 S              S seconds pass, then a check of the records
//   2 H I P P        an announcement of id number I % 16 with port P P from host H
//   3 I N            N (at most 255) announcements of new ids, then one of id number I % 16
//   4                reboot (a new listener, no records)
// Discovery runs in a network namespace of its own (only loopback, for multicast too), so that
// its answers reach nobody; where none can be made, only the parser is fed.
#include <network/hfxreva.h>

#include <platform/clock.h>
#include <platform/uuid.h>

#include <hfxtest/qtlogcapture.h>

#include <QCoreApplication>
#include <QSet>

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

bool privateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up multicast on >/dev/null 2>&1 && ip route add 224.0.0.0/4 dev lo >/dev/null 2>&1") == 0;
}

HFXReva* reva()
{
    static std::unique_ptr<HFXReva> instance;
    static bool done = false;
    if (done)
        return instance.get();
    done = true;
    static int argc = 1;
    static char name[] = "discovery_fuzz";
    static char* argv[] = {name, nullptr};
    const bool isolated = privateNetwork();
    static QCoreApplication app(argc, argv);
    static hfx::test::QtLogCapture quiet(hfx::test::QtLogCapture::Discard);
    if (isolated)
        instance = HFXReva::revaWithClientId(hfx::Uuid::create(), 0);
    if (!instance)
        std::fprintf(stderr, "discovery_fuzz: no private network; feeding the parser only\n");
    return instance.get();
}

const QUuid& knownId(int i)
{
    static const auto ids = [] {
        std::vector<QUuid> v;
        for (int k = 0; k < 16; ++k)
            v.push_back(hfx::Uuid::create());
        return v;
    }();
    return ids[size_t(i % 16)];
}

QString host(uint8_t h)
{
    return QStringLiteral("127.0.0.%1").arg(1 + h % 8);
}

void check(const HFXReva& r)
{
    QSet<QUuid> ids;
    for (const HFXRevaClient& c : r.clients()) {
        if (c.clientId == r.myId() || ids.contains(c.clientId))
            std::abort();
        ids.insert(c.clientId);
    }
    if (r.clients().size() > HFXReva::kMaxClients)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HFXReva* r = reva();
    hfx::TestClock clock;
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    if (!r) {
        const auto parsed = HFXReva::parseAnnouncement(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        if (parsed && size < size_t(HFXReva::kAnnouncementSize))
            std::abort();
        return 0;
    }
    r->reboot();
    while (at < size) {
        switch (byte() % 5) {
        case 0: {
            const uint8_t h = byte();
            const size_t n = std::min<size_t>(byte() % 65, size - at);
            r->socketDidReceive(nullptr, QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n)), host(h), 5055);
            at += n;
            break;
        }
        case 1:
            clock.advance(double(byte()));
            r->checkClients();
            break;
        case 2: {
            const uint8_t h = byte();
            QByteArray packet = knownId(byte()).toRfc4122();
            packet.append(char(byte())).append(char(byte()));
            r->socketDidReceive(nullptr, packet, host(h), 5055);
            break;
        }
        case 3: {
            const int id = byte();
            const int n = byte();
            for (int k = 0; k < n; ++k)
                r->socketDidReceive(nullptr, hfx::Uuid::create().toRfc4122() + "\x13\xbf", host(uint8_t(k)), 5055);
            r->socketDidReceive(nullptr, knownId(id).toRfc4122() + "\x13\xbf", host(0), 5055);
            break;
        }
        default:
            r->reboot();
            break;
        }
        check(*r);
    }
    clock.drain();
    return 0;
}
