#include <ui/talk/linecollectionviewcontroller.h>

#include <ui/talk/hfxlinecollectionborderview.h>
#include <ui/talk/linecollectionviewcell.h>
#include <ui/talk/talkgrid.h>
#include <ui/controls/texts.h>

#include <voice/HFXAudioController.h>
#include <voice/widgets/HFXRecordButton.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/mainqueue.h>
#include <platform/clock.h>
#include <platform/notificationnames.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kInfoFadeMs = 500;
constexpr int kMaskFadeMs = 130;
constexpr int kBadgeStepMs = 500;
// Each frame of the badge's zoom and the hint's jump repaints and flushes two pieces of the window,
// at a cost much the same whatever their size: 12 frames a second (six to a step, the last one on
// its end) keep a pulsing badge at about half a percent of a core.
constexpr int kBadgeFramesPerSecond = 12;

// The room between a hint bubble's edge and its text.
constexpr int kHintPadX = 14;
constexpr int kHintPadY = 10;

// Dark: white on the orange reads at less than 3:1.
const QColor kHintInk(30, 30, 30);

// Hint bubbles: plain text, dark on the brand orange. A bubble is drawn once for its size and
// text and then copied, so one that bobs or has a badge zooming over it lays out no text.
class HintBubble : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal dpr = devicePixelRatioF();
        if (m_drawn.isNull() || m_drawnText != text() || m_drawnSize != size() || m_drawn.devicePixelRatio() != dpr) {
            m_drawnText = text();
            m_drawnSize = size();
            m_drawn = QPixmap(size() * dpr);
            m_drawn.setDevicePixelRatio(dpr);
            m_drawn.fill(Qt::transparent);
            QPainter d(&m_drawn);
            d.setRenderHint(QPainter::Antialiasing);
            d.setPen(Qt::NoPen);
            d.setBrush(QColor(243, 111, 0));
            d.drawRoundedRect(QRectF(rect()), 8, 8);
            d.setPen(kHintInk);
            d.setFont(font());
            d.drawText(QRectF(rect()).adjusted(kHintPadX, kHintPadY, -kHintPadX, -kHintPadY), Qt::AlignCenter | Qt::TextWordWrap,
                       m_drawnText);
        }
        QPainter p(this);
        p.drawPixmap(0, 0, m_drawn);
    }

private:
    QPixmap m_drawn;
    QString m_drawnText;
    QSize m_drawnSize;
};

QLabel* makeHint(QWidget* parent, const QString& text)
{
    auto* label = new HintBubble(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(1.0);
    effect->setEnabled(false);
    label->setGraphicsEffect(effect);
    return label;
}

// A hint bubble as large as its text, at most maxWidth wide (the text wraps there).
QSize hintSize(const QLabel* hint, int maxWidth)
{
    const QFontMetrics metrics(hint->font());
    const int textWidth = std::max(1, std::min(metrics.horizontalAdvance(hint->text()) + 1, maxWidth - 2 * kHintPadX));
    const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::AlignCenter | Qt::TextWordWrap, hint->text());
    return QSize(text.width() + 2 * kHintPadX, text.height() + 2 * kHintPadY);
}

QGraphicsOpacityEffect* opacityOf(QWidget* w) { return static_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()); }

// The request badge: a red disc with its count, round at every size of its zoom. It is drawn
// once at its largest and scaled while it zooms, so a frame of the zoom renders no text.
class RoundBadge : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal side = std::min(width(), height());
        if (side <= 0)
            return;
        const qreal dpr = devicePixelRatioF();
        const int base = LineCollectionViewController::badgeSide();
        const int largest = int(std::ceil(2 * base * dpr));
        if (m_drawn.isNull() || m_drawnText != text() || m_drawn.width() != largest) {
            m_drawnText = text();
            m_drawn = QPixmap(largest, largest);
            m_drawn.fill(Qt::transparent);
            QPainter d(&m_drawn);
            d.setRenderHint(QPainter::Antialiasing);
            d.setPen(Qt::NoPen);
            d.setBrush(QColor(230, 30, 40));
            d.drawEllipse(QRectF(0, 0, largest, largest));
            // The text as large as the disc: twice the badge's font at the largest zoom.
            QFont f = font();
            f.setPixelSize(std::max(1, int(f.pixelSize() * 2 * dpr)));
            d.setFont(f);
            d.setPen(Qt::white);
            d.drawText(QRectF(0, 0, largest, largest), Qt::AlignCenter, m_drawnText);
        }
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawPixmap(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), m_drawn, QRectF(m_drawn.rect()));
    }

