#include <voice/AceReceiver.h>

#include <mmtniti/log.h>
#include <mmtniti/timevalue.h>

#include <platform/clock.h>

#include <voice/AceSender.h>

using namespace mmt::ace;
using mmt::niti::CSharedPtr;
using mmt::niti::CSocketAddress;

namespace {
// The monotonic clock (a test clock while one is installed).
uint64_t steadyNowUs()
{
    return uint64_t(hfx::Clock::now() * 1e6);
}
} // namespace

AceReceiver::AceReceiver() = default;

AceReceiver::~AceReceiver()
{
    // No network thread may outlive its handler.
    stop();
    m_netReceiverThread.stop();
    delete m_ace;
}

bool AceReceiver::init(const AceReceiverConfig& config)
{
    m_config = config;
    m_firstRecvDone = false;
    m_hasStream = false;
    if (m_ace) {
        if (m_aceIsRunning) {
            m_netReceiverThread.stop();
            m_listening = false;
            m_aceIsRunning = false;
        }
        delete m_ace;
        m_ace = nullptr;
    }
    m_incomingStreamId = CStreamId::createInbound("", "", "");

    m_simpleIoDevice = new ACESocketIODevice;
    m_iodevice = CSharedPtr<IInputOutputDevice>(m_simpleIoDevice);
    const uint8_t bound = m_simpleIoDevice->bind(config.localAddress);
    if (bound == ACESocketIODevice::eNotCreated || bound == ACESocketIODevice::eBindFailed) {
        MMT_ELOG(1) << "voice receiver: cannot bind " << config.localAddress.toString() << " (code "
                    << int(bound) << ")";
        return false;
    }

    m_streamChoice.forget();
    m_ace = new CAceReceiverCore;
    m_ace->setOutputDevice(m_iodevice);
    m_ace->setInboundStreamId(m_incomingStreamId);
    {
        std::lock_guard lock(m_peerMutex);
        if (m_hasPeer) {
            m_ace->setPeerAddress(m_peer);
            filterPeer();
        }
    }
    CSharedPtr<ICodecFactory> factory = hfx::voice::makeCodecFactory(config.frameSize, config.nOutChannels,
                                                                      config.sampleRate);
    if (factory)
        m_ace->setCodecFactory(factory);
    return true;
}

bool AceReceiver::start()
{
    if (!m_ace)
        return false;
    if (m_aceIsRunning)
        return true;
    if (!m_ace->start(m_config.nOutChannels, m_config.sampleRate, 16))
        return false;
    if (!m_simpleIoDevice->isOpen())
        return false;
    if (m_voiceAllowed.load()) {
        if (!m_readOnPull && !m_netReceiverThread.start(m_iodevice, this))
            return false;
        m_listening = true;
    }
    m_aceIsRunning = true;
    return true;
}

void AceReceiver::setVoiceAllowed(bool allowed)
{
    m_voiceAllowed.store(allowed);
    if (allowed && m_aceIsRunning && !m_listening)
        m_listening = m_readOnPull || m_netReceiverThread.start(m_iodevice, this);
}

bool AceReceiver::stop()
{
    if (!m_aceIsRunning)
        return false;
    m_netReceiverThread.stop();
    m_listening = false;
    m_aceIsRunning = false;
    delete m_ace;
    m_ace = nullptr;
    return true;
}

bool AceReceiver::handle(const mmt::niti::CTime& receivedTime, CByteBufferDataUnit& unit,
                         const CSocketAddress& sender)
{
    bool fromPeer = false;
    {
        std::lock_guard lock(m_peerMutex);
        CSocketAddress host = sender;
        host.setPort(0);
        // Without a peer the core takes the first sender it hears.
        fromPeer = !m_hasPeer || host == m_peer;
    }
    if (!fromPeer) {
        ++m_refusedSenders;
        return true;
    }
    if (!m_voiceAllowed.load()) {
        ++m_droppedNotAllowed;
        return true;
    }
    m_firstRecvDone = true;
    if (!unit.get())
        return true;
    // The fixed RTP header: version 2, the payload type outside RTCP's range, sequence and SSRC.
    const mmt::niti::CByteBuffer& bytes = unit.byteBuffer();
    const bool rtp = bytes.size() >= 12 && (bytes[0] >> 6) == 2 && !(bytes[1] >= 200 && bytes[1] <= 206);
    const uint16_t sequence = rtp ? uint16_t(bytes[2] << 8 | bytes[3]) : 0;
    const uint32_t ssrc = rtp ? uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 | uint32_t(bytes[10]) << 8 | bytes[11] : 0;
    const bool wasChosen = m_streamChoice.chosen();
    switch (m_streamChoice.check(rtp, ssrc, sequence, sender.port(), receivedTime.toMilliseconds())) {
    case CReceiverStreamChoice::eRefuse:
        ++m_refusedStreams;
        return true;
    case CReceiverStreamChoice::eSwitch:
        MMT_DLOG("acereceiver", 2) << "the peer's new stream takes over: SSRC " << ssrc;
        (void)m_ace->reset(); // running: the caller reads only then
        break;
    case CReceiverStreamChoice::eTake:
        break;
    }
    if (m_ace->pushPacket(receivedTime, unit, sender)) {
        if (!wasChosen && rtp)
            m_streamChoice.taken(ssrc, sender.port());
        m_lastTakenUs.store(steadyNowUs(), std::memory_order_relaxed);
        m_hasStream.store(true, std::memory_order_relaxed);
    }
    return true;
}

