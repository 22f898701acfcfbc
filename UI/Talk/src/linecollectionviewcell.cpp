/*
 * Shows one line or group of the talk grid and turns mouse input on it into calls on that line. A
 * TalkLineBinding feeds the line's values into the cell; lineStateUpdated() resets the interface
 * and then shows what the state needs. What lies beneath the state picture comes from an
 * exchangeable layout, one for lines and one for groups, which loadLayout() picks. Presses on the
 * state area run through eventFilter() and two timers that tell tap, double tap and push-to-talk
 * apart. Timer and queue callbacks check m_alive first, since they can come after the cell has
 * gone.
 */
#include <ui/management/shapedbuttonicons.h>
#include <ui/talk/linecollectionviewcell.h>

#include <ui/drawing/progressindicator.h>
#include <ui/drawing/shapedbutton.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/stylekit.h>
#include <ui/talk/talkgrid.h>
#include <ui/controls/texts.h>
#include <ui/controls/volumeslider.h>

#include <lines/core/hfxlinestateui.h>
#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

using S = HFXLineState;

// Where the parts of a cell lie, by cell size: the device's cell, or a larger one where the
// window is larger, whose parts grow with it. Without the slider (pro controls off) the state
// area takes the whole cell.
struct CellGeometry {
    QRect wrapper, indicator, name, role, slider, left, right;
    int font;
};

// A phone cell of 159 x 171 with slider has scale 1: the slider strip takes 34, which leaves a
// wrapper 137 high. The content is 60 + 6 + 22 + 1 + 16 = 105 high, so the picture starts at y =
// (137 - 105) / 2 = 16, the name at 81, the role at 103 and the slider at 140. The buttons, 38
// wide, start at x = 7 and x = 113 on either side of the picture.
CellGeometry geometryFor(const QSize& cell, bool tablet, bool slider)
{
    CellGeometry g;
    const QSize base = hfx::ui::TalkGrid::forDevice(tablet, hfx::ui::TalkOrientation::Portrait).cell;
    // The smaller ratio counts, so a cell that grows in one direction only keeps its part sizes:
    // 318 x 171 on a phone gives min(2, 1) = 1. From 1.6 on, picture, buttons and fonts stop
    // growing. The height of the slider strip is not scaled.
    const double scale = std::clamp(std::min(double(cell.width()) / base.width(), double(cell.height()) / base.height()), 1.0, 1.6);
    const int indicator = int(std::lround((tablet ? 90 : 60) * scale));
    const int button = int(std::lround((tablet ? 52 : 38) * scale));
    const int sliderHeight = slider ? (tablet ? 40 : 34) : 0;
    g.wrapper = QRect(0, 0, cell.width(), cell.height() - sliderHeight);
    g.font = int(std::lround((tablet ? 18 : 14) * scale));
    const int gap = tablet ? 8 : 6;
    // The picture and the texts stand in the middle of the state area.
    const int content = indicator + gap + (g.font + 8) + 1 + (g.font + 2);
    const int top = std::max(4, (g.wrapper.height() - content) / 2);
    g.indicator = QRect((cell.width() - indicator) / 2, top, indicator, indicator);
    const int textTop = g.indicator.bottom() + gap;
    g.name = QRect(6, textTop, cell.width() - 12, g.font + 8);
    g.role = QRect(6, g.name.bottom() + 1, cell.width() - 12, g.font + 2);
    g.slider = QRect(8, g.wrapper.bottom() + 1 + (sliderHeight - 28) / 2, cell.width() - 16, 28);
    const int cy = g.indicator.center().y() - button / 2;
    const int side = tablet ? 10 : 4;
    g.left = QRect(g.indicator.left() - side - button, cy, button, button);
    g.right = QRect(g.indicator.right() + 1 + side, cy, button, button);
    return g;
}