private:
    QPixmap m_drawn;
    QString m_drawnText;
};

// A button drawn once for its size, state, colours and title, and then copied: the request badge
// zooms over the manage-lines button, which then repaints under it at every frame.
class TitleButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const qreal dpr = devicePixelRatioF();
        const Look look {option.text, size(), int(option.state), palette().cacheKey(), font(), styleSheet(), dpr};
        if (m_drawn.isNull() || !(look == m_look)) {
            m_look = look;
            m_drawn = QPixmap(size() * dpr);
            m_drawn.setDevicePixelRatio(dpr);
            m_drawn.fill(Qt::transparent);
            QStylePainter d(&m_drawn, this);
            const QString title = option.text;
            option.text.clear();
            d.drawControl(QStyle::CE_PushButton, option);
            d.setPen(option.palette.color(QPalette::ButtonText));
            d.setFont(font());
            d.drawText(QRectF(rect()), Qt::AlignCenter, title);
        }
        QPainter p(this);
        p.drawPixmap(0, 0, m_drawn);
    }

private:
    struct Look {
        QString title;
        QSize size;
        int state;
        qint64 palette;
        QFont font;
        QString styleSheet;
        qreal dpr;
        bool operator==(const Look& o) const
        {
            return title == o.title && size == o.size && state == o.state && palette == o.palette && font == o.font
                   && styleSheet == o.styleSheet && dpr == o.dpr;
        }
    };
    QPixmap m_drawn;
    Look m_look;
};

// A hint's opacity effect works only while it fades: a hint at full opacity is drawn as it is.
void setHintOpacity(QWidget* view, qreal opacity)
{
    auto* effect = opacityOf(view);
    effect->setOpacity(opacity);
    effect->setEnabled(opacity < 1.0);
}

} // namespace

