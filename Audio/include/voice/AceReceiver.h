#pragma once
// AceReceiver: the engine side of one line's voice receiver. It binds a UDP socket device, pushes
// every datagram into the receiver core, and pulls decoded blocks for the line's playable channel.
// The datagrams are read either by a network receiver thread or, with setReadOnPull, by the owner
// calling readNetwork() on the audio thread (no thread wakes per datagram). Datagrams are taken
// only from the peer's address, once it is known, only of the stream that plays, and only while
// voice is allowed.
#include <atomic>
#include <cstdint>
#include <mutex>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/sharedptr.h>
#include <mmtniti/socketaddress.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_receivercore.h>
#include <ace/ace_streamid.h>

#include <voice/ACEReceiverThread.h>
#include <voice/ACESocketIODevice.h>

struct AceReceiverConfig {
    mmt::niti::CSocketAddress localAddress {0};
    uint32_t nOutChannels = 1;
    uint32_t frameSize = 512;
    uint32_t sampleRate = 44100;
    bool enableEC = false;
};

// The stream a receiver plays (its SSRC and the port it comes from) and when another may take
// its place. The first stream from the peer's address that the core takes is chosen; then
// datagrams of any other stream are refused, and neither a reset of the core nor any number of
// refusals changes that. Only after the control link gave a sign of a new session of the peer
// (allow()) may another stream take over, and only one that keeps coming in sequence, at least
// kMinRun datagrams over kSwitchMs, without a datagram of the playing stream meanwhile: the
// peer's own stream answers a sign at once (and uses it up), so a stream that merely races the
// sign from the peer's address does not win.
class CReceiverStreamChoice {
public:
    static constexpr uint32_t kMinRun = 10;
    static constexpr uint64_t kSwitchMs = 400;
    enum EVerdict : uint8_t {
        eTake,   // to the core (with no stream chosen: taken() when the core took it)
        eRefuse, // not the stream that plays
        eSwitch, // the new stream: reset the core, then take it
    };
    // Any thread: the peer's next stream may replace the one that plays.
    void allow() { m_signs.fetch_add(1); }
    bool allowed() const { return m_signs.load() != m_answered; }
    // The datagram's RTP fields (rtp false: no RTP packet, or RTCP) and when it arrived.
    EVerdict check(bool rtp, uint32_t ssrc, uint16_t sequence, uint16_t port, uint64_t arrivalMs);
    // The core took the first RTP datagram: its stream is the one that plays.
    void taken(uint32_t ssrc, uint16_t port);
    // No stream chosen (a new socket and core); a sign given before stays given.
    void forget() { m_chosen = false; m_run = {}; }
    bool chosen() const { return m_chosen; }
    uint32_t ssrc() const { return m_ssrc; }

private:
    std::atomic<uint32_t> m_signs {0};
    uint32_t m_answered = 0; // the signs used up (the thread that reads datagrams)
    bool m_chosen = false;
    uint32_t m_ssrc = 0;
    uint16_t m_port = 0;
    // The other stream seen in sequence since a sign.
    struct SRun {
        bool valid = false;
        uint32_t ssrc = 0;
        uint16_t port = 0;
        uint16_t next = 0;
        uint32_t count = 0;
        uint64_t sinceMs = 0;
    } m_run;
};

class AceReceiver : public mmt::ace::ACEReceiverThread::IHandler {
public:
    AceReceiver();
    ~AceReceiver() override;
    AceReceiver(const AceReceiver&) = delete;
    AceReceiver& operator=(const AceReceiver&) = delete;