// The state picture in the state's text colour where that is dark: white on the light
// listen-only yellow would hardly show.
QImage indicatorImage(const HFXLineStateNew& state)
{
    QImage image = state.getStateIndicatorImage();
    const QColor ink = state.getFontColor();
    if (image.isNull() || ink.lightnessF() > 0.5)
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // SourceIn keeps the picture's alpha and replaces its colour, so the shape stays and takes on
    // the ink.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), ink);
    return image;
}

// The round buttons: a ring holding a mark, or the state picture of the line the request leads
// to (both ways, listening, sending). The inside of the ring is filled faintly, so that a click
// anywhere within it is the button's and never reaches the cell behind.
QImage icon(const QString& name, const QSize& size)
{
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    const QColor white(Qt::white);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(HFXStyleKit::ringRect(frame));
    // Draws the ring, then the named state picture centred at 60 % of the width: in a 38 wide
    // button it is 22.8 wide with a margin of 7.6.
    auto picture = [&](const QString& state, const QColor& ring) {
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(HFXStyleKit::ringRect(frame));
        const qreal side = frame.width() * 0.6;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF((frame.width() - side) / 2, (frame.height() - side) / 2, side, side), hfxImageNamed(state));
    };
    if (name == QLatin1String("AddAcceptIcon"))
        p.drawImage(frame, HFXStyleKit::imageOfCheckmarkWithCircle(frame, white, 2, 0.6));
    else if (name == QLatin1String("AddDenyIcon"))
        p.drawImage(frame, HFXStyleKit::imageOfCrossWithCircle(frame, white, 2, 0.6));
    else if (name == QLatin1String("AddPermanentIcon"))
        picture(QStringLiteral("IndicatorDuplex"), white);
    else if (name == QLatin1String("AddListenOnlyIcon"))
        picture(QStringLiteral("IndicatorIncoming"), white);
    else // AddAcceptListenOnlyIcon: the peer listens, this side sends
        picture(QStringLiteral("IndicatorOutgoing"), QColor(255, 193, 7));
    p.end();
    return image;
}

void setIcon(HFXShapedButton* button, const QString& name)
{
    button->setImage(icon(name, button->size()));
    // relayout() reads this name back to draw the same icon again when the button's size changes.
    button->setProperty("hfxIcon", name);
}

// Hands every event it filters to a function.
class EventWatch : public QObject {
public:
    // With a filter object of its own, the events watched across the whole application stay apart
    // from the cell's eventFilter(), which handles only the state area.
    EventWatch(std::function<bool(QObject*, QEvent*)> watch, QObject* parent) : QObject(parent), m_watch(std::move(watch)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return m_watch(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> m_watch;
};

// A label whose text is cut with an ellipsis where it does not fit.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        p.drawText(rect(), int(alignment()), shown);
    }
};

} // namespace

// ---- layouts ----

void LineCollectionViewCellLayoutLine::load()
{
    LineCollectionViewCell* c = cell();
    const QRect frame = c->imgStateIndicator()->geometry().adjusted(1, 1, -1, -1);
    auto* avatar = new HFXImageView(c->viewStateIndicatorWrapper());
    avatar->setGeometry(frame);
    avatar->setMode(HFXImageView::Mode::AspectFill);
    avatar->setCornerRadius(int(c->imgStateIndicator()->width() * 0.5));
    avatar->setAlpha(0.53);
    avatar->show();
    avatar->stackUnder(c->imgStateIndicator());
    c->setImgAvatar(avatar);
    std::optional<QImage> image;
    // A layout can be rebuilt while the line stays bound, and the new view starts empty, so the
    // avatar is fetched from the line here instead of waiting for its next change.
    if (auto line = c->observableLine()) {
        if (auto a = line->avatar())
            image = c->lineDisplaysAvatarInGrayscale() ? hfx::ui::imageInGrayscale(*a) : *a;
    }
    avatar->setImage(image);
}

void LineCollectionViewCellLayoutLine::unload()
{
    if (auto* avatar = cell()->imgAvatar()) {
        avatar->hide();
        avatar->setParent(nullptr);
        avatar->deleteLater();
        cell()->setImgAvatar(nullptr);
    }
}

