// The line view binding with real lines, real widgets (offscreen) and the main queue.
#include <lines/binding/linedisplayablebinding.h>

#include <lines/core/hfxlinestateui.h>
#include <lines/core/linenotificationconstants.h>

#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>
#include <platform/userdefaults.h>
#include <ui/controls/volumeslider.h>

#include <hfxtest/harpfoxhome.h>

#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using S = HFXLineState;

// A line with a volume of its own that posts its changes as lines do.
class VolumeLine : public HFXLine {
public:
    float volume() const override { return m_volume; }
    // Stores the value before posting, so an observer that asks the line sees the new volume.
    // Setting the same value again posts nothing.
    void setVolume(float v) override
    {
        const float old = m_volume;
        m_volume = v;
        if (old != v)
            hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineDidChangeVolume,
                                                          notificationObject(), {{"old", old}, {"new", v}});
    }
    void to(S state) { this->state()->setValue(state, *this); }

private:
    float m_volume = 0.5f;
};

// One report as the view received it. An invalid variant stands for an avatar that was absent.
struct Report {
    std::string kind;
    QVariant now, old;
};

// A cell: every part, switchable; records the reports it gets and what its views showed then.
class TestView : public LineDisplayableDelegate {
public:
    QWidget* lineStateColorView() override { return offerViews ? &stateView : nullptr; }
    QLabel* lineNameLabel() override { return offerViews ? &nameLabel : nullptr; }
    QLabel* lineRoleLabel() override { return offerViews ? &roleLabel : nullptr; }
    QLabel* lineAvatarView() override { return offerViews ? &avatarView : nullptr; }
    HFXVolumeSlider* lineVolumeSlider() override { return offerSlider ? &slider : nullptr; }
    bool lineDisplaysAvatarInGrayscale() override { return grey; }

    void lineStateUpdated(HFXLine&, const std::shared_ptr<HFXLineStateNew>& n,
                          const std::shared_ptr<HFXLineStateNew>& o) override
    {
        if (!reports)
            return;
        // Taken at the moment of the report, so a test can tell whether the colour was set before
        // the report or only after it.
        colourAtStateReport = stateView.palette().color(QPalette::Window);
        log.push_back({"state", n->value(), o->value()});
    }
    void lineDisplayNameUpdated(HFXLine&, const QString& n, const QString& o) override
    {
        if (reports)
            log.push_back({"name", n, o});
    }
    void lineRoleNameUpdated(HFXLine&, const QString& n, const QString& o) override
    {
        if (reports)
            log.push_back({"role", n, o});
    }
    void lineAvatarUpdated(HFXLine&, const std::optional<QImage>& n, const std::optional<QImage>& o) override
    {
        // A missing image becomes an invalid variant, which lets a test tell removal from a real
        // picture through isValid.
        if (reports)
            log.push_back({"avatar", n ? QVariant(*n) : QVariant(), o ? QVariant(*o) : QVariant()});
    }
    void lineVolumeUpdated(HFXLine&, float n, float o) override
    {
        if (reports)
            log.push_back({"volume", n, o});
    }

    // Reduces the log to the kinds in order of arrival, so one comparison checks which reports
    // came, how many and in what order.
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& r : log)
            out.push_back(r.kind);
        return out;
    }

    bool offerViews = true;
    bool offerSlider = true;
    // When off, the report methods record nothing, like a view that overrides none of them; the
    // widgets are still updated.
    bool reports = true;
    bool grey = false;
    QWidget stateView;
    QLabel nameLabel, roleLabel, avatarView;
    HFXVolumeSlider slider;
    QColor colourAtStateReport;
    std::vector<Report> log;
};

// Equal on every call, so a test can compare a reported image with a fresh one. Its channels
// differ clearly, which keeps it apart from any grey version.
QImage redImage()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    return image;
}

// One pixel is enough because the test images are filled with a single colour: 200, 30, 30 is not
// grey, while three equal channels are.
bool isGrey(const QImage& image)
{
    const QColor c = image.pixelColor(4, 4);
    return c.red() == c.green() && c.green() == c.blue();
}

