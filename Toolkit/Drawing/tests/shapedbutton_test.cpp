#include <ui/drawing/shapedbutton.h>
#include <ui/drawing/stylekit.h>

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(ShapedButton, ClicksCountOnlyOnOpaquePixelsAndOtherwiseReachWhatIsBehind)
{
    QWidget window;
    window.resize(200, 200);
    auto* behind = new QPushButton(&window);
    behind->setGeometry(0, 0, 200, 200);
    auto* button = new HFXShapedButton(&window);
    // A ring with a checkmark: the ring and the mark take clicks, the space between does not.
    button->setImage(HFXStyleKit::imageOfCheckmarkWithCircle(QRectF(0, 0, 51, 51), Qt::white, 3, 1.0, 2.0));
    button->setGeometry(20, 20, 102, 102); // drawn at twice its size
    window.show();
    int clicks = 0, behindClicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QObject::connect(behind, &QAbstractButton::clicked, [&] { ++behindClicks; });

    struct Case {
        QPoint at; // in the button, at twice the image's points
        bool opaque;
    };
    const Case cases[] = {
        {{51, 6}, true},    // top of the ring (3 + 0, inset 3 points)
        {{51, 30}, false},  // between the ring and the mark
        {{2, 2}, false},    // corner outside the ring
        {{52, 60}, true},   // the checkmark just below the glyph centre
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        const int before = clicks, beforeBehind = behindClicks;
        EXPECT_EQ(window.childAt(button->mapToParent(c.at)), c.opaque ? static_cast<QWidget*>(button) : behind);
        // Through the window, so that Qt picks the widget under the point.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->mapToParent(c.at));
        EXPECT_EQ(clicks - before, c.opaque ? 1 : 0);
        EXPECT_EQ(behindClicks - beforeBehind, c.opaque ? 0 : 1);
    }
    // Without an image the button takes nothing.
    HFXShapedButton empty;
    empty.resize(20, 20);
    int emptyClicks = 0;
    QObject::connect(&empty, &QAbstractButton::clicked, [&] { ++emptyClicks; });
    empty.show();
    QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(emptyClicks, 0);
}

} // namespace
