/*
 * Asks for the user's e-mail address, or in confirm mode whether the stored one is still right,
 * and then leads on to the profile screen. The constructor builds the widgets; the first show
 * connects them in viewDidLoad and applies the look of the current mode. The OK button carries its
 * state as a tag, 1 for refused and 2 for accepted, and moveToNext goes by that tag.
 * textFieldShouldReturn is the step that checks and stores an address, whether it is reached by
 * the Return key or by the button.
 */
#include <shell/emailsetup.h>

#include <shell/profilesetup.h>
#include <shell/urlopener.h>

#include <platform/hfxpreferences.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

using hfx::ui::Texts;
namespace sh = hfx::shell;

namespace {
const QColor kButtonColor(255, 255, 255);
const QColor kBrandOrange(243, 111, 0);
// The two looks differ at a glance: a faint button with a faint mark, or a white one with an
// orange mark (and text).
constexpr qreal kDisabledAlpha = 0.44;
constexpr qreal kEnabledAlpha = 0.95;

QIcon checkmark(const QColor& color)
{
    return QIcon(QPixmap::fromImage(HFXStyleKit::imageOfCheckmark(QRectF(0, 0, 28, 28), color)));
}
} // namespace

EmailViewController::EmailViewController(QWidget* parent)
    : HFXScreen(parent)
{
    setObjectName(QStringLiteral("EmailSetup"));
    m_lblTitle = new QLabel(QStringLiteral("HARPFOX"), this);
    m_lblTitle->setAlignment(Qt::AlignCenter);
    m_lblTitle->setStyleSheet(QStringLiteral("color: white; font-size: 30px; font-weight: bold;"));
    m_lblEmail = new QLabel(Texts::localized(QStringLiteral("HFXEmailSetupPrompt"), QStringLiteral("What's your e-mail address?")), this);
    m_lblEmail->setTextFormat(Qt::PlainText);
    m_lblEmail->setAlignment(Qt::AlignCenter);
    m_lblEmail->setWordWrap(true);
    m_lblEmail->setStyleSheet(QStringLiteral("color: white; font-size: 17px;"));
    m_txtEmail = new QLineEdit(this);
    m_txtEmail->setPlaceholderText(QStringLiteral("name@example.com"));
    m_txtEmail->setMinimumHeight(40);
    m_txtEmail->setStyleSheet(QStringLiteral("background: white; color: black; border-radius: 6px; padding: 4px 10px; font-size: 16px;"));
    m_btnOk = new QPushButton(this);
    // viewDidLoad keeps this faint white mark as the image of the refused state.
    m_btnOk->setIcon(checkmark(QColor(255, 255, 255, 150)));
    m_btnOk->setIconSize(QSize(28, 28));
    m_btnOk->setMinimumHeight(44);
    m_btnSkip = new QPushButton(Texts::localized(QStringLiteral("HFXEmailSetupSkip"), QStringLiteral("Skip")), this);
    m_btnSkip->setFlat(true);
    m_btnSkip->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    m_btnClear = new QPushButton(Texts::localized(QStringLiteral("HFXEmailSetupClear"), QStringLiteral("Not me")), this);
    m_btnClear->setFlat(true);
    m_btnClear->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    m_lblTos = new QLabel(Texts::localized(QStringLiteral("HFXEmailSetupTerms"),
                                           QStringLiteral("By continuing you accept our terms and conditions.")),
                          this);
    m_lblTos->setTextFormat(Qt::PlainText);
    m_lblTos->setWordWrap(true);
    m_lblTos->setAlignment(Qt::AlignCenter);
    m_lblTos->setStyleSheet(QStringLiteral("color: white; font-size: 12px; text-decoration: underline;"));
    // A tag other than 1, so moveToNext lets Skip through without looking at the address.
    sh::setTag(m_btnSkip, 3);

    auto* column = new QVBoxLayout;
    column->setSpacing(14);
    column->addStretch(2);
    column->addWidget(m_lblTitle);
    column->addSpacing(24);
    column->addWidget(m_lblEmail);
    column->addWidget(m_txtEmail);
    column->addWidget(m_btnOk);
    column->addWidget(m_btnClear);
    column->addStretch(3);
    column->addWidget(m_btnSkip);
    column->addWidget(m_lblTos);
    // The column keeps a width that reads as one form on a wide window too.
    auto* form = new QWidget(this);
    form->setLayout(column);
    form->setMaximumWidth(kColumnWidth);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    // The form takes nearly the whole width, 1000 parts against 1 on either side, until it reaches
    // its maximum; the two stretches then share the rest and keep it centred.
    outer->addWidget(form, 1000);
    outer->addStretch(1);
}

EmailViewController::~EmailViewController()
{
    // The field ends its editing while it is destroyed: this screen no longer listens by then.
    disconnect(m_txtEmail, nullptr, this, nullptr);
}

void EmailViewController::showEvent(QShowEvent* event)
{
    // Done before the base class handles the event, so the contents are ready when the screen
    // appears.
    viewDidLoad();
    HFXScreen::showEvent(event);
}

