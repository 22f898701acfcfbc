/*
 * Paints the gradient, keeps the content area at full size with the close button above it, and
 * handles closing. The base class only stores features and inset; showing them is left to a
 * subclass through the virtual methods.
 */
#include <ui/panels/whatsnewscreen.h>
#include <ui/drawing/stylekit.h>

#include <QAbstractButton>
#include <QLinearGradient>
#include <QPainter>

using hfx::ui::WhatsNew;

namespace {

// The close control: a white ring with a cross.
class CloseButton : public QAbstractButton {
public:
    // Drawn entirely by hand, so the button has no text; the accessible name gives screen readers
    // something to announce.
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Close"));
    }
    QSize sizeHint() const override { return QSize(34, 34); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The line scale follows the width, about 0.67 at the default 34. A pressed button is
        // drawn partly transparent.
        HFXStyleKit::drawCrossWithCircle(p, QRectF(rect()), isDown() ? QColor(255, 255, 255, 160) : QColor(Qt::white), 1.5,
                                         width() / 51.0);
    }
};

} // namespace

WhatsNewScreen::WhatsNewScreen(const WhatsNew::Features& features, QWidget* parent) : QWidget(parent), m_features(features)
{
    m_content = new QWidget(this);
    m_close = new CloseButton(this);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        hide();
        emit closed();
        // hide() does not trigger Qt's delete-on-close, so the attribute is honoured here, after
        // listeners have received closed().
        if (testAttribute(Qt::WA_DeleteOnClose))
            deleteLater();
    });
    m_inset = QMargins(0, 60, 0, 20);
}

void WhatsNewScreen::setFeatures(const WhatsNew::Features& features)
{
    m_features = features;
}

void WhatsNewScreen::setBackgroundGradientTopColor(const QColor& c)
{
    m_top = c;
    update();
}

void WhatsNewScreen::setBackgroundGradientBottomColor(const QColor& c)
{
    m_bottom = c;
    update();
}

void WhatsNewScreen::setContentInset(const QMargins& inset)
{
    m_inset = inset;
    contentInsetDidChange();
}

void WhatsNewScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
    g.setColorAt(0, m_top);
    g.setColorAt(1, m_bottom);
    p.fillRect(rect(), g);
}

void WhatsNewScreen::resizeEvent(QResizeEvent*)
{
    m_content->setGeometry(rect());
    const QSize s = m_close->sizeHint();
    // Keeps 16 from the top and right edges: in a width of 400 the button starts at 350.
    m_close->setGeometry(width() - s.width() - 16, 16, s.width(), s.height());
    m_close->raise();
}
