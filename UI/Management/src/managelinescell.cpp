/*
 * Draws one row of the lines table: avatar, name, role or note, and the buttons that fit the
 * line's state. Binding a line registers observers and replays its current values through the same
 * handlers, so first display and later changes take one path. A handler posts its work to the main
 * queue with the current m_generation, and work whose number is stale by then is dropped.
 * updateState decides which controls show, and placeLabels gives the texts the room left over.
 * Button presses go to the line, or to the manager when the limit is reached.
 */
#include <ui/management/managelinescell.h>
#include <lines/binding/linedisplayablebinding.h>

#include <ui/drawing/progressindicator.h>
#include <ui/drawing/stylekit.h>

#include <lines/core/hfxline.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlinestatenew.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/mainqueue.h>

#include <QPainter>
#include <QPainterPath>

// --- drawn buttons ---

HFXManageLinesIconButton::HFXManageLinesIconButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    QPalette pal = palette();
    // Black until a row recolours it: paintEvent takes its colour from this palette entry, which
    // updateState sets to the font colour of the state.
    pal.setColor(QPalette::ButtonText, Qt::black);
    setPalette(pal);
}

void HFXManageLinesIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A square with 8 pixels free at left and right: a 40 x 40 button draws its icon 24 x 24 at
    // (8, 8). A width under 16 gives side 0 instead of a negative size.
    const qreal side = qMax(0, width() - 16);
    const QRectF frame((width() - side) / 2, (height() - side) / 2, side, side);
    drawIcon(p, frame, palette().color(QPalette::ButtonText));
}

// The four subclasses differ in the picture they draw; frame and colour come from the shared
// paintEvent.
void HFXManageLinesAddButton::drawIcon(QPainter& p, const QRectF& frame, const QColor& color)
{
    HFXStyleKit::drawAddWithCircle(p, frame, color, 2, 0.7);
}

void HFXManageLinesAcceptButton::drawIcon(QPainter& p, const QRectF& frame, const QColor& color)
{
    HFXStyleKit::drawCheckmarkWithCircle(p, frame, color, 2, 0.7);
}

void HFXManageLinesDenyButton::drawIcon(QPainter& p, const QRectF& frame, const QColor& color)
{
    HFXStyleKit::drawCrossWithCircle(p, frame, color, 2, 0.7);
}

void HFXManageLinesDeleteButton::drawIcon(QPainter& p, const QRectF& frame, const QColor& color)
{
    HFXStyleKit::drawDeleteWithCircle(p, frame, color, 2, 0.7);
}

HFXManageLinesButton::HFXManageLinesButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void HFXManageLinesButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    HFXStyleKit::drawMenu(p, QRectF(5, 0, width() - 10, height()), Qt::white);
}

// --- avatar ---

HFXAvatarView::HFXAvatarView(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass through to the row beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HFXAvatarView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void HFXAvatarView::setInk(const QColor& ink)
{
    m_ink = ink;
    update();
}

void HFXAvatarView::setBorderWidth(int width)
{
    m_border = width;
    update();
}

void HFXAvatarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel in on each side, so that a border one pixel wide, centred on this ellipse,
    // stays inside the widget instead of being cut at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath circle;
    circle.addEllipse(r);
    if (m_image.isNull()) {
        // No photo: a person on a faint disc, both in the row's text colour, so that it reads on
        // every state colour (a dark disc alone vanished on the blue).
        QColor disc = m_ink;
        disc.setAlphaF(0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(r);
        p.save();
        p.setClipPath(circle);
        QColor person = m_ink;
        person.setAlphaF(0.85f);
        p.setBrush(person);
        const qreal w = r.width(), h = r.height();
        // Head and shoulders are shares of the disc. In a 40 x 40 view r is 39 wide: the head gets
        // a radius of about 6.6, and the shoulders run from about y 24.7 to y 48, past the lower
        // edge, so the clip path trims them to the disc.
        p.drawEllipse(QPointF(r.center().x(), r.top() + h * 0.38), w * 0.17, w * 0.17);
        p.drawEllipse(QRectF(r.center().x() - w * 0.32, r.top() + h * 0.62, w * 0.64, h * 0.6));
        p.restore();
    } else {
        // save and restore confine the clip to the image. Were it still set below, the border
        // would lose the outer half of its stroke.
        p.save();
        p.setClipPath(circle);
        // Aspect fill: the image covers the circle, centred.
        const QSizeF s = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        // A 200 x 100 image in a 40 x 40 view scales to 80 x 40 and is drawn from x -20: the
        // middle shows and the sides fall to the clip.
        p.drawImage(QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), m_image);
        p.restore();
    }
    // Zero has to skip the drawing, because a QPen of width 0 still paints a hairline.
    if (m_border > 0) {
        p.setPen(QPen(Qt::black, m_border));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
    }
}

