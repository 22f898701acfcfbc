/*
 * Shows a three-page introduction with a pager, a SKIP button and a fade at the end. The screen
 * builds its pages when first shown and hands them to the pager, which owns them, slides between
 * them and draws the dots. Turns by swipe, dot or arrow key pass through userTurnTo() and are
 * announced by didFinishAnimating; turns made by code through setViewController() are not. Page 2
 * also holds an example contact that reacts to a tap. A screen that is done fades out and deletes
 * itself.
 */
#include <shell/walkthrough.h>

#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <lines/core/hfxlinestateui.h>
#include <ui/drawing/shapedbutton.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/stylekit.h>
#include <ui/management/shapedbuttonicons.h>
#include <ui/controls/texts.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>
#include <QVariantAnimation>

using hfx::ui::Texts;
namespace sh = hfx::shell;

// ---- pager ----

HFXPageViewController::HFXPageViewController(QWidget* parent)
    : QWidget(parent)
{
    // Lets the pager take the keyboard focus by click or Tab; without it the arrow keys would not
    // arrive.
    setFocusPolicy(Qt::StrongFocus);
}

// Reparenting makes the pager the owner, so the pages are destroyed with it. Each stays hidden
// until setViewController() shows it.
void HFXPageViewController::setPages(const QList<QWidget*>& pages)
{
    m_pages = pages;
    for (QWidget* p : m_pages) {
        p->setParent(this);
        p->hide();
    }
}

QRect HFXPageViewController::pageRect() const
{
    // The lowest 28 pixels belong to the dots, whose centres lie 14 above the bottom edge.
    return QRect(0, 0, width(), std::max(0, height() - 28));
}

// Shows the page at index, sliding it in or placing it at once; an index out of range is ignored
// and completion is then not called. It does not look at m_turning, which holds back user turns
// only.
void HFXPageViewController::setViewController(int index, bool forward, bool animated, std::function<void()> completion)
{
    if (index < 0 || index >= m_pages.size())
        return;
    QWidget* from = m_current >= 0 ? m_pages[m_current] : nullptr;
    QWidget* to = m_pages[index];
    // Changed before the slide begins, so the dots already show the new page while it moves in.
    m_current = index;
    update();
    const QRect r = pageRect();
    // The first page has nothing to slide away from, and a page cannot slide over itself.
    // Completion runs here before the method returns.
    if (!animated || !from || from == to) {
        if (from && from != to)
            from->hide();
        to->setGeometry(r);
        to->show();
        if (completion)
            completion();
        return;
    }
    m_turning = true;
    // With a width of 400, a forward turn places the new page at x = 400 and slides it to 0 while
    // the old one goes to -400. A backward turn swaps the signs.
    const int dx = forward ? r.width() : -r.width();
    to->setGeometry(r.translated(dx, 0));
    to->show();
    auto* group = new QParallelAnimationGroup(this);
    auto* a = new QPropertyAnimation(from, "pos", group);
    // No start value is set, so the animation begins at the page's current position.
    a->setEndValue(r.topLeft() - QPoint(dx, 0));
    a->setDuration(300);
    auto* b = new QPropertyAnimation(to, "pos", group);
    b->setEndValue(r.topLeft());
    b->setDuration(300);
    // The old page could be deleted during the 300 ms, so it is hidden through a guarded pointer.
    QPointer<QWidget> fromGuard(from);
    connect(group, &QAbstractAnimation::finished, this, [this, fromGuard, completion] {
        if (fromGuard)
            fromGuard->hide();
        // Cleared before completion runs, so that the callback may start another turn.
        m_turning = false;
        if (completion)
            completion();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

bool HFXPageViewController::userTurn(bool forward)
{
    return m_current >= 0 && userTurnTo(m_current + (forward ? 1 : -1));
}

// The common gate for swipes, dots and keys. It refuses while a slide is running, for the page
// already shown and beyond either end, so the walkthrough does not wrap around.
bool HFXPageViewController::userTurnTo(int target)
{
    if (m_turning || m_current < 0 || target == m_current || target < 0 || target >= m_pages.size())
        return false;
    QWidget* previous = m_pages[m_current];
    // The signal carries the page that was left, not the one now shown, and comes only after the
    // slide has ended.
    setViewController(target, target > m_current, true, [this, previous] { emit didFinishAnimating(previous, true); });
    return true;
}

QPointF HFXPageViewController::dotCentre(int index) const
{
    const int n = static_cast<int>(m_pages.size());
    // Dots stand 24 apart around the middle: with three pages and a width of 400 they are at x =
    // 176, 200 and 224.
    return QPointF(width() / 2.0 + (index - (n - 1) / 2.0) * 24, height() - 14);
}

void HFXPageViewController::resizeEvent(QResizeEvent*)
{
    if (!m_turning && m_current >= 0)
        m_pages[m_current]->setGeometry(pageRect());
}

void HFXPageViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < static_cast<int>(m_pages.size()); ++i) {
        p.setBrush(i == m_current ? QColor(255, 255, 255) : QColor(255, 255, 255, 110));
        p.setPen(Qt::NoPen);
        p.drawEllipse(dotCentre(i), 5, 5);
    }
}

void HFXPageViewController::mousePressEvent(QMouseEvent* event)
{
    m_pressAt = event->position();
}

void HFXPageViewController::mouseReleaseEvent(QMouseEvent* event)
{
    const double dx = event->position().x() - m_pressAt.x();
    // More than 40 pixels sideways is a swipe, and moving left goes forward. This is tested before
    // the dots, so a swipe that ends on a dot does not also jump there.
    if (std::abs(dx) > 40) {
        userTurn(dx < 0);
        return;
    }
    // A click on a dot turns to its page.
    for (int i = 0; i < static_cast<int>(m_pages.size()); ++i) {
        const QPointF d = event->position() - dotCentre(i);
        // The hit radius of 12 is larger than the drawn 5 and is half the dot distance, so
        // neighbouring targets touch without overlapping.
        if (d.x() * d.x() + d.y() * d.y() <= 12.0 * 12.0) {
            userTurnTo(i);
            return;
        }
    }
}

void HFXPageViewController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Right)
        userTurn(true);
    else if (event->key() == Qt::Key_Left)
        userTurn(false);
    else
        QWidget::keyPressEvent(event);
}

