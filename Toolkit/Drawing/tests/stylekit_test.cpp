/*
 * Draws vector icons into transparent images and checks the pixels for extent, colour, size and
 * holes. A shared table wraps the drawing functions in one signature, so the general rules run
 * over every entry in it, while the later tests pin down single icons, the ring geometry and the
 * image-returning functions. Painting always starts from a cleared canvas, so a pixel with any
 * alpha was put there by the icon.
 */
#include <ui/drawing/stylekit.h>

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// One row of the shared table. The wrapper hides the differing parameter lists, since some drawing
// functions also take a stroke width and a content scale.
struct Icon {
    const char* name;
    Draw draw;
    // How far a correct drawing may reach past its frame (half the ring's stroke).
    qreal overhang;
};

// Glyphs get the design's scale for the frame (one glyph unit per 1/51 of the shorter side).
qreal designScale(const QRectF& f)
{
    // The shorter side decides, so a 60 x 30 frame gives 30 / 51, about 0.59, and the glyph still
    // fits the height.
    return std::min(f.width(), f.height()) / 51.0;
}

const std::vector<Icon>& icons()
{
    // Ring icons are stroked 1 wide here, and a stroke lies half on each side of its outline,
    // hence 0.5. Passing another width in a row means changing its overhang too.
    static const std::vector<Icon> all = {
        {"AddWithCircle", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawAddWithCircle(p, f, c, 1, designScale(f)); }, 0.5},
        {"DeleteWithCircle", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawDeleteWithCircle(p, f, c, 1, designScale(f)); }, 0.5},
        {"CheckmarkWithCircle", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawCheckmarkWithCircle(p, f, c, 1, designScale(f)); }, 0.5},
        {"CrossWithCircle", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawCrossWithCircle(p, f, c, 1, designScale(f)); }, 0.5},
        {"Add", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawAdd(p, f, c, 1, designScale(f)); }, 0},
        {"Delete", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawDelete(p, f, c, 1, designScale(f)); }, 0},
        {"Menu", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawMenu(p, f, c); }, 0},
        {"Settings", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawSettings(p, f, c); }, 0},
        {"Checkmark", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawCheckmark(p, f, c); }, 0},
        {"Cross", [](QPainter& p, const QRectF& f, const QColor& c) { HFXStyleKit::drawCross(p, f, c); }, 0},
    };
    return all;
}

QImage canvas(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without the fill, leftover values would count as
    // painted pixels.
    image.fill(Qt::transparent);
    return image;
}

TEST(IconKit, EveryIconStaysInsideItsFrameInItsColourOnly)
{
    const QColor colours[] = {QColor(243, 111, 0), QColor(20, 90, 220)};
    // The frames start about 20 in and the largest ends at 120.5, leaving a margin on the
    // 160-pixel canvas where stray paint can be seen. They include a tiny one, one at a half-pixel
    // origin and one that is not square.
    const QRectF frames[] = {{20, 20, 8, 8}, {20, 20, 34, 34}, {20, 20, 51, 51}, {20.5, 20, 100, 100}, {20, 20, 60, 30}};
    for (const Icon& icon : icons())
        for (const QColor& colour : colours)
            for (const QRectF& frame : frames) {
                SCOPED_TRACE(testing::Message() << icon.name << " frame " << frame.width() << "x" << frame.height());
                QImage image = canvas(QSize(160, 160));
                {
                    // The inner block ends the painter before the pixels are read, so all drawing
                    // has reached the image.
                    QPainter p(&image);
                    icon.draw(p, frame, colour);
                }
                // Antialiasing touches at most one pixel beyond the exact outline.
                const QRectF allowed = frame.adjusted(-icon.overhang - 1, -icon.overhang - 1, icon.overhang + 1, icon.overhang + 1);
                int painted = 0, outside = 0, offColour = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        // Read straight from the scan line to get the stored premultiplied value,
                        // which the colour comparison below expects.
                        const QRgb px = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
                        if (qAlpha(px) == 0)
                            continue;
                        ++painted;
                        // A pixel is judged by its centre. For a frame from 20 to 28 without
                        // overhang, 19 to 29 is allowed, so columns 19 to 28 pass and column 29,
                        // centred at 29.5, counts as outside.
                        if (!allowed.contains(QPointF(x + 0.5, y + 0.5)))
                            ++outside;
                        // Partly covered pixels hold the colour times their coverage (premultiplied).
                        const double a = qAlpha(px) / 255.0;
                        // With red 243 and alpha 128 the stored red should be about 122; the 2
                        // levels of slack absorb rounding.
                        if (std::abs(qRed(px) - colour.red() * a) > 2 || std::abs(qGreen(px) - colour.green() * a) > 2 ||
                            std::abs(qBlue(px) - colour.blue() * a) > 2)
                            ++offColour;
                    }
                // Guards the two checks below, which an icon that painted nothing would pass.
                EXPECT_GT(painted, 4);
                EXPECT_EQ(outside, 0);
                EXPECT_EQ(offColour, 0);
            }
}

