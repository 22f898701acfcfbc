// The walkthrough offscreen on the test clock: opening, jumping, page turns, the skip button, the
// small-screen layout and the pulsing example.
#include "shelltestsupport.h"

#include <hfxtest/contrast.h>
#include <hfxtest/qtlogcapture.h>

#include <shell/walkthrough.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <lines/core/hfxlinestateui.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <cmath>
#include <set>

namespace {

namespace sh = hfx::shell;

class WalkthroughTest : public ShellTest {
protected:
    HFXWalkthroughContentViewController* open(unsigned jump = 0)
    {
        auto* w = new HFXWalkthroughContentViewController;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->resize(390, 780);
        if (jump)
            w->jumpToPage(jump);
        w->show();
        clock.advance(0.01);
        return w;
    }
    hfx::TestClock clock;
};

TEST_F(WalkthroughTest, OpensAtThePageAskedForAndCountsEachShowing)
{
    struct Case {
        unsigned jump;
        int page;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}, {1000, 0}};
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jump);
        auto* w = open(c.jump);
        EXPECT_EQ(HFXPreferences::sharedInstance().walkthroughDisplayed(), ++shown);
        clock.advance(0.5); // the one page turn onto the target
        EXPECT_EQ(w->pageViewController()->currentIndex(), c.page);
        EXPECT_EQ(w->pageViewController()->indicatorIndex(), c.page);
        EXPECT_EQ(static_cast<int>(w->pageIndex()), c.page);
        EXPECT_FALSE(w->jumpToSpecificPageWanted());
        EXPECT_EQ(w->skip()->text(), "SKIP"); // a jump is no user turn
        w->close();
    }
}

