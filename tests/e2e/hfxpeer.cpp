// hfxpeer: one whole peer without a screen (Wi-Fi observer, discovery, line manager, lines, the
// voice bridge on the null audio device, or on the sound device with --audio pulse or portaudio), driven by
// commands on standard input, one per line, and reporting JSON objects on standard output, one per
// line. On the sound device the microphone is the real one and stats report no played sound.
//
//   hfxpeer [--name NAME] [--home DIR] [--tone HZ] [--phone] [--audio null|portaudio|pulse]
//   commands: lines | authorize NAME | accept NAME | deny NAME | remove NAME | ptt NAME on|off |
//             permanent NAME | listen NAME | release NAME | mute on|off | stats NAME |
//             group NAME MEMBER... | ptt group NAME on|off | echo | quit
//   stats NAME: the line's packets, decoded, concealed and late-lost frames, the datagrams from
//   the peer's address refused as not the stream that plays (refused), and the level (rms)
//   and strongest frequency (hz) of the last half second played from that line alone; and the
//   packets this peer's voice sender sent so far to all lines (sent).
#include <lines/core/hfxline.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlineme.h>
#include <lines/core/hfxlinestate.h>
#include <lines/wifi/wifiline.h>

#include <network/hfxreva.h>
#include <network/packetprocessors.h>
#include <network/hfxwifiobserver.h>

#include <platform/audio/nullbackend.h>
#include <platform/filelimit.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/uuid.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXAceSender.h>
#include <voice/HFXAudioController.h>
#include <voice/HFXSpeechOutput.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <hfxtest/outputcapture.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// The JSON output: the original standard output; everything else the process prints (the
// console lines of the lines and the manager) goes to standard error instead.
FILE* g_json = stdout;

// Compact JSON contains no raw line break, so the added newline is enough to separate objects. The
// flush is needed because a pipe is fully buffered, and a driver waiting for an answer would
// otherwise see nothing until the buffer fills.
void say(const QJsonObject& object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), g_json);
    std::fflush(g_json);
}

// Errors carry the key "error" and no "event", so a reader can tell them from notifications.
void emitError(const QString& text)
{
    say({{"error", text}});
}

using hfx::test::OutputCapture;

// Squares are summed in double to keep precision over many samples: {0.5, -0.5} gives sqrt(0.5 /
// 2) = 0.5. An empty vector gives 0 instead of a division by zero.
double rmsOf(const std::vector<float>& s)
{
    double sum = 0;
    for (float v : s)
        sum += double(v) * v;
    return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
}