LineCollectionViewController::LineCollectionViewController(const HFXTalkLineSource& lines, Discovery discovery,
                                                           QWidget* parent)
    : QWidget(parent), m_lines(lines), m_discovery(std::move(discovery))
{
    const bool tablet = hfx::ui::Device::isTablet();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(24, 24, 24));
    setPalette(pal);
    resize(tablet ? QSize(788, 1024) : QSize(320, 568));

    m_collection = new QScrollArea(this);
    m_collection->setFrameShape(QFrame::NoFrame);
    m_collection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_collection->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_collection->viewport()->installEventFilter(this);
    m_collection->setWidgetResizable(false);
    m_grid = new QWidget;
    m_grid->setAutoFillBackground(false);
    m_collection->setWidget(m_grid);
    m_collection->viewport()->setAutoFillBackground(false);

    m_border = new HFXLineCollectionBorderView(this);

    m_buttonContainer = new QWidget(this);
    m_mic = new HFXRecordButton(m_buttonContainer);
    m_manageLines = new TitleButton(hfx::ui::Texts::localized(QStringLiteral("HFXManageLinesButton"), QStringLiteral("Lines")),
                                    m_buttonContainer);
    m_manageGroups = new TitleButton(hfx::ui::Texts::localized(QStringLiteral("HFXManageGroupsButton"), QStringLiteral("Groups")),
                                     m_buttonContainer);
    // Titles as large as the buttons are tall allow, on a phone and on a larger screen alike.
    QFont title = m_manageLines->font();
    title.setPixelSize(tablet ? 20 : 16);
    title.setBold(true);
    for (QPushButton* b : {m_manageLines, m_manageGroups}) {
        b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(70,70,70); border: none; }"));
        b->setFont(title);
    }

    m_infoManageLines = makeHint(this, hfx::ui::Texts::localized(QStringLiteral("HFXInfoManageLines"),
                                                                 QStringLiteral("No lines yet. Open the lines to find peers.")));
    m_infoTapDoubleTap = makeHint(this, hfx::ui::Texts::localized(QStringLiteral("HFXInfoTapDoubleTap"),
                                                                  QStringLiteral("Hold to talk. Double tap for a permanent line.")));
    QFont hint = m_infoManageLines->font();
    hint.setPixelSize(tablet ? 18 : 14);
    m_infoManageLines->setFont(hint);
    m_infoTapDoubleTap->setFont(hint);

    m_badge = new RoundBadge(this);
    m_badge->setObjectName(QStringLiteral("viewBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont badgeFont = m_badge->font();
    badgeFont.setBold(true);
    badgeFont.setPixelSize(tablet ? 30 : 14);
    m_badge->setFont(badgeFont);
    m_badge->hide();

    layoutChrome();
    setup();
}

LineCollectionViewController::~LineCollectionViewController()
{
    *m_alive = false;
    if (m_badgeFrames)
        m_badgeFrames->invalidate();
    m_observers.clear();
}

void LineCollectionViewController::layoutChrome()
{
    const bool tablet = hfx::ui::Device::isTablet();
    const int buttons = tablet ? 72 : 56;
    m_buttonContainer->setGeometry(0, height() - buttons, width(), buttons);
    const int side = width() / 4;
    m_manageGroups->setGeometry(0, 0, side, buttons);
    m_mic->setGeometry(side, 0, width() - 2 * side, buttons);
    m_manageLines->setGeometry(width() - side, 0, side, buttons);
    const auto orientation = hfx::ui::TalkGrid::orientationOf(size());
    const auto device = hfx::ui::TalkGrid::forDevice(tablet, orientation);
    // The grid starts at the screen's left edge, its margin as wide as the one above it (less
    // where the window is barely wider than the device's grid); a wider window widens its cells,
    // with the same margin at the right.
    const int top = tablet ? 20 : 0;
    const int left = std::clamp(width() - device.width(), 0, top);
    const int right = std::clamp(width() - device.width() - left, 0, top);
    m_talkGrid = hfx::ui::TalkGrid::fitted(tablet, orientation, QSize(width() - left - right, height() - buttons - top));
    m_collection->setGeometry(left, top, std::min(m_talkGrid.width(), width()), height() - buttons - top);
    m_border->setGeometry(m_collection->geometry());
    // The border follows the screen's orientation and the grid's cells, as the cells do.
    m_border->setOrientation(orientation);
    m_border->setCellSize(m_talkGrid.cell);
    m_border->raise();
    // The manage-lines hint over the manage-lines button, clear of the badge at twice its size.
    const int badge = badgeSide();
    const QSize manage = hintSize(m_infoManageLines, tablet ? 420 : width() - 16);
    m_infoManageLines->setGeometry(width() - 8 - manage.width(), height() - buttons - (2 * badge - badge / 2) - 8 - manage.height(),
                                   manage.width(), manage.height());
    m_hintBase = m_infoManageLines->pos();
    // Under the first row, where the one cell it speaks of is, clear of the manage-lines hint.
    const QSize tap = hintSize(m_infoTapDoubleTap, std::min(m_talkGrid.width(), width() - 2 * left));
    m_infoTapDoubleTap->setGeometry(left, top + m_talkGrid.cell.height() + 12, tap.width(), tap.height());
    placeBadge();
    if (m_mask)
        m_mask->setGeometry(0, 0, width(), height() - m_mic->height());
}

int LineCollectionViewController::badgeSide()
{
    return hfx::ui::Device::isTablet() ? 44 : 24;
}

void LineCollectionViewController::placeBadge()
{
    // At rest centred on the top edge of the manage-lines button, half of it above the edge. It
    // zooms upwards from there, so that at twice its size it stays clear of the button's title.
    const int base = badgeSide();
    const int side = std::max(base, int(base * m_badgeScale));
    const QPoint top = m_manageLines->mapTo(this, QPoint(m_manageLines->width() / 2, 0));
    const QRect place(top.x() - side / 2, top.y() + base / 2 - side, side, side);
    if (m_badge->geometry() != place)
        m_badge->setGeometry(place);
}

void LineCollectionViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChrome();
    reloadCollectionView();
}

