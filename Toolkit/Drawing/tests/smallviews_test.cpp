/*
 * Exercises small widget helpers through real Qt widgets and images: a view that takes points only
 * over usable children, plain text setting, image filling and greying, rotation, a menu icon and a
 * gradient. Each test builds its own objects, so no state passes between them. Drawn results are
 * judged by reading single pixels, and only the rotation test needs a clock, which it moves by
 * hand.
 */
#include <ui/drawing/smallviews.h>

#include <platform/clock.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SmallViews, PassthroughViewTakesPointsOnlyOnVisibleInteractiveChildren)
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> setUp;
        bool takes;
    };
    const Case cases[] = {
        {"visible", [](QWidget*) {}, true},
        {"hidden", [](QWidget* c) { c->hide(); }, false},
        {"transparent", [](QWidget* c) {
             auto* e = new QGraphicsOpacityEffect(c);
             // Zero opacity leaves the child shown and enabled as far as Qt is concerned, so the
             // effect alone has to make the view refuse the point.
             e->setOpacity(0);
             c->setGraphicsEffect(e);
         }, false},
        {"not interactive", [](QWidget* c) { c->setEnabled(false); }, false},
        {"ignores the mouse", [](QWidget* c) { c->setAttribute(Qt::WA_TransparentForMouseEvents); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(200, 200);
        // Created before the pass-through view, so it lies below it in the sibling order;
        // childAt() can only return it when the view above lets the point through.
        auto* behind = new QWidget(&window);
        behind->setGeometry(0, 0, 200, 200);
        auto* pass = new HFXPassthroughView(&window);
        pass->setGeometry(0, 0, 200, 200);
        auto* child = new QWidget(pass);
        child->setGeometry(50, 50, 40, 40);
        c.setUp(child);
        window.show();
        // The child covers 50 to 89 in both directions, so (60, 60) lies on it and (150, 150) does
        // not. The view sits at the window's origin, so the same numbers serve as window
        // coordinates further down.
        EXPECT_EQ(pass->pointInside(QPoint(60, 60)), c.takes);
        EXPECT_FALSE(pass->pointInside(QPoint(150, 150)));
        // What Qt delivers the click to: the child, or the widget behind the pass-through view.
        EXPECT_EQ(window.childAt(150, 150), behind);
        EXPECT_EQ(window.childAt(60, 60), c.takes ? child : behind);
    }
    HFXPassthroughView empty;
    empty.resize(50, 50);
    EXPECT_FALSE(empty.pointInside(QPoint(10, 10)));
}

TEST(SmallViews, SetTextLeavesTheTextViewNotSelectable)
{
    // Starting from both selectable and non-interactive flags shows that the result does not
    // depend on what the view allowed before.
    for (auto flags : {Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard, Qt::TextInteractionFlags(Qt::NoTextInteraction)}) {
        QTextEdit view;
        view.setTextInteractionFlags(flags);
        hfx::ui::setTextBugfix(&view, QStringLiteral("<b>Anna</b> %@"));
        EXPECT_EQ(view.toPlainText(), QStringLiteral("<b>Anna</b> %@")); // plain, never rich text
        EXPECT_EQ(view.textInteractionFlags(), Qt::NoTextInteraction);
    }
}

TEST(SmallViews, BlankImagesAreFilledAtOnePixelPerPoint)
{
    const QImage white = hfx::ui::blankImage(QSize(10, 20));
    EXPECT_EQ(white.size(), QSize(10, 20));
    EXPECT_DOUBLE_EQ(white.devicePixelRatio(), 1.0);
    EXPECT_EQ(white.pixel(0, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(white.pixel(9, 19), qRgba(255, 255, 255, 255));
    const QImage clear = hfx::ui::blankImage(QSize(4, 4), QColor(255, 0, 0, 0));
    EXPECT_EQ(qAlpha(clear.pixel(2, 2)), 0);
}

TEST(SmallViews, GrayscaleKeepsSizeAndPixelRatio)
{
    for (qreal dpr : {1.0, 2.0}) {
        QImage image(QSize(8, 6), QImage::Format_ARGB32);
        image.setDevicePixelRatio(dpr);
        image.fill(QColor(243, 111, 0));
        // One fully transparent pixel in the otherwise opaque image: the result has no alpha
        // channel, so this pixel must come out as opaque black.
        image.setPixel(0, 0, qRgba(0, 0, 0, 0));
        const QImage grey = hfx::ui::imageInGrayscale(image);
        EXPECT_EQ(grey.size(), image.size());
        EXPECT_DOUBLE_EQ(grey.devicePixelRatio(), dpr);
        EXPECT_FALSE(grey.hasAlphaChannel());
        const QRgb px = grey.pixel(3, 3);
        EXPECT_EQ(qRed(px), qGreen(px));
        EXPECT_EQ(qGreen(px), qBlue(px));
        // 72.9 from red plus 65.49 from green gives 138.39; blue is 0 and adds nothing. The
        // tolerance accepts 138 or 139, whichever way the value is rounded.
        EXPECT_NEAR(qRed(px), 0.3 * 243 + 0.59 * 111, 1.0);
        EXPECT_EQ(grey.pixel(0, 0), qRgb(0, 0, 0));
    }
    EXPECT_TRUE(hfx::ui::imageInGrayscale(QImage()).isNull());
}

TEST(SmallViews, RotationAddsToTheCurrentTurn)
{
    struct Case {
        std::vector<float> turns;
        double angle;
    };
    // Turns add up and the sum is reported as a signed angle: 90 + 135 = 225, which reads as 225 -
    // 360 = -135.
    const Case cases[] = {{{45, 45}, 90}, {{180, -180}, 0}, {{90, 135}, -135}, {{-30}, -30}};
    for (const Case& c : cases) {
        HFXRotatableButton button;
        for (float t : c.turns)
            hfx::ui::rotate(&button, t, false, 0);
        EXPECT_NEAR(hfx::ui::rotationOf(&button), c.angle, 1e-9);
    }

    hfx::TestClock clock;
    HFXRotatableButton button;
    hfx::ui::rotate(&button, 90, true, 0.3);
    // Half of the 0.3 s has passed, so the angle must lie strictly between start and end. The
    // later 0.5 s goes well past the end and must not turn the button further.
    clock.advance(0.15);
    const double midway = hfx::ui::rotationOf(&button);
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 90.0);
    clock.advance(0.5);
    EXPECT_NEAR(hfx::ui::rotationOf(&button), 90.0, 1e-9);
}

TEST(SmallViews, MenuButtonIconHasThreeWhiteBarsOnlyAfterWaking)
{
    HFXMenuButton button;
    EXPECT_TRUE(button.icon().isNull());
    button.awakeFromNib();
    EXPECT_FALSE(button.icon().isNull());
    const QImage icon = HFXMenuButton::menuIcon(1.0);
    ASSERT_EQ(icon.size(), QSize(26, 26));
    for (int y = 0; y < 26; ++y) {
        // Bars are one pixel high with clear rows between them. Columns 5 and 20 are their
        // outermost painted pixels, so 4 and 21 stay clear in every row.
        const bool bar = (y == 6 || y == 12 || y == 18);
        EXPECT_EQ(icon.pixel(5, y), bar ? qRgba(255, 255, 255, 255) : 0u) << y;
        EXPECT_EQ(icon.pixel(20, y), bar ? qRgba(255, 255, 255, 255) : 0u) << y;
        EXPECT_EQ(qAlpha(icon.pixel(4, y)), 0);
        EXPECT_EQ(qAlpha(icon.pixel(21, y)), 0);
    }
}

TEST(SmallViews, BrandGradientRunsAlongTheDiagonal)
{
    HFXBrandGradientView view;
    view.resize(200, 100);
    const QImage image = view.grab().toImage();
    auto close = [](QRgb px, QColor c) {
        return std::abs(qRed(px) - c.red()) <= 3 && std::abs(qGreen(px) - c.green()) <= 3 && std::abs(qBlue(px) - c.blue()) <= 3;
    };
    // grab() may render at more than one pixel per point, so positions are scaled: at ratio 2 the
    // far corner point (199, 99) is read at pixel (398, 198).
    const qreal dpr = image.devicePixelRatio();
    EXPECT_TRUE(close(image.pixel(0, 0), QColor(233, 66, 106)));
    EXPECT_TRUE(close(image.pixel(int(199 * dpr), int(99 * dpr)), QColor(243, 146, 1)));
    EXPECT_FALSE(close(image.pixel(int(100 * dpr), int(50 * dpr)), QColor(233, 66, 106)));
}

} // namespace
