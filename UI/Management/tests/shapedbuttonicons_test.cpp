// The shaped button's pulse and its icons in the upper and lower slot.
#include <ui/management/shapedbuttonicons.h>
#include <ui/controls/texts.h>

#include <platform/clock.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <gtest/gtest.h>

namespace {

// Frames are relative to the button, one for each icon label, so the list's length also tells how
// many icons it holds.
QList<QRect> iconFrames(const HFXShapedButton& b)
{
    QList<QRect> frames;
    for (QLabel* l : b.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        frames.append(l->geometry());
    return frames;
}

TEST(ShapedButtonIcons, EachIconGoesIntoItsSlotAndReplacesTheOldOne)
{
    struct Case {
        bool tablet;
        // A plain function pointer is enough because the icon functions are static and take the
        // button as argument.
        void (*add)(HFXShapedButton*);
        QRect frame;
    };
    const std::vector<Case> cases = {
        {true, &HFXShapedButtonIcons::AddDenyIcon, QRect(15, 15, 80, 80)},
        {true, &HFXShapedButtonIcons::AddAcceptIcon, QRect(155, 60, 80, 80)},
        {false, &HFXShapedButtonIcons::AddListenOnlyIcon, QRect(15, 10, 50, 50)},
        {false, &HFXShapedButtonIcons::AddPermanentIcon, QRect(95, 60, 50, 50)},
        {false, &HFXShapedButtonIcons::AddAcceptListenOnlyIcon, QRect(95, 60, 50, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.x());
        // The device kind is shared static state that outlives each button. It must be set before
        // the icon is added, since it decides the icon's size and place.
        hfx::ui::Device::setTablet(c.tablet);
        HFXShapedButton button;
        button.resize(250, 160);
        c.add(&button);
        // The second call must replace the first icon; a leftover label would add a second frame
        // to the list.
        c.add(&button);
        EXPECT_EQ(iconFrames(button), QList<QRect>{c.frame});
    }
    // Upper and lower slots hold one icon each; removing one leaves the other.
    hfx::ui::Device::setTablet(true);
    HFXShapedButton button;
    HFXShapedButtonIcons::AddDenyIcon(&button);
    HFXShapedButtonIcons::AddPermanentIcon(&button);
    // Deny takes the upper slot, while Permanent and Accept share the lower one, so three calls
    // leave two icons.
    HFXShapedButtonIcons::AddAcceptIcon(&button);
    EXPECT_EQ(iconFrames(button).size(), 2);
    HFXShapedButtonIcons::removeOldIconIsUpperIcon(&button, true);
    // The remaining frame is the tablet's lower slot, which shows that Accept survived and only
    // the upper icon went.
    EXPECT_EQ(iconFrames(button), QList<QRect>{QRect(155, 60, 80, 80)});
    HFXShapedButtonIcons::removeOldIconIsUpperIcon(&button, true); // nothing there: nothing happens
    EXPECT_EQ(iconFrames(button).size(), 1);
}

// One full pulse takes two seconds: opacity falls from 1 to 0.2 in the first and returns in the
// second. At 2.5 s it is on its way down again, so the stop comes in mid-fade.
TEST(ShapedButtonIcons, PulseFadesToAFifthAndBackUntilStopped)
{
    hfx::TestClock clock;
    HFXShapedButton button;
    button.show();
    HFXShapedButtonIcons::startPulseAnimation(&button);
    HFXShapedButtonIcons::startPulseAnimation(&button); // replaces, never two
    // The animation is a named child of the button, so a second start that kept the old one would
    // be counted here.
    EXPECT_EQ(button.findChildren<QPropertyAnimation*>("animateOpacity").size(), 1);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    clock.advance(1.0);
    EXPECT_NEAR(effect->opacity(), 0.2, 0.03);
    clock.advance(1.0);
    EXPECT_NEAR(effect->opacity(), 1.0, 0.03);
    clock.advance(0.5);
    EXPECT_LT(effect->opacity(), 0.9);
    HFXShapedButtonIcons::stopPulseAnimation(&button);
    EXPECT_EQ(HFXShapedButtonIcons::pulseAnimation(&button), nullptr);
    // Stopping restores full opacity at once instead of freezing the faded value, and the same
    // effect object stays readable afterwards.
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    clock.advance(1.0);
    // Another second without change proves that no animation still drives the effect.
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    hfx::ui::Device::setTablet(true);
}

} // namespace
