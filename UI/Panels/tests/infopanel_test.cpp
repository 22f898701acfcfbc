/*
 * Checks that a click on the info popup's button reaches its delegate and that closing is left to
 * that delegate. Presenter plays this part: it counts the presses and closes the panel it is
 * handed. With no delegate, with a plain QObject or with one already destroyed, a press changes
 * nothing and the panel stays open.
 */
#include <ui/panels/infopanel.h>

#include <QTest>
#include <gtest/gtest.h>

namespace {

// A presenter that closes its popup when told, as the settings panel does.
struct Presenter : QObject, HFXInfoViewDelegate {
    int pressed = 0;
    void infoButtonPressed(HFXInfoViewController* panel) override
    {
        ++pressed;
        panel->close();
    }
};

TEST(InfoPanel, ButtonTellsTheDelegateWhichClosesThePopup)
{
    HFXInfoViewController panel;
    panel.setTitle("Listen only");
    panel.setText("<i>Plain</i> text");
    panel.setButtonText("Got it");
    Presenter presenter;
    panel.setButtonDelegate(&presenter);
    panel.show();
    EXPECT_EQ(panel.lblTitle()->text(), "Listen only");
    EXPECT_EQ(panel.lblText()->toPlainText(), "<i>Plain</i> text");
    EXPECT_EQ(panel.btnOk()->text(), "Got it");
    QTest::mouseClick(panel.btnOk(), Qt::LeftButton);
    EXPECT_EQ(presenter.pressed, 1);
    EXPECT_FALSE(panel.isVisible());
}

TEST(InfoPanel, WithoutAnAnsweringDelegateOrButtonThePanelStays)
{
    HFXInfoViewController panel;
    panel.show();
    QTest::mouseClick(panel.btnOk(), Qt::LeftButton); // no delegate
    QObject silent;
    panel.setButtonDelegate(&silent);
    QTest::mouseClick(panel.btnOk(), Qt::LeftButton); // a delegate without the answer
    {
        Presenter gone;
        // The presenter dies at the end of this block while still set as the delegate, so the
        // press that follows must notice that it is gone.
        panel.setButtonDelegate(&gone);
    }
    panel.buttonPressed(); // a delegate that went away
    EXPECT_TRUE(panel.isVisible());
    panel.setButtonHidden(true);
    EXPECT_FALSE(panel.btnOk()->isVisible());
    panel.setButtonHidden(false);
    EXPECT_TRUE(panel.btnOk()->isVisible());
}

} // namespace
