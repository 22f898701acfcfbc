/*
 * Vector icons drawn with QPainter, and images made from them. Frame turns fractions of the
 * caller's rectangle, or points of a 51 x 51 design square, into painter coordinates, and
 * outline() builds closed paths from segment tables through such a mapping. The icons scale in two
 * ways: the ring and the plain outlines follow the frame, while the bars and the glyphs inside a
 * ring have fixed units that follow contentScale, and the frame just places their centre. The
 * imageOf functions run the matching draw function on a transparent image.
 */
#include <ui/drawing/stylekit.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <initializer_list>

namespace {

// The end point comes first and the two control points after it, while cubicTo wants the controls
// first, so users of the tables reorder them.
struct Seg {
    qreal x, y, c1x, c1y, c2x, c2y;
};

// A closed outline of a start point and cubic segments, every point mapped by `map`.
template <class Map>
QPainterPath outline(QPointF start, std::initializer_list<Seg> segs, Map map)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(map(start.x(), start.y()));
    for (const Seg& s : segs)
        path.cubicTo(map(s.c1x, s.c1y), map(s.c2x, s.c2y), map(s.x, s.y));
    // The tables end on their own start point, so closing joins the ends without adding a visible
    // line.
    path.closeSubpath();
    return path;
}

QPointF glyphUnit(qreal x, qreal y) { return {x, y}; }

struct Frame {
    qreal minX, minY, w, h;
    explicit Frame(const QRectF& r)
    {
        // A rectangle of negative size is turned round first: (10, 10, -4, -4) becomes (6, 6, 4,
        // 4), so minX and minY are the true minimum.
        const QRectF n = r.normalized();
        minX = n.x();
        minY = n.y();
        w = n.width();
        h = n.height();
    }
    QPointF fraction(qreal fx, qreal fy) const { return {minX + w * fx, minY + h * fy}; }
    // A point of the 51 x 51 design square, each fraction rounded to five decimals.
    QPointF design(qreal u, qreal v) const
    {
        // For u = 19 the fraction 0.372549 becomes 0.37255, which puts the point at 19.00005 in a
        // frame 51 wide.
        auto r5 = [](qreal f) { return std::round(f * 100000.0) / 100000.0; };
        return fraction(r5(u / 51.0), r5(v / 51.0));
    }
};

QPen strokePen(const QColor& color, qreal width)
{
    // Flat caps add nothing beyond the ends of a path. Width 0 is Qt's cosmetic pen, a line one
    // pixel wide at any scale, and not an absent stroke.
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    return pen;
}

