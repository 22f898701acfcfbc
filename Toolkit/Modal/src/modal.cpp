/*
 * Drops a message panel from above a window onto a dimmed cover, and later lifts it out again.
 * presentOver() takes the window as container and runs PresentingAnimator; the button's click
 * reaches dismiss(), which runs DismissingAnimator and tells the delegate once the panel is out.
 * The animations share the panel's base size, centre and scale through dynamic properties:
 * placementOf() reads them, a callback changes its own part, and place() writes them back. The
 * cover is found again by its tag alone. Event filters on the container refit cover and panel to a
 * new size.
 */
#include <ui/modal/modal.h>
#include <ui/drawing/spring.h>
#include <ui/controls/texts.h>

#include <platform/mainqueue.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace {

constexpr double kBasicDuration = 0.25;
const char* const kTagProperty = "hfxTag";

// The panel's place while it springs: its centre and a scale around it, over its own size.
struct Placement {
    QSizeF size;
    QPointF centre;
    QPointF scale{1, 1};
};

// Reads back what place() stored. A widget that was never placed falls back to its present
// geometry at scale 1.
Placement placementOf(QWidget* w)
{
    Placement p;
    p.size = w->property("hfxBaseSize").toSizeF();
    if (p.size.isEmpty())
        p.size = w->size();
    p.centre = w->property("hfxCentre").isValid() ? w->property("hfxCentre").toPointF() : QRectF(w->geometry()).center();
    p.scale = w->property("hfxScale").isValid() ? w->property("hfxScale").toPointF() : QPointF(1, 1);
    return p;
}

void place(QWidget* w, const Placement& p)
{
    w->setProperty("hfxBaseSize", p.size);
    w->setProperty("hfxCentre", p.centre);
    w->setProperty("hfxScale", p.scale);
    const QSizeF s(p.size.width() * p.scale.x(), p.size.height() * p.scale.y());
    QRectF r(QPointF(0, 0), s);
    r.moveCenter(p.centre);
    w->setGeometry(r.toRect());
}

// Reuses the widget's effect, so a later fade goes on from the opacity reached so far. A new one
// starts at 1, which leaves the look as it was; setGraphicsEffect() makes the widget its owner.
QGraphicsOpacityEffect* opacityOf(QWidget* w)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        effect->setOpacity(1);
        w->setGraphicsEffect(effect);
    }
    return effect;
}

// No start value is set: QPropertyAnimation then begins at the opacity the effect has when it
// starts, so a fade out can begin halfway through a fade in.
QPropertyAnimation* fade(QWidget* w, qreal to)
{
    auto* a = new QPropertyAnimation(opacityOf(w), "opacity");
    a->setEndValue(to);
    a->setDuration(int(kBasicDuration * 1000));
    return a;
}

// The darkened background: a translucent black cover that takes the clicks meant for what is under it.
class DimmingView : public QWidget {
public:
    explicit DimmingView(QWidget* parent) : QWidget(parent)
    {
        setProperty(kTagProperty, PresentingAnimator::kDimmingTag);
        setAttribute(Qt::WA_NoSystemBackground);
        parent->installEventFilter(this);
    }

protected:
    // A desktop window can change its size while the panel is up: the cover follows it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 166));
    }
};

// Qt disables a widget's children with it, so a presenting view that is the container or lies
// above it must stay enabled, or the panel's button would be dead.
bool isAncestorOrSelf(const QWidget* maybeAncestor, const QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (w == maybeAncestor)
            return true;
    return false;
}

} // namespace

// A phone container of 320x568 gives 216x280. On a tablet 800x600 gives a width of 696, but 600 -
// 800 is negative, so the height becomes min(600, 160) = 160.
QSize PresentingAnimator::panelSize(const QSize& container, bool tablet)
{
    const int w = container.width() - 104;
    const int h = container.height() - (tablet ? 800 : 288);
    // A container smaller than the device's screen would leave no panel at all.
    return QSize(std::max(w, std::min(container.width(), 200)), std::max(h, std::min(container.height(), 160)));
}

