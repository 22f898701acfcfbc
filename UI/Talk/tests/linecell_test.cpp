// The line cell driven by mouse and key events offscreen on the test clock: the gesture x state
// table, the buttons and the choice, the slider, the notes, its two layouts, and push-to-talk that
// always ends where it began.
#include <ui/talk/linecollectionviewcell.h>

#include <lines/core/groupline.h>
#include <lines/core/hfxlinestateui.h>
#include <ui/drawing/progressindicator.h>
#include <ui/drawing/shapedbutton.h>
#include <ui/management/shapedbuttonicons.h>
#include <ui/controls/texts.h>
#include <ui/controls/volumeslider.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationnames.h>

#include <hfxtest/contrast.h>
#include <hfxtest/talklines.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using S = HFXLineState;

namespace {

// A line with a playback volume of its own.
class VolumeLine : public HFXLine {
public:
    float volume() const override { return m_volume; }
    void setVolume(float v) override { m_volume = v; }
    float preMuteVolume() const override { return m_preMute; }
    void setPreMuteVolume(float v) override { m_preMute = v; }
    float m_volume = 0.5f;
    float m_preMute = 0.5f;
};


enum class Gesture { Tap, DoubleTap, LongPress };

class LineCellTest : public hfx::test::TalkHome {
protected:
    void SetUp() override
    {
        TalkHome::SetUp();
        hfx::ui::Device::setTablet(false);
        cell = std::make_unique<LineCollectionViewCell>();
        cell->show();
    }
    void TearDown() override
    {
        cell.reset();
        hfx::ui::Device::setTablet(true);
        TalkHome::TearDown();
    }

public:
    void bind(const std::shared_ptr<HFXLine>& line)
    {
        cell->setObservableLine(line);
        clock.advance(0.01);
    }
    void mouse(QEvent::Type type)
    {
        QWidget* target = cell->viewStateIndicatorWrapper();
        const QPointF at = cell->imgStateIndicator()->geometry().center();
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    void tap()
    {
        mouse(QEvent::MouseButtonPress);
        clock.advance(0.02);
        mouse(QEvent::MouseButtonRelease);
        clock.advance(QApplication::doubleClickInterval() / 1000.0 + 0.05);
    }
    void doubleTap()
    {
        mouse(QEvent::MouseButtonPress);
        clock.advance(0.02);
        mouse(QEvent::MouseButtonRelease);
        clock.advance(0.05);
        mouse(QEvent::MouseButtonDblClick);
        clock.advance(0.02);
        mouse(QEvent::MouseButtonRelease);
        clock.advance(QApplication::doubleClickInterval() / 1000.0 + 0.05);
    }
    // Returns the state while held.
    S longPress(const std::shared_ptr<HFXLine>& line)
    {
        mouse(QEvent::MouseButtonPress);
        clock.advance(0.05);
        EXPECT_EQ(line->state()->valueState(), stateBefore) << "nothing before 0.1 s";
        clock.advance(0.1);
        const S held = line->state()->valueState();
        mouse(QEvent::MouseButtonRelease);
        clock.advance(QApplication::doubleClickInterval() / 1000.0 + 0.05);
        return held;
    }
    bool choiceShown() const { return !cell->btnCreatePermRequest()->isHidden() && !cell->btnCreateListenRequest()->isHidden(); }

    hfx::TestClock clock;
    std::unique_ptr<LineCollectionViewCell> cell;
    S stateBefore = S::Initialized;
};

TEST_F(LineCellTest, GesturesByState)
{
    const struct {
        S state;
        Gesture gesture;
        bool listenOnlyOption;
        S held; // during a long press
        S after;
        bool choice;
    } cases[] = {
        {S::Standby, Gesture::Tap, false, S::Standby, S::Standby, false},
        {S::Standby, Gesture::DoubleTap, false, S::Standby, S::RequestingPermanent, false},
        {S::Standby, Gesture::DoubleTap, true, S::Standby, S::Standby, true},
        {S::Standby, Gesture::LongPress, false, S::SendingPushToTalk, S::Standby, false},
        {S::ReceivingPushToTalk, Gesture::Tap, false, S::ReceivingPushToTalk, S::ReceivingPushToTalk, false},
        {S::ReceivingPushToTalk, Gesture::DoubleTap, false, S::ReceivingPushToTalk, S::ReceivingPushToTalk, false},
        {S::ReceivingPushToTalk, Gesture::LongPress, false, S::SimultaneousPushToTalk, S::ReceivingPushToTalk, false},
        {S::RequestingPermanent, Gesture::Tap, false, S::RequestingPermanent, S::Standby, false},
        {S::RequestingPermanent, Gesture::DoubleTap, false, S::RequestingPermanent, S::RequestingPermanent, false},
        {S::RequestingPermanent, Gesture::LongPress, false, S::RequestingPermanent, S::RequestingPermanent, false},
        {S::ReceivedPermanentRequest, Gesture::Tap, false, S::ReceivedPermanentRequest, S::Permanent, false},
        {S::ReceivedPermanentRequest, Gesture::DoubleTap, false, S::ReceivedPermanentRequest, S::Standby, false},
        {S::ReceivedPermanentRequest, Gesture::LongPress, false, S::ReceivedPermanentRequest, S::ReceivedPermanentRequest, false},
        {S::ReceivedPermanentRequestListenOnly, Gesture::Tap, false, S::ReceivedPermanentRequestListenOnly,
         S::PermanentListenOnlySender, false},
        {S::Permanent, Gesture::Tap, false, S::Permanent, S::Standby, false},
        {S::Permanent, Gesture::DoubleTap, false, S::Permanent, S::Permanent, false},
        {S::Permanent, Gesture::DoubleTap, true, S::Permanent, S::Permanent, false},
        {S::Permanent, Gesture::LongPress, false, S::Permanent, S::Permanent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << hfxLineStateName(c.state).toStdString() << " gesture " << int(c.gesture)
                                        << " option " << c.listenOnlyOption);
        HFXPreferences::sharedInstance().setEnbaleListenOnlyRequests(c.listenOnlyOption);
        auto line = hfx::test::makeLine(QStringLiteral("Anna"));
        ASSERT_TRUE(hfx::test::driveTo(*line, c.state));
        bind(line);
        stateBefore = c.state;
        switch (c.gesture) {
        case Gesture::Tap:
            tap();
            break;
        case Gesture::DoubleTap:
            doubleTap();
            break;
        case Gesture::LongPress:
            EXPECT_EQ(longPress(line), c.held);
            break;
        }
        EXPECT_EQ(line->state()->valueState(), c.after);
        EXPECT_EQ(choiceShown(), c.choice);
        EXPECT_FALSE(cell->isPushToTalkHeld());
    }
}

TEST_F(LineCellTest, ChoiceButtonsAndRequestButtons)
{
    HFXPreferences::sharedInstance().setEnbaleListenOnlyRequests(true);
    auto line = hfx::test::makeLine(QStringLiteral("Anna"));
    ASSERT_TRUE(hfx::test::driveTo(*line, S::Standby));
    bind(line);
    doubleTap();
    ASSERT_TRUE(choiceShown());
    stateBefore = S::Standby;
    EXPECT_EQ(longPress(line), S::Standby) << "no push-to-talk while the choice is shown";
    cell->btnCreateListenRequest()->click();
    clock.advance(0.01);
    EXPECT_EQ(line->state()->valueState(), S::RequestingPermanentListenOnly);
    EXPECT_FALSE(choiceShown());
    EXPECT_FALSE(cell->viewProgress()->isHidden()) << "progress while the own request is under way";
    EXPECT_TRUE(cell->viewProgress()->isAnimating());

    // A received full request: the accept button shows the permanent icon with the option on.
    auto ben = hfx::test::makeLine(QStringLiteral("Ben"));
    ASSERT_TRUE(hfx::test::driveTo(*ben, S::ReceivedPermanentRequest));
    bind(ben);
    EXPECT_FALSE(cell->btnPermRequestAccept()->isHidden());
    EXPECT_FALSE(cell->btnPermRequestDeny()->isHidden());
    EXPECT_EQ(cell->btnPermRequestAccept()->property("hfxIcon").toString(), "AddPermanentIcon");
    EXPECT_TRUE(cell->viewProgress()->isHidden());
    // The accept button pulses: its opacity goes down to 0.2 in a second and back.
    auto opacity = [&] {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cell->btnPermRequestAccept()->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    ASSERT_NE(HFXShapedButtonIcons::pulseAnimation(cell->btnPermRequestAccept()), nullptr);
    clock.advance(1.0);
    EXPECT_NEAR(opacity(), 0.2, 0.05);
    clock.advance(1.0);
    EXPECT_NEAR(opacity(), 1.0, 0.05);
    // Muted: a tap does nothing, the accept button still accepts.
    ben->state()->setMuted(true, *ben);
    clock.advance(0.01);
    tap();
    EXPECT_EQ(ben->state()->valueState(), S::ReceivedPermanentRequest);
    cell->btnPermRequestAccept()->click();
    clock.advance(0.01);
    EXPECT_EQ(ben->state()->valueState(), S::Permanent);
    EXPECT_TRUE(cell->btnPermRequestAccept()->isHidden()) << "the state change reset the buttons";
    EXPECT_EQ(HFXShapedButtonIcons::pulseAnimation(cell->btnPermRequestAccept()), nullptr) << "the pulse stopped";
    EXPECT_DOUBLE_EQ(opacity(), 1.0);

    HFXPreferences::sharedInstance().setEnbaleListenOnlyRequests(false);
    auto cleo = hfx::test::makeLine(QStringLiteral("Cleo"));
    ASSERT_TRUE(hfx::test::driveTo(*cleo, S::ReceivedPermanentRequest));
    bind(cleo);
    EXPECT_EQ(cell->btnPermRequestAccept()->property("hfxIcon").toString(), "AddAcceptIcon");
    cell->btnPermRequestDeny()->click();
    clock.advance(0.01);
    EXPECT_EQ(cleo->state()->valueState(), S::Standby);
}

// The choice of a full or a listen-only request is taken back by a click anywhere but on its
// buttons (on the cell's own state area that click does nothing else), by Escape, and when it is
// left alone; each button says what it does.
TEST_F(LineCellTest, TheChoiceIsTakenBackByAClickOffItsButtonsByEscapeOrWhenLeftAlone)
{
    HFXPreferences::sharedInstance().setEnbaleListenOnlyRequests(true);
    QWidget elsewhere;
    elsewhere.resize(80, 80);
    elsewhere.show();
    auto clickOn = [](QWidget* target) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
    };
    const struct {
        const char* what;
        S state;
        std::function<void(LineCellTest&)> withdraw;
        S after;
    } cases[] = {
        {"a click on the state area", S::RequestingPermanent,
         [](LineCellTest& t) {
             t.mouse(QEvent::MouseButtonPress);
             t.clock.advance(0.02);
             t.mouse(QEvent::MouseButtonRelease);
         },
         S::RequestingPermanent},
        // The second click is one of its own, not the end of a double click.
        {"two quick clicks on the state area", S::Standby,
         [](LineCellTest& t) {
             t.mouse(QEvent::MouseButtonPress);
             t.mouse(QEvent::MouseButtonRelease);
             t.clock.advance(0.05);
             t.mouse(QEvent::MouseButtonDblClick);
             t.mouse(QEvent::MouseButtonRelease);
         },
         S::Standby},
        {"a click elsewhere", S::Standby, [&](LineCellTest&) { clickOn(&elsewhere); }, S::Standby},
        {"a click on the slider", S::Standby, [&](LineCellTest& t) { clickOn(t.cell->sldrVolumeControl()); }, S::Standby},
        {"Escape", S::Standby,
         [](LineCellTest& t) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(t.cell.get(), &escape);
         },
         S::Standby},
        {"left alone", S::ReceivingPushToTalk,
         [](LineCellTest& t) {
             t.clock.advance(LineCollectionViewCell::kChoiceTimeout - 0.5);
             EXPECT_TRUE(t.choiceShown()) << "still there before its time";
             t.clock.advance(1.0);
         },
         S::ReceivingPushToTalk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto line = hfx::test::makeLine(QStringLiteral("Anna"));
        ASSERT_TRUE(hfx::test::driveTo(*line, c.state));
        bind(line);
        doubleTap();
        ASSERT_TRUE(choiceShown());
        c.withdraw(*this);
        clock.advance(QApplication::doubleClickInterval() / 1000.0 + 0.05);
        EXPECT_FALSE(choiceShown());
        EXPECT_EQ(line->state()->valueState(), c.after) << "taking the choice back does nothing else";
        if (c.after == S::Standby) {
            stateBefore = S::Standby;
            EXPECT_EQ(longPress(line), S::SendingPushToTalk) << "push-to-talk works again";
        }
    }

    // The pointer on a button holds the choice; leaving it starts the time again.
    auto line = hfx::test::makeLine(QStringLiteral("Ben"));
    ASSERT_TRUE(hfx::test::driveTo(*line, S::Standby));
    bind(line);
    doubleTap();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(cell->btnCreateListenRequest(), &enter);
    clock.advance(3 * LineCollectionViewCell::kChoiceTimeout);
    EXPECT_TRUE(choiceShown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell->btnCreateListenRequest(), &leave);
    clock.advance(LineCollectionViewCell::kChoiceTimeout - 0.5);
    EXPECT_TRUE(choiceShown());
    clock.advance(1.0);
    EXPECT_FALSE(choiceShown());

    // Each button says what it does, and a real click on one is taken.
    EXPECT_EQ(cell->btnCreatePermRequest()->toolTip(), "Ask for a permanent line");
    EXPECT_EQ(cell->btnCreateListenRequest()->toolTip(), "Ask to listen only");
    doubleTap();
    QTest::mouseClick(cell->btnCreateListenRequest(), Qt::LeftButton, {}, cell->btnCreateListenRequest()->rect().center());
    clock.advance(0.01);
    EXPECT_EQ(line->state()->valueState(), S::RequestingPermanentListenOnly);
    EXPECT_FALSE(choiceShown());
}

// A group that no member can hear looks and acts as a line without connection: grey, the
// disabled picture, a note in place of the role, and no push-to-talk.
TEST_F(LineCellTest, AGroupNobodyCanHearIsShownAsSuchAndTakesNoPushToTalk)
{
    auto anna = hfx::test::makeLine(QStringLiteral("Anna"));
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    const struct {
        const char* what;
        QList<QUuid> saved;
        bool timedOutMember;
        QString note;
    } cases[] = {
        {"no members", {}, false, "No members"},
        {"its saved member away", {QUuid::createUuid()}, false, "No connection..."},
        {"its member timed out", {}, true, "No connection..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto group = std::make_shared<GroupLine>(QStringLiteral("Group 1"), QUuid::createUuid(), c.saved);
        if (c.timedOutMember) {
            group->addLines({anna});
            anna->setLinkQuiet(true);
            anna->state()->setDisabled(true, *anna);
        }
        bind(group);
        EXPECT_EQ(cell->viewStateIndicatorWrapper()->palette().color(QPalette::Window), QColor(128, 128, 128));
        ASSERT_TRUE(cell->imgStateIndicator()->image().has_value());
        EXPECT_EQ(*cell->imgStateIndicator()->image(), hfxImageNamed(QStringLiteral("IndicatorDisabled")));
        EXPECT_EQ(cell->lblRole()->text(), c.note);
        stateBefore = S::Standby;
        EXPECT_EQ(longPress(group), S::Standby) << "no push-to-talk to nobody";
        EXPECT_FALSE(cell->isPushToTalkHeld());
        if (c.timedOutMember) {
            // Heard again: the group is ready and talks.
            anna->state()->setDisabled(false, *anna);
            anna->setLinkQuiet(false);
            clock.advance(0.01);
            EXPECT_EQ(cell->viewStateIndicatorWrapper()->palette().color(QPalette::Window), QColor(56, 145, 180));
            EXPECT_EQ(cell->lblRole()->text(), "");
            EXPECT_EQ(longPress(group), S::SendingPushToTalk);
            EXPECT_EQ(anna->state()->valueState(), S::Standby) << "the member's push-to-talk ended with the group's";
        }
        group->stopObserving();
    }
}

// A listen-only request says so where the role stands, until it is answered; its accept button
// shows the sending picture, a full request's the one of a permanent line; a click anywhere
// within the deny button denies.
TEST_F(LineCellTest, AListenOnlyRequestSaysSoUntilItIsAnswered)
{
    HFXPreferences::sharedInstance().setEnbaleListenOnlyRequests(true);
    auto anna = hfx::test::makeLine(QStringLiteral("Anna"));
    anna->setRoleName(QStringLiteral("Crew"));
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    bind(anna);
    ASSERT_TRUE(anna->state()->setValue(S::ReceivedPermanentRequestListenOnly, *anna));
    clock.advance(0.01);
    EXPECT_EQ(cell->lblRole()->text(), "Asks to listen");
    EXPECT_TRUE(cell->lblRole()->font().italic());
    const QImage listenAccept = cell->btnPermRequestAccept()->image();
    cell->btnPermRequestAccept()->click();
    clock.advance(0.01);
    ASSERT_EQ(anna->state()->valueState(), S::PermanentListenOnlySender);
    EXPECT_EQ(cell->lblRole()->text(), "Crew");

    auto ben = hfx::test::makeLine(QStringLiteral("Ben"));
    ben->setRoleName(QStringLiteral("Crew"));
    ASSERT_TRUE(hfx::test::driveTo(*ben, S::ReceivedPermanentRequest));
    bind(ben);
    EXPECT_EQ(cell->lblRole()->text(), "Crew") << "a full request keeps the role";
    EXPECT_NE(cell->btnPermRequestAccept()->image(), listenAccept) << "the two requests' accept buttons differ";

    // Inside the deny button's ring, off its cross.
    auto cleo = hfx::test::makeLine(QStringLiteral("Cleo"));
    ASSERT_TRUE(hfx::test::driveTo(*cleo, S::ReceivedPermanentRequestListenOnly));
    bind(cleo);
    const QRect deny = cell->btnPermRequestDeny()->geometry();
    const QPoint inside = cell->viewStateIndicatorWrapper()->mapTo(cell.get(), deny.center() + QPoint(deny.width() * 3 / 10, 0));
    // The widget under the pointer takes the click, as the window hands it on (masks count).
    QWidget* target = cell->childAt(inside);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(cell.get(), inside));
    clock.advance(QApplication::doubleClickInterval() / 1000.0 + 0.05);
    EXPECT_EQ(cleo->state()->valueState(), S::Standby) << "denied, not accepted";
}

TEST_F(LineCellTest, PushToTalkEndsWhereItBeganWhateverInterruptsThePress)
{
    const std::function<void(LineCellTest&, const std::shared_ptr<HFXLine>& other)> interruptions[] = {
        [](LineCellTest& t, const std::shared_ptr<HFXLine>& other) { t.bind(other); },
        [](LineCellTest& t, const std::shared_ptr<HFXLine>&) { t.cell->hide(); },
        [](LineCellTest& t, const std::shared_ptr<HFXLine>&) {
            QEvent deactivate(QEvent::ActivationChange);
            QApplication::sendEvent(t.cell.get(), &deactivate);
        },
        [](LineCellTest& t, const std::shared_ptr<HFXLine>&) { t.cell.reset(); },
    };
    int n = 0;
    for (const auto& interrupt : interruptions) {
        SCOPED_TRACE(n++);
        if (!cell) {
            cell = std::make_unique<LineCollectionViewCell>();
        }
        cell->show();
        auto anna = hfx::test::makeLine(QStringLiteral("Anna"));
        auto ben = hfx::test::makeLine(QStringLiteral("Ben"));
        ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
        ASSERT_TRUE(hfx::test::driveTo(*ben, S::Standby));
        bind(anna);
        mouse(QEvent::MouseButtonPress);
        clock.advance(0.2);
        ASSERT_EQ(anna->state()->valueState(), S::SendingPushToTalk);
        interrupt(*this, ben);
        clock.advance(0.01);
        EXPECT_EQ(anna->state()->valueState(), S::Standby);
        if (cell) {
            mouse(QEvent::MouseButtonRelease);
            clock.advance(1.0);
        }
        EXPECT_EQ(ben->state()->valueState(), S::Standby) << "the release starts or ends nothing on another line";
    }
}

TEST_F(LineCellTest, SliderSetsVolumeAndPreMuteVolumeFromOneTenth)
{
    auto line = std::make_shared<VolumeLine>();
    line->setCapabilities({"ptt", "permanent"});
    ASSERT_TRUE(hfx::test::driveTo(*line, S::Standby));
    bind(line);
    EXPECT_FLOAT_EQ(cell->sldrVolumeControl()->volume(), 0.5f) << "the binding set the slider";
    const struct {
        float value;
        float preMute;
    } cases[] = {{0.05f, 0.5f}, {0.1f, 0.1f}, {0.7f, 0.7f}, {0.0f, 0.7f}};
    for (const auto& c : cases) {
        cell->sldrVolumeControl()->setVolume(c.value);
        emit cell->sldrVolumeControl()->sliderReleased();
        EXPECT_NEAR(line->volume(), c.value, 0.01) << c.value;
        EXPECT_NEAR(line->preMuteVolume(), c.preMute, 0.01) << c.value;
    }
}

// The cell tells what the peer did to the line and that its link is quiet, where the role
// stands, until the line moves on or is heard again.
TEST_F(LineCellTest, ThePeersDeclineAndAQuietLinkAreReadWhereTheRoleStands)
{
    auto anna = hfx::test::makeLine(QStringLiteral("Anna"));
    anna->setRoleName(QStringLiteral("Crew"));
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    bind(anna);
    EXPECT_EQ(cell->lblRole()->text(), "Crew");

    anna->setPeerNote(HFXLine::PeerNote::DeclinedPermanent);
    clock.advance(0.01);
    EXPECT_EQ(cell->lblRole()->text(), "Permanent declined");
    EXPECT_TRUE(cell->lblRole()->font().italic());
    anna->setLinkQuiet(true);
    clock.advance(0.01);
    EXPECT_EQ(cell->lblRole()->text(), "No connection...") << "the link first";
    anna->setLinkQuiet(false);
    clock.advance(0.01);
    EXPECT_EQ(cell->lblRole()->text(), "Permanent declined");

    // The next change of state ends the note.
    ASSERT_TRUE(anna->state()->setValue(S::ReceivingPushToTalk, *anna));
    clock.advance(0.01);
    EXPECT_EQ(anna->peerNote(), HFXLine::PeerNote::None);
    EXPECT_EQ(cell->lblRole()->text(), "Crew");
    EXPECT_FALSE(cell->lblRole()->font().italic());
}

// Without the pro controls there is no slider, and no empty strip where it was: the state area
// takes the whole cell, its parts in its middle. A larger cell keeps both rules.
TEST_F(LineCellTest, WithoutProControlsTheStateAreaTakesTheWholeCell)
{
    auto anna = hfx::test::makeLine(QStringLiteral("Anna"));
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    bind(anna);
    auto& prefs = HFXPreferences::sharedInstance();
    auto inputType = [&](const char* type) {
        prefs.setInputType(QString::fromLatin1(type));
        hfx::NotificationCenter::defaultCenter().post(hfx::notification::kInputTypeChanged);
        clock.advance(0.01);
    };
    for (const QSize size : {QSize(159, 171), QSize(240, 260)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        cell->setCellSize(size);
        for (const char* type : {"controlAsNewbie", "controlAsPro", "controlAsNewbie"}) {
            SCOPED_TRACE(type);
            inputType(type);
            const bool pro = QLatin1String(type) == QLatin1String("controlAsPro");
            EXPECT_EQ(cell->sldrVolumeControl()->isVisible(), pro);
            QWidget* area = cell->viewStateIndicatorWrapper();
            if (pro) {
                EXPECT_LT(area->height(), cell->height());
                EXPECT_GE(cell->sldrVolumeControl()->y(), area->geometry().bottom());
            } else {
                EXPECT_EQ(area->geometry(), cell->rect());
                const QImage shot = cell->grab().toImage();
                EXPECT_EQ(shot.pixelColor(cell->width() / 2, cell->height() - 2), QColor(56, 145, 180)) << "no dark strip";
            }
            const QRect indicator = cell->imgStateIndicator()->geometry();
            const QRect role = cell->lblRole()->geometry();
            EXPECT_LE(std::abs(indicator.top() - (area->height() - role.bottom())), 24) << "the parts stand in the middle";
            EXPECT_EQ(cell->imgAvatar()->geometry(), indicator.adjusted(1, 1, -1, -1)) << "the photo lies on the picture";
        }
    }
}

// The state picture stands out from every state colour: on the light listen-only yellow it is
// drawn dark, as the texts there are.
TEST_F(LineCellTest, TheStatePictureStandsOutOnEveryStateColour)
{
    struct Row {
        S state;
        bool muted, disabled;
    };
    const Row rows[] = {{S::Standby, false, false},
                        {S::SendingPushToTalk, false, false},
                        {S::ReceivingPushToTalk, false, false},
                        {S::SimultaneousPushToTalk, false, false},
                        {S::RequestingPermanent, false, false},
                        {S::ReceivedPermanentRequest, false, false},
                        {S::Permanent, false, false},
                        {S::RequestingPermanentListenOnly, false, false},
                        {S::ReceivedPermanentRequestListenOnly, false, false},
                        {S::PermanentListenOnlySender, false, false},
                        {S::PermanentListenOnlyListener, false, false},
                        {S::PermanentListenOnlyListener, true, false},
                        {S::Standby, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << hfxLineStateName(row.state).toStdString() << " muted " << row.muted
                                        << " disabled " << row.disabled);
        auto line = hfx::test::makeLine(QStringLiteral("Anna"));
        ASSERT_TRUE(hfx::test::driveTo(*line, row.state));
        if (row.muted)
            line->state()->setMuted(true, *line);
        if (row.disabled)
            line->state()->setDisabled(true, *line);
        bind(line);
        clock.advance(2.0); // the accept button's pulse and the progress are where they are
        const QImage shot = cell->viewStateIndicatorWrapper()->grab().toImage();
        const QColor ground = line->state()->getBackgroundColor();
        const QRect picture = cell->imgStateIndicator()->geometry();
        // 3:1, as wanted of a control's picture, where the state's own colours (of its texts on
        // its ground) reach it; the push-to-talk green with white reaches 2.7.
        const double text = hfx::test::contrastRatio(line->state()->getFontColor(), ground);
        EXPECT_GE(hfx::test::strongestContrast(shot, picture, ground), std::min(3.0, text - 0.05));
    }
}

TEST_F(LineCellTest, LayoutsForLinesAndGroups)
{
    auto anna = hfx::test::makeLine(QStringLiteral("Anna <b>B</b>"));
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    anna->setAvatar(red);
    anna->setRoleName(QStringLiteral("Crew"));
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::Standby));
    bind(anna);
    EXPECT_EQ(cell->lblLineName()->text(), "Anna <b>B</b>");
    EXPECT_EQ(cell->lblLineName()->textFormat(), Qt::PlainText);
    EXPECT_EQ(cell->lblRole()->text(), "Crew");
    EXPECT_EQ(cell->viewStateIndicatorWrapper()->palette().color(QPalette::Window), QColor(56, 145, 180));
    ASSERT_NE(cell->imgAvatar(), nullptr);
    EXPECT_EQ(cell->imgStateIndicator()->width(), 60);
    EXPECT_EQ(cell->imgAvatar()->width(), 58);
    EXPECT_EQ(cell->imgAvatar()->cornerRadius(), 30);
    EXPECT_DOUBLE_EQ(cell->imgAvatar()->alpha(), 0.53);
    ASSERT_TRUE(cell->imgAvatar()->image().has_value());
    const QColor shown = cell->imgAvatar()->image()->pixelColor(5, 5);
    EXPECT_EQ(shown.red(), shown.green()) << "the avatar is grey";