bool LineCollectionViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Until the grid outgrows the line limit it does not scroll.
    if (watched == m_collection->viewport() && event->type() == QEvent::Wheel && !m_scrollEnabled)
        return true;
    return QWidget::eventFilter(watched, event);
}

void LineCollectionViewController::setup()
{
    setupMask();
    HFXAudioControllerFactory::setGlobalRecordState(true);

    auto& center = hfx::NotificationCenter::defaultCenter();
    auto observe = [&](const QString& name, std::function<void(const hfx::Notification&)> fn) {
        m_observers.emplace_back(center.addObserver(name, nullptr, std::move(fn)));
    };
    observe(hfx::notification::kWifiConnected, [this](const hfx::Notification&) {
        if (m_discovery.reboot)
            m_discovery.reboot();
        if (m_discovery.start)
            m_discovery.start();
    });
    observe(hfx::notification::kWifiSsidChange, [this](const hfx::Notification&) {
        if (m_discovery.stop)
            m_discovery.stop();
        if (m_discovery.reboot)
            m_discovery.reboot();
        if (m_discovery.start)
            m_discovery.start();
    });
    observe(hfx::notification::kWifiDisconnected, [this](const hfx::Notification&) {
        if (m_discovery.stop)
            m_discovery.stop();
    });
    observe(LineNotificationConstants().HFXLineDidChangeState, [this](const hfx::Notification& n) { conditionallyReload(n); });
    for (const QString& name : {hfx::notification::kLineManagerNewGroup, hfx::notification::kLineManagerDelGroup, hfx::notification::kLineManagerDeleteLine})
        observe(name, [this](const hfx::Notification&) { reloadCollectionViewAnimated(); });
    // A new line may ask already (the echo line asks before it is in the manager's table): counted.
    observe(hfx::notification::kLineManagerNewLine, [this](const hfx::Notification&) { updateBadge(); });
    if (m_discovery.start)
        m_discovery.start();
    showInfo(m_infoManageLines);
    reloadCollectionView();
}

void LineCollectionViewController::setupMask()
{
    m_mask = new QWidget(this);
    m_mask->setObjectName(QStringLiteral("viewOffAirMask"));
    m_mask->setAutoFillBackground(true);
    QPalette p = m_mask->palette();
    QColor grey = QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.8f);
    p.setColor(QPalette::Window, grey);
    m_mask->setPalette(p);
    m_maskOpacity = new QGraphicsOpacityEffect(m_mask);
    m_maskOpacity->setOpacity(1.0);
    m_mask->setGraphicsEffect(m_maskOpacity);
    m_mask->setGeometry(0, 0, width(), height() - m_mic->height());
    m_mask->stackUnder(m_buttonContainer);
    m_mask->show();
    auto& center = hfx::NotificationCenter::defaultCenter();
    m_observers.emplace_back(center.addObserver(hfx::notification::kAudioStartRecord, nullptr,
                                                [this](const hfx::Notification&) { hideOffAirMask(); }));
    m_observers.emplace_back(center.addObserver(hfx::notification::kAudioStopRecord, nullptr,
                                                [this](const hfx::Notification&) { showOffAirMask(); }));
}

qreal LineCollectionViewController::maskOpacity() const { return m_maskOpacity->opacity(); }