CReceiverStreamChoice::EVerdict CReceiverStreamChoice::check(bool rtp, uint32_t ssrc, uint16_t sequence,
                                                             uint16_t port, uint64_t arrivalMs)
{
    if (!m_chosen)
        return eTake;
    const uint32_t signs = m_signs.load();
    if (rtp && ssrc == m_ssrc && port == m_port) {
        m_answered = signs; // the playing stream goes on: a sign is used up
        m_run = {};
        return eTake;
    }
    if (!rtp || signs == m_answered)
        return eRefuse;
    SRun& run = m_run;
    if (run.valid && run.ssrc == ssrc && run.port == port && arrivalMs >= run.sinceMs) {
        const uint16_t behind = uint16_t(run.next - 1 - sequence);
        if (sequence == run.next) {
            ++run.count;
            run.next = uint16_t(sequence + 1);
        } else if (behind < 64) {
            return eRefuse; // a copy or a late one: the run goes on
        } else {
            run = {true, ssrc, port, uint16_t(sequence + 1), 1, arrivalMs}; // a gap: again from here
        }
    } else {
        run = {true, ssrc, port, uint16_t(sequence + 1), 1, arrivalMs};
    }
    if (run.count < kMinRun || arrivalMs - run.sinceMs < kSwitchMs)
        return eRefuse;
    m_ssrc = ssrc;
    m_port = port;
    m_answered = signs;
    m_run = {};
    return eSwitch;
}

void CReceiverStreamChoice::taken(uint32_t ssrc, uint16_t port)
{
    m_chosen = true;
    m_ssrc = ssrc;
    m_port = port;
    m_run = {};
}

void AceReceiver::readNetwork()
{
    if (!m_readOnPull || !m_aceIsRunning.load() || !m_listening.load() || !m_simpleIoDevice)
        return;
    for (uint32_t i = 0; i < kMaxDatagramsPerRead && m_simpleIoDevice->isOpen(); ++i) {
        mmt::niti::CTime received;
        CSocketAddress sender;
        const auto got = m_simpleIoDevice->readWaiting(received, m_readUnit, sender);
        if (got == ACESocketIODevice::eNothing)
            break;
        if (got == ACESocketIODevice::eDatagram)
            (void)handle(received, m_readUnit, sender); // a refused datagram is counted where it is refused
    }
}

bool AceReceiver::streamPlaying() const
{
    if (!m_hasStream.load(std::memory_order_relaxed))
        return false;
    return steadyNowUs() - m_lastTakenUs.load(std::memory_order_relaxed) < kStreamEndedMs * 1000;
}

bool AceReceiver::pull(mmt::niti::CAudioBuffer& buffer)
{
    if (!m_aceIsRunning || !m_firstRecvDone)
        return false;
    if (!m_ace->popAudioDataUnit(mmt::niti::CTime::s_systemTime(), buffer.nofSamples(), buffer)) {
        buffer.setSilence();
        return false;
    }
    return true;
}

bool AceReceiver::resetNetworkBuffer()
{
    return m_ace ? m_ace->reset() : false;
}

bool AceReceiver::getStats(CAceReceiverCore::SInfo& info)
{
    return m_ace ? m_ace->info(info) : false;
}

int AceReceiver::descriptor() const
{
    return m_simpleIoDevice ? m_simpleIoDevice->descriptor() : -1;
}

uint16_t AceReceiver::localPort() const
{
    return m_simpleIoDevice ? m_simpleIoDevice->localPort() : 0;
}

void AceReceiver::setPeerAddress(const CSocketAddress& peer)
{
    std::lock_guard lock(m_peerMutex);
    m_peer = peer;
    m_peer.setPort(0);
    m_hasPeer = true;
    if (m_ace)
        m_ace->setPeerAddress(m_peer);
    filterPeer();
}

void AceReceiver::filterPeer()
{
    // Without the filter the other hosts' datagrams are still dropped here, only later.
    if (m_simpleIoDevice && m_simpleIoDevice->isOpen() && !m_simpleIoDevice->acceptOnlyFrom(m_peer))
        MMT_ELOG(1) << "voice receiver: no socket filter for " << m_peer.toString();
}
