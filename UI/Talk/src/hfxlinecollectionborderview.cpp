/*
 * Draws a white frame over the line grid at the cell whose index arrives with the remote
 * active-line notification. calculateMoveTo() is the path for every move: it shows the frame,
 * works out the cell's origin, glides there through moveBorderTo() and restarts the timer that
 * ends in hideBorder(). A negative index goes straight to hideBorder(). A change of orientation or
 * cell size replays the last index through the same path while the frame is showing.
 */
#include <ui/talk/hfxlinecollectionborderview.h>

#include <platform/notificationnames.h>
#include <platform/timer.h>
#include <ui/controls/texts.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace {

constexpr double kHideAfter = 10.0;
constexpr int kAnimationMs = 200;

// The white 2 pt frame.
class BorderFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pt pen is centred on its path, so the rectangle is inset by 1 to keep the whole
        // stroke inside the widget.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

} // namespace

HFXLineCollectionBorderView::HFXLineCollectionBorderView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_borderView = new BorderFrame(this);
    m_borderView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_borderView->setGeometry(hfx::ui::Device::isTablet() ? QRect(0, 20, 248, 204) : QRect(0, 0, 159, 171));
    m_opacity = new QGraphicsOpacityEffect(m_borderView);
    m_opacity->setOpacity(1.0);
    m_borderView->setGraphicsEffect(m_opacity);
    m_borderView->hide();
    // Without a frame to show the overlay is hidden too, so that what moves under it does not
    // repaint it.
    hide();
    m_observer = hfx::ObserverToken(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kRemoteActiveLineChanged, nullptr, [this](const hfx::Notification& n) {
            // Only a number names a line; anything else is not an index.
            const QVariant index = n.userInfo.value(QStringLiteral("lineIndex"));
            // toLongLong() also turns a text such as "3" into a number, so ok alone is not enough
            // and the type is checked as well. The range check keeps the cast to int from changing
            // the value.
            bool ok = false;
            const qlonglong value = index.toLongLong(&ok);
            const int type = index.typeId();
            const bool numeric = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                                 type == QMetaType::ULongLong || type == QMetaType::Double || type == QMetaType::Float ||
                                 type == QMetaType::Long || type == QMetaType::ULong || type == QMetaType::Short;
            if (!numeric || !ok || value < INT_MIN || value > INT_MAX)
                return;
            calculateMoveTo(int(value));
        }));
}

HFXLineCollectionBorderView::~HFXLineCollectionBorderView()
{
    if (m_hideBorderTimer)
        m_hideBorderTimer->invalidate();
}

bool HFXLineCollectionBorderView::isTimerRunning() const { return m_hideBorderTimer && m_hideBorderTimer->isValid(); }

hfx::ui::TalkOrientation HFXLineCollectionBorderView::orientation() const
{
    // A pinned orientation wins over the one read from the size.
    return m_pinned ? *m_pinned : hfx::ui::TalkGrid::orientationOf(size());
}

void HFXLineCollectionBorderView::setOrientation(hfx::ui::TalkOrientation orientation)
{
    m_pinned = orientation;
    deviceOrientationDidChange();
}

void HFXLineCollectionBorderView::setCellSize(const QSize& size)
{
    if (m_borderView->size() == size)
        return;
    m_borderView->resize(size);
    deviceOrientationDidChange();
}

void HFXLineCollectionBorderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto now = orientation();
    if (now != m_seen) {
        m_seen = now;
        deviceOrientationDidChange();
    }
}

void HFXLineCollectionBorderView::deviceOrientationDidChange()
{
    // A hidden frame is left alone, because calculateMoveTo() would bring it back. The replay also
    // starts the hide time afresh.
    if (m_borderView->isHidden() || !m_lastIndex)
        return;
    calculateMoveTo(*m_lastIndex);
}

void HFXLineCollectionBorderView::calculateMoveTo(int index)
{
    m_lastIndex = index;
    if (index < 0) {
        hideBorder();
        return;
    }
    // Stopped before its end, the fade does not emit finished, so its handler cannot hide the
    // frame that is being shown again here.
    if (m_fade)
        m_fade->stop();
    m_opacity->setOpacity(1.0);
    show();
    m_borderView->show();
    m_borderView->raise();
    const auto grid = hfx::ui::TalkGrid::forDevice(hfx::ui::Device::isTablet(), orientation());
    // On a phone with 159 x 171 cells, index 3 lies in column 3 % 2 = 1 and row 3 / 2 = 1: x = 1 *
    // (2 + 159) = 161, y = 1 * 171 = 171. The frame's own size is used, so the result follows
    // setCellSize().
    const int x = (index % grid.columns) * (grid.spacing + m_borderView->width());
    const int y = std::max(0, index / grid.columns) * m_borderView->height();
    moveBorderTo(x, y);
    if (m_hideBorderTimer)
        m_hideBorderTimer->invalidate();
    QPointer<HFXLineCollectionBorderView> self(this);
    m_hideBorderTimer = hfx::Timer::schedule(kHideAfter, false, [self] {
        if (self)
            self->hideBorder();
    });
}

void HFXLineCollectionBorderView::moveBorderTo(int x, int y)
{
    if (m_move)
        m_move->stop();
    auto* move = new QPropertyAnimation(m_borderView, "pos", this);
    move->setDuration(kAnimationMs);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    // Starting from the present position lets a new move take over from one that was cut short
    // without a jump.
    move->setStartValue(m_borderView->pos());
    move->setEndValue(QPoint(x, y));
    m_move = move;
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void HFXLineCollectionBorderView::hideBorder()
{
    if (m_hideBorderTimer) {
        m_hideBorderTimer->invalidate();
        m_hideBorderTimer.reset();
    }
    if (m_fade)
        m_fade->stop();
    auto* fade = new QPropertyAnimation(m_opacity, "opacity", this);
    fade->setDuration(kAnimationMs);
    fade->setEasingCurve(QEasingCurve::Linear);
    fade->setStartValue(m_opacity->opacity());
    fade->setEndValue(0.0);
    QPointer<HFXLineCollectionBorderView> self(this);
    connect(fade, &QPropertyAnimation::finished, this, [self] {
        if (!self)
            return;
        self->m_borderView->hide();
        self->hide();
        // Full opacity comes back only once the frame is hidden, so the change is not seen.
        self->m_opacity->setOpacity(1.0);
    });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}