LineCollectionViewCellLayoutGroup::~LineCollectionViewCellLayoutGroup()
{
    // After unload() the pointer is null. This deletes the wrapper of a layout destroyed without
    // unload(), as happens in the cell's destructor.
    if (m_avatarWrapper)
        delete m_avatarWrapper.data();
}

QImage LineCollectionViewCellLayoutGroup::manageGroupsImage(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal w = size.width(), h = size.height();
    // Three heads with shoulders: the middle one in front.
    for (const auto& [cx, scale] : {std::pair{0.25, 0.75}, std::pair{0.75, 0.75}, std::pair{0.5, 1.0}}) {
        const qreal r = w * 0.12 * scale;
        // In an image of 36 x 36 the middle head has radius 4.32 and its centre at (18, 11.52);
        // the outer ones have radius 3.24 and sit a little lower, at y = 12.06.
        const QPointF head(w * cx, h * (0.38 - 0.06 * scale));
        p.drawEllipse(head, r, r);
        // drawChord() counts in sixteenths of a degree: 180 * 16 gives the upper half of the
        // circle, which forms the shoulders.
        p.drawChord(QRectF(head.x() - r * 2.1, head.y() + r * 1.3, r * 4.2, r * 4.2), 0, 180 * 16);
    }
    return image;
}

void LineCollectionViewCellLayoutGroup::load()
{
    LineCollectionViewCell* c = cell();
    const QRect frame = c->imgStateIndicator()->geometry().adjusted(1, 1, -1, -1);
    auto* wrapper = new HFXImageView(c->viewStateIndicatorWrapper());
    wrapper->setGeometry(frame);
    wrapper->setCornerRadius(int(c->imgStateIndicator()->width() * 0.5));
    wrapper->setAlpha(0.53);
    wrapper->show();
    wrapper->stackUnder(c->imgStateIndicator());
    m_avatarWrapper = wrapper;
    auto* picture = new HFXImageView(wrapper);
    // The picture keeps 12 from each edge: a state picture 60 wide leaves 36.
    const QRect inner = QRect(QPoint(0, 0), c->imgStateIndicator()->size()).adjusted(12, 12, -12, -12);
    picture->setGeometry(inner);
    picture->setMode(HFXImageView::Mode::AspectFit);
    picture->setImage(manageGroupsImage(inner.size()));
    picture->setObjectName(QStringLiteral("ManageGroups"));
    picture->show();
}

// Shows the group picture only in standby and while a full or listen-only request is under way in
// either direction, and then only if the line is neither disabled nor muted. In S::Permanent, for
// example, ring is false and the picture is hidden.
void LineCollectionViewCellLayoutGroup::updateForState(HFXLineState state)
{
    if (!m_avatarWrapper)
        return;
    const auto line = cell()->observableLine();
    const bool plain = line && !line->state()->isDisabled() && !line->state()->isMuted();
    const bool ring = state == S::Standby || state == S::RequestingPermanent || state == S::ReceivedPermanentRequest
                      || state == S::RequestingPermanentListenOnly || state == S::ReceivedPermanentRequestListenOnly;
    if (auto* picture = m_avatarWrapper->findChild<QWidget*>(QStringLiteral("ManageGroups")))
        picture->setVisible(plain && ring);
}

void LineCollectionViewCellLayoutGroup::unload()
{
    if (m_avatarWrapper) {
        m_avatarWrapper->hide();
        m_avatarWrapper->setParent(nullptr);
        m_avatarWrapper->deleteLater();
        m_avatarWrapper = nullptr;
    }
}

// ---- cell ----

