// The walkthrough offscreen on the test clock: opening, jumping, page turns, the skip button, the
// small-screen layout and the pulsing example.
#include "shelltestsupport.h"

#include <shell/walkthrough.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <lines/core/hfxlinestateui.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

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
              "Is the contact pulsing red? The person wants to connect with you permanently!\nTap once to accept.");
    EXPECT_TRUE(page1.step1TextView()->isReadOnly());
}

TEST_F(WalkthroughTest, TappingThePulsingExampleAcceptsIt)
{
    HFXWalkthroughPage page(2);
    page.resize(390, 700);
    page.show();
    EXPECT_TRUE(page.examplePulsing());
    auto redness = [&] { return page.exampleColor().red(); };
    clock.advance(1.5);
    EXPECT_NEAR(redness(), 193, 3); // red at the turn
    clock.advance(1.5);
    EXPECT_NEAR(redness(), 56, 3); // back to standby
    QTest::mouseClick(page.permanentRequestExample(), Qt::LeftButton);
    EXPECT_FALSE(page.examplePulsing());
    EXPECT_EQ(page.exampleColor(), UIColor_HFStateColor::permanentBackground());
    EXPECT_EQ(page.indicatorShown(), hfxImageNamed("IndicatorDuplex"));
    clock.advance(2.0);
    EXPECT_EQ(page.exampleColor(), UIColor_HFStateColor::permanentBackground());
}

} // namespace
