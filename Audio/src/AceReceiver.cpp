/*
 * Receives voice datagrams and gives them out as audio. They enter through handle, from the
 * network thread or from readNetwork, pass the peer, permission and stream checks and go to the
 * core, from which pull takes the sound. CReceiverStreamChoice decides which RTP stream plays: one
 * starts only in connection with a sign from allowNewStream, plays on trial first and, once
 * chosen, gives way only when it falls silent. init must succeed before start, and again after
 * stop, because stop deletes the core.
 */
#include <voice/AceReceiver.h>

#include <algorithm>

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

// Milliseconds from `from` to `to` on the arrival clock; 0 when it went back.
uint64_t since(uint64_t from, uint64_t to)
{
    return to > from ? to - from : 0;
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
            // handle uses the core from the network thread, so that thread has to end before the
            // core is deleted.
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
    // Only a missing socket or a failed bind ends init, with m_ace still null so that start
    // refuses; eMarkFailed is let through.
    if (bound == ACESocketIODevice::eNotCreated || bound == ACESocketIODevice::eBindFailed) {
        MMT_ELOG(1) << "voice receiver: cannot bind " << config.localAddress.toString() << " (code "
                    << int(bound) << ")";
        return false;
    }

    m_streamChoice.forget();
    m_held.clear();
    m_heldBytes = 0;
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
        // With m_readOnPull no thread is started and readNetwork does the reading. While voice is
        // not allowed nothing listens yet; setVoiceAllowed makes up for it.
        if (!m_readOnPull && !m_netReceiverThread.start(m_iodevice, this))
            return false;
        m_listening = true;
    }
    m_aceIsRunning = true;
    return true;
}

// Taking the permission away leaves the thread running: handle drops and counts what arrives.
// Granting it starts the reading only if start() had skipped it.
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
    // The size test comes first and guards the indexing. Sequence bytes 1 and 4 give 1 * 256 + 4 =
    // 260; the zeros set for a non-RTP datagram go unused, as check refuses it before looking at
    // them.
    const bool rtp = bytes.size() >= 12 && (bytes[0] >> 6) == 2 && !(bytes[1] >= 200 && bytes[1] <= 206);
    const uint16_t sequence = rtp ? uint16_t(bytes[2] << 8 | bytes[3]) : 0;
    const uint32_t ssrc = rtp ? uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 | uint32_t(bytes[10]) << 8 | bytes[11] : 0;
    const uint16_t port = sender.port();
    const uint64_t arrivalMs = receivedTime.toMilliseconds();
    const auto verdict = m_streamChoice.check(rtp, ssrc, sequence, port, arrivalMs);
    // Held datagrams older than a sign's lead are of no use any more.
    while (!m_held.empty() && m_held.front().arrived.toMilliseconds() + CReceiverStreamChoice::kLeadMs < arrivalMs) {
        m_heldBytes -= m_held.front().bytes;
        m_held.pop_front();
    }
    switch (verdict) {
    case CReceiverStreamChoice::eRefuse:
        ++m_refusedStreams;
        return true;
    case CReceiverStreamChoice::eHold:
        ++m_refusedStreams;
        hold({ssrc, port, receivedTime, unit, sender, bytes.size()});
        return true;
    case CReceiverStreamChoice::eWithdraw:
        ++m_refusedStreams;
        MMT_DLOG("acereceiver", 2) << "another stream began with the sign: the one on trial is withdrawn";
        (void)m_ace->reset(); // running: the caller reads only then
        // Cleared at once, or streamPlaying could go on reporting the withdrawn stream until
        // kStreamEndedMs had passed.
        m_hasStream.store(false, std::memory_order_relaxed);
        return true;
    case CReceiverStreamChoice::eBegin:
    case CReceiverStreamChoice::eSwitch:
        MMT_DLOG("acereceiver", 2) << (verdict == CReceiverStreamChoice::eBegin ? "a stream plays on trial: SSRC "
                                                                                  : "the peer's new stream takes over: SSRC ")
                                   << ssrc;
        (void)m_ace->reset();
        // The datagrams that outran the sign, also when they were read before it.
        for (const SHeld& h : m_held) {
            if (verdict == CReceiverStreamChoice::eBegin && h.ssrc == ssrc && h.port == port)
                (void)m_ace->pushPacket(h.arrived, h.unit, h.sender);
        }
        m_held.clear();
        m_heldBytes = 0;
        break;
    case CReceiverStreamChoice::eTake:
        break;
    }
    // Only a datagram the core accepts keeps streamPlaying true, and its age is measured on the
    // monotonic clock, not by arrival time.
    if (m_ace->pushPacket(receivedTime, unit, sender)) {
        m_lastTakenUs.store(steadyNowUs(), std::memory_order_relaxed);
        m_hasStream.store(true, std::memory_order_relaxed);
    }
    return true;
}