void fill(QPainter& p, const QPainterPath& path, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

void stroke(QPainter& p, const QPainterPath& path, const QColor& color, qreal width)
{
    p.setPen(strokePen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void drawRing(QPainter& p, const Frame& f, const QColor& color, qreal strokeWidth)
{
    QPainterPath ring;
    ring.addEllipse(HFXStyleKit::ringRect(QRectF(f.minX, f.minY, f.w, f.h)));
    stroke(p, ring, color, strokeWidth);
}

// The bar: one open cubic segment, vertical in glyph units.
QPainterPath barPath()
{
    QPainterPath bar;
    bar.moveTo(0, -11.77);
    // The first control point at 13.88 carries the curve to about 11.77 before it comes back to
    // 11.73, so the bar reaches about as far below its centre as above.
    bar.cubicTo(0, 13.88, 0, 11.73, 0, 11.73);
    return bar;
}

constexpr qreal kBarCx = 0.49469, kBarCy = 0.50981;

// Draws one bar, upright or turned to lie flat. Its length is about 23.5 units times contentScale
// whatever the frame, so a frame twice as large needs twice the contentScale to keep the
// proportions. The stroke scales too: strokeWidth 2 at contentScale 1.5 gives a bar 3 thick, while
// the ring stays at 2.
void drawBar(QPainter& p, const Frame& f, const QColor& color, qreal strokeWidth, qreal contentScale, bool rotated)
{
    p.save();
    // The path is scaled first, then turned, then moved, in reverse of the calls. With the scale
    // called first, the offset would be scaled too.
    p.translate(f.fraction(kBarCx, kBarCy));
    if (rotated)
        p.rotate(90.0);
    p.scale(contentScale, contentScale);
    stroke(p, barPath(), color, strokeWidth);
    p.restore();
}

// Glyph-unit checkmark and cross around their own centres.
QPainterPath checkmarkGlyph()
{
    return outline({-3.24, 4.05},
                   {{-2.97, 3.72, -3.12, 3.90, -3.04, 3.80},
                    {9.24, -8.70, 1.08, -0.42, 5.16, -4.56},
                    {10.11, -8.70, 9.64, -9.10, 9.71, -9.10},
                    {11.86, -6.92, 10.69, -8.11, 11.29, -7.50},
                    {11.86, -6.18, 12.16, -6.61, 12.16, -6.49},
                    {-2.87, 8.77, 6.96, -1.21, 2.03, 3.77},
                    {-3.62, 8.77, -3.17, 9.08, -3.29, 9.08},
                    {-11.84, 0.42, -6.37, 5.98, -9.09, 3.21},
                    {-11.84, -0.37, -12.17, 0.09, -12.17, -0.04},
                    {-10.07, -2.17, -11.24, -0.98, -10.67, -1.56},
                    {-9.27, -2.17, -9.72, -2.53, -9.62, -2.53},
                    {-3.49, 3.69, -7.34, -0.22, -5.42, 1.74},
                    {-3.24, 4.05, -3.44, 3.77, -3.37, 3.87}},
                   glyphUnit);
}

QPainterPath crossGlyph()
{
    return outline({1.63, -0.02},
                   {{8.95, 7.12, 4.11, 2.40, 6.55, 4.77},
                    {7.31, 8.71, 8.40, 7.65, 7.86, 8.17},
                    {0.05, 1.63, 4.93, 6.39, 2.49, 4.01},
                    {-7.25, 8.75, -2.41, 4.05, -4.85, 6.41},
                    {-8.91, 7.13, -7.83, 8.19, -8.36, 7.67},
                    {-1.61, 0.06, -6.51, 4.81, -4.07, 2.43},
                    {-8.95, -7.10, -4.09, -2.36, -6.53, -4.74},
                    {-7.31, -8.71, -8.40, -7.64, -7.86, -8.17},
                    {-0.01, -1.60, -4.89, -6.37, -2.45, -3.98},
                    {7.33, -8.75, 2.45, -3.99, 4.89, -6.37},
                    {8.95, -7.15, 7.90, -8.19, 8.44, -7.67},
                    {1.63, -0.02, 6.51, -4.79, 4.07, -2.42}},
                   glyphUnit);
}

void drawFilledGlyph(QPainter& p, const Frame& f, const QPainterPath& glyph, qreal cx, qreal cy, const QColor& color,
                     qreal contentScale)
{
    p.save();
    p.translate(f.fraction(cx, cy));
    p.scale(contentScale, contentScale);
    fill(p, glyph, color);
    p.restore();
}

// Each public draw operation leaves the painter as it found it (transform, pen, brush, hints).
class Scope {
public:
    // Keep this a named local: the state comes back when it leaves scope. It holds a reference, so
    // the painter must outlive it.
    explicit Scope(QPainter& p) : m_p(p)
    {
        m_p.save();
        m_p.setRenderHint(QPainter::Antialiasing, true);
    }
    ~Scope() { m_p.restore(); }

private:
    QPainter& m_p;
};

// Sizes the image from the frame's width and height alone: 24 x 24 at dpr 2 gives 48 x 48 pixels,
// and draw keeps working in logical units because the image carries the ratio. A dpr of 0 or less
// takes the application's, or 1 without an application object. An empty frame still gets one
// pixel, as a null image cannot be painted on.
template <class Draw>
QImage renderImage(const QRectF& frame, qreal dpr, Draw draw)
{
    if (dpr <= 0)
        dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const QRectF n = frame.normalized();
    const QSize px(qMax(1, int(std::ceil(n.width() * dpr))), qMax(1, int(std::ceil(n.height() * dpr))));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    draw(p);
    p.end();
    return image;
}

} // namespace

// Insets the ring by about 3/51 of the frame, with each edge rounded to a whole offset from the
// frame's corner. Width 51 gives 3 to 48, a ring 45 wide; width 24 gives 1 to 23, a ring 22 wide.
QRectF HFXStyleKit::ringRect(const QRectF& frame)
{
    const Frame f(frame);
    const qreal left = std::floor(f.w * 0.05882 + 0.5), right = std::floor(f.w * 0.94118 + 0.5);
    const qreal top = std::floor(f.h * 0.05882 + 0.5), bottom = std::floor(f.h * 0.94118 + 0.5);
    return QRectF(f.minX + left, f.minY + top, right - left, bottom - top);
}

void HFXStyleKit::drawAddWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale)
{
    Scope scope(p);
    const Frame f(frame);
    drawRing(p, f, color, strokeWidth);
    // The flat and the upright bar make the plus; the delete icons draw the flat one alone, as a
    // minus.
    drawBar(p, f, color, strokeWidth, contentScale, true);
    drawBar(p, f, color, strokeWidth, contentScale, false);
}

void HFXStyleKit::drawDeleteWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale)
{
    Scope scope(p);
    const Frame f(frame);
    drawRing(p, f, color, strokeWidth);
    drawBar(p, f, color, strokeWidth, contentScale, true);
}