TEST(IconKit, DrawingLeavesThePainterAsItFoundIt)
{
    for (const Icon& icon : icons()) {
        SCOPED_TRACE(icon.name);
        QImage image = canvas(QSize(120, 120));
        QPainter p(&image);
        QTransform t;
        // Shift, turn and uneven scale together differ from the identity in every respect, so an
        // icon that merely reset the painter would be caught.
        t.translate(7, 3).rotate(10).scale(1.5, 0.75);
        p.setTransform(t);
        p.setOpacity(0.8);
        icon.draw(p, QRectF(5, 5, 40, 40), Qt::red);
        EXPECT_EQ(p.transform(), t);
        EXPECT_DOUBLE_EQ(p.opacity(), 0.8);
    }
}

TEST(IconKit, RingInsetsSnapToWholePointsButNotTheOrigin)
{
    struct Case {
        QRectF frame, ring;
    };
    // The expected insets equal each side divided by 17 and rounded: 100 gives 6, 8 gives 0, and
    // 60 x 30 gives 4 and 2. An origin of 10.5 keeps its half and becomes 12.5. The last frame has
    // negative sizes and must give the same ring as its normalised form.
    const Case cases[] = {
        {{0, 0, 34, 34}, {2, 2, 30, 30}},     {{0, 0, 51, 51}, {3, 3, 45, 45}},
        {{0, 0, 100, 100}, {6, 6, 88, 88}},   {{0, 0, 8, 8}, {0, 0, 8, 8}},
        {{10.5, 0, 40, 40}, {12.5, 2, 36, 36}}, {{0, 0, 60, 30}, {4, 2, 52, 26}},
        {{60, 30, -60, -30}, {4, 2, 52, 26}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HFXStyleKit::ringRect(c.frame), c.ring) << c.frame.x() << "," << c.frame.y() << " " << c.frame.width();
}

// Rows and columns of painted pixels.
QRect paintedBounds(const QImage& image)
{
    // Begins as a null rectangle, which adds nothing to a union; if no pixel is at least half
    // covered it stays null, with width 0.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 127)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST(IconKit, GlyphSizeFollowsContentScaleNotTheFrame)
{
    // The plus of AddWithCircle at content scale 0.7 is about 16.5 points long in any frame.
    for (qreal side : {51.0, 100.0}) {
        QImage plus = canvas(QSize(120, 120));
        {
            QPainter p(&plus);
            HFXStyleKit::drawAdd(p, QRectF(0, 0, side, side), Qt::black, 2, 0.7);
        }
        const QRect b = paintedBounds(plus);
        EXPECT_NEAR(b.width(), 16.5, 1.5) << side;
        EXPECT_NEAR(b.height(), 16.5, 1.5) << side;
        // The plus keeps its length but moves with the frame: its centre is expected near 25.2 for
        // side 51 and near 49.5 for side 100.
        EXPECT_NEAR(b.center().x(), side * 0.49469, 1.5) << side;
    }
}

TEST(IconKit, ImagesAreTransparentAtTheRequestedPixelRatioAndKeepTheFrameOrigin)
{
    for (qreal dpr : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(dpr);
        const QImage image = HFXStyleKit::imageOfCheckmarkWithCircle(QRectF(0, 0, 20, 20), Qt::white, 1, 20.0 / 51, dpr);
        // QImage sizes are in pixels, so 20 points at ratio 2 make 40.
        EXPECT_EQ(image.size(), QSize(int(20 * dpr), int(20 * dpr)));
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), dpr);
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(int(10 * dpr), int(2 * dpr))), 0); // inside the ring, above the glyph
        EXPECT_GT(paintedBounds(image).width(), 0);
    }

    const QImage plain = HFXStyleKit::imageOfCross(QRectF(0, 0, 20, 20), Qt::white, 2);
    // Moving the frame by 5 points at ratio 2 shifts the drawing by 10 pixels. The image does not
    // grow to make room, so only the part that still fits is compared: 30 x 30 of the 40 x 40
    // pixels.
    const QImage shifted = HFXStyleKit::imageOfCross(QRectF(5, 5, 20, 20), Qt::white, 2);
    ASSERT_EQ(shifted.size(), plain.size());
    for (int y = 0; y + 10 < plain.height(); ++y)
        for (int x = 0; x + 10 < plain.width(); ++x)
            ASSERT_EQ(shifted.pixel(x + 10, y + 10), plain.pixel(x, y)) << x << "," << y;
}

TEST(IconKit, TheGearHasATransparentHole)
{
    // At ratio 1 and side 51, pixels match points and the centre falls in pixel (25, 25), so the
    // probes below can be read as distances from it.
    const QImage gear = HFXStyleKit::imageOfSettings(QRectF(0, 0, 51, 51), Qt::black, 1);
    EXPECT_EQ(qAlpha(gear.pixel(25, 25)), 0);  // the hole
    EXPECT_EQ(qAlpha(gear.pixel(25, 12)), 255); // the ring between hole and teeth
    EXPECT_EQ(qAlpha(gear.pixel(46, 25)), 255); // the right-hand tooth
    EXPECT_EQ(qAlpha(gear.pixel(46, 46)), 0);   // between two teeth
}

} // namespace