void LineCollectionViewController::fadeMask(qreal to)
{
    if (m_maskFade)
        m_maskFade->stop();
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(kMaskFadeMs);
    fade->setStartValue(m_maskOpacity->opacity());
    fade->setEndValue(to);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { m_maskOpacity->setOpacity(v.toReal()); });
    m_maskFade = fade;
    // At opacity 1 the mask takes the clicks aimed at the cells; otherwise they pass through.
    m_mask->setAttribute(Qt::WA_TransparentForMouseEvents, to < 1.0);
    // Faded out it is hidden, so that what moves under it is not drawn through it.
    if (to > 0.0)
        m_mask->show();
    else
        connect(fade, &QAbstractAnimation::finished, m_mask, [mask = m_mask] { mask->hide(); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LineCollectionViewController::showOffAirMask()
{
    if (m_maskOpacity->opacity() >= 1.0 && !m_maskFade)
        return;
    fadeMask(1.0);
}

void LineCollectionViewController::hideOffAirMask()
{
    if (m_maskOpacity->opacity() <= 0.0 && !m_maskFade)
        return;
    fadeMask(0.0);
}

void LineCollectionViewController::reloadCollectionViewAnimated()
{
    std::weak_ptr<bool> alive = m_alive;
    hfx::MainQueue::post([this, alive] {
        if (!alive.expired())
            reloadCollectionView();
    });
}

void LineCollectionViewController::conditionallyReload(const hfx::Notification& n)
{
    const auto now = n.userInfo.value(QStringLiteral("new")).value<std::shared_ptr<HFXLineStateNew>>();
    const auto old = n.userInfo.value(QStringLiteral("old")).value<std::shared_ptr<HFXLineStateNew>>();
    if (!now || !old)
        return;
    if (old->hasChangedCategoryConnected(*now))
        reloadCollectionViewAnimated();
    updateBadge();
}

int LineCollectionViewController::numberOfItems()
{
    const int n = int(m_lines.connectedLinesWithGroups().size());
    if (n > 0)
        hideInfo(m_infoManageLines);
    else
        showInfo(m_infoManageLines);
    if (n == 1)
        showInfo(m_infoTapDoubleTap);
    else
        hideInfo(m_infoTapDoubleTap);
    if (n > m_lines.maxLinesOnScreen() && !m_scrollEnabled) {
        m_scrollEnabled = true;
        m_collection->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    return n;
}

void LineCollectionViewController::reloadCollectionView()
{
    ++m_reloads;
    const int n = numberOfItems();
    const auto items = m_lines.connectedLinesWithGroups();
    const auto& grid = m_talkGrid;
    while (int(m_cells.size()) < n) {
        auto* cell = new LineCollectionViewCell(m_grid);
        m_cells.push_back(cell);
    }
    for (int i = 0; i < int(m_cells.size()); ++i) {
        LineCollectionViewCell* cell = m_cells[size_t(i)];
        if (i >= n || i >= items.size()) {
            cell->hide();
            continue;
        }
        cell->setCellSize(grid.cell);
        cell->move(grid.originOf(i));
        if (cell->observableLine() != items.at(i)) {
            cell->prepareForReuse();
            cell->setObservableLine(items.at(i));
        }
        cell->show();
    }
    const int rows = (n + grid.columns - 1) / grid.columns;
    m_grid->resize(grid.width(), std::max(1, rows) * grid.cell.height());
}

LineCollectionViewCell* LineCollectionViewController::cellAt(int item) const
{
    if (item < 0 || item >= int(m_cells.size()) || m_cells[size_t(item)]->isHidden())
        return nullptr;
    return m_cells[size_t(item)];
}

int LineCollectionViewController::visibleCellCount() const
{
    int count = 0;
    for (auto* cell : m_cells)
        count += cell->isHidden() ? 0 : 1;
    return count;
}

void LineCollectionViewController::updateBadge()
{
    const int c = int(m_lines.requestingLines().size());
    if (c >= 1) {
        m_badge->show();
        m_badge->raise();
        m_badge->setText(QString::number(c));
        if (!m_badgeAnimating) {
            m_badgeAnimating = true;
            std::weak_ptr<bool> alive = m_alive;
            hfx::MainQueue::post([this, alive] {
                if (!alive.expired())
                    startBadgeAnimation();
            });
        }
        HFXSystemSound::play(4095);
    } else {
        m_badgeAnimating = false;
        m_badge->hide();
    }
}

void LineCollectionViewController::startBadgeAnimation()
{
    // A chain still running (the count fell to zero and rose again within a step) goes on.
    if (m_badgeFrames && m_badgeFrames->isValid())
        return;
    m_badgeStartedAt = hfx::Clock::now();
    m_badgeStep = 0;
    scheduleBadgeFrame();
}

// The next frame on the frames' grid from the start of the chains, so that the last frame of each
// step falls on its end: the badge is drawn at twice its size, the hint at its highest.
void LineCollectionViewController::scheduleBadgeFrame()
{
    const double frame = 1.0 / kBadgeFramesPerSecond;
    const double elapsed = hfx::Clock::now() - m_badgeStartedAt;
    const double next = (std::floor(elapsed / frame + 1e-6) + 1) * frame;
    std::weak_ptr<bool> alive = m_alive;
    m_badgeFrames = hfx::Timer::schedule(next - elapsed, false, [this, alive] {
        if (!alive.expired())
            badgeFrame();
    });
}

// The zoom chain (the badge to twice its size, back, ...) and the jump chain (the hint 10 pt up,
// back, ...) in steps of 0.5 s, drawn at a bounded frame rate rather than at the display's. When a
// step ends while no request waits, both end: the badge at its size and hidden, the hint in place.
void LineCollectionViewController::badgeFrame()
{
    const double steps = (hfx::Clock::now() - m_badgeStartedAt) / (kBadgeStepMs / 1000.0);
    const int step = int(std::floor(steps + 1e-9));
    if (step > m_badgeStep && !m_badgeAnimating) {
        if (m_badgeFrames)
            m_badgeFrames->invalidate();
        m_badgeFrames.reset();
        m_badgeScale = 1.0;
        placeBadge();
        m_badge->hide();
        m_hintLift = 0;
        m_infoManageLines->move(m_hintBase);
        return;
    }
    m_badgeStep = step;
    const double p = std::clamp(steps - step, 0.0, 1.0);
    const bool back = step % 2 == 1;
    m_badgeScale = back ? 2.0 - p : 1.0 + p;
    placeBadge();
    m_hintLift = int(std::lround(back ? 10 * (1 - p) : 10 * p));
    m_infoManageLines->move(m_hintBase - QPoint(0, m_hintLift));
    scheduleBadgeFrame();
}

void LineCollectionViewController::showInfo(QWidget* view)
{
    if (!view->isHidden())
        return;
    setHintOpacity(view, 0.0);
    view->show();
    // Over the grid, under the off-air mask.
    if (m_mask)
        view->stackUnder(m_mask);
    else
        view->raise();
    auto* fade = new QVariantAnimation(view);
    fade->setDuration(kInfoFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QVariantAnimation::valueChanged, view, [view](const QVariant& v) { setHintOpacity(view, v.toReal()); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LineCollectionViewController::hideInfo(QWidget* view)
{
    if (view->isHidden() || view->property("hfxHiding").toBool())
        return;
    view->setProperty("hfxHiding", true);
    auto* fade = new QVariantAnimation(view);
    fade->setDuration(kInfoFadeMs);
    fade->setStartValue(opacityOf(view)->opacity());
    fade->setEndValue(0.0);
    connect(fade, &QVariantAnimation::valueChanged, view, [view](const QVariant& v) { setHintOpacity(view, v.toReal()); });
    connect(fade, &QAbstractAnimation::finished, view, [view] {
        view->hide();
        view->setProperty("hfxHiding", false);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}
