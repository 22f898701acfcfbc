// The active-line border: its end positions on the phone and tablet grids, the 10 s hide, and
// what it does with indexes that are not numbers.
#include <ui/talk/hfxlinecollectionborderview.h>
#include <ui/controls/texts.h>

#include <platform/clock.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <gtest/gtest.h>

namespace {

using hfx::ui::TalkOrientation;

struct DeviceGuard {
    explicit DeviceGuard(bool tablet) : was(hfx::ui::Device::isTablet()) { hfx::ui::Device::setTablet(tablet); }
    ~DeviceGuard() { hfx::ui::Device::setTablet(was); }
    bool was;
};

void choose(const QVariant& index)
{
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRemoteActiveLineChanged, nullptr,
                                                  {{QStringLiteral("lineIndex"), index}});
}

TEST(BorderViewTest, EndPositionsOnTheGrid)
{
    const struct {
        bool tablet;
        TalkOrientation orientation;
        int index;
        QPoint origin;
        QSize size;
    } cases[] = {
        {false, TalkOrientation::Portrait, 5, {161, 342}, {159, 171}},
        {false, TalkOrientation::LandscapeLeft, 0, {0, 0}, {159, 171}},
        {false, TalkOrientation::Portrait, 3, {161, 171}, {159, 171}},
        {true, TalkOrientation::LandscapeLeft, 5, {258, 204}, {248, 204}},
        {true, TalkOrientation::Unknown, 7, {774, 204}, {248, 204}},
        {true, TalkOrientation::Portrait, 3, {0, 204}, {248, 204}},
        {true, TalkOrientation::PortraitUpsideDown, 2, {520, 0}, {248, 204}},
    };
    for (const auto& c : cases) {
        DeviceGuard device(c.tablet);
        hfx::TestClock clock;
        HFXLineCollectionBorderView view;
        view.resize(1024, 1024);
        view.setOrientation(c.orientation);
        EXPECT_TRUE(view.borderView()->isHidden());
        choose(c.index);
        clock.advance(0.5);
        EXPECT_FALSE(view.borderView()->isHidden()) << c.index;
        EXPECT_EQ(view.borderView()->pos(), c.origin) << "tablet " << c.tablet << " index " << c.index;
        EXPECT_EQ(view.borderView()->size(), c.size);
        EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST(BorderViewTest, HidesTenSecondsAfterTheLastChoiceAndFollowsOrientation)
{
    DeviceGuard device(true);
    hfx::TestClock clock;
    HFXLineCollectionBorderView view;
    view.setOrientation(TalkOrientation::Portrait);
    EXPECT_EQ(view.borderView()->pos(), QPoint(0, 20)) << "the tablet frame starts 20 pt down";
    choose(1);
    clock.advance(6.0);
    choose(4);
    clock.advance(6.0);
    EXPECT_FALSE(view.borderView()->isHidden()) << "10 s from the second choice";
    EXPECT_EQ(view.borderView()->pos(), QPoint(260, 204));
    view.setOrientation(TalkOrientation::LandscapeRight);
    clock.advance(0.5);
    EXPECT_EQ(view.borderView()->pos(), QPoint(0, 204)) << "index 4 in four columns";
    clock.advance(9.0);
    EXPECT_FALSE(view.borderView()->isHidden()) << "the orientation change restarted the timer";
    clock.advance(1.0);
    EXPECT_TRUE(view.borderView()->isHidden());

    // A negative index hides at once and is kept; an orientation change then does nothing.
    choose(2);
    clock.advance(0.5);
    choose(-1);
    clock.advance(0.5);
    EXPECT_TRUE(view.borderView()->isHidden());
    EXPECT_EQ(view.lastIndex(), -1);
    view.setOrientation(TalkOrientation::Portrait);
    clock.advance(0.5);
    EXPECT_TRUE(view.borderView()->isHidden());
}

TEST(BorderViewTest, AnIndexThatIsNoNumberIsIgnored)
{
    DeviceGuard device(false);
    hfx::TestClock clock;
    HFXLineCollectionBorderView view;
    view.setOrientation(TalkOrientation::Portrait);
    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("3")), QVariant(QStringList{"1"}),
                                QVariant(QVariantMap{{"a", 1}}), QVariant(qlonglong(1) << 40)}) {
        choose(bad);
        clock.advance(0.5);
        EXPECT_TRUE(view.borderView()->isHidden()) << bad.typeName();
        EXPECT_FALSE(view.lastIndex().has_value());
    }
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRemoteActiveLineChanged);
    clock.advance(0.5);
    EXPECT_TRUE(view.borderView()->isHidden());
    choose(1.0);
    clock.advance(0.5);
    EXPECT_EQ(view.borderView()->pos(), QPoint(161, 0));
}

} // namespace