// A datagram larger than kMaxHeldBytes is still stored, alone: the loop ends once the list is
// empty.
void AceReceiver::hold(SHeld&& datagram)
{
    // The oldest make room.
    while (!m_held.empty() && (m_held.size() >= kMaxHeld || m_heldBytes + datagram.bytes > kMaxHeldBytes)) {
        m_heldBytes -= m_held.front().bytes;
        m_held.pop_front();
    }
    m_heldBytes += datagram.bytes;
    m_held.push_back(std::move(datagram));
}

void AceReceiver::allowNewStream()
{
    // System time, because check compares the sign with arrival times.
    m_streamChoice.allow(mmt::niti::CTime::s_systemTime().toMilliseconds());
}

// Takes over the signs given since the last datagram; of several, only the latest time counts.
// Streams already followed are judged again, because their first datagrams can outrun the sign: if
// the lead were 200 ms, a sign at 10000 would cover a stream begun at 9850 but not one begun at
// 9700.
void CReceiverStreamChoice::noticeSigns()
{
    const uint32_t signs = m_signs.load();
    if (signs == m_seenSigns)
        return;
    m_seenSigns = signs;
    m_seenSignMs = m_signMs.load();
    m_openUntilMs = m_seenSignMs + kAfterMs;
    for (SStream& s : m_streams) {
        if (s.used && !s.withSign && beginsWithSign(s.beganMs))
            s.withSign = true;
    }
}

// Before the first sign this is false for every stream, so none can play. The lead is added to t,
// not taken from the sign's time, so the unsigned arithmetic cannot go below zero.
bool CReceiverStreamChoice::beginsWithSign(uint64_t t) const
{
    // Until a stream is chosen the peer's may begin late (its sound device still starting).
    const bool chosen = m_playing && !m_onTrial;
    return m_seenSigns != 0 && t + kLeadMs >= m_seenSignMs && (t <= m_openUntilMs || !chosen);
}

// A stream is known by SSRC and source port together. The playing stream's place must not be
// reused because m_playing points into the array.
CReceiverStreamChoice::SStream& CReceiverStreamChoice::follow(uint32_t ssrc, uint16_t port, uint16_t sequence,
                                                              uint64_t arrivalMs, bool& isNew)
{
    SStream* place = nullptr;
    for (SStream& s : m_streams) {
        if (s.used && s.ssrc == ssrc && s.port == port) {
            isNew = false;
            return s;
        }
        // A free place, else the one heard longest ago, one without a sign before one with; never
        // the one that plays.
        if (&s == m_playing || (place && !place->used))
            continue;
        if (!place || !s.used || place->withSign > s.withSign || (place->withSign == s.withSign && s.lastMs < place->lastMs))
            place = &s;
    }
    isNew = true;
    *place = {true, ssrc, port, arrivalMs, arrivalMs, false, uint16_t(sequence + 1), 1, arrivalMs};
    place->withSign = beginsWithSign(arrivalMs);
    return *place;
}

// Restarts the run of the others, so that a rival's count covers only datagrams with none of `by`
// in between. Their expected sequence number stays, and their next datagram in order counts as 1.
void CReceiverStreamChoice::interruptOthers(const SStream& by, uint64_t t, bool onlyWithSign)
{
    for (SStream& s : m_streams) {
        if (s.used && &s != &by && (s.withSign || !onlyWithSign)) {
            s.count = 0;
            s.countedFromMs = t;
        }
    }
}