void HFXStyleKit::drawAdd(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale)
{
    Scope scope(p);
    const Frame f(frame);
    drawBar(p, f, color, strokeWidth, contentScale, true);
    drawBar(p, f, color, strokeWidth, contentScale, false);
}

void HFXStyleKit::drawDelete(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale)
{
    Scope scope(p);
    drawBar(p, Frame(frame), color, strokeWidth, contentScale, true);
}

void HFXStyleKit::drawCheckmarkWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth,
                                          qreal contentScale)
{
    Scope scope(p);
    const Frame f(frame);
    drawRing(p, f, color, strokeWidth);
    drawFilledGlyph(p, f, checkmarkGlyph(), 0.50809, 0.52941, color, contentScale);
}

void HFXStyleKit::drawCrossWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale)
{
    Scope scope(p);
    const Frame f(frame);
    drawRing(p, f, color, strokeWidth);
    drawFilledGlyph(p, f, crossGlyph(), 0.49118, 0.50490, color, contentScale);
}

// The same outline as checkmarkGlyph, in fractions of a 51 x 51 frame: the start x of 0.44453 * 51
// = 22.67 is the glyph's -3.24 moved by its centre at 25.91. Being fractions, the points grow with
// the frame and need no contentScale. A change of shape has to be made in both tables.
void HFXStyleKit::drawCheckmark(QPainter& p, const QRectF& frame, const QColor& color)
{
    Scope scope(p);
    const Frame f(frame);
    auto map = [&f](qreal x, qreal y) { return f.fraction(x, y); };
    fill(p,
         outline({0.44453, 0.60881},
                 {{0.44992, 0.60234, 0.44698, 0.60582, 0.44845, 0.60383},
                  {0.68920, 0.35891, 0.52936, 0.52120, 0.60928, 0.44006},
                  {0.70636, 0.35891, 0.69705, 0.35095, 0.69852, 0.35095},
                  {0.74069, 0.39376, 0.71764, 0.37036, 0.72941, 0.38231},
                  {0.74069, 0.40820, 0.74657, 0.39973, 0.74657, 0.40222},
                  {0.45188, 0.70140, 0.64458, 0.50577, 0.54799, 0.60334},
                  {0.43718, 0.70140, 0.44600, 0.70738, 0.44355, 0.70738},
                  {0.27586, 0.53763, 0.38324, 0.64664, 0.32979, 0.59238},
                  {0.27586, 0.52219, 0.26948, 0.53115, 0.26948, 0.52867},
                  {0.31067, 0.48685, 0.28763, 0.51025, 0.29890, 0.49880},
                  {0.32636, 0.48685, 0.31754, 0.47988, 0.31950, 0.47988},
                  {0.43963, 0.60184, 0.36412, 0.52518, 0.40187, 0.56351},
                  {0.44453, 0.60881, 0.44061, 0.60334, 0.44208, 0.60533}},
                 map),
         color);
}