LineCollectionViewCell::LineCollectionViewCell(QWidget* parent) : QWidget(parent)
{
    const bool tablet = hfx::ui::Device::isTablet();
    setFixedSize(hfx::ui::TalkGrid::forDevice(tablet, hfx::ui::TalkOrientation::Portrait).cell);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(38, 38, 38));
    setPalette(pal);

    m_wrapper = new QWidget(this);
    m_wrapper->setObjectName(QStringLiteral("viewStateIndicatorWrapper"));
    m_wrapper->setAutoFillBackground(true);
    m_wrapper->installEventFilter(this);

    m_indicator = new HFXImageView(m_wrapper);
    m_indicator->setMode(HFXImageView::Mode::AspectFit);

    QFont bold = font();
    bold.setBold(true);
    m_name = new ElidingLabel(m_wrapper);
    m_name->setFont(bold);
    m_role = new ElidingLabel(m_wrapper);
    for (QLabel* label : {m_name, m_role}) {
        // Peer text is shown as it stands.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    m_slider = new HFXVolumeSlider(this);
    auto proControls = [] {
        return HFXPreferences::sharedInstance().inputType().value_or(QString()) != QLatin1String("controlAsNewbie");
    };
    m_slider->setVisible(proControls());
    m_inputType = hfx::ObserverToken::observe(hfx::notification::kInputTypeChanged, nullptr,
                                              [this, proControls](const hfx::Notification&) {
                                                  m_slider->setVisible(proControls());
                                                  // The state area gains or loses the slider's strip,
                                                  // so all parts have to be placed again.
                                                  relayout();
                                              });

    m_accept = new HFXShapedButton(m_wrapper);
    m_deny = new HFXShapedButton(m_wrapper);
    m_createPermanent = new HFXShapedButton(m_wrapper);
    m_createListen = new HFXShapedButton(m_wrapper);
    m_accept->setObjectName(QStringLiteral("btnPermRequestAccept"));
    m_deny->setObjectName(QStringLiteral("btnPermRequestDeny"));
    m_createPermanent->setObjectName(QStringLiteral("btnCreatePermRequest"));
    m_createListen->setObjectName(QStringLiteral("btnCreateListenRequest"));
    for (auto* b : {m_accept, m_deny, m_createPermanent, m_createListen})
        b->hide();

    // The slider and the buttons must exist by now, as placeParts() asks whether the slider is
    // hidden and moves them all. setup() in turn takes the progress indicator's geometry from the
    // state picture placed here.
    placeParts();
    setup();
}

void LineCollectionViewCell::setCellSize(const QSize& size)
{
    if (size == this->size())
        return;
    setFixedSize(size);
    relayout();
}

void LineCollectionViewCell::relayout()
{
    // The old sizes are taken before placeParts() to see what changed. Hiding the slider in a 159
    // x 171 phone cell moves the state picture from y = 16 to (171 - 105) / 2 = 33 while the
    // buttons keep their size: the layout is loaded again, but the icons are not redrawn.
    const QRect indicator = m_indicator->geometry();
    const QSize button = m_accept->size();
    placeParts();
    // The pictures are drawn for their size, the photo lies on the state picture.
    if (m_accept->size() != button) {
        // A button that has had no icon yet, such as the accept button before the first request,
        // lacks the property and is passed over.
        for (auto* b : {m_accept, m_deny, m_createPermanent, m_createListen})
            if (b->property("hfxIcon").isValid())
                setIcon(b, b->property("hfxIcon").toString());
    }
    if (m_indicator->geometry() != indicator && m_cellLayout)
        loadLayout();
}

void LineCollectionViewCell::placeParts()
{
    // isHidden() tells whether the slider itself was hidden. isVisible() would also be false while
    // the cell's window is not shown yet, and the slider would lose its strip.
    const CellGeometry g = geometryFor(size(), hfx::ui::Device::isTablet(), !m_slider->isHidden());
    m_wrapper->setGeometry(g.wrapper);
    m_indicator->setGeometry(g.indicator);
    // Null during the first call from the constructor; setup() creates it afterwards.
    if (m_progress)
        m_progress->setGeometry(g.indicator);
    QFont name = m_name->font();
    name.setPixelSize(g.font);
    m_name->setFont(name);
    m_name->setGeometry(g.name);
    QFont role = m_role->font();
    role.setPixelSize(g.font - 3);
    m_role->setFont(role);
    m_role->setGeometry(g.role);
    m_slider->setGeometry(g.slider);
    m_accept->setGeometry(g.left);
    m_deny->setGeometry(g.right);
    m_createPermanent->setGeometry(g.left);
    m_createListen->setGeometry(g.right);
}