// Updates the stream's run, then decides: the playing stream is taken, copies included; one
// without a sign is at most held; one with a sign may begin, end another's trial or take over.
CReceiverStreamChoice::EVerdict CReceiverStreamChoice::check(bool rtp, uint32_t ssrc, uint16_t sequence,
                                                             uint16_t port, uint64_t arrivalMs)
{
    noticeSigns();
    if (!rtp)
        return eRefuse;
    bool isNew = false;
    SStream& s = follow(ssrc, port, sequence, arrivalMs, isNew);
    bool copy = false;
    // Distance behind the newest number, modulo 65536. With next = 101, sequence 98 gives 100 - 98
    // = 2, a late one, while 105 gives 65531, a gap; the wrap from 65535 to 0 needs no case of its
    // own.
    const uint16_t behind = uint16_t(s.next - 1 - sequence);
    if (isNew) {
        // Followed from here.
    } else if (arrivalMs > s.lastMs + kPauseMs) {
        // After a pause the stream begins again.
        s.beganMs = arrivalMs;
        s.withSign = beginsWithSign(arrivalMs);
        s.next = uint16_t(sequence + 1);
        s.count = 1;
        s.countedFromMs = arrivalMs;
    } else if (sequence == s.next) {
        ++s.count;
        s.next = uint16_t(sequence + 1);
    } else if (behind < 64) {
        copy = true; // a copy or a late one: the count goes on
    } else {
        s.next = uint16_t(sequence + 1); // a gap: counted again from here
        s.count = 1;
        s.countedFromMs = arrivalMs;
    }
    s.lastMs = std::max(s.lastMs, arrivalMs);

    if (&s == m_playing) {
        // The others count again from here.
        interruptOthers(s, arrivalMs, false);
        // The trial ends after kMinRun datagrams in order that also span kSwitchMs; from then on a
        // rival can no longer have the stream withdrawn.
        if (m_onTrial) {
            if (s.count >= kMinRun && since(s.countedFromMs, arrivalMs) >= kSwitchMs)
                m_onTrial = false;
        } else if (arrivalMs >= m_seenSignMs) {
            // The chosen stream answered the sign: a stream that begins later is no answer to it.
            m_openUntilMs = std::min(m_openUntilMs, arrivalMs);
        }
        return eTake;
    }
    // While the stream is no older than kLeadMs a sign can still cover it, so its datagrams are
    // worth keeping; later ones are refused.
    if (!s.withSign)
        return !copy && since(s.beganMs, arrivalMs) <= kLeadMs ? eHold : eRefuse;
    if (copy)
        return eRefuse;
    bool contested = false;
    for (const SStream& other : m_streams)
        contested = contested || (other.used && &other != &s && other.withSign && other.lastMs + kSwitchMs > arrivalMs);
    interruptOthers(s, arrivalMs, true);
    // Two signed streams during a trial leave open which one is right, so neither plays. With
    // m_playing null, the contested test below keeps both out until one has been quiet for
    // kSwitchMs.
    if (m_playing && m_onTrial) {
        m_playing = nullptr;
        m_onTrial = false;
        return eWithdraw;
    }
    if (!m_playing) {
        if (contested)
            return eRefuse;
        m_playing = &s;
        m_onTrial = true;
        return eBegin;
    }
    // Each datagram of the chosen stream sets this count back to 0, so the run is completed only
    // while that stream is silent. The new one is then chosen at once, without a trial.
    if (s.count < kMinRun || since(s.countedFromMs, arrivalMs) < kSwitchMs)
        return eRefuse;
    m_playing = &s;
    return eSwitch;
}

void AceReceiver::readNetwork()
{
    if (!m_readOnPull || !m_aceIsRunning.load() || !m_listening.load() || !m_simpleIoDevice)
        return;
    // The limit bounds the time spent in one call; what is left waits for the next. A dropped
    // datagram uses up a turn but does not end the loop.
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
    // m_hasStream stays set when datagrams merely cease, so the age of the last one taken decides.
    return steadyNowUs() - m_lastTakenUs.load(std::memory_order_relaxed) < kStreamEndedMs * 1000;
}

bool AceReceiver::pull(mmt::niti::CAudioBuffer& buffer)
{
    // Here the buffer stays as it was, whereas a core without sound leads to silence below; both
    // return false.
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
    // Before init the address is only stored; each init passes it to the new core and socket.
    if (m_ace)
        m_ace->setPeerAddress(m_peer);
    filterPeer();
}

// Call with m_peerMutex held, as this reads m_peer. acceptOnlyFrom handles IPv4 only, so another
// address family ends in the log line.
void AceReceiver::filterPeer()
{
    // Without the filter the other hosts' datagrams are still dropped here, only later.
    if (m_simpleIoDevice && m_simpleIoDevice->isOpen() && !m_simpleIoDevice->acceptOnlyFrom(m_peer))
        MMT_ELOG(1) << "voice receiver: no socket filter for " << m_peer.toString();
}