TEST_F(WalkthroughTest, LeavingTheSecondPageTurnsSkipIntoStart)
{
    auto* w = open();
    auto* pager = w->pageViewController();
    EXPECT_FALSE(pager->userTurn(false)); // nothing before the first page
    ASSERT_TRUE(pager->userTurn(true));   // 1 -> 2: no change
    clock.advance(0.5);
    EXPECT_EQ(w->skip()->text(), "SKIP");
    ASSERT_TRUE(pager->userTurn(false)); // 2 -> 1
    clock.advance(0.5);
    EXPECT_EQ(w->skip()->text(), "START");
    clock.advance(0.4); // the fade to full opacity
    EXPECT_NEAR(sh::alpha(w->skip()), 1.0, 0.01);
    ASSERT_TRUE(pager->userTurn(true));
    clock.advance(0.5);
    ASSERT_TRUE(pager->userTurn(true)); // 2 -> 3
    clock.advance(0.5);
    EXPECT_EQ(pager->currentIndex(), 2);
    EXPECT_FALSE(pager->userTurn(true)); // nothing after the last
    EXPECT_EQ(w->viewControllerAfter(w->pages()[2]), nullptr);
    EXPECT_EQ(w->viewControllerBefore(w->pages()[0]), nullptr);
    EXPECT_EQ(w->viewControllerBefore(w->pages()[1]), w->pages()[0]);
    EXPECT_EQ(w->presentationCount(), 3);

    QSignalSpy dismissed(w, &HFXWalkthroughContentViewController::dismissed);
    QPointer<HFXWalkthroughContentViewController> guard(w);
    QTest::mouseClick(w->skip(), Qt::LeftButton);
    EXPECT_EQ(dismissed.size(), 1);
    clock.advance(0.5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// A click on a page dot turns to that page, as a user's turn; SKIP reads white on a dark pill.
TEST_F(WalkthroughTest, PageDotsTurnToTheirPageAndSkipIsReadable)
{
    auto* w = open();
    auto* pager = w->pageViewController();
    for (const int target : {2, 1, 0}) {
        QTest::mouseClick(pager, Qt::LeftButton, {}, pager->dotCentre(target).toPoint());
        clock.advance(0.5);
        EXPECT_EQ(pager->currentIndex(), target);
    }
    EXPECT_EQ(w->skip()->text(), "START") << "leaving the second page by its dot is a user's turn";

    // The contrast of the title against what is around it, by relative luminance.
    auto* fresh = open();
    QImage shot(fresh->size(), QImage::Format_ARGB32);
    fresh->render(&shot);
    const QRect area(fresh->skip()->geometry());
    const QColor around = shot.pixelColor(area.left() + 22, area.center().y());
    EXPECT_GE(hfx::test::strongestContrast(shot, area, around), 4.5) << "SKIP stands out from its ground";
    fresh->close();
    w->close();
}

// A turn forward slides the new page in from the right, a turn back from the left; the page left
// behind goes out the other way.
TEST_F(WalkthroughTest, PagesSlideInTheDirectionOfTheTurn)
{
    struct Case {
        int from, to;
        int side; // where the new page comes from: +1 right, -1 left
    };
    const Case cases[] = {{0, 1, +1}, {1, 2, +1}, {2, 1, -1}, {1, 0, -1}, {0, 2, +1}, {2, 0, -1}};
    auto* w = open();
    auto* pager = w->pageViewController();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        pager->setViewController(c.from, true, false);
        ASSERT_TRUE(pager->userTurnTo(c.to));
        clock.advance(0.1); // a third of the slide
        QWidget* incoming = pager->pages()[c.to];
        QWidget* outgoing = pager->pages()[c.from];
        EXPECT_EQ(incoming->x() > 0 ? +1 : -1, c.side) << "new page at x " << incoming->x();
        EXPECT_EQ(outgoing->x() < 0 ? +1 : -1, c.side) << "old page at x " << outgoing->x();
        clock.advance(0.5);
        EXPECT_EQ(incoming->x(), 0);
        EXPECT_FALSE(outgoing->isVisible());
    }
    w->close();
}

// A click near a dot counts as a click on it, as on a touch screen's page indicator: within 12 px
// of its centre; farther out it turns nothing.
TEST_F(WalkthroughTest, ADotTakesClicksWithinItsRadius)
{
    struct Case {
        int dx, dy;
        bool turns;
    };
    const Case cases[] = {{0, -11, true}, {10, 0, true}, {-10, 0, true}, {8, -8, true}, {0, -13, false}, {9, -9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.dx << "," << c.dy);
        auto* w = open();
        auto* pager = w->pageViewController();
        const QPoint at = pager->dotCentre(2).toPoint() + QPoint(c.dx, c.dy);
        QTest::mouseClick(pager, Qt::LeftButton, {}, at);
        clock.advance(0.5);
        EXPECT_EQ(pager->currentIndex(), c.turns ? 2 : 0);
        w->close();
    }
}

// Fading out, the screen is drawn as a whole: nothing on it (SKIP, the pulsing check mark) paints
// through an opacity of its own inside the fading one, which Qt cannot draw and warns about.
TEST_F(WalkthroughTest, FadesOutAsOnePicture)
{
    for (const unsigned page : {1u, 2u}) {
        SCOPED_TRACE(page);
        QWidget window; // presented in the app's window, as the settings show it
        window.resize(390, 780);
        auto* w = new HFXWalkthroughContentViewController(&window);
        w->setGeometry(window.rect());
        w->jumpToPage(page);
        window.show();
        clock.advance(0.5);
        const QImage before = window.grab().toImage();
        QPointer<HFXWalkthroughContentViewController> guard(w);
        hfx::test::QtLogCapture log;
        QTest::mouseClick(w->skip(), Qt::LeftButton);
        EXPECT_EQ(window.grab().toImage(), before) << "the first frame of the fade shows the screen as it was";
        int fading = 0;
        for (int frame = 0; frame < 20 && guard; ++frame) {
            clock.advance(0.02);
            window.repaint();
            if (!guard || sh::alpha(guard) >= 1.0)
                continue;
            ++fading;
            for (QWidget* inside : guard->findChildren<QWidget*>()) {
                auto* effect = inside->graphicsEffect();
                EXPECT_FALSE(inside->isVisible() && effect && effect->isEnabled())
                    << inside->metaObject()->className() << " " << inside->objectName().toStdString()
                    << " fades on its own inside the fading screen";
            }
        }
        EXPECT_GT(fading, 5);
        clock.advance(0.5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
        EXPECT_EQ(log.count("QPainter"), 0) << log.text().toStdString();
    }
}

// On every window SKIP keeps clear of the bottom edge, under the pages; on a tall one the page's
// boxes stand in its middle rather than at its top.
TEST_F(WalkthroughTest, SkipClearOfTheEdgeAndThePageInTheMiddle)
{
    for (const QSize size : {QSize(390, 780), QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        auto* w = open();
        w->resize(size);
        clock.advance(0.1);
        const QRect skip = w->skip()->geometry();
        EXPECT_GE(size.height() - 1 - skip.bottom(), 16) << "SKIP clear of the bottom edge";
        EXPECT_GE(skip.top(), w->pageViewController()->geometry().bottom()) << "SKIP under the pages";
        HFXWalkthroughPage* page = w->pages()[0];
        const int top = page->step1TextView()->mapTo(page, QPoint(0, 0)).y() - page->boxTop(0);
        int bottom = 0;
        for (QLabel* picture : page->findChildren<QLabel*>())
            bottom = std::max(bottom, picture->mapTo(page, QPoint(0, picture->height())).y());
        const int below = page->height() - bottom;
        EXPECT_LE(std::abs(top - below), 8) << "boxes from " << top << " to " << bottom << " of " << page->height();
        w->close();
    }
}

TEST_F(WalkthroughTest, TextsAndSmallScreenConstants)
{
    struct Case {
        int screenHeight;
        int boxTops[3][3];
        int page3PicTops[3];
    };
    const Case cases[] = {
        {480, {{20, 20, 20}, {20, 20, 20}, {5, 15, 30}}, {16, 10, 25}},
        {568, {{40, 40, 40}, {40, 40, 40}, {20, 30, 30}}, {30, 20, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenHeight);
        HFXWalkthroughPage::setMainScreenHeightForTesting(c.screenHeight);
        for (int n = 1; n <= 3; ++n) {
            HFXWalkthroughPage page(n);
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(page.boxTop(b), c.boxTops[n - 1][b]) << "page " << n << " box " << b;
            if (n == 3) {
                for (int p = 0; p < 3; ++p)
                    EXPECT_EQ(page.picTop(p), c.page3PicTops[p]) << "picture " << p;
            }
        }
    }
    HFXWalkthroughPage::setMainScreenHeightForTesting(0);
    HFXWalkthroughPage page1(1), page2(2);
    EXPECT_EQ(page1.step1TextView()->toPlainText(), "The contact is in standby-mode.");
    EXPECT_EQ(page2.step2TextView()->toPlainText(),
              "Is the check mark on the contact pulsing? The person wants to connect with you permanently!\nTap it to accept.");
    EXPECT_TRUE(page1.step1TextView()->isReadOnly());
}

// The example looks as a real cell with a permanent request does: it stays blue while its check
// mark pulses; tapping it accepts: red, the duplex picture, the check mark gone.
TEST_F(WalkthroughTest, TappingThePulsingExampleAcceptsIt)
{
    HFXWalkthroughPage page(2);
    page.resize(390, 700);
    page.show();
    EXPECT_TRUE(page.examplePulsing());
    ASSERT_NE(page.exampleAccept(), nullptr);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page.exampleAccept()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    std::set<int> opacities;
    for (int i = 0; i < 30; ++i) {
        clock.advance(0.1);
        EXPECT_EQ(page.exampleColor(), UIColor_HFStateColor::standyBackground()) << "blue, as a real cell";
        opacities.insert(int(std::lround(effect->opacity() * 10)));
    }
    EXPECT_GE(opacities.size(), 5u) << "the check mark pulses";
    QTest::mouseClick(page.exampleAccept(), Qt::LeftButton);
    EXPECT_FALSE(page.examplePulsing());
    EXPECT_FALSE(page.exampleAccept()->isVisible());
    EXPECT_EQ(page.exampleColor(), UIColor_HFStateColor::permanentBackground());
    EXPECT_EQ(page.indicatorShown(), hfxImageNamed("IndicatorDuplex"));
    clock.advance(2.0);
    EXPECT_EQ(page.exampleColor(), UIColor_HFStateColor::permanentBackground());
}

} // namespace