LineCollectionViewCell::~LineCollectionViewCell()
{
    *m_alive = false;
    // These steps use the child widgets, which live until the QWidget destructor runs after this
    // body. cancelPress() also ends a push-to-talk that is still running.
    withdrawChoice();
    cancelPress();
    m_cellLayout.reset();
    m_lineBinding.reset();
}

void LineCollectionViewCell::setup()
{
    loadLayout();
    // The progress sits under the state picture.
    m_progress = new HFXProgessIndicator(m_indicator->geometry(), m_wrapper);
    m_progress->hide();
    m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_progress->stackUnder(m_indicator);
    connect(m_slider, &QSlider::valueChanged, this, [this] { volSliderSliding(); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { userSetVolume(); });
    setupButtons();
}

void LineCollectionViewCell::setupButtons()
{
    connect(m_accept, &QAbstractButton::clicked, this, [this] { acceptPermanentRequest(); });
    connect(m_deny, &QAbstractButton::clicked, this, [this] { denyPermanentRequest(); });
    connect(m_createPermanent, &QAbstractButton::clicked, this, [this] { createPermanentRequest(); });
    connect(m_createListen, &QAbstractButton::clicked, this, [this] { createListenRequest(); });
    setIcon(m_deny, QStringLiteral("AddDenyIcon"));
    setIcon(m_createPermanent, QStringLiteral("AddPermanentIcon"));
    setIcon(m_createListen, QStringLiteral("AddListenOnlyIcon"));
    // What the two pictures of the choice do.
    const QString permanent = hfx::ui::Texts::localized(QStringLiteral("HFXChoicePermanentRequest"));
    const QString listen = hfx::ui::Texts::localized(QStringLiteral("HFXChoiceListenRequest"));
    m_createPermanent->setToolTip(permanent);
    m_createPermanent->setAccessibleName(permanent);
    m_createListen->setToolTip(listen);
    m_createListen->setAccessibleName(listen);
}

void LineCollectionViewCell::setObservableLine(std::shared_ptr<HFXLine> line)
{
    // A press on the previous line ends there.
    cancelPress();
    // The press has to be cancelled before the new binding is made: a waiting tap asks for the
    // line only when it fires and would act on the new one.
    m_lineBinding = std::make_unique<TalkLineBinding>(std::move(line), this);
    std::weak_ptr<bool> alive = m_alive;
    // The new line may need the other layout. The rebuild is queued, so the cell can be gone by
    // the time it runs.
    hfx::MainQueue::post([this, alive] {
        if (!alive.expired())
            loadLayout();
    });
}

void LineCollectionViewCell::loadLayout()
{
    if (m_cellLayout)
        m_cellLayout->unload();
    const auto line = observableLine();
    if (line && hfxIsGroupLine(*line))
        m_cellLayout = std::make_unique<LineCollectionViewCellLayoutGroup>(this);
    else
        m_cellLayout = std::make_unique<LineCollectionViewCellLayoutLine>(this);
    m_cellLayout->load();
    // A fresh group layout has not seen the last lineStateUpdated(), so it gets the present state
    // here.
    if (auto* group = dynamic_cast<LineCollectionViewCellLayoutGroup*>(m_cellLayout.get()); group && line)
        group->updateForState(line->state()->valueState());
}

void LineCollectionViewCell::prepareForReuse()
{
    // A cell with the group layout has no avatar view. The binding is left as it is until
    // setObservableLine() replaces it.
    if (m_avatar)
        m_avatar->setImage(std::nullopt);
    m_name->setText(QString());
    m_role->setText(QString());
}

// Takes back what an earlier state may have shown, so that each state has to add only its own
// parts. An open choice goes too, since it was offered for the state before.
void LineCollectionViewCell::resetInterface()
{
    m_accept->hide();
    m_deny->hide();
    HFXShapedButtonIcons::stopPulseAnimation(m_accept);
    withdrawChoice();
    m_progress->hide();
    m_progress->stopAnimating();
}

void LineCollectionViewCell::lineStateUpdated(HFXLine& line, const std::shared_ptr<HFXLineStateNew>& now,
                                              const std::shared_ptr<HFXLineStateNew>&)
{
    const S state = now->valueState();
    resetInterface();
    m_indicator->setImage(indicatorImage(*now));
    if (auto* group = dynamic_cast<LineCollectionViewCellLayoutGroup*>(m_cellLayout.get()))
        group->updateForState(state);
    // Setting the slider can emit valueChanged, which volSliderSliding() writes to the line again;
    // leaving an equal value alone breaks that circle.
    if (qAbs(m_slider->volume() - line.volume()) > 1e-6f)
        m_slider->setVolume(line.volume());
    switch (state) {
    case S::RequestingPermanent:
    case S::RequestingPermanentListenOnly:
        m_progress->show();
        m_progress->startAnimating();
        break;
    case S::ReceivedPermanentRequest:
        // With listen-only requests enabled the button shows the both-ways picture, which sets it
        // apart from the sending picture used for a listen-only request below.
        setIcon(m_accept, HFXPreferences::sharedInstance().enbaleListenOnlyRequests() ? QStringLiteral("AddPermanentIcon")
                                                                                      : QStringLiteral("AddAcceptIcon"));
        m_accept->show();
        m_deny->show();
        HFXShapedButtonIcons::startPulseAnimation(m_accept);
        break;
    case S::ReceivedPermanentRequestListenOnly:
        setIcon(m_accept, QStringLiteral("AddAcceptListenOnlyIcon"));
        m_accept->show();
        m_deny->show();
        HFXShapedButtonIcons::startPulseAnimation(m_accept);
        break;
    default:
        break;
    }
}

// ---- gestures ----

bool LineCollectionViewCell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_wrapper)
        return QWidget::eventFilter(watched, event);
    // A double click arrives as press, release, double-click press, release. The first release
    // starts the tap timer, the second press cancels it, and the second release runs
    // singleFingerDoubleTap(). A press held for kMinimumPressDuration can start push-to-talk,
    // which the release ends. The second press of a double click starts no press timer, so holding
    // it does not become push-to-talk.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        beginPress();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        // The second press of a double click: the waiting tap never comes. Without a waiting tap
        // (the first click withdrew the choice, or was a push-to-talk) it is a press of its own.
        if (!m_tapTimer) {
            beginPress();
            return true;
        }
        m_tapTimer->invalidate();
        m_tapTimer.reset();
        m_pressed = true;
        m_doubleClickPress = true;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Without m_pressed the press was cancelled or never began here, and its release has no
        // effect.
        if (e->button() != Qt::LeftButton || !m_pressed)
            return false;
        m_pressed = false;
        if (m_pressTimer) {
            m_pressTimer->invalidate();
            m_pressTimer.reset();
        }
        // A hold that longPressBegan() turned down leaves no line here and goes on to count as a
        // tap.
        if (!m_pushToTalkLine.expired()) {
            longPressEnded();
            return true;
        }
        if (m_doubleClickPress) {
            m_doubleClickPress = false;
            singleFingerDoubleTap();
            return true;
        }
        std::weak_ptr<bool> alive = m_alive;
        // The interval is in milliseconds and the timer takes seconds: 400 becomes 0.4. The tap
        // waits this long because a second press could still make it a double tap.
        m_tapTimer = hfx::Timer::schedule(QApplication::doubleClickInterval() / 1000.0, false, [this, alive] {
            if (alive.expired())
                return;
            // Cleared before the tap runs, so that a later double-click press finds no tap waiting
            // and starts a press of its own.
            m_tapTimer.reset();
            singleFingerTap();
        });
        return true;
    }
    default:
        return false;
    }
}