    auto group = std::make_shared<GroupLine>(QStringLiteral("Group 1"), QUuid::createUuid(), QList<QUuid>{});
    group->addLines({anna});
    ASSERT_EQ(group->state()->valueState(), S::Standby);
    bind(group);
    auto* layout = dynamic_cast<LineCollectionViewCellLayoutGroup*>(cell->cellLayout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(cell->imgAvatar(), nullptr) << "a group shows no avatar view";
    ASSERT_NE(layout->avatarWrapper(), nullptr);
    const auto* picture = layout->avatarWrapper()->findChild<HFXImageView*>(QStringLiteral("ManageGroups"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 36);
    EXPECT_TRUE(picture->isVisible());
    // While the group talks its arrow stands alone on the state colour, not over the picture.
    ASSERT_TRUE(group->state()->setValue(S::SendingPushToTalk, *group));
    clock.advance(0.01);
    EXPECT_FALSE(picture->isVisible());
    ASSERT_TRUE(group->state()->setValue(S::Standby, *group));
    clock.advance(0.01);
    EXPECT_TRUE(picture->isVisible());

    int requests = 0;
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kGroupLinePermanentRequest, nullptr, [&](const hfx::Notification& n) {
            EXPECT_EQ(n.object, nullptr);
            ++requests;
        }));
    doubleTap();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(group->state()->valueState(), S::Standby);

    group->stopObserving();
    bind(anna);
    EXPECT_EQ(dynamic_cast<LineCollectionViewCellLayoutGroup*>(cell->cellLayout()), nullptr);
    ASSERT_NE(cell->imgAvatar(), nullptr) << "back to a line: a new photo view";
    EXPECT_TRUE(cell->imgAvatar()->image().has_value());
}

} // namespace
