/*
 * Builds the JSON control packets a line sends and applies the ones it receives. The
 * authorization, permanent and push-to-talk handlers read the current line state, move it on, and
 * skip actions that do not fit it. The base class turns packets into CRLF-ended text and parses
 * them back. Keep-alive differs from the rest: its processor is fed each valid packet, tracks
 * silence with a timer, and shares one sending timer with the other links. State changes notify
 * observers that may release the link and its processor, so several handlers hold on to the line
 * rather than to themselves.
 */
#include <network/packetprocessors.h>

#include <network/networkmanager.h>
#include <network/packetconstants.h>

#include <lines/core/hfximages.h>
#include <lines/core/hfxline.h>
#include <lines/core/hfxlinemanaging.h>
#include <lines/core/hfxlineme.h>
#include <platform/hfxsystemlog.h>
#include <lines/core/linenotificationconstants.h>

#include <platform/clock.h>
#include <platform/json.h>
#include <platform/notificationcenter.h>
#include <platform/timer.h>
#include <platform/uuid.h>

#include <tracker/usertracker.h>
#include <tracker/usertrackerevent.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

using S = HFXLineState;

namespace {

// At most maxChars characters, never cutting a surrogate pair.
QString cut(const QString& text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // With maxChars 5 and a surrogate pair at positions 4 and 5, the character at 4 is a high
    // surrogate, so 4 characters are kept and the pair goes whole.
    qsizetype n = maxChars;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

void trackLineChanged()
{
    UserTracker::sharedTracker().track(
        std::make_shared<LineChangedEvent>(HFXLineManaging::current().connectedLinesCount()), false);
}

QString& modelName()
{
    static QString model = QStringLiteral("iPad");
    return model;
}

QString& shortVersion()
{
    static QString v;
    return v;
}

QString& buildNumber()
{
    static QString v;
    return v;
}

} // namespace

// --- base ---

PacketProcessorBase::PacketProcessorBase(HFXLine& line, NetworkManager& networkManager)
    : m_line(line), m_networkManager(networkManager)
{
}

PacketProcessorBase::~PacketProcessorBase() = default;

// Accepts a top-level object only; an array or a bare number is refused even if it parses. The
// error text goes through peerText() with a limit of 120, because the input comes from the peer.
std::optional<QJsonObject> PacketProcessorBase::parse(const QByteArray& data)
{
    QString error;
    const std::optional<QJsonValue> value = hfx::Json::parse(data, &error);
    if (value && value->isObject())
        return value->toObject();
    if (value)
        error = QStringLiteral("no error (the top level is no object)");
    HFXLog::consoleRepeated(QStringLiteral("network.jsonFail"), QStringLiteral("JSON Fail: ") + HFXLog::peerText(error, 120));
    return std::nullopt;
}

std::optional<QJsonObject> PacketProcessorBase::parse(const QString& text)
{
    return parse(text.toUtf8());
}

std::optional<QByteArray> PacketProcessorBase::serialize(const QJsonObject& packet, bool appendLineBreak)
{
    // Compact output has no line breaks, and JSON escapes those inside strings, so the CRLF
    // appended below is the only one in the packet and marks its end.
    QByteArray data = QJsonDocument(packet).toJson(QJsonDocument::Compact);
    if (data.isEmpty()) {
        HFXLog::console(QStringLiteral("Failed to serialize packet to data: empty result"));
        return std::nullopt;
    }
    if (appendLineBreak)
        data += "\r\n";
    return data;
}

std::optional<QString> PacketProcessorBase::serializeToString(const QJsonObject& packet, bool appendLineBreak)
{
    const auto data = serialize(packet, appendLineBreak);
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

// --- hello ---

QString HelloPacketProcessor::platformForModel(const QString& model)
{
    // Anything that is neither "ipod touch" nor "ipad", compared without regard to case, counts as
    // a phone, an empty model included.
    const QString lower = model.toLower();
    if (lower == QLatin1String("ipod touch"))
        return HelloPacketConstants::platformPod();
    if (lower == QLatin1String("ipad"))
        return HelloPacketConstants::platformTablet();
    return HelloPacketConstants::platformPhone();
}

void HelloPacketProcessor::setDeviceModel(const QString& model)
{
    modelName() = model;
}

QString HelloPacketProcessor::deviceModel()
{
    return modelName();
}

void HelloPacketProcessor::setAppVersion(const QString& shortV, const QString& build)
{
    shortVersion() = shortV;
    buildNumber() = build;
}

// Falls back step by step: the version that was set, then the application's, then 1.0; a missing
// build becomes 1. With none of them set the result is 1.0-1.
QString HelloPacketProcessor::appVersion()
{
    QString shortV = shortVersion();
    if (shortV.isEmpty())
        shortV = QCoreApplication::applicationVersion();
    if (shortV.isEmpty())
        shortV = QStringLiteral("1.0");
    const QString build = buildNumber().isEmpty() ? QStringLiteral("1") : buildNumber();
    return shortV + QLatin1Char('-') + build;
}

QJsonObject HelloPacketProcessor::createPacket(quint16 voicePort, quint16 controlPort)
{
    HFXLineMe& me = HFXLineMe::globalMe();
    QJsonObject packet;
    packet.insert(PacketBaseConstants::action(), HelloPacketConstants::hello());
    packet.insert(HelloPacketConstants::name(), me.displayName());
    packet.insert(HelloPacketConstants::role(), me.roleName());
    packet.insert(HelloPacketConstants::controlPort(), int(controlPort));
    packet.insert(HelloPacketConstants::voicePort(), int(voicePort));
    packet.insert(HelloPacketConstants::protocol(), 2);
    packet.insert(HelloPacketConstants::type(), HelloPacketConstants::typeClient());
    packet.insert(HelloPacketConstants::platform(), platformForModel(deviceModel()));
    packet.insert(HelloPacketConstants::appversion(), appVersion());
    packet.insert(HelloPacketConstants::deviceId(), me.deviceIdString());
    packet.insert(HelloPacketConstants::capabilities(),
                  QJsonArray {HelloPacketConstants::capabilityPushToTalk(), HelloPacketConstants::capabilityPermanent(),
                              HelloPacketConstants::capabilityAvatar()});
    return packet;
}

QString HelloPacketProcessor::createPacketString(quint16 voicePort, quint16 controlPort)
{
    return serializeToString(createPacket(voicePort, controlPort)).value_or(QString());
}

void HelloPacketProcessor::handlePacket(const QJsonObject& packet)
{
    handleHello(packet, line());
}

// Checks the field types and the voice port before it changes the line, so a refused hello returns
// false and leaves the line as it was. A missing role or type is allowed, one of the wrong JSON
// type is not.
bool HelloPacketProcessor::handleHello(const QJsonObject& packet, HFXLine& line)
{
    const QJsonValue capabilities = packet.value(HelloPacketConstants::capabilities());
    const QJsonValue name = packet.value(HelloPacketConstants::name());
    const QJsonValue deviceId = packet.value(HelloPacketConstants::deviceId());
    const QJsonValue role = packet.value(HelloPacketConstants::role());
    const QJsonValue type = packet.value(HelloPacketConstants::type());
    auto* voiceLine = dynamic_cast<HFXVoicePortLine*>(&line);

    if (!capabilities.isArray() || !name.isString() || !deviceId.isString())
        return false;
    if (!role.isUndefined() && !role.isString())
        return false;
    if (!type.isUndefined() && !type.isString())
        return false;
    QStringList capabilityList;
    for (const QJsonValue& c : capabilities.toArray()) {
        if (!c.isString())
            return false;
        capabilityList.append(c.toString());
    }
    quint16 voicePort = 0;
    if (voiceLine) {
        // An integer 0 to 65535, nothing else: a cut or rounded value would send voice elsewhere.
        // 0 is a peer whose voice receiver failed: a line without voice.
        const QJsonValue v = packet.value(HelloPacketConstants::voicePort());
        if (!v.isDouble())
            return false;
        // JSON numbers arrive as doubles: 5000 passes, while 5000.5 differs from its floor and
        // 65536 is over the range.
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 65535)
            return false;
        voicePort = static_cast<quint16>(d);
    }

    line.setCapabilities(capabilityList);
    line.setDisplayName(cut(name.toString(), kMaxNameLength));
    if (role.isString())
        line.setRoleName(cut(role.toString(), kMaxRoleLength));
    if (type.isString())
        line.setClientType(cut(type.toString(), kMaxTypeLength));
    if (voiceLine)
        voiceLine->setConnectedVoicePort(voicePort);
    line.setDeviceId(hfx::Uuid::parse(deviceId.toString()));
    // The state goes last, so observers of Available find the name, capabilities, device id and
    // voice port of this hello already set.
    line.state()->setValue(S::Available, line);
    return true;
}

// --- avatar ---

std::optional<QJsonObject> AvatarPacketProcessor::createPacket()
{
    const std::optional<QImage> avatar = HFXLineMe::globalMe().avatar();
    if (!avatar)
        return std::nullopt;
    const QByteArray jpeg = hfx::images::encodeJpeg(*avatar, 30);
    if (jpeg.isEmpty())
        return std::nullopt;
    QJsonObject packet;
    packet.insert(PacketBaseConstants::action(), AvatarPacketConstants::sendAvatar());
    packet.insert(AvatarPacketConstants::mine(), QString::fromLatin1(jpeg.toBase64()));
    return packet;
}

// Drops characters outside the base64 alphabet, such as line breaks or spaces, then decodes
// strictly. "QU JD" becomes "QUJD" and gives ABC; "QUJDR" keeps 5 characters, no multiple of 4,
// and is refused.
std::optional<QByteArray> AvatarPacketProcessor::decodeLenientBase64(const QString& text)
{
    QByteArray kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
            u == '=')
            kept.append(char(u));
    }
    if (kept.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// The first photo is taken whatever the authorization; a later one needs an authorized line and
// kMinInterval since the last one taken. A refusal leaves m_lastTakenAt alone, so repeated tries
// do not push the next chance further away.
bool AvatarAdmission::admit(bool authorized, double now)
{
    if (m_lastTakenAt && (!authorized || now - *m_lastTakenAt < kMinInterval))
        return false;
    m_lastTakenAt = now;
    return true;
}

void AvatarPacketProcessor::handlePacket(const QJsonObject& packet)
{
    const QJsonValue mine = packet.value(AvatarPacketConstants::mine());
    if (!mine.isString())
        return;
    const auto state = line().state();
    const bool authorized = state && (state->isConnectedState() || state->hasStateToResurrect());
    // Admission is asked before the base64 and image decoding, so a refused photo costs neither. A
    // photo that is admitted but then fails to decode still counts as taken.
    if (!m_admission.admit(authorized, hfx::Clock::now())) {
        HFXLog::consoleRepeated(QStringLiteral("network.avatarNotTaken"),
                                QStringLiteral("Network: a photo sent again too soon, or again on a line nobody authorized, "
                                               "is not shown."));
        return;
    }
    const auto bytes = decodeLenientBase64(mine.toString());
    if (!bytes)
        return;
    // Shown at the size of the own cropped photo: kept no larger.
    const int side = HFXLineMe::kCropPoints * HFXLineMe::kScreenScale;
    // A photo that does not decode has the decoder complain, as often as a peer sends one.
    const HFXLog::RepeatedQtMessages decoderLines(HFXLog::network(), QStringLiteral("network.avatarDecode"));
    line().setAvatar(hfx::images::decodeLimited(*bytes, hfx::images::kMaxImageSide,
                                                hfx::images::kDecodeAllocationLimitMB, QSize(side, side)));
}

// --- keep-alive ---

namespace {
// Every sending link is served by one repeating timer: one wake-up per interval, whatever the
// number of lines. The timer runs while a link sends.
struct SKeepAliveSenders {
    // Plain pointers, not owned: stopSender() takes a link out, and the processor's destructor
    // gets there through stop().
    std::vector<KeepAliveProcessor*> links;
    std::shared_ptr<hfx::Timer> timer;
};

SKeepAliveSenders& keepAliveSenders()
{
    static SKeepAliveSenders s;
    return s;
}
} // namespace

KeepAliveProcessor::KeepAliveProcessor(HFXLine& line, NetworkManager& networkManager)
    : PacketProcessorBase(line, networkManager)
{
    // A new link joins the senders and counts as just heard, so the peer has the full quiet time
    // before its silence shows.
    startSender();
    m_lastPacketAt = hfx::Clock::now();
    armTimeout(kQuietAfter);
}

KeepAliveProcessor::~KeepAliveProcessor()
{
    stop();
}

// May be called more than once: NetworkManager's destructor calls it, and so does this class's
// own. Afterwards neither the sender list nor a time-out timer refers to this processor.
void KeepAliveProcessor::stop()
{
    stopSender();
    if (m_timeoutTimer)
        m_timeoutTimer->invalidate();
    m_timeoutTimer.reset();
}

bool KeepAliveProcessor::isSending() const
{
    return m_sending;
}

QJsonObject KeepAliveProcessor::createPacket()
{
    return QJsonObject {{PacketBaseConstants::action(), KeepAlivePacketConstants::keepAlive()}};
}

void KeepAliveProcessor::startSender()
{
    if (m_sending)
        return;
    m_sending = true;
    SKeepAliveSenders& senders = keepAliveSenders();
    // Joins before the timer is checked, so a running timer serves the new link at its next tick;
    // one is scheduled only when none is valid.
    senders.links.push_back(this);
    if (senders.timer && senders.timer->isValid())
        return;
    senders.timer = hfx::Timer::schedule(kSendInterval, true, [] {
        // A keep-alive may lead to a link stopping: each is looked up when its turn comes.
        const std::vector<KeepAliveProcessor*> links = keepAliveSenders().links;
        for (KeepAliveProcessor* link : links) {
            // Read afresh for each link, because keepLineAlive() may have removed entries; a
            // pointer no longer listed is compared but not followed.
            const auto& now = keepAliveSenders().links;
            if (std::find(now.begin(), now.end(), link) != now.end())
                link->keepLineAlive();
        }
    });
}

void KeepAliveProcessor::stopSender()
{
    if (!m_sending)
        return;
    m_sending = false;
    SKeepAliveSenders& senders = keepAliveSenders();
    senders.links.erase(std::remove(senders.links.begin(), senders.links.end(), this), senders.links.end());
    if (senders.links.empty() && senders.timer) {
        senders.timer->invalidate();
        senders.timer.reset();
    }
}

void KeepAliveProcessor::armTimeout(double seconds)
{
    if (m_timeoutTimer)
        m_timeoutTimer->invalidate();
    m_timeoutTimer = hfx::Timer::schedule(seconds, false, [this] { checkTimeout(); });
}

// Arriving packets only note their time instead of moving the timer, so when it fires the real
// silence is worked out here. If the last packet came 1 s ago, the timer is set again for
// kQuietAfter minus 1 s. Silence from there up to kTimeout marks the link quiet, and beyond that
// the line times out.
void KeepAliveProcessor::checkTimeout()
{
    const double silent = hfx::Clock::now() - m_lastPacketAt;
    // The microsecond allows for rounding: when the timer fires at its limit but the clock reads a
    // hair under it, it is not armed again for next to nothing.
    if (silent + 1e-6 < kQuietAfter) {
        armTimeout(kQuietAfter - silent);
        return;
    }
    // The line, not this processor: an observer of the note may release the link and us.
    if (silent + 1e-6 < kTimeout) {
        // Armed before the line is told, since no member may be touched once an observer has run.
        armTimeout(kTimeout - silent);
        line().setLinkQuiet(true);
        return;
    }
    // Cleared so that the next packet finds no timer and arms a new one in handlePacket().
    m_timeoutTimer.reset();
    timedOut();
}

// Runs for each valid packet, whatever its action, so other traffic keeps the link alive as well
// as keep-alives do. The packet's content plays no part.
void KeepAliveProcessor::handlePacket(const QJsonObject&)
{
    ++m_packetsSeen;
    m_lastPacketAt = hfx::Clock::now();
    if (!m_timeoutTimer || !m_timeoutTimer->isValid())
        armTimeout(kQuietAfter);
    // The line, not this processor, after the posts: an observer may release the link and us.
    HFXLine& l = line();
    // Sending stopped when the line timed out, so this is where it wakes: sending resumes and the
    // line is enabled again. m_timedOut is cleared before the state change, after which this
    // processor may be gone.
    if (!m_sending) {
        startSender();
        m_timedOut = false;
        l.state()->setDisabled(false, l);
    }
    l.setLinkQuiet(false);
}

void KeepAliveProcessor::keepLineAlive()
{
    networkManager().keepAlive();
}

void KeepAliveProcessor::timedOut()
{
    // Sending stops with the time-out and resumes on the next packet heard. The state change comes
    // last, since its observers may release the link.
    stopSender();
    m_timedOut = true;
    line().state()->setDisabled(true, line());
}

// --- authorization ---

QJsonObject AuthPacketProcessor::createPacket(const QString& action)
{
    return QJsonObject {{PacketBaseConstants::action(), action}};
}

QString AuthPacketProcessor::createPacketString(const QString& action)
{
    return serializeToString(createPacket(action)).value_or(QString());
}

// An add is a request or an answer depending on our own state. If both sides request at once, each
// receives the other's add while in RequestingAuthorization, and both go to Standby with no
// further answer.
void AuthPacketProcessor::handlePacket(const QJsonObject& packet)
{
    const QString action = packet.value(PacketBaseConstants::action()).toString();
    HFXLineStateNew& state = *line().state();
    const S current = state.valueState();
    if (action == AuthPacketConstants::add()) {
        if (state.isConnectedState())
            return;
        switch (current) {
        case S::Available:
        case S::AuthorizationDenied:
        case S::ReceivedAuthorizationDenied:
            state.setValue(S::ReceivedAuthorizationRequest, line());
            break;
        case S::RequestingAuthorization:
            state.setValue(S::Standby, line());
            trackLineChanged();
            break;
        default:
            break;
        }
    } else if (action == AuthPacketConstants::deny()) {
        // The line, not this processor: an observer of the state change may release the link and us.
        HFXLine& l = line();
        switch (current) {
        case S::RequestingAuthorization:
            // The note is set only if setValue() returns true, and on the line, which can still be
            // reached when this processor is gone.
            if (state.setValue(S::ReceivedAuthorizationDenied, l))
                l.setPeerNote(HFXLine::PeerNote::DeniedRequest);
            break;
        case S::ReceivedAuthorizationRequest:
            state.setValue(S::Available, l);
            break;
        case S::Standby:
            if (state.setValue(S::Available, l))
                l.setPeerNote(HFXLine::PeerNote::RemovedUs);
            trackLineChanged();
            break;
        default:
            break;
        }
    }
}

// --- permanent ---

QJsonObject PermanentProcessor::createPacket(const QString& action, bool listenOnly)
{
    QJsonObject packet {{PacketBaseConstants::action(), action}};
    // Only an add carries the flag; a deny refuses or ends either kind and needs none.
    if (action == PermanentPacketConstants::addPermanent())
        packet.insert(PermanentPacketConstants::listenOnly(), listenOnly);
    return packet;
}

QString PermanentProcessor::createPacketString(const QString& action, bool listenOnly)
{
    return serializeToString(createPacket(action, listenOnly)).value_or(QString());
}

void PermanentProcessor::handlePacket(const QJsonObject& packet)
{
    // The line, not this processor: an observer of the state change may release the link and us.
    HFXLine& l = line();
    const QString action = packet.value(PacketBaseConstants::action()).toString();
    HFXLineStateNew& state = *l.state();
    const S current = state.valueState();
    // Taken before the state changes, because the tracker calls below come after observers have
    // run.
    const QString deviceId = l.deviceIdText();
    if (action == PermanentPacketConstants::addPermanent()) {
        const QJsonValue flag = packet.value(PermanentPacketConstants::listenOnly());
        // The flag may come as a boolean or a number: 1 counts as true, 0 as false, and a missing
        // or otherwise typed flag as false.
        const bool listenOnly = flag.isBool() ? flag.toBool() : (flag.isDouble() && flag.toDouble() != 0);
        // The peer sends from now on: it answers our request, or asks again for the line we hold
        // (and we answer). A request is no sign: the peer sends once we accept.
        const bool peerSends = current == S::RequestingPermanent || current == S::RequestingPermanentListenOnly ||
                               current == S::Permanent || current == S::PermanentListenOnlyListener;
        if (peerSends) {
            if (auto* voiceLine = dynamic_cast<HFXVoicePortLine*>(&l))
                voiceLine->peerSessionStarted();
        }
        if (state.isPermanentState()) {
            // The peer asks again for the line we still hold (it woke from its keep-alive
            // time-out): accept once more so that both sides hold it again.
            const bool same = (current == S::Permanent && !listenOnly) || (current == S::PermanentListenOnlySender && listenOnly);
            const double now = hfx::Clock::now();
            // The interval also damps an echo: an acceptance is itself an add, so two sides that
            // both hold Permanent would otherwise keep answering each other.
            if (same && now - m_lastAnswer >= kAnswerInterval) {
                m_lastAnswer = now;
                networkManager().acceptPermanent();
            }
            return;
        }
        switch (current) {
        case S::RequestingPermanentListenOnly:
            // We become the listener and do not start sending audio. The flag in the answer is not
            // looked at here, since acceptPermanent() sends false for either kind.
            state.setValue(S::PermanentListenOnlyListener, l);
            UserTracker::sharedTracker().startTimerLinePermanentDuration(deviceId, true);
            break;
        case S::RequestingPermanent:
            state.setValue(S::Permanent, l);
            l._startTransmitAudio();
            UserTracker::sharedTracker().startTimerLinePermanentDuration(deviceId, false);
            break;
        case S::Standby:
        case S::SendingPushToTalk:
            // Here the add is the peer's own request, and the flag chooses which request state the
            // line takes. One that arrives while we push to talk replaces SendingPushToTalk as the
            // state.
            state.setValue(listenOnly ? S::ReceivedPermanentRequestListenOnly : S::ReceivedPermanentRequest, l);
            break;
        default:
            break;
        }
    } else if (action == PermanentPacketConstants::denyPermanent()) {
        switch (current) {
        case S::RequestingPermanent:
        case S::RequestingPermanentListenOnly:
            // The peer declined our request.
            if (state.setValue(S::Standby, l))
                l.setPeerNote(HFXLine::PeerNote::DeclinedPermanent);
            l._stopTransmitAudio();
            UserTracker::sharedTracker().trackLinePermanentDuration(deviceId);
            break;
        case S::ReceivedPermanentRequest:
        case S::ReceivedPermanentRequestListenOnly:
            state.setValue(S::Standby, l);
            l._stopTransmitAudio();
            UserTracker::sharedTracker().trackLinePermanentDuration(deviceId);
            break;
        case S::Permanent:
        case S::PermanentListenOnlySender:
        case S::PermanentListenOnlyListener:
            // The state leaves permanent before the notification goes out, so its receivers no
            // longer find the line in the ended connection.
            state.setValue(S::Standby, l);
            l._stopTransmitAudio();
            hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineReceivedCancelPermanent,
                                                          l.notificationObject());
            UserTracker::sharedTracker().trackLinePermanentDuration(deviceId);
            break;
        default:
            break;
        }
    }
}