// ---- pages ----

namespace {

// Zero means no override. The height is read when a page is constructed, so a change does not
// reach pages that already exist.
int& screenHeightOverride()
{
    static int height = 0;
    return height;
}

struct PageText {
    const char* key;
    const char* english;
};

// Indexed by page number minus one, then by box from top to bottom. The constructor reads it
// without a range check, so another page needs another row here. The English text goes with its
// key to Texts::localized().
const PageText kTexts[3][3] = {
    {{"HFXWalkthroughStandbyText", "The contact is in standby-mode."},
     {"HFXWalkthroughTapText", "Tap and hold the contact to start talking in a push-to-talk manner."},
     {"HFXWalkthroughPermanentText", "Double tap the contact in order to request a, handsfree, permanent connection."}},
    {{"HFXWalkthroughPushToTalkReceiving", "If the contact looks like this, the person is talking to you."},
     {"HFXWalkthroughPermanentRequest", "Is the check mark on the contact pulsing? The person wants to connect with you permanently!\nTap it to accept."},
     {"HFXWalkthroughVolumeExplanation", "This is our volume slider. You can regulate the volume of each voice with it."}},
    // A desktop quits from its window, not with a home button.
    {{"HFXWalkthroughCloseStep1", "To quit HarpFox, press Ctrl+Q in its window."},
     {"HFXWalkthroughCloseStep2", "Closing the window quits HarpFox as well. It then disappears from your peers' lists."},
     {"HFXWalkthroughCloseStep3", "Start HarpFox again from your applications menu to get back online."}},
};

// A line cell's state area as the pictures show it.
QImage cellPicture(const QColor& color, const QString& indicator, const QString& caption)
{
    QImage img(240, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; the transparent fill also lets the screen's gradient
    // show around the rounded corners.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 240, 64), 8, 8);
    const QImage icon = hfxImageNamed(indicator);
    // Without the icon the cell keeps its colour and its caption in the same place.
    if (!icon.isNull())
        p.drawImage(QRectF(12, 12, 40, 40), icon);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(16);
    p.setFont(f);
    p.drawText(QRectF(64, 0, 170, 64), Qt::AlignVCenter | Qt::AlignLeft, caption);
    return img;
}

QImage keyPicture(const QStringList& keys)
{
    QImage img(240, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    // Shares the 240 pixels evenly: two keys get 120 each and are drawn 108 wide at x = 6 and 126.
    // The lower bound of 1 avoids dividing by zero for an empty list.
    const double w = 240.0 / std::max<qsizetype>(1, keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        const QRectF r(i * w + 6, 8, w - 12, 48);
        p.setBrush(QColor(255, 255, 255, 230));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, 8, 8);
        p.setPen(QColor(60, 60, 60));
        p.drawText(r, Qt::AlignCenter, keys[i]);
    }
    return img;
}

QImage sliderPicture()
{
    QImage img(240, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 160), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 20), QPointF(224, 20));
    // The brighter line is drawn over the left part of the track up to the knob at 150, which
    // shows the slider at about 64 percent.
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 20), QPointF(150, 20));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(150, 20), 12, 12);
    return img;
}