// Matches crossGlyph in the same way: 0.52313 * 51 = 26.68, which is 1.63 to the right of the
// centre at 25.05.
void HFXStyleKit::drawCross(QPainter& p, const QRectF& frame, const QColor& color)
{
    Scope scope(p);
    const Frame f(frame);
    auto map = [&f](qreal x, qreal y) { return f.fraction(x, y); };
    fill(p,
         outline({0.52313, 0.50454},
                 {{0.66667, 0.64442, 0.57173, 0.55189, 0.61957, 0.59852},
                  {0.63452, 0.67574, 0.65583, 0.65498, 0.64536, 0.66518},
                  {0.49211, 0.53696, 0.58780, 0.63021, 0.53995, 0.58358},
                  {0.34895, 0.67647, 0.44389, 0.58431, 0.39605, 0.63057},
                  {0.31643, 0.64478, 0.33774, 0.66554, 0.32727, 0.65534},
                  {0.45959, 0.50599, 0.36353, 0.59925, 0.41137, 0.55262},
                  {0.31569, 0.36575, 0.41100, 0.45864, 0.36316, 0.41201},
                  {0.34783, 0.33406, 0.32653, 0.35519, 0.33699, 0.34463},
                  {0.49099, 0.47358, 0.39530, 0.37996, 0.44315, 0.42695},
                  {0.63490, 0.33333, 0.53921, 0.42659, 0.58705, 0.37996},
                  {0.66667, 0.36466, 0.64611, 0.34426, 0.65657, 0.35446},
                  {0.52313, 0.50454, 0.61882, 0.41092, 0.57098, 0.45755}},
                 map),
         color);
}

void HFXStyleKit::drawMenu(QPainter& p, const QRectF& frame, const QColor& color)
{
    Scope scope(p);
    const Frame f(frame);
    auto map = [&f](qreal u, qreal v) { return f.design(u, v); };
    // Shoulders, then head.
    fill(p,
         outline({19.0, 41.0},
                 {{6.6, 41.0, 14.9, 41.0, 10.7, 41.0},   {4.7, 40.5, 5.9, 41.0, 5.3, 40.9},
                  {4.1, 39.3, 4.2, 40.2, 4.0, 39.8},     {4.5, 37.8, 4.2, 38.8, 4.3, 38.3},
                  {8.2, 30.9, 5.5, 35.4, 6.7, 33.1},     {9.6, 29.3, 8.6, 30.3, 9.1, 29.7},
                  {13.4, 29.6, 10.7, 28.4, 12.3, 28.6},  {14.7, 30.8, 13.8, 30.0, 14.3, 30.4},
                  {17.6, 32.0, 15.5, 31.5, 16.5, 31.9},  {21.9, 31.7, 19.1, 32.1, 20.5, 32.2},
                  {23.9, 30.4, 22.7, 31.4, 23.3, 31.0},  {24.7, 29.6, 24.2, 30.1, 24.4, 29.8},
                  {29.0, 29.9, 26.1, 28.3, 27.8, 28.4},  {31.6, 34.1, 30.1, 31.2, 30.9, 32.6},
                  {33.3, 37.7, 32.2, 35.3, 32.7, 36.5},  {33.7, 39.1, 33.5, 38.1, 33.6, 38.6},
                  {32.8, 40.6, 33.8, 39.9, 33.5, 40.4},  {31.4, 40.9, 32.4, 40.8, 31.9, 40.9},
                  {19.0, 41.0, 27.3, 41.0, 23.2, 41.0}},
                 map),
         color);
    fill(p,
         outline({26.8, 19.3},
                 {{24.1, 25.9, 26.8, 21.5, 26.0, 23.9},
                  {13.7, 25.9, 21.3, 29.0, 16.6, 29.0},
                  {12.7, 13.2, 10.5, 22.4, 10.1, 17.1},
                  {24.6, 12.7, 15.5, 8.9, 21.5, 8.7},
                  {26.8, 19.3, 26.1, 14.3, 26.8, 16.5}},
                 map),
         color);
    // Bars, each traced from its top-right corner: down, left, up, right.
    struct Bar {
        qreal left, right, top, bottom;
    };
    // The bars share the right edge 45.7 and the height 2.5. Their left edges move in, so the
    // lengths are 16.9, 14.3 and 10.8 design units.
    for (const Bar& b : {Bar{28.8, 45.7, 14.2, 16.7}, Bar{31.4, 45.7, 23.8, 26.3}, Bar{34.9, 45.7, 33.6, 36.1}}) {
        QPainterPath bar;
        bar.setFillRule(Qt::OddEvenFill);
        bar.moveTo(f.design(b.right, b.top));
        bar.lineTo(f.design(b.right, b.bottom));
        bar.lineTo(f.design(b.left, b.bottom));
        bar.lineTo(f.design(b.left, b.top));
        bar.lineTo(f.design(b.right, b.top));
        bar.closeSubpath();
        fill(p, bar, color);
    }
}