// The strongest frequency between 50 Hz and 5 kHz in 10 Hz steps (Goertzel over the last 4096 samples).
double dominantHz(const std::vector<float>& s, double rate)
{
    // Shorter input is used whole. With no samples every power stays 0 and the result is 0.
    const size_t n = std::min<size_t>(4096, s.size());
    const float* x = s.data() + (s.size() - n);
    double best = 0, bestHz = 0;
    for (double hz = 50; hz <= 5000; hz += 10) {
        // w is the phase step per sample. For 1000 Hz at a rate of 44100 it is about 0.1425, which
        // makes c about 1.98.
        const double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = x[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The squared magnitude at this frequency, enough for a comparison without a square root.
        // The strict test below keeps the lower of two equal steps and leaves bestHz at 0 for pure
        // silence; a clean 1004 Hz tone comes out as 1000.
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best) {
            best = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

// Ties the shared manager, discovery and audio to the text protocol: start() wires them up,
// command() turns a line of input into calls, and observe() turns notifications into output. Most
// commands print nothing themselves on success; their effect shows in the events that follow.
class Peer {
public:
    // audio: "null" (a tone as microphone), "portaudio" or "pulse".
    Peer(double toneHz, QString audio) : m_toneHz(toneHz), m_audio(std::move(audio)) {}

    void start()
    {
        // Installed before the manager is fetched, so the choice is in place for whatever audio it
        // sets up. The lambda holds this, so the Peer has to outlive the audio controller; main
        // calls cleanup() while the Peer still exists.
        HFXAudioControllerFactory::setBackendMaker([this]() -> std::unique_ptr<hfx::audio::AudioBackend> {
            if (m_audio == "portaudio")
                return hfx::audio::createPortAudioBackend();
            if (m_audio == "pulse")
                return hfx::audio::createPulseBackend();
            auto backend = std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::RealTime);
            backend->setSource(hfx::audio::NullBackend::toneSource(m_toneHz, 44100.0, 0.3));
            return backend;
        });
        auto& center = hfx::NotificationCenter::defaultCenter();
        // One observer with no name and no object receives everything, and observe() sorts by
        // name. It is registered before the manager is fetched, so later notifications are not
        // missed.
        m_tokens.emplace_back(center.addObserver(QString(), nullptr, [this](const hfx::Notification& n) { observe(n); }));

        m_manager = &HFXLineManager::sharedManager();
        HFXAudioControllerFactory::setGlobalRecordState(true);
        m_reva = HFXReva::sharedRevaOnMainQueueWithMyId(*HFXLineMe::globalMe().deviceId());
        // A peer without discovery still starts: it reports the error, and "started" then shows
        // listenerPort 0.
        if (!m_reva) {
            emitError(QStringLiteral("discovery could not start"));
        } else {
            m_reva->startDiscovery();
        }
        HFXWifiObserver::sharedObserver();
        for (const auto& group : m_manager->groups())
            say({{"event", "savedGroup"}, {"group", group->displayName()}, {"members", memberNames(*group)}});
        // Sent last, so a driver that has seen "started" has already been given the saved groups.
        say({{"event", "started"},
              {"name", HFXLineMe::globalMe().displayName()},
              {"deviceId", hfx::Uuid::toString(*HFXLineMe::globalMe().deviceId())},
              {"listenerPort", m_reva ? int(m_reva->listenerPort()) : 0}});
    }

    // Fixed forms are matched first with their exact word count, so "quit now" falls through to
    // the malformed command error. simplified() also reduces runs of spaces inside a name to one.
    void command(const QString& text)
    {
        const QStringList words = text.simplified().split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString verb = words[0];
        if (verb == "quit" && words.size() == 1) {
            QCoreApplication::quit();
            return;
        }
        if (verb == "lines" && words.size() == 1) {
            for (const auto& line : m_manager->lines())
                say({{"line", line->displayName()},
                      {"deviceId", line->deviceId() ? hfx::Uuid::toString(*line->deviceId()) : QString()},
                      {"state", line->state() ? line->state()->value() : QString()},
                      {"voicePort", [&] {
                           // A line of another kind has no voice port and reports 0.
                           auto* wifi = dynamic_cast<WifiLine*>(line.get());
                           return wifi ? int(wifi->myVoicePort()) : 0;
                       }()}});
            // Closes the listing, so the reader knows it is complete even when there are no lines.
            say({{"end", "lines"}});
            return;
        }
        if (verb == "mute" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
            // The controller is told whether to record, the opposite of mute: "mute on" passes
            // false.
            HFXAudioControllerFactory::setGlobalRecordState(words[1] == "off");
            say({{"mute", words[1]}});
            return;
        }
        // Group and member names are single words here, since each word after the group's name is
        // taken as one member. Without members the group is still made, or left as it is.
        if (verb == "group" && words.size() >= 2) {
            makeGroup(words[1], words.mid(2));
            return;
        }
        // Tested before the line verbs and only with four words, so "ptt group on" has three and
        // addresses a line called "group".
        if (verb == "ptt" && words.size() == 4 && words[1] == "group") {
            auto group = groupNamed(words[2]);
            if (!group)
                emitError(QStringLiteral("no group of that name"));
            else if (words[3] == "on")
                group->startPushToTalk();
            else if (words[3] == "off")
                group->endPushToTalk();
            else
                emitError(QStringLiteral("ptt needs on or off"));
            return;
        }
        if (verb == "echo" && words.size() == 1) {
            // Spoken on this peer's sound device, also while it has no other line.
            m_manager->createEchoLine(std::make_shared<HFXSpeechOutput>());
            return;
        }
        static const QStringList lineVerbs = {"authorize", "accept", "deny", "remove", "ptt", "permanent", "listen", "release", "stats"};
        // A line's name may hold spaces: it is every word after the verb (but ptt's last).
        const bool ptt = verb == "ptt";
        // The shortest valid ptt has three words (verb, name, on or off); the other verbs need
        // two.
        if (!lineVerbs.contains(verb) || words.size() < (ptt ? 3 : 2)) {
            emitError(QStringLiteral("unknown or malformed command"));
            return;
        }
        if (ptt && words.last() != "on" && words.last() != "off") {
            emitError(QStringLiteral("ptt needs on or off"));
            return;
        }
        // For "ptt Blue Room on" there are 4 words, so mid(1, 2) gives "Blue Room"; for "stats
        // Blue Room" there are 3, and mid(1, 2) gives the same name.
        auto line = lineNamed(words.mid(1, words.size() - (ptt ? 2 : 1)).join(' '));
        if (!line) {
            emitError(QStringLiteral("no line of that name"));
            return;
        }
        using S = HFXLineState;
        // Read once before acting, because two calls on the line have a double meaning that
        // depends on it: one accepts a received request or cancels an own one, the other sends a
        // request or denies a received one.
        const S state = line->state()->valueState();
        if (verb == "authorize")
            line->requestAuth();
        else if (verb == "accept") {
            // What is asked is accepted: a permanent or listen-only request too.
            if (state == S::ReceivedPermanentRequest || state == S::ReceivedPermanentRequestListenOnly)
                line->acceptOrCancelPermanentRequest();
            else
                line->acceptAuth();
        }
        else if (verb == "deny") {
            if (state == S::ReceivedPermanentRequest || state == S::ReceivedPermanentRequestListenOnly)
                line->requestOrDenyPermanentWithListenOnly(false);
            else
                line->denyAuth();
        } else if (verb == "remove")
            line->removeAuth();
        else if (verb == "ptt") {
            // The last word was checked above, so anything but "on" is "off" here.
            if (words.last() == "on")
                line->startPushToTalk();
            else
                line->endPushToTalk();
        } else if (verb == "permanent" || verb == "listen") {
            // When the other side has already asked, both verbs accept what it asked for, so
            // "listen" in answer to a permanent request accepts the permanent line.
            if (state == S::ReceivedPermanentRequest || state == S::ReceivedPermanentRequestListenOnly)
                line->acceptOrCancelPermanentRequest();
            else
                line->requestOrDenyPermanentWithListenOnly(verb == "listen");
        } else if (verb == "release") {
            // Only established lines and this peer's own pending requests pass. Without the test,
            // "release" on a received request would accept it, since the same call serves both.
            if (state == S::Permanent || state == S::PermanentListenOnlySender || state == S::PermanentListenOnlyListener
                || state == S::RequestingPermanent || state == S::RequestingPermanentListenOnly)
                line->acceptOrCancelPermanentRequest();
            else
                emitError(QStringLiteral("no permanent line to release"));
        } else if (verb == "stats") {
            stats(*line);
        }
    }

private:
    // Exact, case-sensitive comparison; of several lines with one name the first in the manager's
    // order wins. Groups are not searched.
    std::shared_ptr<HFXLine> lineNamed(const QString& name) const
    {
        for (const auto& line : m_manager->lines())
            if (line->displayName() == name)
                return line;
        return nullptr;
    }

    // Compares addresses only and never dereferences the object, so a notification from something
    // unrelated simply yields null. Lines are searched before groups, and the returned pointer
    // keeps the match alive while it is reported.
    std::shared_ptr<HFXLine> lineFor(const void* object) const
    {
        for (const auto& line : m_manager->lines())
            if (line->notificationObject() == object)
                return line;
        for (const auto& group : m_manager->groups())
            if (group->notificationObject() == object)
                return group;
        return nullptr;
    }

    std::shared_ptr<GroupLine> groupNamed(const QString& name) const
    {
        for (const auto& group : m_manager->groups())
            if (group->displayName() == name)
                return group;
        return nullptr;
    }

    // A new group of the named lines, or the named group given these members.
    void makeGroup(const QString& name, const QStringList& memberNames)
    {
        // All names are resolved before any group is touched, so one unknown member leaves
        // everything as it was.
        HFXLineList members;
        for (const QString& memberName : memberNames) {
            auto line = lineNamed(memberName);
            if (!line) {
                emitError(QStringLiteral("no line of that name"));
                return;
            }
            members.append(line);
        }
        // A new group is created empty, so new and existing groups both get their members through
        // the same addLines call.
        auto group = groupNamed(name);
        if (!group)
            group = m_manager->createGroup(name, hfx::Uuid::create(), {});
        group->addLines(members);
    }

    static QJsonArray memberNames(const GroupLine& group)
    {
        QJsonArray names;
        for (const auto& member : group.lines())
            names.append(member->displayName());
        return names;
    }

    // Lists the full membership at the time of the report, not the change, so a reader needs just
    // the newest event.
    void reportGroup(const void* object)
    {
        for (const auto& group : m_manager->groups())
            if (group->notificationObject() == object)
                say({{"event", "groupMembers"}, {"group", group->displayName()}, {"members", memberNames(*group)}});
    }

    // What one line's receiver played, with the time of its last block (a receiver with nothing
    // to play is not asked, so the time since then is silence).
    struct LineCapture {
        OutputCapture capture;
        // Zero means nothing has been played yet. Atomic because the tap writes it while stats
        // read it, possibly on another thread.
        std::atomic<int64_t> lastNs {0};
    };

    // The steady clock keeps idle times right when the system time is changed.
    static int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The capture of the line's current receiver, made and tapped on first use.
    std::shared_ptr<LineCapture> captureOf(const std::shared_ptr<HFXAceReceiver>& receiver)
    {
        // The receiver must not be null: an expired entry locks to null and would compare equal to
        // it. Both callers check first.
        auto it = std::find_if(m_lineCaptures.begin(), m_lineCaptures.end(), [&](const auto& c) { return c.first.lock() == receiver; });
        if (it != m_lineCaptures.end())
            return it->second;
        // Entries of receivers that are gone are dropped before a new one is added, so the list
        // does not grow each time a line gets a new receiver.
        std::erase_if(m_lineCaptures, [](const auto& c) { return c.first.expired(); });
        auto capture = std::make_shared<LineCapture>();
        // The tap shares ownership of the capture, so it can still write safely after the list
        // entry is gone. It holds no reference to the receiver, so the two do not keep each other
        // alive.
        receiver->setPlayedTap([capture](const int16_t* samples, uint32_t frames, uint32_t channels) {
            capture->capture.add(samples, frames, channels);
            capture->lastNs.store(nowNs());
        });
        m_lineCaptures.emplace_back(receiver, capture);
        return capture;
    }

    // Called when a line appears, so sound is captured before the first stats request; a tap made
    // only then would have nothing to show. Lines that are not WifiLine or have no receiver are
    // passed over.
    void tapLine(const HFXLine& line)
    {
        auto* wifi = dynamic_cast<const WifiLine*>(&line);
        if (const auto receiver = wifi ? wifi->aceReceiver() : nullptr)
            captureOf(receiver);
    }

    // The last half second played from the line (silence for the time nothing was played).
    std::vector<float> playedFrom(const std::shared_ptr<HFXAceReceiver>& receiver)
    {
        if (!receiver)
            return std::vector<float>(OutputCapture::kSize, 0.0f);
        const auto capture = captureOf(receiver);
        std::vector<float> played = capture->capture.recent();
        const int64_t last = capture->lastNs.load();
        // Seconds since the last block. A line that never played gets a huge value, which makes
        // the whole window silent.
        const double idle = last ? double(nowNs() - last) * 1e-9 : 1e9;
        // One period's lateness is no silence.
        const size_t silent = idle > 0.05 ? size_t(std::min<double>(double(played.size()), idle * 44100.0)) : 0;
        // Moves the window forward to now: after 0.2 s without a block, about 0.2 * 44100 = 8820
        // of the oldest samples are dropped and as many zeros are added at the end. The minimum
        // above keeps the erased range inside the vector.
        played.erase(played.begin(), played.begin() + std::ptrdiff_t(silent));
        played.resize(OutputCapture::kSize, 0.0f);
        return played;
    }

    void stats(HFXLine& line)
    {
        auto* wifi = dynamic_cast<WifiLine*>(&line);
        const auto receiver = wifi ? wifi->aceReceiver() : nullptr;
        // Without a receiver the map is empty and each missing value converts to 0, so the answer
        // has the same keys for any line.
        const QVariantMap engine = receiver ? receiver->stats() : QVariantMap();
        const std::vector<float> played = playedFrom(receiver);
        // Also decides whether a frequency is searched for: at 0.005 or below hz is reported as 0,
        // so near silence does not yield a random pitch.
        const double rms = rmsOf(played);
        // What this peer sent so far (to all its lines): received counts are compared with it.
        const auto sender = wifi ? wifi->aceSender() : nullptr;
        say({{"line", line.displayName()},
              {"packets", double(engine.value("rtpReceived").toUInt())},
              {"sent", sender ? double(sender->stats().value("rtpSent").toUInt()) : 0.0},
              {"decoded", double(engine.value("decodedFrames").toUInt())},
              {"concealed", double(engine.value("concealedFrames").toUInt())},
              {"lateLost", double(engine.value("lostFrames").toUInt())},
              {"refused", double(engine.value("refusedStreams").toUInt())},
              {"rms", rms},
              {"hz", rms > 0.005 ? dominantHz(played, 44100.0) : 0.0}});
    }

    void observe(const hfx::Notification& n)
    {
        if (!m_manager) // still being made: the saved groups it recreates are reported by start()
            return;
        if (n.name == LineManagerNotificationConstants().HFXLineManagerDidCreateNewLine) {
            if (auto line = lineFor(n.object)) {
                tapLine(*line);
                say({{"event", "newLine"}, {"line", line->displayName()}, {"state", line->state()->value()}});
            }
        } else if (n.name.startsWith(hfx::notification::kLinePrefix)) {
            // lineFor() also finds groups, so a group's own state events are reported here under
            // its display name. The event is the notification name without the prefix.
            if (auto line = lineFor(n.object))
                say({{"event", n.name.mid(hfx::notification::kLinePrefix.size())}, {"line", line->displayName()}, {"state", line->state()->value()}});
        } else if (n.name == GroupLineNotificationConstants().GroupLineDidAddNewLines
                   || n.name == GroupLineNotificationConstants().GroupLineDidRemoveLines) {
            reportGroup(n.object);
        } else if (n.name == LineManagerNotificationConstants().LineManagerDidCreateNewGroup) {
            // Takes the last group in the manager's list as the new one; the test protects last()
            // from an empty list.
            if (!m_manager->groups().isEmpty())
                say({{"event", "newGroup"}, {"group", m_manager->groups().last()->displayName()}});
        } else if (n.name == hfx::notification::kRevaFail) {
            say({{"event", "discoveryFailed"}});
        } else if (n.name == hfx::notification::kWifiConnected && m_reva) {
            m_reva->reboot();
            m_reva->startDiscovery();
        } else if (n.name == hfx::notification::kWifiDisconnected && m_reva) {
            m_reva->stopDiscovery();
        } else if (n.name == hfx::notification::kWifiSsidChange && m_reva) {
            // Discovery may still be running on the old network, so it is stopped before the
            // reboot; after a plain connect the reboot comes first.
            m_reva->stopDiscovery();
            m_reva->reboot();
            m_reva->startDiscovery();
        }
    }

    double m_toneHz;
    QString m_audio;
    // Weak references, so that capturing a line's sound does not keep its receiver alive.
    std::vector<std::pair<std::weak_ptr<HFXAceReceiver>, std::shared_ptr<LineCapture>>> m_lineCaptures;
    // Null until start() has fetched the manager; observe() takes that as not ready and ignores
    // what arrives.
    HFXLineManager* m_manager = nullptr;
    // Stays null when discovery could not start, which is why the Wi-Fi branches in observe() test
    // it.
    HFXReva* m_reva = nullptr;
    // Declared last and so destroyed first, while the members that observe() uses still exist.
    std::vector<hfx::ObserverToken> m_tokens;
};

} // namespace

const char kUsage[] =
    "usage: hfxpeer [--name NAME] [--home DIR] [--tone HZ] [--phone] [--audio null|portaudio|pulse]\n"
    "\n"
    "A whole peer without a screen. Commands on standard input, one a line; answers and events\n"
    "on standard output, one JSON object a line:\n"
    "  lines                      every line with its state\n"
    "  authorize NAME             ask NAME for authorization\n"
    "  accept NAME                accept what NAME asks: authorization, a permanent or listen-only line\n"
    "  deny NAME                  refuse what NAME asks\n"
    "  remove NAME                withdraw the authorization (or the request sent)\n"
    "  ptt NAME on|off            push-to-talk on the line\n"
    "  permanent NAME             ask for a permanent line (or accept one asked for)\n"
    "  listen NAME                ask for a listen-only line (or accept one asked for)\n"
    "  release NAME               end a permanent line, or withdraw the request for one\n"
    "  mute on|off                microphone off or on\n"
    "  stats NAME                 packets, frames, level and frequency played from the line\n"
    "  group NAME MEMBER...       make a group, or give it these members\n"
    "  ptt group NAME on|off      push-to-talk on a group\n"
    "  echo                       the tutorial line\n"
    "  quit\n";

// The order of the steps counts: options and environment variables are settled first, then
// standard output is redirected, and only then are the application and the peer created, so their
// console output cannot mix with the JSON.
int main(int argc, char** argv)
{
    QString name = QStringLiteral("hfxpeer");
    double tone = 1000.0;
    bool phone = false;
    QString audio = QStringLiteral("null");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // An option that needs a value but stands last matches no branch and ends in the usage
        // text, as does an unknown --audio value.
        const bool hasValue = i + 1 < argc;
        if (arg == "--name" && hasValue)
            name = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--home" && hasValue)
            ::setenv("HARPFOX_HOME", argv[++i], 1);
        else if (arg == "--tone" && hasValue)
            tone = std::atof(argv[++i]);
        else if (arg == "--phone")
            phone = true;
        else if (arg == "--audio" && hasValue
                 && (QString(argv[i + 1]) == "null" || QString(argv[i + 1]) == "portaudio"
                     || QString(argv[i + 1]) == "pulse"))
            audio = QString::fromLocal8Bit(argv[++i]);
        else {
            // Help that was asked for goes to standard output with code 0; a wrong argument prints
            // the same text to standard error and returns 2.
            const bool help = arg == "--help" || arg == "-h";
            std::fputs(kUsage, help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }
    // atof gives 0 for text that is no number, which fails here. Written as a negated range so
    // that NaN is refused too.
    if (!(tone > 0 && tone < 20000)) {
        std::fprintf(stderr, "hfxpeer: --tone needs a frequency in Hz\n");
        return 2;
    }
    // The duplicate keeps the real standard output for JSON, then descriptor 1 is pointed at
    // standard error, so stray prints from any code end up there.
    const int jsonFd = ::dup(STDOUT_FILENO);
    if (jsonFd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
        g_json = ::fdopen(jsonFd, "w");
    // fdopen can fail after the redirection; the JSON then goes to standard error instead of
    // through a null stream.
    if (!g_json)
        g_json = stderr;
    // Lets the application run without a display, while a platform chosen by the caller is kept.
    // It has to be set before QGuiApplication is constructed.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    hfx::raiseOpenFileLimit();
    QGuiApplication app(argc, argv);
    // Idiom, device model and name are set before peer.start(), which creates the manager and
    // begins discovery.
    HFXLineManager::setPhoneIdiom(phone);
    HelloPacketProcessor::setDeviceModel(phone ? QStringLiteral("iPhone") : QStringLiteral("iPad"));
    HFXLineMe::globalMe().setDisplayName(name);

    Peer peer(tone, audio);
    peer.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error acts like "quit". The notifier is switched off because a
        // closed input stays readable and would fire again and again.
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        // A read may end in the middle of a command or bring several, so bytes are collected here
        // until a newline completes one.
        pending.append(buffer, got);
        if (pending.size() > 65536 && !pending.contains('\n')) {
            pending.clear();
            emitError(QStringLiteral("command too long"));
        }
        qsizetype nl;
        // Decoding waits for the whole line, so a UTF-8 character split between two reads stays
        // intact. quit() only asks the event loop to end, so commands already buffered after it
        // are still carried out.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            peer.command(command);
        }
    });
    const int rc = app.exec();
    // Runs before peer goes out of scope, because the backend maker refers to it.
    HFXAudioControllerFactory::cleanup();
    return rc;
}