    // False when the socket could not be opened and bound (reported on the error log).
    bool init(const AceReceiverConfig& config);
    bool start();
    bool stop();
    bool isRunning() const { return m_aceIsRunning.load(); }
    // Audio thread: fills `buffer` (its sample count) from the core; false (buffer untouched) before
    // the first datagram or when not running.
    bool pull(mmt::niti::CAudioBuffer& buffer);
    bool handle(const mmt::niti::CTime& receivedTime, mmt::ace::CByteBufferDataUnit& unit,
                const mmt::niti::CSocketAddress& sender) override;
    // Before start(): no network thread; readNetwork() reads the datagrams.
    void setReadOnPull(bool on) { m_readOnPull = on; }
    // Audio thread (read-on-pull only): pushes the datagrams that arrived since the last call into
    // the core, at most kMaxDatagramsPerRead (the rest wait for the next call); nothing before
    // voice was first allowed.
    static constexpr uint32_t kMaxDatagramsPerRead = 32;
    void readNetwork();
    // A stream plays: the peer's last datagram was taken less than kStreamEndedMs ago.
    static constexpr uint64_t kStreamEndedMs = 3000;
    bool streamPlaying() const;
    // Empties the core's buffers and statistics; the stream that plays stays chosen.
    bool resetNetworkBuffer();
    bool getStats(mmt::ace::CAceReceiverCore::SInfo& info);
    uint16_t localPort() const;
    // The voice socket's system descriptor; -1 before init or after a failed bind.
    int descriptor() const;
    // The only host whose datagrams are taken (any port of it); kept across init. The socket's
    // filter drops the other hosts' datagrams before they are queued. Until it is set the core
    // takes the first sender it hears.
    void setPeerAddress(const mmt::niti::CSocketAddress& peer);
    bool firstReceived() const { return m_firstRecvDone.load(); }
    // Off: every datagram is dropped before it reaches the core (the line's user agreed to no
    // voice). On by default. Until voice is first allowed the network thread is not started, so
    // a line nobody authorized holds only its socket. Call on the thread that starts and stops.
    void setVoiceAllowed(bool allowed);
    // Datagrams are read (the network thread runs, or readNetwork reads them).
    bool isListening() const { return m_listening.load(); }
    bool voiceAllowed() const { return m_voiceAllowed.load(); }
    // The control link saw a new session of the peer: its next stream may replace the one that
    // plays (see CReceiverStreamChoice).
    void allowNewStream() { m_streamChoice.allow(); }
    // Datagrams dropped here: from another host than the peer, of another stream than the one
    // that plays, and while voice was not allowed.
    uint32_t refusedSenders() const { return m_refusedSenders.load(); }
    uint32_t refusedStreams() const { return m_refusedStreams.load(); }
    uint32_t droppedNotAllowed() const { return m_droppedNotAllowed.load(); }
    // A datagram was taken by the core since init: there is a stream to play.
    bool hasStream() const { return m_hasStream.load(std::memory_order_relaxed); }

private:
    // The socket's filter to m_peer (m_peerMutex held).
    void filterPeer();

    // Read by the audio thread every period (also of a quiet line): first and together.
    std::atomic<bool> m_aceIsRunning {false};
    std::atomic<bool> m_hasStream {false};
    // The network thread was started, or readNetwork may read (set on the thread of start/stop).
    std::atomic<bool> m_listening {false};
    bool m_readOnPull = false;
    std::atomic<uint64_t> m_lastTakenUs {0}; // hfx::Clock, the last datagram the core took
    mmt::ace::ACESocketIODevice* m_simpleIoDevice = nullptr;
    mmt::ace::CByteBufferDataUnit m_readUnit; // readNetwork's, read into again (the core copies)
    AceReceiverConfig m_config;
    mmt::ace::ACEReceiverThread m_netReceiverThread;
    mmt::niti::CSharedPtr<mmt::ace::IInputOutputDevice> m_iodevice;
    mmt::ace::CSharedStreamId m_incomingStreamId;
    mmt::ace::CAceReceiverCore* m_ace = nullptr;
    std::atomic<bool> m_firstRecvDone {false};
    CReceiverStreamChoice m_streamChoice; // used where datagrams are read
    std::atomic<bool> m_voiceAllowed {true};
    std::atomic<uint32_t> m_refusedSenders {0};
    std::atomic<uint32_t> m_refusedStreams {0};
    std::atomic<uint32_t> m_droppedNotAllowed {0};
    std::mutex m_peerMutex; // m_hasPeer, m_peer: set on the main thread, read where datagrams are read
    bool m_hasPeer = false;
    mmt::niti::CSocketAddress m_peer {0};
};
