// The line base class and the line: names, notifications, device id, capabilities, and the user's
// actions with the packets they send and the voice they start and stop.
#include <lines/core/hfxline.h>
#include <lines/core/hfxlinemanaging.h>
#include <lines/core/linenotificationconstants.h>

#include <platform/notificationcenter.h>
#include <platform/uuid.h>

#include <voice/HFXAudioController.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/linepaths.h>

#include <gtest/gtest.h>

using S = HFXLineState;

namespace {

// Stands in for the connection and logs a word for each packet the line asks for. Comparing the
// whole list checks order and number as well as kind, and an unexpected packet shows up as an
// extra entry.
class RecordingLink : public HFXControlLink {
public:
    void sayHello(quint16, quint16) override { sent << "hello"; }
    void sendAvatar() override { sent << "sendAvatar"; }
    void requestAuth() override { sent << "requestAuth"; }
    void acceptAuth() override { sent << "acceptAuth"; }
    void denyAuth() override { sent << "denyAuth"; }
    void removeAuth() override { sent << "removeAuth"; }
    void requestPermanent() override { sent << "requestPermanent"; }
    void cancelRequestPermanent() override { sent << "cancelRequestPermanent"; }
    void acceptPermanent() override { sent << "acceptPermanent"; }
    void denyPermanent() override { sent << "denyPermanent"; }
    void endPermanent() override { sent << "endPermanent"; }
    void startPushToTalk() override { sent << "startPushToTalk"; }
    void endPushToTalk() override { sent << "endPushToTalk"; }
    // The flag becomes part of the logged text, so the table of actions can tell a full request
    // from a listen-only one.
    void requestPermanentWithListenOnly(bool listenOnly) override
    {
        sent << (listenOnly ? "requestPermanent(listenOnly)" : "requestPermanent(full)");
    }
    void keepAlive() override { sent << "keepAlive"; }
    QString lastReceiveIp() const override { return {}; }
    void setLastReceiveIp(const QString&) override {}
    QStringList sent;
};

// Replaces the two audio hooks with counters, so the tests need no recording device and can still
// see whether the voice was started or stopped.
class CountingLine : public HFXLine {
public:
    void _startTransmitAudio() override { ++starts; }
    void _stopTransmitAudio() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// A manager whose limit is a plain flag, so that each row can choose whether another line may be
// connected.
class Limit : public HFXLineManaging {
public:
    bool reachedMaxLinesInclSentRequests() const override { return reached; }
    int connectedLinesCount() const override { return 0; }
    bool reached = false;
};

// Keeps the user info of each matching post. The callback captures this, so a recorder has to stay
// where it was built. A null object matches posts from every sender.
struct Recorder {
    explicit Recorder(const QString& name, const void* object)
    {
        token = hfx::ObserverToken(hfx::NotificationCenter::defaultCenter().addObserver(
            name, object, [this](const hfx::Notification& n) { posts.push_back(n.userInfo); }));
    }
    std::vector<QVariantMap> posts;
    // Declared after the list and so destroyed before it: the observer is gone by the time the
    // list is.
    hfx::ObserverToken token;
};

using LineTest = hfx::test::HarpfoxHomeTest;

} // namespace

// The name is cut at every single blank; the first piece is the first name and the second piece
// the last name, so "Ada King Lovelace" gives "King". Without a second piece the old last name
// stays: "Grace" after "Ada Lovelace" leaves "Lovelace". Two blanks in a row put an empty piece
// between them, which becomes an empty last name.
TEST(LineBase, DisplayNameGivesFirstAndLastName)
{
    const struct {
        const char* before;
        const char* name;
        const char* first;
        const char* last;
    } rows[] = {
        {"", "Ada Lovelace", "Ada", "Lovelace"},
        {"", "Ada King Lovelace", "Ada", "King"},
        {"Ada Lovelace", "Grace", "Grace", "Lovelace"},
        {"", " Ada", "", "Ada"},
        {"", "Ada  Lovelace", "Ada", ""},
        {"Ada Lovelace", "", "", "Lovelace"},
    };
    for (const auto& row : rows) {
        // A fresh line for each row, because the last name can carry over from an earlier name.
        HFXLineBase line;
        line.setDisplayName(row.before);
        line.setDisplayName(row.name);
        EXPECT_EQ(line.displayName(), QString(row.name)) << row.name;
        EXPECT_EQ(line.firstname(), QString(row.first)) << row.name;
        EXPECT_EQ(line.lastname(), QString(row.last)) << row.name;
    }
}

TEST_F(LineTest, SettersPostOnlyChanges)
{
    HFXLine line;
    const LineNotificationConstants names;
    Recorder nameChanges(names.HFXLineDidChangeDisplayName, line.notificationObject());
    Recorder roleChanges(names.HFXLineDidChangeRoleName, line.notificationObject());
    Recorder avatarChanges(names.HFXLineDidChangeAvatar, line.notificationObject());

    QString seenDuringPost;
    // Reads the line from inside the callback, to pin down when the value is stored in relation to
    // the post.
    hfx::ObserverToken peek(hfx::NotificationCenter::defaultCenter().addObserver(
        names.HFXLineDidChangeDisplayName, line.notificationObject(),
        [&](const hfx::Notification&) { seenDuringPost = line.displayName(); }));
    line.setDisplayName("Ada");
    // The same name again posts nothing, so three calls give two posts: from empty to "Ada", and
    // from "Ada" to "Grace Hopper".
    line.setDisplayName("Ada");
    line.setDisplayName("Grace Hopper");
    ASSERT_EQ(nameChanges.posts.size(), 2u);
    EXPECT_EQ(nameChanges.posts[1].value("old").toString(), "Ada");
    EXPECT_EQ(nameChanges.posts[1].value("new").toString(), "Grace Hopper");
    // The post goes out before the new value is stored. An observer has to take the new name from
    // the user info, not from the line.
    EXPECT_EQ(seenDuringPost, "Ada"); // the old value during the post
    EXPECT_EQ(line.lastname(), "Hopper");

    line.setRoleName("Pilot");
    line.setRoleName("Pilot");
    ASSERT_EQ(roleChanges.posts.size(), 1u);
    EXPECT_EQ(roleChanges.posts[0].value("old").toString(), "");
    EXPECT_EQ(roleChanges.posts[0].value("new").toString(), "Pilot");

    line.setAvatar(std::nullopt); // none on none
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    line.setAvatar(image);
    line.setAvatar(image);
    // Of the four calls two change something: setting the image once, and clearing it below. None
    // on none and the same image again stay silent.
    EXPECT_EQ(avatarChanges.posts.size(), 1u);
    line.setAvatar(std::nullopt);
    EXPECT_EQ(avatarChanges.posts.size(), 2u);
    EXPECT_FALSE(line.avatar());
    // Unlike the name and the role, an avatar change carries no old or new value.
    EXPECT_TRUE(avatarChanges.posts[0].isEmpty());
}

TEST_F(LineTest, DeviceIdIsSetOnceAndCapabilitiesMatchExactly)
{
    HFXLine line;
    // Setting no id leaves the one chance unused: the next real id is still taken, and only the
    // one after that is ignored.
    line.setDeviceId(std::nullopt);
    EXPECT_FALSE(line.deviceId());
    const QUuid first = hfx::Uuid::create();
    line.setDeviceId(first);
    line.setDeviceId(hfx::Uuid::create());
    EXPECT_EQ(line.deviceId(), first);
    EXPECT_EQ(line.deviceIdText(), hfx::Uuid::toString(first));

    const struct {
        QStringList caps;
        bool ptt, permanent, avatar;
    } rows[] = {
        {{"permanent", "ptt"}, true, true, false},
        {{"PTT", "Permanent"}, false, false, false},
        {{}, false, false, false},
        {{"avatar"}, false, false, true},
    };
    // The same line runs through all rows, so each call has to replace the earlier capabilities;
    // the empty row would fail if they added up. "PTT" does not count as "ptt", since the match is
    // exact in case.
    for (const auto& row : rows) {
        line.setCapabilities(row.caps);
        EXPECT_EQ(line.isPushToTalkCapable(), row.ptt) << row.caps.join(',').toStdString();
        EXPECT_EQ(line.isPermanentCapable(), row.permanent) << row.caps.join(',').toStdString();
        EXPECT_EQ(line.isCapableOfDisplayingAnAvatar(), row.avatar) << row.caps.join(',').toStdString();
    }
    // The plain line does not take a volume and goes on reading 0. The echo line is the one that
    // acts on it.
    line.setVolume(0.7f);
    EXPECT_EQ(line.volume(), 0.0f);
}

namespace {

// One user action and its full outcome: the state before, whether the line limit is reached, the
// state after, the packets, and how often the audio hooks run. A refused action has equal states,
// no packets and zero counts.
struct ActionRow {
    const char* action;
    S from;
    bool limit;
    S to;
    QStringList sent;
    int starts;
    int stops;
};

void runAction(HFXLine& line, const char* action)
{
    // Made a std::string so that the comparisons below compare text and not pointers. A name that
    // matches none is reported, because a misspelt row that expects no effect would otherwise
    // pass.
    const std::string a = action;
    if (a == "requestAuth") line.requestAuth();
    else if (a == "acceptAuth") line.acceptAuth();
    else if (a == "denyAuth") line.denyAuth();
    else if (a == "removeAuth") line.removeAuth();
    else if (a == "startPushToTalk") line.startPushToTalk();
    else if (a == "endPushToTalk") line.endPushToTalk();
    else if (a == "acceptOrCancel") line.acceptOrCancelPermanentRequest();
    else if (a == "requestFull") line.requestOrDenyPermanentWithListenOnly(false);
    else if (a == "requestListenOnly") line.requestOrDenyPermanentWithListenOnly(true);
    else ADD_FAILURE() << action;
}

} // namespace

TEST_F(LineTest, UserActions)
{
    // The limit blocks asking for a connection as well as accepting one. Audio follows who is
    // sending: accepting a request starts it once, full or listen-only, and ending Permanent or
    // PermanentListenOnlySender stops it once. Ending as PermanentListenOnlyListener sends
    // endPermanent but stops nothing, because that side was not sending. In a received permanent
    // request, asking for permanent means denying it, whichever kind was asked for.
    const ActionRow rows[] = {
        {"requestAuth", S::Available, false, S::RequestingAuthorization, {"requestAuth"}, 0, 0},
        {"requestAuth", S::Available, true, S::Available, {}, 0, 0},
        {"requestAuth", S::ReceivedAuthorizationRequest, false, S::Standby, {"acceptAuth"}, 0, 0},
        {"requestAuth", S::ReceivedAuthorizationRequest, true, S::ReceivedAuthorizationRequest, {}, 0, 0},
        {"acceptAuth", S::ReceivedAuthorizationRequest, false, S::Standby, {"acceptAuth"}, 0, 0},
        {"acceptAuth", S::ReceivedAuthorizationRequest, true, S::ReceivedAuthorizationRequest, {}, 0, 0},
        {"acceptAuth", S::Available, false, S::Available, {}, 0, 0},
        {"denyAuth", S::ReceivedAuthorizationRequest, false, S::Available, {"denyAuth"}, 0, 0},
        {"removeAuth", S::Standby, false, S::Available, {"removeAuth"}, 0, 0},
        {"removeAuth", S::Permanent, false, S::Permanent, {}, 0, 0},
        {"startPushToTalk", S::Standby, false, S::SendingPushToTalk, {"startPushToTalk"}, 1, 0},
        {"startPushToTalk", S::ReceivingPushToTalk, false, S::SimultaneousPushToTalk, {"startPushToTalk"}, 1, 0},
        {"startPushToTalk", S::Permanent, false, S::Permanent, {}, 0, 0},
        {"endPushToTalk", S::SendingPushToTalk, false, S::Standby, {"endPushToTalk"}, 0, 1},
        {"endPushToTalk", S::SimultaneousPushToTalk, false, S::ReceivingPushToTalk, {"endPushToTalk"}, 0, 1},
        {"endPushToTalk", S::Standby, false, S::Standby, {}, 0, 0},
        {"acceptOrCancel", S::RequestingPermanent, false, S::Standby, {"cancelRequestPermanent"}, 0, 0},
        {"acceptOrCancel", S::RequestingPermanentListenOnly, false, S::Standby, {"cancelRequestPermanent"}, 0, 0},
        {"acceptOrCancel", S::ReceivedPermanentRequest, false, S::Permanent, {"acceptPermanent"}, 1, 0},
        {"acceptOrCancel", S::ReceivedPermanentRequestListenOnly, false, S::PermanentListenOnlySender, {"acceptPermanent"}, 1, 0},
        {"acceptOrCancel", S::Permanent, false, S::Standby, {"endPermanent"}, 0, 1},
        {"acceptOrCancel", S::PermanentListenOnlySender, false, S::Standby, {"endPermanent"}, 0, 1},
        {"acceptOrCancel", S::PermanentListenOnlyListener, false, S::Standby, {"endPermanent"}, 0, 0},
        {"acceptOrCancel", S::Standby, false, S::Standby, {}, 0, 0},
        {"requestListenOnly", S::Standby, false, S::RequestingPermanentListenOnly, {"requestPermanent(listenOnly)"}, 0, 0},
        {"requestFull", S::Standby, false, S::RequestingPermanent, {"requestPermanent(full)"}, 0, 0},
        {"requestFull", S::ReceivedPermanentRequest, false, S::Standby, {"denyPermanent"}, 0, 0},
        {"requestListenOnly", S::ReceivedPermanentRequestListenOnly, false, S::Standby, {"denyPermanent"}, 0, 0},
        {"requestFull", S::ReceivingPushToTalk, false, S::ReceivingPushToTalk, {}, 0, 0},
        {"requestFull", S::SendingPushToTalk, false, S::SendingPushToTalk, {}, 0, 0},
        {"requestFull", S::Permanent, false, S::Permanent, {}, 0, 0},
    };
    Limit limit;
    // The line finds its manager through this global slot, not through a parameter. The slot is
    // cleared at the end because the object is local to this test.
    HFXLineManaging::install(&limit);
    for (const ActionRow& row : rows) {
        const std::string what = std::string(row.action) + " in " + hfxLineStateName(row.from).toStdString() +
                                 (row.limit ? " at the limit" : "");
        // Each row runs with and without a connection. The state and the audio counts must be the
        // same in both; only the packet list differs, and it stays empty without a link.
        for (bool withLink : {true, false}) {
            CountingLine line;
            line.setDeviceId(hfx::Uuid::create());
            // The line reaches its starting state before the link is attached and the limit set,
            // so neither can affect the preparation and the log holds the packets of the action
            // alone.
            ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, row.from)) << what;
            auto link = std::make_shared<RecordingLink>();
            if (withLink)
                line.set_networkManager(link);
            limit.reached = row.limit;
            runAction(line, row.action);
            EXPECT_EQ(line.state()->valueState(), row.to) << what;
            EXPECT_EQ(link->sent, withLink ? row.sent : QStringList()) << what;
            EXPECT_EQ(line.starts, row.starts) << what;
            EXPECT_EQ(line.stops, row.stops) << what;
        }
    }
    HFXLineManaging::install(nullptr);
}

// The start notification does not depend on the audio hook, which is only a counter here. Ending
// push-to-talk stops the voice of the line but posts no stop, so the record flag stays on.
TEST_F(LineTest, StartingPushToTalkSwitchesTheRecordFlagOnAndEndingLeavesItOn)
{
    // Watched without a sender, as the posts concern recording as a whole and not one line.
    Recorder starts(HFXAudioControllerFactory::kStartRecordNotification, nullptr);
    Recorder stops(HFXAudioControllerFactory::kStopRecordNotification, nullptr);
    CountingLine line;
    ASSERT_TRUE(hfx::test::bringTo(*line.state(), line, S::Standby));
    line.startPushToTalk();
    EXPECT_EQ(starts.posts.size(), 1u);
    line.endPushToTalk();
    EXPECT_EQ(starts.posts.size(), 1u);
    EXPECT_EQ(stops.posts.size(), 0u);
}