void HFXStyleKit::drawSettings(QPainter& p, const QRectF& frame, const QColor& color)
{
    Scope scope(p);
    const Frame f(frame);
    // The gear: the right-hand tooth (fillet, flank, corner, tip, corner, flank, fillet, root arc)
    // repeated every 45 degrees, clockwise on screen, around the centre of the hole.
    static const Seg tooth[] = {
        {41.8, 21.3, 41.4, 21.2, 41.5, 21.3}, {45.7, 21.9, 43.1, 21.5, 44.4, 21.7},
        {47.5, 24.0, 46.9, 22.1, 47.5, 22.8}, {47.5, 26.3, 47.5, 24.8, 47.5, 25.6},
        {45.7, 28.4, 47.5, 27.5, 46.9, 28.2}, {41.8, 29.0, 44.4, 28.6, 43.1, 28.8},
        {41.3, 29.4, 41.5, 29.0, 41.4, 29.2}, {39.7, 33.4, 41.0, 30.8, 40.4, 32.1},
    };
    const QPointF centre(25.4, 25.25);
    // Turning happens in design units, before the mapping to the frame, so a frame that is not
    // square stretches the finished gear as a whole. As y points down, a positive angle runs
    // clockwise.
    auto rotated = [&](qreal u, qreal v, int k) {
        const qreal a = k * M_PI / 4.0;
        const qreal du = u - centre.x(), dv = v - centre.y();
        return f.design(centre.x() + du * std::cos(a) - dv * std::sin(a), centre.y() + du * std::sin(a) + dv * std::cos(a));
    };
    QPainterPath gear;
    gear.setFillRule(Qt::OddEvenFill);
    // A tooth ends where the next one begins: this start turned by 45 degrees is about (39.72,
    // 33.42), and the table ends at (39.7, 33.4). A change to either point has to keep that match,
    // or the joins between teeth bend.
    gear.moveTo(rotated(41.3, 20.9, 0));
    for (int k = 0; k < 8; ++k)
        for (const Seg& s : tooth)
            gear.cubicTo(rotated(s.c1x, s.c1y, k), rotated(s.c2x, s.c2y, k), rotated(s.x, s.y, k));
    gear.closeSubpath();
    auto map = [&f](qreal u, qreal v) { return f.design(u, v); };
    // The hole lies inside the gear's outline, so the odd-even rule leaves it empty. It has to be
    // part of the same path; filled on its own it would be painted over the gear.
    gear.addPath(outline({33.7, 25.3},
                         {{25.4, 16.9, 33.7, 20.7, 30.0, 17.0},
                          {17.1, 25.1, 20.9, 16.9, 17.1, 20.6},
                          {25.4, 33.6, 17.1, 29.8, 20.8, 33.5},
                          {33.7, 25.3, 29.9, 33.7, 33.6, 29.9}},
                         map));
    gear.setFillRule(Qt::OddEvenFill);
    fill(p, gear, color);
}