// --- cell ---

namespace {
// A variant holding something else, or nothing, yields a null pointer, which handleStateUpdate
// ignores.
std::shared_ptr<HFXLineStateNew> stateFrom(const QVariant& v)
{
    return v.value<std::shared_ptr<HFXLineStateNew>>();
}
} // namespace

HFXLineManagementViewCell::HFXLineManagementViewCell(HFXLineManager& manager, QWidget* parent)
    : QWidget(parent), m_lineManager(manager)
{
    setObjectName(QStringLiteral("HFXLineManagementViewCell"));
    setFixedHeight(kHeight);
    m_avatar = new HFXAvatarView(this);
    m_avatar->setObjectName(QStringLiteral("imgAvatar"));
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("lblName"));
    m_role = new QLabel(this);
    m_role->setObjectName(QStringLiteral("lblRole"));
    for (QLabel* l : {m_name, m_role}) {
        l->setTextFormat(Qt::PlainText); // peer text, never markup
        l->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    QFont nameFont = m_name->font();
    nameFont.setPixelSize(15);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    QFont roleFont = m_role->font();
    roleFont.setPixelSize(12);
    m_role->setFont(roleFont);
    m_accept = new HFXManageLinesAcceptButton(this);
    m_accept->setObjectName(QStringLiteral("btnAcceptRequest"));
    m_deny = new HFXManageLinesDenyButton(this);
    m_deny->setObjectName(QStringLiteral("btnDenyRequest"));
    m_add = new HFXManageLinesAddButton(this);
    m_add->setObjectName(QStringLiteral("btnAddLine"));
    m_remove = new HFXManageLinesDeleteButton(this);
    m_remove->setObjectName(QStringLiteral("btnRemoveLine"));
    // In this order, because setup creates m_progress and prepareForReuse hides it. The second
    // call leaves a new cell blank, its four buttons hidden until a state arrives.
    setup();
    prepareForReuse();
}

HFXLineManagementViewCell::~HFXLineManagementViewCell()
{
    stopObserving();
}