void PresentingAnimator::animateTransition(const ModalTransitionContext& ctx) const
{
    QWidget* container = ctx.container;
    QWidget* from = ctx.fromView;
    QWidget* to = ctx.toView;
    if (!container || !to) {
        if (ctx.completeTransition)
            ctx.completeTransition(false);
        return;
    }
    // The presenting view goes dim and takes no input, unless it holds the panel itself.
    if (from && !isAncestorOrSelf(from, container))
        from->setEnabled(false);

    auto* dimming = new DimmingView(container);
    dimming->setGeometry(container->rect());
    // Set before show(), so the cover doesn't flash fully dark before its fade.
    opacityOf(dimming)->setOpacity(0);

    const QSize size = panelSize(container->size(), hfx::ui::Device::isTablet());
    const QPointF centre = QRectF(container->rect()).center();
    // Reparenting hides a widget and gives it to the container, hence the show() below; raise()
    // then puts the panel above the cover.
    to->setParent(container);
    // The start is the container's centre mirrored over its top edge: in a height of 568 the
    // centre 284 becomes -284, so a 280 high panel spans -424 to -144, out of sight.
    place(to, {QSizeF(size), QPointF(centre.x(), -centre.y()), QPointF(1, 1)});
    dimming->show();
    to->show();
    to->raise();

    QPointer<QWidget> panel(to);
    const Placement start = placementOf(to);
    // Both springs run at once on the same panel. Each step reads the current placement and
    // changes only its own part, so neither undoes the other.
    auto* position = new hfx::ui::SpringAnimation({start.centre.y()}, {centre.y()}, [panel](const QVector<double>& v) {
        if (!panel)
            return;
        Placement p = placementOf(panel);
        p.centre.setY(v[0]);
        place(panel, p);
    });
    position->setBounciness(5);
    // Copied because ctx is a reference that may be gone by the time the spring ends.
    auto complete = ctx.completeTransition;
    position->onCompletion = [complete](bool) {
        if (complete)
            complete(true);
    };
    auto* scale = new hfx::ui::SpringAnimation({1.2, 1.4}, {start.scale.x(), start.scale.y()}, [panel](const QVector<double>& v) {
        if (!panel)
            return;
        Placement p = placementOf(panel);
        p.scale = QPointF(v[0], v[1]);
        place(panel, p);
    });
    scale->setBounciness(10);
    hfx::ui::Animations::add(to, QStringLiteral("positionAnimation"), position);
    hfx::ui::Animations::add(to, QStringLiteral("scaleAnimation"), scale);
    hfx::ui::Animations::add(dimming, QStringLiteral("opacityAnimation"), fade(dimming, 1));
}

void DismissingAnimator::animateTransition(const ModalTransitionContext& ctx) const
{
    QWidget* container = ctx.container;
    QWidget* to = ctx.toView;       // the presenting view again
    QWidget* panel = ctx.fromView;  // the panel going away
    // Done before the checks, so that the presenting view gets its input back even when nothing
    // can be animated.
    if (to)
        to->setEnabled(true);
    if (!container || !panel) {
        if (ctx.completeTransition)
            ctx.completeTransition(false);
        return;
    }
    QWidget* dimming = nullptr;
    for (QObject* child : container->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->property(kTagProperty).toInt() == PresentingAnimator::kDimmingTag) {
            dimming = w;
            break;
        }

    const Placement start = placementOf(panel);
    auto* offscreen = new QVariantAnimation();
    offscreen->setStartValue(start.centre.y());
    offscreen->setEndValue(-start.centre.y());
    offscreen->setDuration(int(kBasicDuration * 1000));
    QPointer<QWidget> p(panel);
    QObject::connect(offscreen, &QVariantAnimation::valueChanged, panel, [p](const QVariant& v) {
        if (!p)
            return;
        Placement now = placementOf(p);
        now.centre.setY(v.toDouble());
        place(p, now);
    });
    QPointer<QWidget> dim(dimming);
    auto complete = ctx.completeTransition;
    QObject::connect(offscreen, &QAbstractAnimation::finished, panel, [complete, dim] {
        // The transparent cover would still take every click over the window: it goes as well.
        if (dim) {
            // deleteLater() leaves the cover among the children until the event loop runs, so it
            // is hidden at once and loses its tag; otherwise the next dismissal could find this
            // one.
            dim->hide();
            dim->setProperty(kTagProperty, QVariant());
            dim->deleteLater();
        }
        if (complete)
            complete(true);
    });
    hfx::ui::Animations::add(panel, QStringLiteral("offscreenAnimation"), offscreen);
    if (dimming)
        hfx::ui::Animations::add(dimming, QStringLiteral("opacityAnimation"), fade(dimming, 0));
}

