// Feeds a byte stream through the control link: framed into CR LF lines as the TCP adapter does
// (with the control link's line cap), each line taken by the receive path, and every JSON object
// also handed to every packet processor under each of its actions. The first byte picks the
// line's starting state.
#include <cstdint>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <lines/core/hfxline.h>
#include <platform/hfxsystemlog.h>
#include <network/networkmanager.h>
#include <network/packetconstants.h>
#include <platform/clock.h>

#include <hfxtest/linepaths.h>
#include <hfxtest/qtlogcapture.h>

#include "../../platform/sockets/src/lineframer.h"

namespace {

class FuzzLine : public HFXLine, public HFXVoicePortLine {
public:
    void setConnectedVoicePort(quint16 port) override { voicePort = port; }
    quint16 voicePort = 0;
};

void setUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static int argc = 1;
    static char name[] = "controllink_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir home;
    qputenv("HARPFOX_HOME", home.path().toUtf8());
    HFXLog::setConsoleSink([](const QString&) {});
    static hfx::test::QtLogCapture quiet(hfx::test::QtLogCapture::Discard);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUpOnce();
    hfx::TestClock clock;
    if (size < 1)
        return 0;
    const auto start = static_cast<HFXLineState>(data[0] % kHFXLineStateCount);
    ++data;
    --size;

    FuzzLine line;
    hfx::test::bringTo(*line.state(), line, start);
    auto link = std::make_shared<NetworkManager>(line, nullptr, nullptr);
    line.set_networkManager(link);

    hfx::detail::LineFramer framer(NetworkManager::kMaxPacketLength);
    framer.append(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QByteArray crlf("\r\n");
    QByteArray text;
    int lines = 0;
    while (framer.next(crlf, &text) == hfx::detail::LineFramer::Result::Line && lines++ < 64) {
        link->handleLine(text, QStringLiteral("192.168.1.20"));
        const auto packet = PacketProcessorBase::parse(text);
        if (!packet)
            continue;
        for (const ControlPacketKind& kind : controlPacketKinds()) {
            if (kind.dispatch != ControlPacketDispatch::ByAction)
                continue;
            for (const QString& action : kind.actions()) {
                QJsonObject forced = *packet;
                forced.insert(PacketBaseConstants::action(), action);
                link->runningProcessor(action)->handlePacket(forced);
            }
        }
        link->keepAliveManager()->handlePacket(*packet);
        HFXLine plain;
        HelloPacketProcessor::handleHello(*packet, plain);
    }
    clock.advance(11.0); // the keep-alive watch runs out
    line.set_networkManager(nullptr);
    line.state()->drainPersistentQueue();
    return 0;
}
