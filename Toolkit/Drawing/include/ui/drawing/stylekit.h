#pragma once
// The app's drawn icons, at any size and in one colour.
//
// Draw operations paint into the painter's current device inside `frame` and leave the painter's
// transform as they found it; they set `color` as pen and brush and leave those set. Image
// operations render the same drawing into a new image of frame's size (in device-independent
// pixels) at the given device pixel ratio, on a transparent background; the frame's origin is kept,
// so an icon at (x, y) is shifted inside the image.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QVariantList>

class QPainter;

class HFXStyleKit {
public:
    // Ring icons: strokeWidth is the ring's width (and the bars' width in glyph units for the plus
    // and minus); contentScale is points per glyph unit.
    static void drawAddWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale);
    static void drawDeleteWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale);
    static void drawCheckmarkWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale);
    static void drawCrossWithCircle(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale);
    // Glyph icons: the bars of the plus and minus without the ring.
    static void drawAdd(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale);
    static void drawDelete(QPainter& p, const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale);
    // Outline icons: they stretch with the frame.
    static void drawMenu(QPainter& p, const QRectF& frame, const QColor& color);
    static void drawSettings(QPainter& p, const QRectF& frame, const QColor& color);
    static void drawCheckmark(QPainter& p, const QRectF& frame, const QColor& color);
    static void drawCross(QPainter& p, const QRectF& frame, const QColor& color);
    // The record button's microphone, live and struck out.
    static void drawMicrophone(QPainter& p, const QRectF& frame, const QColor& color);
    static void drawMicrophoneMuted(QPainter& p, const QRectF& frame, const QColor& color);

    // dpr <= 0 means the primary screen's device pixel ratio.
    static QImage imageOfAddWithCircle(const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale, qreal dpr = 0);
    static QImage imageOfDeleteWithCircle(const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale, qreal dpr = 0);
    static QImage imageOfCheckmarkWithCircle(const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale, qreal dpr = 0);
    static QImage imageOfCrossWithCircle(const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale, qreal dpr = 0);
    static QImage imageOfAdd(const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale, qreal dpr = 0);
    static QImage imageOfDelete(const QRectF& frame, const QColor& color, qreal strokeWidth, qreal contentScale, qreal dpr = 0);
    static QImage imageOfMenu(const QRectF& frame, const QColor& color, qreal dpr = 0);
    static QImage imageOfSettings(const QRectF& frame, const QColor& color, qreal dpr = 0);
    static QImage imageOfCheckmark(const QRectF& frame, const QColor& color, qreal dpr = 0);
    static QImage imageOfCross(const QRectF& frame, const QColor& color, qreal dpr = 0);
    static QImage imageOfMicrophone(const QRectF& frame, const QColor& color, qreal dpr = 0);
    static QImage imageOfMicrophoneMuted(const QRectF& frame, const QColor& color, qreal dpr = 0);

    // The rectangle of the ring of the ring icons (insets of 3/51 snapped to whole points).
    static QRectF ringRect(const QRectF& frame);

    // Stored only; nothing reads them.
    QVariantList addWithCircleTargets;
    QVariantList deleteWithCircleTargets;
    QVariantList menuTargets;
    QVariantList settingsTargets;
    QVariantList deleteTargets;
    QVariantList addTargets;
    QVariantList checkmarkWithCircleTargets;
    QVariantList checkmarkTargets;
};