ModalViewController::ModalViewController(const QString& title, const QString& message, const QString& buttonTitle, QWidget* parent)
    : QWidget(parent), m_title(title), m_message(message), m_buttonTitle(buttonTitle)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The contents are made on the main queue once the panel has loaded.
    QPointer<ModalViewController> self(this);
    // Both jobs hold the panel weakly, since it can be deleted before the queue gets to them.
    // Until they run, m_messageView and m_dismissButton are null.
    hfx::MainQueue::post([self] {
        if (self)
            self->addMessage();
    });
    hfx::MainQueue::post([self] {
        if (self)
            self->addDismissButton();
    });
    addTitle();
}

void ModalViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

void ModalViewController::addMessage()
{
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(m_message);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font(QStringLiteral("Avenir Next"));
    font.setPixelSize(hfx::ui::Device::isTablet() ? 22 : 17);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    label->show();
    m_messageView = label;
    layoutContents();
}

void ModalViewController::addDismissButton()
{
    auto* button = new QPushButton(this);
    button->setText(m_buttonTitle);
    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(20);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(56,145,180); color: white; border: none;"
                                         " border-radius: 4px; padding: 6px; }"
                                         "QPushButton:pressed { background-color: rgb(40,120,150); }"));
    connect(button, &QPushButton::clicked, this, &ModalViewController::dismiss);
    button->show();
    m_dismissButton = button;
    layoutContents();
}

void ModalViewController::resizeEvent(QResizeEvent*)
{
    layoutContents();
}

bool ModalViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Once in place, the panel stays centred in a window that changes its size.
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_presented && !m_dismissing &&
        !hfx::ui::Animations::count(this)) {
        // Reached only with no animation on the panel, as this would overwrite the springs'
        // placement in mid-flight.
        QWidget* container = parentWidget();
        place(this, {QSizeF(PresentingAnimator::panelSize(container->size(), hfx::ui::Device::isTablet())),
                     QRectF(container->rect()).center(), QPointF(1, 1)});
    }
    return QWidget::eventFilter(watched, event);
}

// Either content may still be missing when this runs. In a phone panel of 216x280 with a 44 high
// button, the button lies at y 280 - 8 - 44 = 228 and the message spans 20 to 220. The clamps to 0
// prevent negative sizes.
void ModalViewController::layoutContents()
{
    constexpr int kMargin = 8;
    const int buttonHeight = m_dismissButton ? std::max(44, m_dismissButton->sizeHint().height()) : 0;
    if (m_dismissButton)
        m_dismissButton->setGeometry(kMargin, height() - kMargin - buttonHeight, std::max(0, width() - 2 * kMargin), buttonHeight);
    if (m_messageView) {
        const int side = hfx::ui::Device::isTablet() ? 80 : kMargin;
        const int bottom = buttonHeight ? buttonHeight + 2 * kMargin : kMargin;
        m_messageView->setGeometry(side, 20, std::max(0, width() - 2 * side), std::max(0, height() - 20 - bottom));
    }
}

void ModalViewController::presentOver(QWidget* presentingView)
{
    if (!presentingView || m_presented)
        return;
    m_presented = true;
    m_presentingView = presentingView;
    QWidget* container = presentingView->window();
    PresentingAnimator().animateTransition({container, presentingView, this, {}});
    // eventFilter() compares with parentWidget(), which is the container only after the transition
    // has reparented the panel.
    container->installEventFilter(this);
}

// A panel that isn't up is answered at once, without an animation; further calls while it leaves
// are dropped, so a double click tells the delegate once.
void ModalViewController::dismiss()
{
    if (m_dismissing)
        return;
    m_dismissing = true;
    QPointer<ModalViewController> self(this);
    auto done = [self](bool) {
        if (!self)
            return;
        // State is reset before the delegate is told, so it already finds the panel hidden and
        // isPresented() false.
        self->hide();
        self->m_presented = false;
        self->m_dismissing = false;
        // The delegate interface isn't a QObject, so it takes a dynamic_cast across; a deleted
        // delegate or one without the interface gives null and is skipped.
        if (auto* answer = dynamic_cast<ModalViewControllerButtonDelegate*>(self->m_delegate.data()))
            answer->pressedOkButtonInModal(self);
    };
    if (m_presented && parentWidget())
        DismissingAnimator().animateTransition({parentWidget(), this, m_presentingView, done});
    else
        done(true);
}
