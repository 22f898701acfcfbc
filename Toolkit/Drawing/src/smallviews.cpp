/*
 * Small widgets and drawing helpers. The passthrough view keeps a mask made of its usable
 * children, rebuilt from its own events and from those it filters on the children, so that clicks
 * between them reach what lies behind. Rotation lives in a dynamic property: rotate() writes it,
 * at once or through an animation, and HFXRotatableButton paints from it. The fitting label
 * shrinks its font through fontFittingWidth and elides what still does not fit.
 */
#include <ui/drawing/smallviews.h>

#include <QChildEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QTextEdit>
#include <QVariantAnimation>

#include <cmath>

HFXPassthroughView::HFXPassthroughView(QWidget* parent) : QWidget(parent)
{
    updateMask();
}

bool HFXPassthroughView::pointInside(const QPoint& point) const
{
    for (QObject* child : children()) {
        auto* sub = qobject_cast<QWidget*>(child);
        // These conditions have to stay in step with those in updateMask. Asking isHidden rather
        // than isVisible lets children count while this view itself is not on screen.
        if (!sub || sub->isWindow() || sub->isHidden() || !(hfx::ui::alphaOf(sub) > 0) || !sub->isEnabled() ||
            sub->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        // A child's mask is in the child's own coordinates, hence the mapping first; an empty mask
        // means that it has none.
        const QPoint local = sub->mapFromParent(point);
        if (sub->rect().contains(local) && (sub->mask().isEmpty() || sub->mask().contains(local)))
            return true;
    }
    return false;
}

bool HFXPassthroughView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The filter lets this view see the child being shown, hidden, moved, resized or disabled
        // later on.
        if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            w->installEventFilter(this);
        updateMask();
        break;
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::EnabledChange:
        updateMask();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool HFXPassthroughView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::EnabledChange:
        // The child's state has already changed when these events arrive, so the new geometry is
        // what gets read. The event still goes on to the child.
        updateMask();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void HFXPassthroughView::updateMask()
{
    // Qt finds the widget under a point through masks: outside the children's region the point
    // goes to the widgets behind this one.
    QRegion region;
    for (QObject* child : children()) {
        auto* sub = qobject_cast<QWidget*>(child);
        if (!sub || sub->isWindow() || sub->isHidden() || !(hfx::ui::alphaOf(sub) > 0) || !sub->isEnabled() ||
            sub->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        region += sub->geometry();
    }
    // An empty mask means "no mask" to Qt; one pixel outside the view stands for "nothing".
    if (region.isEmpty())
        region = QRegion(-2, -2, 1, 1);
    setMask(region);
}

namespace hfx::ui {

qreal alphaOf(const QWidget* widget)
{
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

void setTextBugfix(QTextEdit* textView, const QString& text)
{
    textView->setPlainText(text);
    textView->setTextInteractionFlags(Qt::NoTextInteraction);
}

QImage blankImage(const QSize& size)
{
    return blankImage(size, Qt::white);
}

QImage blankImage(const QSize& size, const QColor& color)
{
    // At least 1 x 1, so that the painter has a valid image. The colour covers just the requested
    // size: QSize(0, 5) gives a 1 x 5 image that stays transparent.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(QPoint(0, 0), size), color);
    return image;
}

QImage imageInGrayscale(const QImage& image)
{
    if (image.isNull())
        return image;
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_RGB32);
    out.setDevicePixelRatio(image.devicePixelRatio());
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const QRgb c = in[x];
            // Luminance is multiplied by alpha, as if the image lay on black: opaque (0, 200, 0)
            // gives 118, and white with alpha 128 gives 128. The non-premultiplied source format
            // keeps alpha from being applied twice.
            const double lum = 0.3 * qRed(c) + 0.59 * qGreen(c) + 0.11 * qBlue(c);
            const int g = std::clamp(int(std::lround(lum * qAlpha(c) / 255.0)), 0, 255);
            o[x] = qRgb(g, g, g);
        }
    }
    return out;
}

double rotationOf(const QAbstractButton* button)
{
    const double degrees = button->property("hfxRotation").toDouble();
    // Read back from the rotation's matrix, as atan2(sin, cos).
    const double radians = degrees * M_PI / 180.0;
    // The result lies between -180 and 180, so a stored 270 reads as -90. A button without the
    // property reads as 0.
    return std::atan2(std::sin(radians), std::cos(radians)) * 57.29577951308232;
}

void rotate(QAbstractButton* button, float degrees, bool animated, double duration)
{
    if (!button)
        return;
    const double current = rotationOf(button);
    // The angle is relative to the current one. Turning by 90 from a stored 270 runs from -90 to
    // 0, which looks the same as 270 to 360.
    const double target = double(degrees) + current;
    for (auto* old : button->findChildren<QVariantAnimation*>(QStringLiteral("hfxRotate"), Qt::FindDirectChildrenOnly)) {
        // A stopped rotation leaves the button at its last angle, which was just read as the new
        // start.
        old->stop();
        old->deleteLater();
    }
    if (!animated || duration <= 0) {
        button->setProperty("hfxRotation", target);
        button->update();
        return;
    }
    auto* anim = new QVariantAnimation(button);
    anim->setObjectName(QStringLiteral("hfxRotate"));
    anim->setStartValue(current);
    anim->setEndValue(target);
    anim->setDuration(int(std::lround(duration * 1000)));
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(anim, &QVariantAnimation::valueChanged, button, [button](const QVariant& v) {
        button->setProperty("hfxRotation", v.toDouble());
        button->update();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

QFont fontFittingWidth(QFont font, const QString& text, int width, int minPixels)
{
    // A font sized in points has pixelSize -1, so QFontInfo is asked for the size in use.
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    font.setPixelSize(pixels);
    // Stops at minPixels even if the text is still too wide; a font already at or below it keeps
    // its size.
    while (pixels > minPixels && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(--pixels);
    return font;
}

void drawBrandGradient(QPainter& painter, const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, QColor(233, 66, 106));
    gradient.setColorAt(1, QColor(243, 146, 1));
    gradient.setSpread(QGradient::PadSpread);
    painter.fillRect(rect, gradient);
}

} // namespace hfx::ui

HFXRotatableButton::HFXRotatableButton(QWidget* parent) : QAbstractButton(parent) {}

QSize HFXRotatableButton::sizeHint() const
{
    return iconSize().expandedTo(QSize(24, 24));
}

void HFXRotatableButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the middle and the icon's rectangle is laid around it, so that the icon
    // turns about its own centre.
    p.translate(rect().center() + QPointF(0.5, 0.5));
    p.rotate(property("hfxRotation").toDouble());
    const QSize s = iconSize();
    const QRect target(-s.width() / 2, -s.height() / 2, s.width(), s.height());
    icon().paint(&p, target, Qt::AlignCenter, isEnabled() ? (isDown() ? QIcon::Active : QIcon::Normal) : QIcon::Disabled);
}

QImage HFXMenuButton::menuIcon(qreal dpr)
{
    if (dpr <= 0)
        dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QImage image(QSize(int(std::ceil(26 * dpr)), int(std::ceil(26 * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // On the canvas of 26 x 26 logical units the bars are 16 x 1 at x = 5, with their tops at 18,
    // 12 and 6. At dpr 2 the image has 52 x 52 pixels.
    const qreal x = std::floor((26 - 16) * 0.5 + 0.5);
    for (double f : {0.72, 0.48, 0.24})
        p.fillRect(QRectF(x, std::floor((26 - 1) * f + 0.5), 16, 1), Qt::white);
    return image;
}

void HFXMenuButton::awakeFromNib()
{
    setIcon(QIcon(QPixmap::fromImage(menuIcon())));
    setIconSize(QSize(26, 26));
}

HFXBrandGradientView::HFXBrandGradientView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void HFXBrandGradientView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    Q_UNUSED(event);
    // The whole view, so that a partial repaint keeps the one diagonal.
    hfx::ui::drawBrandGradient(p, QRectF(rect()));
}

HFXFittingLabel::HFXFittingLabel(const QString& text, QWidget* parent, int minPixels) : QLabel(text, parent), m_minPixels(minPixels)
{
    setTextFormat(Qt::PlainText);
}

QFont HFXFittingLabel::fittedFont() const
{
    return hfx::ui::fontFittingWidth(font(), text(), contentsRect().width(), m_minPixels);
}

void HFXFittingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fitting at paint time follows changes of text, font and size without further bookkeeping.
    // Eliding has to use the metrics of this fitted font, or the text would be cut at the wrong
    // place.
    const QFont f = fittedFont();
    p.setFont(f);
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    p.drawText(r, int(alignment()), QFontMetrics(f).elidedText(text(), Qt::ElideRight, r.width()));
}