void HFXLineManagementViewCell::setup()
{
    m_avatar->setBorderWidth(0);
    connect(m_deny, &QAbstractButton::clicked, this, &HFXLineManagementViewCell::denyRequestPressed);
    connect(m_accept, &QAbstractButton::clicked, this, &HFXLineManagementViewCell::acceptRequestPressed);
    connect(m_add, &QAbstractButton::clicked, this, &HFXLineManagementViewCell::addButtonPressed);
    connect(m_remove, &QAbstractButton::clicked, this, &HFXLineManagementViewCell::removeButtonPressed);
    // Needed this early because the progress view takes its frame from the add button. Progress
    // view and badge do not exist yet, hence the null checks in placeControls and the second call
    // at the end.
    placeControls();
    m_progress = new HFXProgessIndicator(m_add->geometry(), Qt::black, this);
    m_progress->setObjectName(QStringLiteral("progressView"));
    m_progress->hide();
    m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    // It shares the add button's rectangle, so it lies beneath the button and lets the mouse
    // through.
    m_progress->stackUnder(m_add);
    m_badge = new QLabel(QStringLiteral("!"), this);
    m_badge->setObjectName(QStringLiteral("badgeView"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFixedSize(18, 18);
    m_badge->setStyleSheet(QStringLiteral("background: rgb(255,59,48); color: white; border-radius: 9px; font-weight: bold; font-size: 12px;"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->hide();
    m_background = Qt::white;
    placeControls();
}

// At width 268, used while the cell has none, deny and remove sit at x 220, accept and add at x
// 180. The badge goes to 180 + 4 - 18 = 166, so it reaches 4 pixels into the add button.
void HFXLineManagementViewCell::placeControls()
{
    const int h = height() > 0 ? height() : kHeight;
    const int side = 40;
    const int y = (h - side) / 2;
    m_avatar->setGeometry(10, (h - 40) / 2, 40, 40);
    const int right = width() > 0 ? width() : 268;
    // Accept and deny share the row's right end; add and remove sit in the same place.
    m_deny->setGeometry(right - 8 - side, y, side, side);
    m_accept->setGeometry(right - 8 - 2 * side, y, side, side);
    m_remove->setGeometry(right - 8 - side, y, side, side);
    m_add->setGeometry(right - 8 - 2 * side, y, side, side);
    placeLabels();
    if (m_progress)
        m_progress->setGeometry(m_add->geometry());
    // On the add button's left edge, within the room the button leaves around its circle.
    if (m_badge)
        m_badge->move(m_add->x() + 4 - m_badge->width(), m_add->y() + (m_add->height() - m_badge->height()) / 2);
}

void HFXLineManagementViewCell::placeLabels()
{
    // The texts reach up to the first control that shows.
    int textRight = (width() > 0 ? width() : 268) - 8;
    // isHidden tells whether a control itself was hidden. isVisible would be false for all of them
    // while the row is not on screen yet, and the texts would run under the buttons. At width 268
    // with add button and badge showing, the limit falls from 260 to 176 and then to 162, which
    // leaves 102 for texts starting at x 60.
    for (QWidget* w : {static_cast<QWidget*>(m_accept), static_cast<QWidget*>(m_deny), static_cast<QWidget*>(m_add),
                       static_cast<QWidget*>(m_remove), static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_badge)})
        if (w && !w->isHidden())
            textRight = qMin(textRight, w->x() - 4);
    // Without a role (or note) the name stands in the middle of the row.
    const int h = height() > 0 ? height() : kHeight;
    const bool role = !m_role->text().isEmpty();
    m_name->setGeometry(60, role ? 8 : (h - 20) / 2, qMax(0, textRight - 60), 20);
    m_role->setGeometry(60, 28, qMax(0, textRight - 60), 16);
}

void HFXLineManagementViewCell::resizeEvent(QResizeEvent*)
{
    placeControls();
}

void HFXLineManagementViewCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 40)); // separator
}

// Dropping the tokens does not recall work already posted, so the number is raised as well: work
// queued under 4 finds 5 and does nothing. An earlier line thus cannot write into the row.
void HFXLineManagementViewCell::stopObserving()
{
    m_observations.clear();
    ++m_generation;
}

// The old observation stops before the line is replaced, so the handlers serve one line at a time.
// With a null line it ends there, and the old texts stay until prepareForReuse.
void HFXLineManagementViewCell::setObservableLine(std::shared_ptr<HFXLine> line)
{
    stopObserving();
    m_line = std::move(line);
    if (m_line) {
        setupLineObservation();
        m_background = Qt::white;
        update();
    }
}

// Each value is observed first and read afterwards, so a change in between is not missed. The
// current value then goes to the handler as a made-up notification, with old equal to new where
// values are given.
void HFXLineManagementViewCell::setupLineObservation()
{
    const LineNotificationConstants names;
    const void* object = m_line->notificationObject();
    QPointer<HFXLineManagementViewCell> self(this);
    auto observe = [&](const QString& name, void (HFXLineManagementViewCell::*handler)(const hfx::Notification&)) {
        m_observations.push_back(hfx::ObserverToken::observe(name, object, [self, handler](const hfx::Notification& n) {
            if (self)
                (self->*handler)(n);
        }));
    };
    observe(names.HFXLineDidChangeState, &HFXLineManagementViewCell::handleStateUpdate);
    if (auto state = m_line->state()) {
        const QVariant v = QVariant::fromValue(state);
        handleStateUpdate({names.HFXLineDidChangeState, object, {{"old", v}, {"new", v}}});
    }
    observe(names.HFXLineDidChangeDisplayName, &HFXLineManagementViewCell::handleDisplayNameUpdate);
    // A null name is not replayed, so the label keeps the text it has.
    if (!m_line->displayName().isNull())
        handleDisplayNameUpdate({names.HFXLineDidChangeDisplayName, object, {{"old", m_line->displayName()}, {"new", m_line->displayName()}}});
    observe(names.HFXLineDidChangeRoleName, &HFXLineManagementViewCell::handleRoleNameUpdate);
    if (!m_line->roleName().isNull())
        handleRoleNameUpdate({names.HFXLineDidChangeRoleName, object, {{"old", m_line->roleName()}, {"new", m_line->roleName()}}});
    observe(names.HFXLineDidChangePeerNote, &HFXLineManagementViewCell::handlePeerNoteUpdate);
    // Replayed without a check and without values, because showRoleOrNote asks the line for its
    // note itself.
    handlePeerNoteUpdate({names.HFXLineDidChangePeerNote, object, {}});
    observe(names.HFXLineDidChangeAvatar, &HFXLineManagementViewCell::handleAvatarUpdate);
    if (m_line->avatar())
        handleAvatarUpdate({names.HFXLineDidChangeAvatar, object, {}});
}