// Runs its body once, although a screen can be shown repeatedly: connecting again would make one
// click act twice.
void EmailViewController::viewDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    connect(m_txtEmail, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    connect(m_txtEmail, &QLineEdit::editingFinished, this, [this] { textFieldShouldEndEditing(); });
    // The button shows at every keystroke whether the address can be taken.
    connect(m_txtEmail, &QLineEdit::textChanged, this, [this] {
        // In confirm mode the button stays enabled and shows text, whatever is put into the field.
        if (m_isInConfirmMode)
            return;
        if (isValidEmail(sh::trimmed(m_txtEmail->text())))
            enableButton(m_btnOk);
        else
            disableButton(m_btnOk);
    });
    // Has to be taken before the stored address is set: that text change can enable the button and
    // swap in the orange mark, which would then be kept as the refused image.
    m_btnOkImage = m_btnOk->icon();
    const std::optional<QString> stored = HFXPreferences::sharedInstance().userEmail();
    if (stored && !stored->isEmpty())
        m_txtEmail->setText(*stored);
    updateUIForMode();
    connect(m_btnSkip, &QPushButton::clicked, this, [this] { moveToNext(m_btnSkip); });
    connect(m_btnOk, &QPushButton::clicked, this, [this] { moveToNext(m_btnOk); });
    connect(m_btnClear, &QPushButton::clicked, this, [this] { clear(); });
    // A QLabel has no clicked signal, so eventFilter watches for the mouse release.
    m_lblTos->installEventFilter(this);
    m_lblTos->setCursor(Qt::PointingHandCursor);
    m_focusOverlay = new HFXBrandGradientView(this);
    m_focusOverlay->setGeometry(rect());
    // The overlay covers the whole screen and would otherwise catch the clicks meant for the
    // widgets.
    m_focusOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    sh::setAlpha(m_focusOverlay, 0.0);
    m_focusOverlay->stackUnder(m_lblEmail);
    m_focusOverlay->show();
}

void EmailViewController::updateUIForMode()
{
    if (m_isInConfirmMode) {
        enableButton(m_btnOk);
        // The empty icon also tells enableButton and disableButton to leave the mark alone while
        // the button shows text. It comes after enableButton, which may just have set the orange
        // mark.
        m_btnOk->setIcon(QIcon());
        m_btnOk->setText(Texts::localized(QStringLiteral("HFXEmailSetupEmailConfirmation"), QStringLiteral("Yes, that's me.")));
        sh::setAlpha(m_lblTos, 0);
        sh::setAlpha(m_btnSkip, 0);
        sh::setAlpha(m_btnClear, 1);
        m_txtEmail->setEnabled(false);
        sh::setAlpha(m_txtEmail, 0.6);
    } else {
        // The image comes back before disableButton runs, since that method skips a button without
        // an icon.
        m_btnOk->setIcon(m_btnOkImage);
        m_btnOk->setText(QString());
        disableButton(m_btnOk);
        sh::setAlpha(m_lblTos, 1);
        sh::setAlpha(m_btnSkip, 1);
        sh::setAlpha(m_btnClear, 0);
        m_txtEmail->setEnabled(true);
        sh::setAlpha(m_txtEmail, 1);
    }
    // A view at alpha 0 takes no clicks.
    m_btnSkip->setEnabled(!m_isInConfirmMode);
    m_btnClear->setEnabled(m_isInConfirmMode);
    m_lblTos->setEnabled(!m_isInConfirmMode);
}

// The button only looks disabled. It still takes clicks, so that moveToNext can answer a press by
// blinking the question.
void EmailViewController::disableButton(QPushButton* button)
{
    sh::setTag(button, 1);
    sh::setBackgroundAlpha(button, kDisabledAlpha, kButtonColor);
    if (button == m_btnOk && !m_btnOk->icon().isNull())
        m_btnOk->setIcon(m_btnOkImage);
}

void EmailViewController::enableButton(QPushButton* button)
{
    sh::setTag(button, 2);
    sh::setBackgroundAlpha(button, kEnabledAlpha, kButtonColor);
    // Extends the style sheet as it stands after the background was set, instead of replacing it.
    button->setStyleSheet(button->styleSheet() + QStringLiteral(" color: rgb(%1,%2,%3); font-weight: bold;")
                                                     .arg(kBrandOrange.red()).arg(kBrandOrange.green()).arg(kBrandOrange.blue()));
    if (button == m_btnOk && !m_btnOk->icon().isNull())
        m_btnOk->setIcon(checkmark(kBrandOrange));
}