void LineCollectionViewCell::beginPress()
{
    m_pressed = true;
    m_doubleClickPress = false;
    std::weak_ptr<bool> alive = m_alive;
    if (m_pressTimer)
        m_pressTimer->invalidate();
    m_pressTimer = hfx::Timer::schedule(kMinimumPressDuration, false, [this, alive] {
        if (alive.expired() || !m_pressed)
            return;
        m_pressTimer.reset();
        longPressBegan();
    });
}

// Ends a press without a tap: both timers stop, and the release still to come finds m_pressed
// false. With no press, tap or push-to-talk under way it changes nothing.
void LineCollectionViewCell::cancelPress()
{
    m_pressed = false;
    m_doubleClickPress = false;
    if (m_pressTimer) {
        m_pressTimer->invalidate();
        m_pressTimer.reset();
    }
    if (m_tapTimer) {
        m_tapTimer->invalidate();
        m_tapTimer.reset();
    }
    // A cancelled press ends push-to-talk as a release does.
    if (!m_pushToTalkLine.expired())
        longPressEnded();
}

void LineCollectionViewCell::hideEvent(QHideEvent* event)
{
    // A hidden cell may not get the release, and push-to-talk would then go on.
    cancelPress();
    withdrawChoice();
    QWidget::hideEvent(event);
}