QLabel* pictureLabel(const QImage& image, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(image));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

int HFXWalkthroughPage::mainScreenHeight()
{
    if (screenHeightOverride() > 0)
        return screenHeightOverride();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen 800 is assumed, which selects the normal, not the tightened, layout.
    return screen ? screen->geometry().height() : 800;
}

void HFXWalkthroughPage::setMainScreenHeightForTesting(int height)
{
    screenHeightOverride() = height;
}

// Builds page 1, 2 or 3; other numbers would read outside kTexts. Each of the three boxes adds a
// spacer, a text, a second spacer and a picture to the column. The spacers are fixed, so spare
// height goes to the stretches at both ends.
HFXWalkthroughPage::HFXWalkthroughPage(int number, QWidget* parent)
    : QWidget(parent)
    , m_number(number)
{
    setObjectName(QStringLiteral("WalkthroughPage%1").arg(number));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(6);
    // A page taller than its boxes holds them in its middle.
    column->addStretch(1);
    // The storyboard's constants; small screens tighten them below.
    int boxTops[3] = {40, 40, 40};
    // boxTops is the space above a box's text, picTops the space between that text and its
    // picture.
    int picTops[3] = {0, 0, 0};
    if (number == 3) {
        boxTops[0] = 20; boxTops[1] = 30; boxTops[2] = 30;
        picTops[0] = 30; picTops[1] = 20; picTops[2] = 40;
    }
    const bool small = mainScreenHeight() < 560;
    // Pages 1 and 2 save 60 pixels this way, three boxes going from 40 to 20. Page 3 goes from 170
    // to 101 in all; its third box keeps the 30 above its text.
    if (small && number != 3) {
        boxTops[0] = boxTops[1] = boxTops[2] = 20;
    } else if (small) {
        boxTops[0] = 5;
        picTops[0] = 16;
        boxTops[1] = 15;
        picTops[1] = 10;
        picTops[2] = 25;
    }
    const QColor standby = UIColor_HFStateColor::standyBackground();
    QList<QWidget*> pictures;
    for (int i = 0; i < 3; ++i) {
        QWidget* picture = nullptr;
        if (number == 1) {
            const char* captions[3] = {"Standby", "Hold to talk", "Double tap"};
            picture = pictureLabel(cellPicture(standby, i == 1 ? QStringLiteral("IndicatorOutgoing") : QStringLiteral("IndicatorStandby"),
                                               QString::fromLatin1(captions[i])), this);
        } else if (number == 2 && i == 0) {
            picture = pictureLabel(cellPicture(UIColor_HFStateColor::pushToTalkBackground(), QStringLiteral("IndicatorIncoming"),
                                               QStringLiteral("Talking to you")), this);
        } else if (number == 2 && i == 1) {
            // As a real cell shows a permanent request: blue, its check mark pulsing beside the
            // state picture.
            m_example = new QWidget(this);
            m_example->setFixedSize(240, 64);
            // Needed for setExampleColor(): a plain child widget does not paint its palette's
            // window colour by itself.
            m_example->setAutoFillBackground(true);
            // Taps on the example's own surface arrive through eventFilter(); the accept button
            // reports its clicks itself. Both end in singleFingerTap().
            m_example->installEventFilter(this);
            m_accept = new HFXShapedButton(m_example);
            m_accept->setGeometry(12, 12, 40, 40);
            m_accept->setImage(HFXStyleKit::imageOfCheckmarkWithCircle(QRectF(0, 0, 40, 40), Qt::white, 2, 0.6));
            connect(m_accept, &QAbstractButton::clicked, this, [this] { singleFingerTap(); });
            m_indicator = new QLabel(m_example);
            m_indicator->setGeometry(64, 12, 40, 40);
            m_indicator->setScaledContents(true);
            // The picture and the caption let the mouse through, so that a tap on them reaches
            // m_example and its event filter.
            m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_indicatorImage = hfxImageNamed(QStringLiteral("IndicatorStandby"));
            m_indicator->setPixmap(QPixmap::fromImage(m_indicatorImage));
            auto* caption = new QLabel(QStringLiteral("Tap \u2713 to accept"), m_example);
            caption->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
            caption->setGeometry(112, 0, 126, 64);
            caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The stretches on both sides keep the fixed-size example in the middle of the column;
            // the other pictures are centred by their label's alignment.
            auto* holder = new QWidget(this);
            auto* h = new QHBoxLayout(holder);
            h->setContentsMargins(0, 0, 0, 0);
            h->addStretch();
            h->addWidget(m_example);
            h->addStretch();
            picture = holder;
        } else if (number == 2) {
            picture = pictureLabel(sliderPicture(), this);
        } else {
            const QStringList keys[3] = {{QStringLiteral("Ctrl"), QStringLiteral("Q")},
                                         {QStringLiteral("\u2715")},
                                         {QStringLiteral("HarpFox")}};
            picture = pictureLabel(keyPicture(keys[i]), this);
        }
        pictures.append(picture);
        m_boxSpacer[i] = new QSpacerItem(10, boxTops[i], QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_picSpacer[i] = new QSpacerItem(10, picTops[i], QSizePolicy::Minimum, QSizePolicy::Fixed);
        column->addSpacerItem(m_boxSpacer[i]);
        m_text[i] = new QTextEdit(this);
        m_text[i]->setFrameShape(QFrame::NoFrame);
        m_text[i]->setStyleSheet(QStringLiteral("background: transparent; color: white; font-size: 15px;"));
        m_text[i]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Small screens save another 8 pixels per text, 24 on a page.
        m_text[i]->setFixedHeight(small ? 56 : 64);
        m_text[i]->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
        hfx::ui::setTextBugfix(m_text[i], Texts::localized(QString::fromLatin1(kTexts[number - 1][i].key),
                                                           QString::fromUtf8(kTexts[number - 1][i].english)));
        column->addWidget(m_text[i]);
        column->addSpacerItem(m_picSpacer[i]);
        column->addWidget(picture);
    }
    column->addStretch(1);
    // Only page 2 has the example. It starts in the standby colour, with its check mark pulsing
    // until the tap.
    if (m_example) {
        setExampleColor(standby);
        HFXShapedButtonIcons::startPulseAnimation(m_accept);
    }
}

HFXWalkthroughPage::~HFXWalkthroughPage() = default;

int HFXWalkthroughPage::boxTop(int box) const
{
    // The spacers are fixed, so their size hint is the height chosen in the constructor. The box
    // must be 0 to 2.
    return m_boxSpacer[box]->sizeHint().height();
}

int HFXWalkthroughPage::picTop(int pic) const
{
    return m_picSpacer[pic]->sizeHint().height();
}

bool HFXWalkthroughPage::examplePulsing() const
{
    const QPropertyAnimation* pulse = HFXShapedButtonIcons::pulseAnimation(m_accept);
    return pulse && pulse->state() == QAbstractAnimation::Running;
}

QAbstractButton* HFXWalkthroughPage::exampleAccept() const
{
    return m_accept;
}

QColor HFXWalkthroughPage::exampleColor() const
{
    // Pages without the example return an invalid colour.
    return m_example ? m_example->palette().color(QPalette::Window) : QColor();
}

// Needs m_example to exist. Only the window role of the palette changes, the rest is carried over.
void HFXWalkthroughPage::setExampleColor(const QColor& color)
{
    QPalette pal = m_example->palette();
    pal.setColor(QPalette::Window, color);
    m_example->setPalette(pal);
}

// Plays the accepted request: the check mark stops and disappears, and the cell takes the
// permanent colour and the duplex picture. Nothing here leads back to the pulsing state. On pages
// without the example it does nothing.
void HFXWalkthroughPage::singleFingerTap()
{
    if (!m_example)
        return;
    HFXShapedButtonIcons::stopPulseAnimation(m_accept);
    m_accept->hide();
    setExampleColor(UIColor_HFStateColor::permanentBackground());
    m_indicatorImage = hfxImageNamed(QStringLiteral("IndicatorDuplex"));
    m_indicator->setPixmap(QPixmap::fromImage(m_indicatorImage));
}

bool HFXWalkthroughPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_example && event->type() == QEvent::MouseButtonRelease) {
        singleFingerTap();
        // Consuming the release keeps it from travelling up to the pager, which would judge it as
        // a swipe or a dot click. So a drag that starts on the example counts as a tap.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the walkthrough screen ----

HFXWalkthroughContentViewController::HFXWalkthroughContentViewController(QWidget* parent)
    : HFXScreen(parent)
{
    // SKIP is created here and not in viewDidLoad(), because resizeEvent() and pagerRect() use it
    // without a check and can run before the pages exist.
    setObjectName(QStringLiteral("Walkthrough"));
    m_skip = new QPushButton(Texts::localized(QStringLiteral("HFXWalkthroughSkip"), QStringLiteral("SKIP")), this);
    m_skip->setFlat(true);
    // White on a dark pill: white alone on the orange of the gradient is hard to read.
    m_skip->setStyleSheet(QStringLiteral("QPushButton { color: white; font-size: 17px; font-weight: bold;"
                                         " background: rgba(40,20,10,150); border: none; border-radius: 20px; }"));
    m_skip->setFixedHeight(40);
    m_skip->setFixedWidth(160);
    sh::setAlpha(m_skip, 0.9);
    connect(m_skip, &QPushButton::clicked, this, [this] { done(); });
}

HFXWalkthroughContentViewController::~HFXWalkthroughContentViewController()
{
    // The pager is a child and is destroyed only in the base class, after this object's own
    // members are gone. Cutting the connection keeps a late signal from reaching pageTurned()
    // then.
    if (m_pager)
        disconnect(m_pager, nullptr, this, nullptr);
}

// Takes the page number counted from 1 and stores an index counted from 0, so 3 becomes 2. It has
// to be called before the screen is first shown, as viewDidLoad() uses the wish once.
void HFXWalkthroughContentViewController::jumpToPage(unsigned page)
{
    // Only pages 2 and 3 are jumped to; any other number opens the first page as usual.
    m_jumpWanted = page == 2 || page == 3;
    m_pageIndexToJumpTo = m_jumpWanted ? page - 1 : 0;
}

void HFXWalkthroughContentViewController::showEvent(QShowEvent* event)
{
    // Runs before the base class handles the event, so the pager and its pages are in place by
    // then.
    viewDidLoad();
    HFXScreen::showEvent(event);
}

void HFXWalkthroughContentViewController::viewDidLoad()
{
    // A screen can be shown repeatedly, but the pages are built once and the display counter rises
    // once per screen object.
    if (m_loaded)
        return;
    m_loaded = true;
    m_pageIndex = 0;
    m_pager = new HFXPageViewController(this);
    connect(m_pager, &HFXPageViewController::didFinishAnimating, this,
            [this](QWidget* previous, bool) { pageTurned(previous); });
    m_pager->setGeometry(pagerRect());
    QList<QWidget*> pageWidgets;
    for (int n = 1; n <= 3; ++n) {
        auto* page = new HFXWalkthroughPage(n, m_pager);
        m_pages.append(page);
        pageWidgets.append(page);
    }
    m_pager->setPages(pageWidgets);
    m_pager->setViewController(0, true, false);
    // The parent is already being shown, and a child added to a visible widget stays hidden until
    // it is shown itself.
    m_pager->show();
    auto& prefs = HFXPreferences::sharedInstance();
    prefs.setWalkthroughDisplayed(prefs.walkthroughDisplayed() + 1);
    if (m_jumpWanted) {
        m_jumpWanted = false;
        m_pageIndex = m_pageIndexToJumpTo;
        const int target = static_cast<int>(m_pageIndexToJumpTo);
        QPointer<HFXPageViewController> pager(m_pager);
        // Places the page before the target without a slide, then slides to the target. For page 3
        // that is index 1 at once, then index 2. The completion runs inside this call, since the
        // first step is not animated.
        m_pager->setViewController(target - 1, true, false, [pager, target] {
            if (pager)
                pager->setViewController(target, true, true);
        });
    }
    // Gives the arrow keys to the pager without a click first.
    m_pager->setFocus();
}

void HFXWalkthroughContentViewController::pageTurned(QWidget* previousPage)
{
    // The cast serves only the pointer search and nothing is read through it; an unknown page
    // gives -1 and is dropped by the next test.
    const qsizetype position = m_pages.indexOf(static_cast<HFXWalkthroughPage*>(previousPage));
    if (position < 0 || position + 2 != m_pages.size())
        return;
    QPointer<QPushButton> skip(m_skip);
    // The button is changed from the main queue after this handler has returned. The screen may be
    // gone by then, hence the guarded pointer.
    hfx::MainQueue::post([skip] {
        if (!skip)
            return;
        skip->setText(QStringLiteral("START"));
        sh::alphaAnimation(skip, 1.0, 300)->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QWidget* HFXWalkthroughContentViewController::viewControllerBefore(QWidget* page) const
{
    const qsizetype i = m_pages.indexOf(static_cast<HFXWalkthroughPage*>(page));
    return i > 0 ? m_pages[i - 1] : nullptr;
}

QWidget* HFXWalkthroughContentViewController::viewControllerAfter(QWidget* page) const
{
    const qsizetype i = m_pages.indexOf(static_cast<HFXWalkthroughPage*>(page));
    // The test for i >= 0 matters: an unknown page gives -1, and -1 + 1 would wrongly name the
    // first page.
    return i >= 0 && i + 1 < m_pages.size() ? m_pages[i + 1] : nullptr;
}

void HFXWalkthroughContentViewController::done()
{
    // Sent before the fade, so receivers are told while the screen is still fully visible.
    emit dismissed();
    // The fade draws one picture of the screen: what has an opacity of its own inside it (SKIP,
    // the pulsing check mark) cannot be drawn inside a fading widget.
    m_fadePicture = grab();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();
    update();
    auto* fade = sh::alphaAnimation(this, 0.0, 300);
    // The screen deletes itself once faded out, so whoever created it must not delete it again or
    // keep a bare pointer.
    connect(fade, &QAbstractAnimation::finished, this, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The pages cover the screen but a strip at the bottom as tall as SKIP and 8 pt more, where SKIP
// stands; under it the margin a window's edge wants.
QRect HFXWalkthroughContentViewController::pagerRect() const
{
    // The height is kept from going negative when the window is lower than the strip.
    return QRect(0, 0, width(), std::max(0, height() - (m_skip->height() + 8) - kBottomMargin));
}

void HFXWalkthroughContentViewController::resizeEvent(QResizeEvent* event)
{
    // A resize can arrive before the first show, when there is no pager yet.
    if (m_pager)
        m_pager->setGeometry(pagerRect());
    // QRect::bottom() is the last row inside, hence the 1; the 4 centres SKIP in its strip. A
    // pager 600 high ends at row 599, so SKIP begins at 604 and ends 4 pixels above the margin.
    m_skip->setGeometry((width() - m_skip->width()) / 2, pagerRect().bottom() + 1 + 4, m_skip->width(), m_skip->height());
    HFXScreen::resizeEvent(event);
}

void HFXWalkthroughContentViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Set by done(): from then on the grabbed picture stands for the whole screen, children
    // included.
    if (!m_fadePicture.isNull()) {
        p.drawPixmap(0, 0, m_fadePicture);
        return;
    }
    hfx::ui::drawBrandGradient(p, rect());
}
