/*
 * Checks the modal panel's sizes, its way in and out, what its delegate is told, and the hit
 * testing of the pass-through container. The animated tests move time with TestClock::advance()
 * instead of waiting, so geometry, opacity and delegate calls can be compared between steps. The
 * cover has no accessor and is found among the window's children by its tag.
 */
#include <ui/modal/modal.h>
#include <ui/controls/texts.h>

#include <platform/clock.h>
#include <platform/mainqueue.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Derives from both bases, as setDelegate() takes a QObject and dismiss() casts it to the
// interface.
struct Delegate : QObject, ModalViewControllerButtonDelegate {
    std::vector<ModalViewController*> pressed;
    void pressedOkButtonInModal(ModalViewController* modal) override { pressed.push_back(modal); }
};

// Switches the device kind for one scope; the destructor also runs when an ASSERT returns early,
// so later tests find a tablet again.
struct Phone {
    Phone() { hfx::ui::Device::setTablet(false); }
    ~Phone() { hfx::ui::Device::setTablet(true); }
};

QWidget* dimmingViewOf(QWidget* container)
{
    for (QObject* c : container->children())
        if (auto* w = qobject_cast<QWidget*>(c); w && w->property("hfxTag").toInt() == 1337)
            return w;
    return nullptr;
}

TEST(ModalPanel, DropsInOnAPhoneAndLiftsAwayTellingItsDelegate)
{
    Phone phone;
    hfx::TestClock clock;
    QWidget window;
    window.resize(320, 568);
    auto* screen = new QWidget(&window);
    screen->setGeometry(window.rect());
    window.show();

    auto* panel = new ModalViewController("Secret title", "Message text", "OK");
    Delegate delegate;
    panel->setDelegate(&delegate);
    panel->presentOver(screen);
    EXPECT_EQ(panel->parentWidget(), &window);
    // Starts above the screen, stretched by the scale spring's start.
    EXPECT_EQ(panel->property("hfxBaseSize").toSizeF(), QSizeF(216, 280));
    EXPECT_DOUBLE_EQ(panel->property("hfxCentre").toPointF().y(), -284);
    EXPECT_FALSE(screen->isEnabled());
    QWidget* dimming = dimmingViewOf(&window);
    ASSERT_NE(dimming, nullptr);

    // Long enough for the springs to settle and for the queued creation of label and button, which
    // the checks below need.
    clock.advance(3.0);
    EXPECT_EQ(panel->geometry(), QRect(52, 144, 216, 280));
    EXPECT_DOUBLE_EQ(qobject_cast<QGraphicsOpacityEffect*>(dimming->graphicsEffect())->opacity(), 1.0);
    ASSERT_NE(panel->messageView(), nullptr);
    ASSERT_NE(panel->dismissButton(), nullptr);
    EXPECT_EQ(panel->messageView()->text(), "Message text");
    EXPECT_EQ(panel->dismissButton()->text(), "OK");
    for (QLabel* l : panel->findChildren<QLabel*>())
        EXPECT_NE(l->text(), "Secret title");
    EXPECT_LT(panel->dismissButton()->geometry().bottom(), 280);
    EXPECT_GT(panel->dismissButton()->geometry().top(), panel->messageView()->geometry().top());

    // A window that grows keeps the panel centred over a cover of the whole window.
    window.resize(400, 700);
    EXPECT_EQ(dimming->geometry(), QRect(0, 0, 400, 700));
    // Half of each fixed margin, 104 / 2 = 52 and 288 / 2 = 144, is the corner at either size;
    // only the extent changes, to 400 - 104 and 700 - 288.
    EXPECT_EQ(panel->geometry(), QRect(52, 144, 296, 412));
    window.resize(320, 568);
    EXPECT_EQ(panel->geometry(), QRect(52, 144, 216, 280));

    QTest::mouseClick(panel->dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(delegate.pressed.empty()); // only once the panel has gone
    clock.advance(2.0);
    ASSERT_EQ(delegate.pressed.size(), 1u);
    EXPECT_EQ(delegate.pressed[0], panel);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(screen->isEnabled());
    // Nothing is left over the window to swallow clicks.
    EXPECT_EQ(dimmingViewOf(&window), nullptr);
    EXPECT_EQ(window.childAt(10, 10), screen);
}

TEST(ModalPanel, DismissesWithoutADelegateAnswerOrOneThatWentAway)
{
    hfx::TestClock clock;
    QWidget window;
    window.resize(1024, 768);
    window.show();
    auto* plain = new ModalViewController("", "No answer", "OK");
    QObject notADelegate;
    plain->setDelegate(&notADelegate);
    // The presenting view is the container itself here, the case in which it is not disabled.
    plain->presentOver(&window);
    clock.advance(3.0);
    plain->dismiss();
    clock.advance(2.0);
    EXPECT_FALSE(plain->isVisible());

    auto* gone = new ModalViewController("", "Gone", "OK");
    auto* delegate = new Delegate;
    gone->setDelegate(delegate);
    gone->presentOver(&window);
    clock.advance(0.2);
    // Deleted while set: the panel's weak pointer turns null, and the dismissal must end without a
    // call.
    delete delegate;
    gone->dismiss();
    clock.advance(2.0);
    EXPECT_EQ(gone->delegate(), nullptr);
}

TEST(ModalPanel, PanelSizeByDeviceKeepsAPanelInSmallWindows)
{
    EXPECT_EQ(PresentingAnimator::panelSize(QSize(320, 568), false), QSize(216, 280));
    EXPECT_EQ(PresentingAnimator::panelSize(QSize(768, 1024), true), QSize(664, 224));
    // 600 - 800 would be negative, so the height comes from the floor, min(600, 160) = 160.
    const QSize small = PresentingAnimator::panelSize(QSize(800, 600), true);
    EXPECT_GT(small.height(), 0);
    EXPECT_LE(small.height(), 600);
    EXPECT_EQ(small.width(), 696);
}

TEST(ModalPanel, PassthroughViewFromTheStoryboardLetsTouchesThrough)
{
    PassthroughView view;
    view.resize(100, 100);
    EXPECT_FALSE(view.pointInside(QPoint(5, 5)));
    auto* child = new QWidget(&view);
    child->setGeometry(0, 0, 20, 20);
    // The view is never shown, so the child's isVisible() is false throughout and can't be what
    // tells the last two checks apart.
    EXPECT_TRUE(view.pointInside(QPoint(5, 5)));
    child->hide();
    EXPECT_FALSE(view.pointInside(QPoint(5, 5)));
}

} // namespace