void LineCollectionViewCell::changeEvent(QEvent* event)
{
    // Once the window is no longer active the release can go elsewhere, so the press is ended
    // here.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        cancelPress();
        withdrawChoice();
    }
    QWidget::changeEvent(event);
}

// ---- the choice of a full or a listen-only request ----

bool LineCollectionViewCell::isChoiceShown() const
{
    return !m_createPermanent->isHidden() || !m_createListen->isHidden();
}

void LineCollectionViewCell::showChoice()
{
    m_createListen->show();
    m_createPermanent->show();
    // One watch serves for as long as the choice is open. It sits on the application, since Escape
    // and clicks on other widgets must withdraw the choice too.
    if (!m_choiceWatch) {
        m_choiceWatch = new EventWatch([this](QObject* watched, QEvent* event) { return watchChoice(watched, event); }, this);
        qApp->installEventFilter(m_choiceWatch);
    }
    armChoiceTimer();
}

void LineCollectionViewCell::withdrawChoice()
{
    m_createListen->hide();
    m_createPermanent->hide();
    if (m_choiceTimer) {
        m_choiceTimer->invalidate();
        m_choiceTimer.reset();
    }
    if (m_choiceWatch) {
        qApp->removeEventFilter(m_choiceWatch);
        // This can run from within the watch's own eventFilter(), by way of watchChoice(), so the
        // object must not be deleted on the spot.
        m_choiceWatch->deleteLater();
        m_choiceWatch = nullptr;
    }
}

void LineCollectionViewCell::armChoiceTimer()
{
    if (m_choiceTimer)
        m_choiceTimer->invalidate();
    std::weak_ptr<bool> alive = m_alive;
    m_choiceTimer = hfx::Timer::schedule(kChoiceTimeout, false, [this, alive] {
        if (alive.expired())
            return;
        m_choiceTimer.reset();
        withdrawChoice();
    });
}

bool LineCollectionViewCell::isOnChoice(const QWidget* widget) const
{
    for (const QWidget* button : {static_cast<const QWidget*>(m_createPermanent), static_cast<const QWidget*>(m_createListen)})
        if (widget == button || button->isAncestorOf(widget))
            return true;
    return false;
}