void HFXLineManagementViewCell::handleStateUpdate(const hfx::Notification& n)
{
    if (!n.userInfo.contains(QStringLiteral("new")))
        return;
    auto state = stateFrom(n.userInfo.value(QStringLiteral("new")));
    if (!state)
        return;
    // Widgets are touched inside the posted closure, not here. The QPointer covers a row deleted
    // in the meantime, for example by a table reload; the generation covers a row that was given
    // another line. The other handlers use the same pair of checks.
    QPointer<HFXLineManagementViewCell> self(this);
    const quint64 generation = m_generation;
    hfx::MainQueue::post([self, generation, state] {
        if (self && self->m_generation == generation) {
            self->updateState(*state);
            // The note may follow the state (a listen-only request).
            self->showRoleOrNote();
        }
    });
}

void HFXLineManagementViewCell::handleDisplayNameUpdate(const hfx::Notification& n)
{
    // A missing key leaves the label alone, while a key with a null value puts up the substitute
    // name.
    if (!n.userInfo.contains(QStringLiteral("new")))
        return;
    const QVariant v = n.userInfo.value(QStringLiteral("new"));
    QPointer<HFXLineManagementViewCell> self(this);
    const quint64 generation = m_generation;
    hfx::MainQueue::post([self, generation, v] {
        if (self && self->m_generation == generation)
            self->m_name->setText(v.isNull() ? QStringLiteral("No Name") : v.toString());
    });
}

void HFXLineManagementViewCell::handleRoleNameUpdate(const hfx::Notification& n)
{
    if (!n.userInfo.contains(QStringLiteral("new")))
        return;
    const QString role = n.userInfo.value(QStringLiteral("new")).toString();
    QPointer<HFXLineManagementViewCell> self(this);
    const quint64 generation = m_generation;
    hfx::MainQueue::post([self, generation, role] {
        if (self && self->m_generation == generation) {
            // Kept apart from the label, which may be showing a note just now; showRoleOrNote
            // takes the role from here once the note is empty.
            self->m_roleText = role;
            self->showRoleOrNote();
        }
    });
}

void HFXLineManagementViewCell::handlePeerNoteUpdate(const hfx::Notification&)
{
    QPointer<HFXLineManagementViewCell> self(this);
    const quint64 generation = m_generation;
    hfx::MainQueue::post([self, generation] {
        if (self && self->m_generation == generation)
            self->showRoleOrNote();
    });
}

void HFXLineManagementViewCell::showRoleOrNote()
{
    // What the peer did, or that it is not heard, stands in for the role while it holds.
    const QString note = m_line ? hfxLinePeerNoteText(*m_line) : QString();
    m_role->setText(note.isEmpty() ? m_roleText : note);
    // Italics tell a note from a role. The labels are placed again afterwards, since an empty text
    // moves the name to the middle of the row.
    QFont f = m_role->font();
    f.setItalic(!note.isEmpty());
    m_role->setFont(f);
    placeLabels();
}

void HFXLineManagementViewCell::handleAvatarUpdate(const hfx::Notification&)
{
    QPointer<HFXLineManagementViewCell> self(this);
    const quint64 generation = m_generation;
    hfx::MainQueue::post([self, generation] {
        if (self && self->m_generation == generation && self->m_line) {
            // Read when the closure runs, not taken from the notification, so after several quick
            // changes the latest picture shows. A line without an avatar gets a null image and
            // with it the placeholder.
            const auto avatar = self->m_line->avatar();
            self->m_avatar->setImage(avatar ? *avatar : QImage());
        }
    });
}

