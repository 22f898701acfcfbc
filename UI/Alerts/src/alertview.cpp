/*
 * Draws and places the dimmed overlay and its panel. The overlay covers its host and watches the
 * host's resize events to stay that size. Whoever fills the panel calls layoutPanel() afterwards;
 * later resizes repeat it with the remembered extra height. A press outside the panel is just
 * signalled, and the receiver decides whether to close.
 */
#include <ui/alerts/alertview.h>

#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace hfx::ui {

QColor alertStyleColor(AlertStyle style)
{
    return style == AlertStyle::Info ? QColor(40, 102, 191) : QColor(193, 39, 45);
}

AlertPanel::AlertPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("alertPanel"));
    setAttribute(Qt::WA_TranslucentBackground, false);
}

void AlertPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card's top edge is at 28, half of this, so the circle straddles it. The layout's top
    // margin in AlertBase::show() relies on the same 56.
    const int circle = 56;
    // The white card starts below the circle's upper half.
    QRectF card(0, circle / 2.0, width(), height() - circle / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 6, 6);
    const QRectF ring((width() - circle) / 2.0, 0, circle, circle);
    p.setBrush(Qt::white);
    p.drawEllipse(ring);
    // Leaves a 4 px white rim: the 56 px ring holds a 48 px disc, and the glyph inside that is 24
    // px.
    const QRectF disc = ring.adjusted(4, 4, -4, -4);
    p.setBrush(alertStyleColor(m_style));
    p.drawEllipse(disc);
    const QRectF glyph = disc.adjusted(12, 12, -12, -12);
    if (m_style == AlertStyle::Info) {
        // An "i": a dot and a bar.
        p.setBrush(Qt::white);
        const qreal cx = glyph.center().x();
        p.drawEllipse(QPointF(cx, glyph.top() + 3), 2.6, 2.6);
        p.drawRoundedRect(QRectF(cx - 2.2, glyph.top() + 8, 4.4, glyph.height() - 8), 1.5, 1.5);
    } else {
        HFXStyleKit::drawCross(p, glyph, Qt::white);
    }
}

AlertView::AlertView(QWidget* host) : QWidget(host), m_panel(new AlertPanel(this))
{
    setObjectName(QStringLiteral("alertView"));
    if (host) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
}

void AlertView::layoutPanel(int extraHeight)
{
    m_extraHeight = extraHeight;
    // A phone panel is 280 wide in a 400 px overlay and 218 in a 250 px one. Below 232 px the
    // minimum of 200 applies.
    const int width = qMin(Device::isTablet() ? 320 : 280, qMax(200, this->width() - 32));
    m_panel->setFixedWidth(width);
    // Word-wrapped texts: the height they need at this width, not at the preferred one.
    const int textHeight = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    const QSize size(width, textHeight + extraHeight);
    m_panel->resize(size);
    // Centred, but a panel taller than the overlay starts at 0, so its top stays visible.
    m_panel->move((this->width() - size.width()) / 2, qMax(0, (this->height() - size.height()) / 2));
}

void AlertView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
}

void AlertView::mousePressEvent(QMouseEvent* event)
{
    // A press that the panel leaves unhandled also arrives here, so its position has to be
    // checked.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        emit tappedOutside();
    // Keeps the press from going on to the window underneath.
    event->accept();
}

bool AlertView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // Resized first, because layoutPanel() reads the overlay's new width and height.
        setGeometry(parentWidget()->rect());
        layoutPanel(m_extraHeight);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace hfx::ui