bool LineCollectionViewCell::watchChoice(QObject* watched, QEvent* event)
{
    // Windows see input before the widget under the pointer does: only widgets are asked.
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        withdrawChoice();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!widget || isOnChoice(widget))
            return false;
        // Where true is returned below, the press does not reach eventFilter() either: m_pressed
        // stays false, and the release that follows starts no tap.
        withdrawChoice();
        // A click on this cell's state area only takes the choice back; elsewhere it goes on.
        return widget == m_wrapper || m_wrapper->isAncestorOf(widget);
    case QEvent::Enter:
        // While the pointer rests on one of the two buttons the choice does not time out; leaving
        // the button starts the full time again.
        if (widget && isOnChoice(widget) && m_choiceTimer) {
            m_choiceTimer->invalidate();
            m_choiceTimer.reset();
        }
        return false;
    case QEvent::Leave:
        if (widget && isOnChoice(widget))
            armChoiceTimer();
        return false;
    default:
        return false;
    }
}

void LineCollectionViewCell::singleFingerTap()
{
    const auto line = observableLine();
    if (!line)
        return;
    if (line->state()->isDisabled() || line->state()->isMuted())
        return;
    line->acceptOrCancelPermanentRequest();
}

void LineCollectionViewCell::singleFingerDoubleTap()
{
    const auto line = observableLine();
    if (!line)
        return;
    // A line that is not capable of a permanent connection gets no request. For a group a
    // notification is posted instead; for other lines the double tap does nothing.
    if (!line->isPermanentCapable()) {
        if (hfxIsGroupLine(*line))
            hfx::NotificationCenter::defaultCenter().post(hfx::notification::kGroupLinePermanentRequest);
        return;
    }
    if (HFXPreferences::sharedInstance().enbaleListenOnlyRequests()) {
        // With listen-only requests enabled, a double tap in one of the three permanent states
        // does nothing. In any other state it only offers the two buttons, and the request follows
        // from a click on one of them.
        const S state = line->state()->valueState();
        if (state != S::Permanent && state != S::PermanentListenOnlySender && state != S::PermanentListenOnlyListener)
            showChoice();
        return;
    }
    line->requestOrDenyPermanentWithListenOnly(false);
}

void LineCollectionViewCell::longPressBegan()
{
    const auto line = observableLine();
    if (!line || isChoiceShown() || !line->isPushToTalkCapable())
        return;
    // A group that no member can hear refuses, as the headset's button does.
    if (hfxIsGroupLine(*line) && line->state()->isDisabled())
        return;
    // Held weakly, so that a press does not keep a line alive. As long as this pointer has not
    // expired, push-to-talk counts as running.
    m_pushToTalkLine = line;
    line->startPushToTalk();
}

void LineCollectionViewCell::longPressEnded()
{
    // Ends on the line where it began, even when the cell shows another one by now.
    const auto line = m_pushToTalkLine.lock();
    // Cleared before the call, so that a cancelPress() reached through endPushToTalk() does not
    // end it a second time.
    m_pushToTalkLine.reset();
    if (line)
        line->endPushToTalk();
}

void LineCollectionViewCell::volSliderSliding()
{
    if (const auto line = observableLine())
        line->setVolume(m_slider->volume());
}

void LineCollectionViewCell::userSetVolume()
{
    const auto line = observableLine();
    if (!line)
        return;
    const float value = m_slider->volume();
    // Values below 0.1 are not kept: a drag let go at 0.05 has set the line's volume through
    // volSliderSliding() but leaves the earlier pre-mute volume in place.
    if (value >= 0.1f)
        line->setPreMuteVolume(value);
}

void LineCollectionViewCell::acceptPermanentRequest()
{
    if (const auto line = observableLine())
        line->acceptOrCancelPermanentRequest();
}

void LineCollectionViewCell::denyPermanentRequest()
{
    // Refusing uses the same call and argument as asking for a full request; only
    // createListenRequest() passes true.
    if (const auto line = observableLine())
        line->requestOrDenyPermanentWithListenOnly(false);
}

void LineCollectionViewCell::createPermanentRequest()
{
    if (const auto line = observableLine())
        line->requestOrDenyPermanentWithListenOnly(false);
}

void LineCollectionViewCell::createListenRequest()
{
    const auto line = observableLine();
    if (!line)
        return;
    withdrawChoice();
    line->requestOrDenyPermanentWithListenOnly(true);
}