class Binding : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the whole suite, before any line is made; the defaults are not reset again
        // between the tests.
        hfx::test::HarpfoxHome::shared();
        hfx::test::HarpfoxHome::resetDefaults();
    }
    void SetUp() override
    {
        // Each test gets a fresh line with a name, a role and a state but no avatar, so the first
        // reports lack that kind unless a test sets one.
        line = std::make_shared<VolumeLine>();
        line->setDisplayName(QStringLiteral("Ann Lee"));
        line->setRoleName(QStringLiteral("Nurse"));
        line->to(S::Available);
        // Empties the queue of anything the preparation left there, so a test sees only what its
        // own steps cause.
        hfx::MainQueue::drain();
    }
    std::shared_ptr<VolumeLine> line;
    // Belongs to the fixture, so it outlives the bindings, which are locals of the test bodies, as
    // a delegate must.
    TestView view;
};

TEST_F(Binding, CurrentValuesArriveOnceOneTurnAfterCreation)
{
    // Starts away from the line's 0.5, so the slider can only show 0.5 later if the binding moved
    // it.
    view.slider.setVolume(0.9f);
    LineDisplayableBinding binding(line, &view);
    // The handlers have already run inside the constructor, but their work is still waiting in the
    // queue.
    EXPECT_TRUE(view.log.empty());
    EXPECT_TRUE(view.nameLabel.text().isEmpty());

    hfx::MainQueue::drain();
    // No avatar is listed because the line has none and the set-up skips that kind.
    EXPECT_EQ(view.kinds(), (std::vector<std::string>{"state", "name", "role", "volume"}));
    for (const auto& r : view.log)
        EXPECT_EQ(r.now, r.old) << r.kind;
    EXPECT_EQ(view.nameLabel.text(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(view.roleLabel.text(), QStringLiteral("Nurse"));
    EXPECT_FLOAT_EQ(view.slider.volume(), 0.5f);
    EXPECT_EQ(view.stateView.palette().color(QPalette::Window), line->state()->getBackgroundColor());
    EXPECT_TRUE(view.avatarView.pixmap().isNull());
}

TEST_F(Binding, EachChangeReachesItsPartsOneTurnLater)
{
    LineDisplayableBinding binding(line, &view);
    hfx::MainQueue::drain();
    view.log.clear();

    // Two changes within one turn are not merged: both are queued, and each gives a report of its
    // own.
    line->to(S::RequestingAuthorization);
    line->to(S::Standby);
    EXPECT_TRUE(view.log.empty());
    hfx::MainQueue::drain();
    ASSERT_EQ(view.kinds(), (std::vector<std::string>{"state", "state"}));
    EXPECT_EQ(view.log[1].now.toString(), hfxLineStateName(S::Standby));
    // The recorded colour is that of the latest state report, so it belongs to Standby, the second
    // change.
    EXPECT_EQ(view.colourAtStateReport, QColor(56, 145, 180)) << "colours are set before the report";
    EXPECT_EQ(view.nameLabel.palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(view.roleLabel.palette().color(QPalette::WindowText), QColor(Qt::white));

    view.log.clear();
    line->setDisplayName(QStringLiteral("Ann"));
    hfx::MainQueue::drain();
    ASSERT_EQ(view.kinds(), std::vector<std::string>{"name"});
    EXPECT_EQ(view.log[0].old.toString(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(view.nameLabel.text(), QStringLiteral("Ann"));
    // A new name must leave the role label alone; the same is checked the other way round further
    // down.
    EXPECT_EQ(view.roleLabel.text(), QStringLiteral("Nurse"));

    view.log.clear();
    line->setRoleName(QStringLiteral("Doctor"));
    line->setVolume(0.25f);
    hfx::MainQueue::drain();
    EXPECT_EQ(view.kinds(), (std::vector<std::string>{"role", "volume"}));
    EXPECT_EQ(view.roleLabel.text(), QStringLiteral("Doctor"));
    EXPECT_EQ(view.nameLabel.text(), QStringLiteral("Ann"));
    EXPECT_FLOAT_EQ(view.slider.volume(), 0.25f);
}

TEST_F(Binding, GreyAvatarsForViewsThatAskAndLaterAvatarChangesFollow)
{
    line->setAvatar(redImage());
    view.grey = true;
    LineDisplayableBinding binding(line, &view);
    hfx::MainQueue::drain();
    // The avatar comes fourth, between role and volume, as in the binding's own table, hence index
    // 3 below.
    ASSERT_EQ(view.kinds(), (std::vector<std::string>{"state", "name", "role", "avatar", "volume"}));
    const Report first = view.log[3];
    EXPECT_TRUE(isGrey(first.now.value<QImage>()));
    EXPECT_FALSE(isGrey(first.old.value<QImage>())) << "the old image stays as posted";
    EXPECT_TRUE(isGrey(view.avatarView.pixmap().toImage()));

    // The line posts a new avatar without userInfo: the binding takes it from the line.
    view.log.clear();
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(QColor(20, 40, 220));
    line->setAvatar(blue);
    hfx::MainQueue::drain();
    ASSERT_EQ(view.kinds(), std::vector<std::string>{"avatar"});
    EXPECT_TRUE(isGrey(view.log[0].now.value<QImage>()));
    // The old image is the red one in full colour although the view showed it in grey, because the
    // binding remembers the avatar as the line gave it.
    EXPECT_EQ(view.log[0].old.value<QImage>(), redImage());

    // Removing the avatar reports none and leaves the view's picture.
    view.log.clear();
    line->setAvatar(std::nullopt);
    hfx::MainQueue::drain();
    ASSERT_EQ(view.kinds(), std::vector<std::string>{"avatar"});
    EXPECT_FALSE(view.log[0].now.isValid());
    // The report carried no new image, yet the label keeps the grey blue picture from the step
    // before.
    EXPECT_FALSE(view.avatarView.pixmap().isNull());
}

TEST_F(Binding, PartialViewsOtherLinesAndMalformedNotificationsAreLeftAlone)
{
    // The view now takes no reports and offers no slider, but its labels are still there and must
    // be filled.
    view.reports = false;
    view.offerSlider = false;
    view.slider.setVolume(0.9f);
    LineDisplayableBinding binding(line, &view);
    hfx::MainQueue::drain();
    EXPECT_EQ(view.nameLabel.text(), QStringLiteral("Ann Lee"));
    line->setVolume(0.1f);
    hfx::MainQueue::drain();
    // The line went to 0.5 and then 0.1; the slider was not offered and so keeps the value set by
    // the test.
    EXPECT_FLOAT_EQ(view.slider.volume(), 0.9f);

    // Switched on again so that a stray report from the steps below would show up in the log.
    view.reports = true;
    // Posts the same kinds of notification with its own object, which the binding does not
    // observe.
    VolumeLine other;
    other.setDisplayName(QStringLiteral("Bob"));
    other.to(S::Available);
    other.setVolume(0.3f);

    const LineNotificationConstants names;
    auto& center = hfx::NotificationCenter::defaultCenter();
    const void* object = line->notificationObject();
    const QVariant state = QVariant::fromValue(line->state());
    // Each entry breaks one rule of a handler: a key is missing or a value has the wrong type. One
    // bad value is enough, as with "loud" beside a valid 0.5. An avatar notification with an empty
    // map is not in the list, because that is the regular form in which lines post it.
    const std::vector<std::pair<QString, QVariantMap>> malformed = {
        {names.HFXLineDidChangeState, {}},
        {names.HFXLineDidChangeState, {{"new", state}}},
        {names.HFXLineDidChangeState, {{"new", QStringLiteral("HFXLineStateStandby")}, {"old", state}}},
        {names.HFXLineDidChangeDisplayName, {{"new", 42}, {"old", QStringLiteral("x")}}},
        {names.HFXLineDidChangeDisplayName, {{"old", QStringLiteral("x")}}},
        {names.HFXLineDidChangeRoleName, {{"new", QStringLiteral("x")}}},
        {names.HFXLineDidChangeVolume, {{"new", QStringLiteral("loud")}, {"old", 0.5f}}},
        {names.HFXLineDidChangeAvatar, {{"old", redImage()}}},
    };
    for (const auto& [name, info] : malformed)
        center.post(name, object, info);
    hfx::MainQueue::drain();
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(view.nameLabel.text(), QStringLiteral("Ann Lee"));
}

TEST_F(Binding, WorkQueuedForABindingThatWentIsDropped)
{
    {
        // When the scope ends, both the first reports and the change of name are still queued, and
        // none of them may reach the view.
        LineDisplayableBinding binding(line, &view);
        line->setDisplayName(QStringLiteral("Gone"));
    }
    hfx::MainQueue::drain();
    EXPECT_TRUE(view.log.empty());
    EXPECT_TRUE(view.nameLabel.text().isEmpty());

    // This binding is still alive when the queue runs, so its work does start and has to stop at
    // the missing delegate. The test passes if nothing crashes.
    LineDisplayableBinding withoutView(line, nullptr);
    line->setDisplayName(QStringLiteral("Nobody sees"));
    hfx::MainQueue::drain();
}

} // namespace
