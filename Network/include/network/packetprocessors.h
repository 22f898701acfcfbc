#pragma once
// The packet processors of a control link: one per packet family, each building its packets and
// handling the received ones for its line. Each class has its row in the packet table
// (packetconstants.h), which makes its supportedTypes. Main thread only.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class HFXLine;
class NetworkManager;

namespace hfx {
class Timer;
}

// A line that takes the peer's voice port from the hello (the Wi-Fi line).
class HFXVoicePortLine {
public:
    virtual ~HFXVoicePortLine() = default;
    virtual void setConnectedVoicePort(quint16 port) = 0;
    // The control link took `host` as the peer's address (a handled packet came from it).
    virtual void peerAddressSeen(const QString& /*host*/) {}
    // The peer begins to send (a push-to-talk start, an answer to our permanent request, its
    // asking again for the permanent line we hold): a stream that begins now may be its voice. A
    // hello is none: it names the voice port when the line is made, it starts no stream.
    virtual void peerSessionStarted() {}
};

class PacketProcessorBase {
public:
    PacketProcessorBase(HFXLine& line, NetworkManager& networkManager);
    virtual ~PacketProcessorBase();
    PacketProcessorBase(const PacketProcessorBase&) = delete;
    PacketProcessorBase& operator=(const PacketProcessorBase&) = delete;

    HFXLine& line() const { return m_line; }
    NetworkManager& networkManager() const { return m_networkManager; }

    virtual void handlePacket(const QJsonObject& packet) = 0;

    // JSON object with nulls removed, or none ("JSON Fail: ..." written).
    static std::optional<QJsonObject> parse(const QByteArray& data);
    static std::optional<QJsonObject> parse(const QString& text);
    // Compact JSON, with CR LF when asked.
    static std::optional<QByteArray> serialize(const QJsonObject& packet, bool appendLineBreak = false);
    static std::optional<QString> serializeToString(const QJsonObject& packet, bool appendLineBreak = false);

private:
    HFXLine& m_line;
    NetworkManager& m_networkManager;
};

class HelloPacketProcessor : public PacketProcessorBase {
public:
    using PacketProcessorBase::PacketProcessorBase;
    // Longest name and role taken from a peer, in characters; longer texts are cut.
    static constexpr int kMaxNameLength = 128;
    static constexpr int kMaxRoleLength = 128;
    static constexpr int kMaxTypeLength = 32;

    static QStringList supportedTypes();
    static QJsonObject createPacket(quint16 voicePort, quint16 controlPort);
    static QString createPacketString(quint16 voicePort, quint16 controlPort);
    void handlePacket(const QJsonObject& packet) override;
    // Applies a peer's hello to the line; false when the hello is refused (nothing applied).
    static bool handleHello(const QJsonObject& packet, HFXLine& line);

    // The "platform" text for a device model name.
    static QString platformForModel(const QString& model);
    // The device model the hello reports (a desktop counts as a tablet: "iPad").
    static void setDeviceModel(const QString& model);
    static QString deviceModel();
    // "<short version>-<build>".
    static void setAppVersion(const QString& shortVersion, const QString& build);
    static QString appVersion();
};

// Which of one link's photos are decoded. An honest peer sends its photo once, as its link
// starts; each decode may cost a picture of 2048x2048. The first is taken; after it, on a line
// the user authorized, one each kMinInterval seconds; on a line nobody authorized, none.
class AvatarAdmission {
public:
    static constexpr double kMinInterval = 10.0;
    // Whether a photo that arrives at `now` (seconds) is decoded; one that is counts as taken.
    bool admit(bool authorized, double now);

private:
    std::optional<double> m_lastTakenAt;
};

class AvatarPacketProcessor : public PacketProcessorBase {
public:
    using PacketProcessorBase::PacketProcessorBase;
    static QStringList supportedTypes();
    // None while the own profile has no avatar that encodes as JPEG.
    static std::optional<QJsonObject> createPacket();
    // Sets the line's avatar from a photo the admission takes; the others change nothing.
    void handlePacket(const QJsonObject& packet) override;
    // Base64 with every character outside the alphabet ignored; none when it does not decode.
    static std::optional<QByteArray> decodeLenientBase64(const QString& text);

private:
    AvatarAdmission m_admission;
};

class KeepAliveProcessor : public PacketProcessorBase {
public:
    static constexpr double kSendInterval = 1.0;
    static constexpr double kTimeout = 10.0;
    // Nothing heard this long (three keep-alives missed): the line is told its link is quiet.
    static constexpr double kQuietAfter = 3.5;

    // Starts the sender timer and the time-out.
    KeepAliveProcessor(HFXLine& line, NetworkManager& networkManager);
    ~KeepAliveProcessor() override;

    static QStringList supportedTypes();
    static QJsonObject createPacket();
    void handlePacket(const QJsonObject& packet) override;
    void keepLineAlive();
    void timedOut();
    // Stops both timers for good (the control link is going away).
    void stop();

    bool isSending() const;
    bool isTimedOut() const { return m_timedOut; }
    // Packets that fed the watch so far.
    quint64 packetsSeen() const { return m_packetsSeen; }

private:
    void armTimeout(double seconds);
    void checkTimeout();
    void startSender();
    void stopSender();

    bool m_sending = false;
    // One time-out timer, moved on only when it fires: a packet just notes its time.
    std::shared_ptr<hfx::Timer> m_timeoutTimer;
    double m_lastPacketAt = 0;
    bool m_timedOut = false;
    quint64 m_packetsSeen = 0;
};

class AuthPacketProcessor : public PacketProcessorBase {
public:
    using PacketProcessorBase::PacketProcessorBase;
    static QStringList supportedTypes();
    static QJsonObject createPacket(const QString& action);
    static QString createPacketString(const QString& action);
    void handlePacket(const QJsonObject& packet) override;
};

class PermanentProcessor : public PacketProcessorBase {
public:
    using PacketProcessorBase::PacketProcessorBase;
    static QStringList supportedTypes();
    static QJsonObject createPacket(const QString& action, bool listenOnly);
    static QString createPacketString(const QString& action, bool listenOnly);
    void handlePacket(const QJsonObject& packet) override;

    // Shortest time between two answers to a request on a line that is already permanent (two
    // permanent sides answering each other's answers stop after one round).
    static constexpr double kAnswerInterval = 2.0;

private:
    double m_lastAnswer = -1e9;
};

class PushToTalkProcessor : public PacketProcessorBase {
public:
    using PacketProcessorBase::PacketProcessorBase;
    static QStringList supportedTypes();
    static QJsonObject createPacket(const QString& action);
    static QString createPacketString(const QString& action);
    void handlePacket(const QJsonObject& packet) override;

private:
    bool m_peerTalks = false; // the peer's last push-to-talk packet was a start
};