// Takes no stroke width: the lines are 7 percent of the frame's shorter side but at least 1, so a
// side of 24 gives 1.68 and a side of 10 gives 1.
void HFXStyleKit::drawMicrophone(QPainter& p, const QRectF& frame, const QColor& color)
{
    Scope scope(p);
    const Frame f(frame);
    const qreal unit = std::min(f.w, f.h);
    // The capsule, the holder's arc round its lower half, the stem and the foot.
    const QRectF capsule(f.fraction(0.36, 0.08), f.fraction(0.64, 0.60));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A radius of half the width rounds the ends into half circles: in a 100 x 100 frame the
    // capsule is 28 x 52 with radius 14.
    p.drawRoundedRect(capsule, capsule.width() / 2, capsule.width() / 2);
    QPen line(color, std::max(1.0, unit * 0.07), Qt::SolidLine, Qt::RoundCap);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    const QRectF arc(f.fraction(0.24, 0.24), f.fraction(0.76, 0.76));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 180 and spanning 180 more runs through the bottom, at 0.76, where the stem begins.
    p.drawArc(arc, 180 * 16, 180 * 16);
    p.drawLine(f.fraction(0.5, 0.76), f.fraction(0.5, 0.90));
    p.drawLine(f.fraction(0.34, 0.92), f.fraction(0.66, 0.92));
    p.setBrush(color);
}

// The slash is painted after the microphone and so lies on top. drawMicrophone restores the
// painter itself, which is why the slash sets a pen of its own, a little thicker at 8 percent.
void HFXStyleKit::drawMicrophoneMuted(QPainter& p, const QRectF& frame, const QColor& color)
{
    drawMicrophone(p, frame, color);
    Scope scope(p);
    const Frame f(frame);
    p.setPen(QPen(color, std::max(1.0, std::min(f.w, f.h) * 0.08), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(f.fraction(0.16, 0.10), f.fraction(0.84, 0.92));
    p.setBrush(color);
}

// The frame's origin is kept: an icon at (x, y) lands shifted inside the image.
#define HFX_GLYPH_IMAGE(Name)                                                                                   \
    QImage HFXStyleKit::imageOf##Name(const QRectF& frame, const QColor& color, qreal strokeWidth,               \
                                      qreal contentScale, qreal dpr)                                            \
    {                                                                                                           \
        return renderImage(frame, dpr, [&](QPainter& p) { draw##Name(p, frame, color, strokeWidth, contentScale); }); \
    }
#define HFX_OUTLINE_IMAGE(Name)                                                                                 \
    QImage HFXStyleKit::imageOf##Name(const QRectF& frame, const QColor& color, qreal dpr)                      \
    {                                                                                                           \
        return renderImage(frame, dpr, [&](QPainter& p) { draw##Name(p, frame, color); });                      \
    }

// The name is pasted into both imageOf and draw, so an entry needs a draw function of that name
// with the parameters its macro passes.
HFX_GLYPH_IMAGE(AddWithCircle)
HFX_GLYPH_IMAGE(DeleteWithCircle)
HFX_GLYPH_IMAGE(CheckmarkWithCircle)
HFX_GLYPH_IMAGE(CrossWithCircle)
HFX_GLYPH_IMAGE(Add)
HFX_GLYPH_IMAGE(Delete)
HFX_OUTLINE_IMAGE(Menu)
HFX_OUTLINE_IMAGE(Settings)
HFX_OUTLINE_IMAGE(Checkmark)
HFX_OUTLINE_IMAGE(Cross)
HFX_OUTLINE_IMAGE(Microphone)
HFX_OUTLINE_IMAGE(MicrophoneMuted)