bool EmailViewController::isValidEmail(const QString& text)
{
    // Word characters as Unicode letters, marks, digits and connector punctuation (the underscore
    // among them); the hyphen and plus stand for themselves.
    static const QRegularExpression pattern(
        QStringLiteral("^[\\p{L}\\p{M}\\p{N}\\p{Pc}+-]+(\\.[\\p{L}\\p{M}\\p{N}\\p{Pc}-]+)*"
                       "@[\\p{L}\\p{M}\\p{N}\\p{Pc}-]+(\\.[\\p{L}\\p{M}\\p{N}\\p{Pc}]+)*(\\.[\\p{L}\\p{M}\\p{N}\\p{Pc}]{2,})$"));
    Q_ASSERT(pattern.isValid());
    return pattern.isValid() && pattern.match(text).hasMatch();
}

QString EmailViewController::displayNameFromEmail(const QString& email)
{
    const QString local = email.section(QLatin1Char('@'), 0, 0);
    static const QRegularExpression separators(QStringLiteral("[.\\-_+]"));
    QStringList pieces = local.split(separators);
    for (QString& piece : pieces) {
        // Two separators in a row leave an empty piece, on which at(0) would be out of range.
        if (piece.isEmpty())
            continue;
        // A letter outside the basic Unicode plane takes two QChars; cutting after one would split
        // it and spoil the upper-casing.
        const int firstLength = piece.at(0).isHighSurrogate() && piece.size() > 1 ? 2 : 1;
        piece = piece.left(firstLength).toUpper() + piece.mid(firstLength).toLower();
    }
    return pieces.join(QLatin1Char(' '));
}

void EmailViewController::openTOS()
{
    sh::openPage(sh::pageOnHost(sh::AppSettings::productSiteHost(), QStringLiteral("/terms-conditions/")));
}

void EmailViewController::clear()
{
    // Still in confirm mode here, so the text change leaves the button alone; updateUIForMode then
    // sets the look for typing. The stored address remains until another one is accepted.
    m_txtEmail->clear();
    m_isInConfirmMode = false;
    updateUIForMode();
}

// Serves both OK and Skip. A press on a refused OK blinks the question; Skip goes on without
// storing an address.
void EmailViewController::moveToNext(QWidget* sender)
{
    if (sh::tagOf(sender) == 1) {
        sh::blink(m_lblEmail);
        return;
    }
    // A valid address typed but not yet confirmed with Return is confirmed by the button.
    if (sender == m_btnOk && !m_isInConfirmMode) {
        textFieldShouldReturn();
        // textFieldShouldReturn returns true for a refused address too, so the tag is what tells
        // whether it was accepted.
        if (sh::tagOf(m_btnOk) != 2)
            return;
    }
    performSegue(QStringLiteral("EmailToProfile"));
}

void EmailViewController::prepareForSegue(const QString& identifier, QWidget* destination)
{
    if (identifier != QLatin1String("EmailToProfile"))
        return;
    // Has to be set before the profile screen is first shown, because its viewDidLoad decides
    // there whether a known name is locked.
    if (auto* profile = qobject_cast<HFXSetupViewController*>(destination))
        profile->setForceEnableNameField(true);
}

// Leaves the trimmed text in the field, so the user sees the same text that the checks use.
bool EmailViewController::textFieldShouldEndEditing()
{
    m_txtEmail->clearFocus();
    const QString trimmedText = sh::trimmed(m_txtEmail->text());
    if (trimmedText != m_txtEmail->text())
        m_txtEmail->setText(trimmedText);
    return true;
}

// The result says that the key was dealt with, not that the address was good. Callers read the OK
// button's tag for that.
bool EmailViewController::textFieldShouldReturn()
{
    // Blanks around the address are not the user's meaning: the trimmed text is tested.
    if (!isValidEmail(sh::trimmed(m_txtEmail->text()))) {
        disableButton(m_btnOk);
        m_txtEmail->clearFocus();
        // Refused: the same hint as a press on the disabled button.
        sh::blink(m_lblEmail);
        return true;
    }
    auto& prefs = HFXPreferences::sharedInstance();
    // The lower-case form is what gets stored and what the name is made from; the field keeps the
    // user's spelling.
    const QString email = sh::trimmed(m_txtEmail->text()).toLower();
    prefs.setUserEmail(email);
    // A name that is already stored is not overwritten by one guessed from the address.
    if (!prefs.userFullName())
        prefs.setUserFullName(displayNameFromEmail(email));
    enableButton(m_btnOk);
    m_txtEmail->clearFocus();
    return true;
}

void EmailViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    hfx::ui::drawBrandGradient(p, rect());
}

void EmailViewController::resizeEvent(QResizeEvent* event)
{
    // A resize can come before the first show, when viewDidLoad has not made the overlay yet.
    if (m_focusOverlay)
        m_focusOverlay->setGeometry(rect());
    HFXScreen::resizeEvent(event);
}

bool EmailViewController::eventFilter(QObject* watched, QEvent* event)
{
    // In confirm mode the label is transparent and disabled; testing that here keeps an unseen
    // link from opening the page.
    if (watched == m_lblTos && event->type() == QEvent::MouseButtonRelease && m_lblTos->isEnabled()) {
        openTOS();
        return true;
    }
    return HFXScreen::eventFilter(watched, event);
}