// --- push-to-talk ---

QJsonObject PushToTalkProcessor::createPacket(const QString& action)
{
    return QJsonObject {{PacketBaseConstants::action(), action}};
}

QString PushToTalkProcessor::createPacketString(const QString& action)
{
    return serializeToString(createPacket(action)).value_or(QString());
}

void PushToTalkProcessor::handlePacket(const QJsonObject& packet)
{
    const QString action = packet.value(PacketBaseConstants::action()).toString();
    HFXLineStateNew& state = *line().state();
    const S current = state.valueState();
    if (action == PushToTalkPacketConstants::startPushToTalk()) {
        // The peer begins to talk (its first start on the link, or the first after a stop).
        if (!m_peerTalks) {
            if (auto* voiceLine = dynamic_cast<HFXVoicePortLine*>(&line()))
                voiceLine->peerSessionStarted();
        }
        // Kept apart from the line state, because a start can arrive in a state that ignores it; a
        // repeated start then does not begin another session.
        m_peerTalks = true;
        // Both sides can talk at once: a start turns SendingPushToTalk into
        // SimultaneousPushToTalk, and the peer's end turns that back, so our own talking goes on.
        // Other states, such as a permanent one, are left alone.
        if (current == S::SendingPushToTalk)
            state.setValue(S::SimultaneousPushToTalk, line());
        else if (current == S::Standby)
            state.setValue(S::ReceivingPushToTalk, line());
    } else if (action == PushToTalkPacketConstants::endPushToTalk()) {
        m_peerTalks = false;
        if (current == S::SimultaneousPushToTalk)
            state.setValue(S::SendingPushToTalk, line());
        else if (current == S::ReceivingPushToTalk)
            state.setValue(S::Standby, line());
    }
}
