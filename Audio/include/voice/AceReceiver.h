#pragma once
// AceReceiver: the engine side of one line's voice receiver. It binds a UDP socket device, pushes
// every datagram into the receiver core, and pulls decoded blocks for the line's playable channel.
// The datagrams are read either by a network receiver thread or, with setReadOnPull, by the owner
// calling readNetwork() on the audio thread (no thread wakes per datagram). Datagrams are taken
// only from the peer's address, once it is known, only of the stream that plays, and only while
// voice is allowed.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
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
// its place. Every stream is taken the same way, a line's first one too: only after the control
// link gave a sign that the peer begins to send (allow()), and only a stream that began with the
// latest sign: at most kLeadMs before it (the peer's datagrams may outrun its control packet),
// and, once a stream is chosen, at most kAfterMs after it and before the chosen stream answered it
// with a datagram of its own. A stream that was coming before (one that pauses for kPauseMs
// begins again) is never taken, however long it keeps coming.
// - With nothing chosen, such a stream plays at once, on trial (eBegin, with its datagrams held
//   from before the sign): another such stream coming withdraws it, and then neither plays until
//   one of them has come alone for kSwitchMs. Once it came in sequence alone, kMinRun datagrams
//   over kSwitchMs, it is chosen.
// - A chosen stream gives way only to such a stream that came in sequence alone, kMinRun
//   datagrams over kSwitchMs, while the chosen one did not come (eSwitch).
// Copies and late datagrams count for nothing and begin no count again. Neither a reset of the
// core nor any number of refused datagrams changes the choice. Streams are told apart by SSRC and
// port, at most kStreams at once (a new one takes the place of the one heard longest ago, one
// that began with no sign first).
class CReceiverStreamChoice {
public:
    static constexpr uint32_t kMinRun = 10;
    static constexpr uint64_t kSwitchMs = 400;
    static constexpr uint64_t kLeadMs = 1000;
    static constexpr uint64_t kAfterMs = 2000;
    static constexpr uint64_t kPauseMs = 1000;
    static constexpr size_t kStreams = 8;
    enum EVerdict : uint8_t {
        eTake,     // to the core: the stream that plays
        eRefuse,   // not the stream that plays
        eHold,     // refused, but to be kept: a sign about to come may make it the stream that plays
        eBegin,    // it plays on trial: reset the core, give it the datagrams held of it, then this one
        eSwitch,   // it replaces the chosen stream: reset the core, then take it
        eWithdraw, // the stream on trial is contested: reset the core; this one is refused
    };
    // Any thread: the peer begins to send; nowMs on the clock of the datagrams' arrival.
    void allow(uint64_t nowMs)
    {
        m_signMs.store(nowMs);
        m_signs.fetch_add(1);
    }
    // The datagram's RTP fields (rtp false: no RTP packet, or RTCP) and when it arrived.
    EVerdict check(bool rtp, uint32_t ssrc, uint16_t sequence, uint16_t port, uint64_t arrivalMs);
    // No stream followed or chosen (a new socket and core); a sign given before stays given.
    void forget()
    {
        m_streams = {};
        m_playing = nullptr;
        m_onTrial = false;
    }
    // A stream plays (on trial or chosen).
    bool playing() const { return m_playing != nullptr; }
    bool onTrial() const { return m_onTrial; }
    uint32_t ssrc() const { return m_playing ? m_playing->ssrc : 0; }

private:
    struct SStream {
        bool used = false;
        uint32_t ssrc = 0;
        uint16_t port = 0;
        uint64_t beganMs = 0;  // its first datagram after a pause
        uint64_t lastMs = 0;
        bool withSign = false; // it began with a sign
        uint16_t next = 0;     // the sequence number that follows
        uint32_t count = 0;    // datagrams in sequence since countedFromMs, with no other in between
        uint64_t countedFromMs = 0;
    };
    // Applies a sign the datagrams have not seen yet.
    void noticeSigns();
    // A stream that begins at t begins with the latest sign.
    bool beginsWithSign(uint64_t t) const;
    // The stream's entry; a new one (isNew) in the place of the one heard longest ago.
    SStream& follow(uint32_t ssrc, uint16_t port, uint16_t sequence, uint64_t arrivalMs, bool& isNew);
    // The other streams that began with a sign (or all others) count again from t.
    void interruptOthers(const SStream& by, uint64_t t, bool onlyWithSign);

    std::atomic<uint32_t> m_signs {0};
    std::atomic<uint64_t> m_signMs {0};
    // The rest belongs to the thread that reads the datagrams.
    uint32_t m_seenSigns = 0;
    uint64_t m_seenSignMs = 0;
    uint64_t m_openUntilMs = 0; // a stream that begins later is no answer to the latest sign
    std::array<SStream, kStreams> m_streams {};
    SStream* m_playing = nullptr;
    bool m_onTrial = false;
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
    // Any thread: the control link says the peer begins to send; a stream that begins with it
    // may play (see CReceiverStreamChoice).
    void allowNewStream();
    // Datagrams dropped here: from another host than the peer, of another stream than the one
    // that plays (held ones too), and while voice was not allowed.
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
    // Datagrams the choice asked to hold, oldest first, none older than the choice's kLeadMs, at
    // most kMaxHeld of kMaxHeldBytes in all (where datagrams are read).
    static constexpr size_t kMaxHeld = 64;
    static constexpr size_t kMaxHeldBytes = 32 * 1024;
    struct SHeld {
        uint32_t ssrc = 0;
        uint16_t port = 0;
        mmt::niti::CTime arrived;
        mmt::ace::CByteBufferDataUnit unit;
        mmt::niti::CSocketAddress sender {0};
        size_t bytes = 0;
    };
    std::deque<SHeld> m_held;
    size_t m_heldBytes = 0;
    // Keeps a datagram the choice may want later; the oldest make room.
    void hold(SHeld&& datagram);
    std::atomic<bool> m_voiceAllowed {true};
    std::atomic<uint32_t> m_refusedSenders {0};
    std::atomic<uint32_t> m_refusedStreams {0};
    std::atomic<uint32_t> m_droppedNotAllowed {0};
    std::mutex m_peerMutex; // m_hasPeer, m_peer: set on the main thread, read where datagrams are read
    bool m_hasPeer = false;
    mmt::niti::CSocketAddress m_peer {0};
};