void HFXLineManagementViewCell::updateState(const HFXLineStateNew& s)
{
    // Clears the row first, then adds what the new state calls for. Otherwise controls of the last
    // state would remain, and deny and remove, like accept and add, share one rectangle.
    m_progress->hide();
    m_progress->stopAnimating();
    m_accept->hide();
    m_deny->hide();
    m_add->hide();
    m_remove->hide();
    hideDeniedPreviously();
    hideAvatarBorder();

    setLabelsColor(s.getFontColor());
    m_avatar->setInk(s.getFontColor());
    // The drawn buttons take the texts' colour, so they read on every state colour.
    for (QAbstractButton* b : {m_accept, m_deny, m_add, m_remove}) {
        QPalette pal = b->palette();
        pal.setColor(QPalette::ButtonText, s.getFontColor());
        b->setPalette(pal);
    }
    m_background = s.getBackgroundColor();
    update();

    // The border marks requesting and available lines; a connected one goes without. A disabled
    // request keeps its border but offers no buttons.
    if (s.isRequestingState()) {
        if (!s.isDisabled()) {
            m_accept->show();
            m_deny->show();
        }
        showAvatarBorder();
    } else if (s.isConnectedState()) {
        if (!s.isConnectedAndNotRemovable())
            m_remove->show();
    } else if (s.isAvailableState()) {
        if (s.isRequestAuthorizationAllowed())
            m_add->show();
        showAvatarBorder();
    }

    // Adds to what the branches above chose. While a request is out, the progress view turns in
    // the add button's place, and remove at the right end leaves a way to call removeAuth.
    switch (s.valueState()) {
    case HFXLineState::ReceivedAuthorizationDenied:
        showDeniedPreviously();
        break;
    case HFXLineState::RequestingAuthorization:
        m_remove->show();
        m_progress->show();
        m_progress->startAnimating();
        break;
    default:
        break;
    }
    // Again at the end, because the earlier calls, made as the badge was hidden or shown, came
    // before all controls were settled.
    placeLabels();
}

void HFXLineManagementViewCell::acceptRequestPressed()
{
    // At the limit nothing is accepted and both buttons stay, so the user can try again later.
    // Below it they are hidden at once, which prevents a second press before the new state
    // arrives.
    if (m_lineManager.reachedMaxLinesInclSentRequests()) {
        m_lineManager.broadcastMaxLinesReached();
        return;
    }
    m_accept->hide();
    m_deny->hide();
    if (m_line)
        m_line->acceptAuth();
}

void HFXLineManagementViewCell::addButtonPressed()
{
    if (m_lineManager.reachedMaxLinesInclSentRequests()) {
        m_lineManager.broadcastMaxLinesReached();
        return;
    }
    // Hidden at once against a second press. If the line's next state allows a request,
    // updateState shows it again.
    m_add->hide();
    if (m_line)
        m_line->requestAuth();
}

// No limit check here or in removeButtonPressed, since neither adds a line.
void HFXLineManagementViewCell::denyRequestPressed()
{
    if (m_line)
        m_line->denyAuth();
    m_accept->hide();
    m_deny->hide();
}

void HFXLineManagementViewCell::removeButtonPressed()
{
    if (m_line)
        m_line->removeAuth();
    m_remove->hide();
}

void HFXLineManagementViewCell::prepareForReuse()
{
    // First, so that work queued for the old line cannot refill the labels cleared below.
    // Background and badge are not reset here: setObservableLine whitens the one for a new line
    // and updateState hides the other.
    stopObserving();
    m_line.reset();
    m_avatar->setImage(QImage());
    m_name->setText(QString());
    m_role->setText(QString());
    m_roleText.clear();
    m_accept->hide();
    m_add->hide();
    m_deny->hide();
    m_remove->hide();
    m_progress->hide();
}

void HFXLineManagementViewCell::showAvatarBorder()
{
    m_avatar->setBorderWidth(1);
}

void HFXLineManagementViewCell::hideAvatarBorder()
{
    m_avatar->setBorderWidth(0);
}

void HFXLineManagementViewCell::showDeniedPreviously()
{
    m_badge->show();
    // The badge overlaps the left edge of the add button, so it has to lie on top. It also takes
    // room from the texts, which are therefore placed again.
    m_badge->raise();
    placeLabels();
}

void HFXLineManagementViewCell::hideDeniedPreviously()
{
    m_badge->hide();
    placeLabels();
}

void HFXLineManagementViewCell::setLabelsColor(const QColor& color)
{
    for (QLabel* l : {m_name, m_role}) {
        QPalette pal = l->palette();
        // QLabel paints its text in the WindowText colour, while the drawn buttons read
        // ButtonText, so updateState has to set the two separately.
        pal.setColor(QPalette::WindowText, color);
        l->setPalette(pal);
    }
}
