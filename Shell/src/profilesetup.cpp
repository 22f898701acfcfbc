/*
 * Collects the user's name, role and photo before the app goes online. Two facts drive the screen,
 * a valid trimmed name and m_tookPhoto: the texts and the sliding OK button are worked out from
 * them, so code that changes either calls the label and button updates afterwards. A photo comes
 * from the camera or from a file by way of the crop editor, and both ways end in postprocessImage,
 * which saves it and stops the camera. The first show sets the screen up in viewDidLoad; each
 * appearance then loads the stored avatar or starts the camera.
 */
#include <shell/profilesetup.h>

#include <shell/emailsetup.h>
#include <shell/shellservices.h>

#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <tracker/usertracker.h>
#include <ui/app/applifecycle.h>
#include <ui/panels/cameraview.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/spring.h>
#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QValidator>

using hfx::ui::Texts;
namespace sh = hfx::shell;

namespace {

// Refuses a change that would leave more than 30 characters after trimming.
class TrimmedLengthValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // Blanks at the ends do not count, so 30 letters and a trailing blank pass while 31
        // letters are refused as they are typed. Empty text passes here;
        // textFieldContainsValidName is what asks for at least one character.
        return input.trimmed().size() > HFXSetupViewController::kMaxNameLength ? Invalid : Acceptable;
    }
};

// Turns an opacity from 0 to 1 into the 0 to 255 scale: 1.0 gives 255, and the 0.2 of a locked
// field gives 51.
QString fieldStyle(qreal bgAlpha)
{
    return QStringLiteral("background: rgba(255,255,255,%1); color: black; border-radius: 6px; padding: 4px 10px;"
                          " font-size: 16px;")
        .arg(static_cast<int>(bgAlpha * 255));
}

void trackEvent(std::shared_ptr<const UserTrackerEvent> event)
{
    UserTracker::sharedTracker().track(std::move(event), false);
}

QPushButton* roundButton(QWidget* parent, const QImage& icon)
{
    auto* b = new QPushButton(parent);
    b->setIcon(QIcon(QPixmap::fromImage(icon)));
    b->setIconSize(QSize(26, 26));
    b->setFixedSize(56, 56);
    // The radius of 28 is half the fixed size of 56, which makes the button a circle.
    b->setStyleSheet(QStringLiteral("background: rgb(243,111,0); border-radius: 28px;"));
    return b;
}

QImage cameraIcon()
{
    // Drawn at twice the 26 points that roundButton shows it at, so it stays sharp on a dense
    // screen.
    QImage img(52, 52, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.drawRoundedRect(QRectF(6, 14, 40, 28), 5, 5);
    p.drawEllipse(QPointF(26, 28), 8, 8);
    p.drawRect(QRectF(18, 9, 16, 5));
    return img;
}

QImage libraryIcon()
{
    QImage img(52, 52, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.drawRect(QRectF(8, 10, 36, 32));
    p.drawPolyline(QPolygonF({QPointF(8, 38), QPointF(20, 24), QPointF(30, 34), QPointF(36, 28), QPointF(44, 36)}));
    p.drawEllipse(QPointF(34, 19), 3, 3);
    return img;
}

QImage switchUserIcon()
{
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(QPointF(32, 22), 10, 10);
    // Angles are in sixteenths of a degree: from 0 over 180 * 16 is the upper half of the ellipse,
    // the shoulders under the head.
    p.drawArc(QRectF(12, 36, 40, 36), 0, 180 * 16);
    return img;
}

} // namespace

HFXSetupViewController::HFXSetupViewController(QWidget* parent)
    : HFXScreen(parent)
{
    setObjectName(QStringLiteral("ProfileSetup"));
    m_bigTitleLabel = new HFXFittingLabel(QStringLiteral("HARPFOX"), this);
    m_bigTitleLabel->setAlignment(Qt::AlignCenter);
    m_bigTitleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: bold;"));
    m_cameraPreview = new HFXCameraView(this);
    m_snapButton = roundButton(this, cameraIcon());
    m_libraryButton = roundButton(this, libraryIcon());
    m_nameInputLabel = new QLabel(this);
    m_nameInputLabel->setTextFormat(Qt::PlainText);
    m_nameInputLabel->setAlignment(Qt::AlignCenter);
    m_nameInputLabel->setStyleSheet(QStringLiteral("color: white; font-size: 17px;"));
    m_nameInput = new QLineEdit(this);
    m_nameInput->setValidator(new TrimmedLengthValidator(m_nameInput));
    m_nameInput->setPlaceholderText(Texts::localized(QStringLiteral("HFXSetupNamePlaceholder"), QStringLiteral("Your name")));
    m_nameInput->setStyleSheet(fieldStyle(1.0));
    m_lblRole = new QLabel(Texts::localized(QStringLiteral("HFXSetupRoleLabel"), QStringLiteral("Your role (optional)")), this);
    m_lblRole->setAlignment(Qt::AlignCenter);
    m_lblRole->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    m_txtRole = new QLineEdit(this);
    m_txtRole->setValidator(new TrimmedLengthValidator(m_txtRole));
    m_txtRole->setStyleSheet(fieldStyle(1.0));
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    // Dark, as SKIP of the walkthrough: an orange button would vanish on the orange gradient.
    m_okButton->setStyleSheet(QStringLiteral("background: rgb(45,25,15); color: white; font-size: 18px; font-weight: bold;"
                                             " border-radius: 8px;"));
    m_imgSwitchuser = new QLabel(this);
    m_imgSwitchuser->setPixmap(QPixmap::fromImage(switchUserIcon()).scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_imgSwitchuser->setToolTip(Texts::localized(QStringLiteral("HFXSetupSwitchUser"), QStringLiteral("Switch user")));
    resize(390, 780);
}

HFXSetupViewController::~HFXSetupViewController()
{
    // The lifecycle object is shared and lives on, so its signals are cut off before this screen
    // is taken apart.
    for (const auto& c : m_appConnections)
        disconnect(c);
    // The fields end their editing while they are destroyed: this screen no longer listens by then.
    disconnect(m_nameInput, nullptr, this, nullptr);
    disconnect(m_txtRole, nullptr, this, nullptr);
}

void HFXSetupViewController::showEvent(QShowEvent* event)
{
    viewDidLoad();
    HFXScreen::showEvent(event);
    // Appearing: once the screen is in view.
    QPointer<HFXSetupViewController> self(this);
    // The screen can be hidden or deleted before the queued call runs; in both cases nothing is
    // started.
    hfx::MainQueue::post([self] {
        if (!self || !self->isVisible())
            return;
        self->setupAppear();
        trackEvent(std::make_shared<GeneralAppStarted>());
    });
}

void HFXSetupViewController::hideEvent(QHideEvent* event)
{
    // The camera does not keep running behind another screen.
    setupDisappear();
    HFXScreen::hideEvent(event);
}

void HFXSetupViewController::viewDidLoad()
{
    // The screen can be shown many times, but the connections and child views below are to be made
    // once.
    if (m_loaded)
        return;
    m_loaded = true;
    connect(m_snapButton, &QPushButton::clicked, this, [this] { takePicture(); });
    connect(m_libraryButton, &QPushButton::clicked, this, [this] { choosePhoto(); });
    // A child of the camera view, so it lies over the live picture and shares its position and its
    // cut-outs.
    m_avatarPreview = new QLabel(m_cameraPreview);
    m_avatarPreview->setGeometry(m_cameraPreview->rect());
    m_avatarPreview->setScaledContents(true);
    m_avatarPreview->hide();
    m_focusView = new HFXBrandGradientView(this);
    m_focusView->setGeometry(rect());
    m_focusView->setAttribute(Qt::WA_TransparentForMouseEvents);
    sh::setAlpha(m_focusView, 0);
    m_focusView->stackUnder(m_nameInputLabel);
    m_focusView->show();

    const auto& profile = sh::services().profile;
    m_nameInput->setText(profile.displayName());
    // A name already known is locked and changed through the switch-user icon, unless the e-mail
    // screen asked for an editable field.
    if (!m_nameInput->text().isEmpty() && !m_forceEnableNameField)
        disableTextField(m_nameInput);
    m_originalButtonDistance = 28;
    toggleActionButtonsAnimated(false);
    if (!m_nameInput->text().isEmpty()) {
        changeLabelsAccordingToValidationStateOfTextField();
        // Set after the label update, which writes a title of its own.
        m_bigTitleLabel->setText(Texts::fill(Texts::localized(QStringLiteral("HFXSetupWelcomeBack"), QStringLiteral("Welcome back, %@!")),
                                             m_nameInput->text()));
    } else {
        changeLabelsAccordingToValidationStateOfTextField();
    }
    connect(m_okButton, &QPushButton::clicked, this, [this] { moveToNextPhase(); });
    m_txtRole->setText(profile.roleName());
    m_imgSwitchuser->installEventFilter(this);
    m_imgSwitchuser->setCursor(Qt::PointingHandCursor);
    // The filter is what keeps a locked field from being edited; see eventFilter.
    m_nameInput->installEventFilter(this);
    m_txtRole->installEventFilter(this);
    for (QLineEdit* field : {m_nameInput, m_txtRole}) {
        connect(field, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
        // The field is captured by value, as the loop variable is gone by the time the signal
        // comes.
        connect(field, &QLineEdit::editingFinished, this, [this, field] { textFieldShouldEndEditing(field); });
    }
    // textEdited reports the user's typing but not setText, so code that sets the text refreshes
    // the labels and the button itself.
    connect(m_nameInput, &QLineEdit::textEdited, this, [this] {
        changeLabelsAccordingToValidationStateOfTextField();
        toggleActionButtonsAnimated(true);
    });
    auto& life = hfx::ui::AppLifecycle::shared();
    m_appConnections.append(connect(&life, &hfx::ui::AppLifecycle::didBecomeActive, this, [this] {
        // The app can become active while another screen is in front; the camera must not start
        // for a hidden one.
        if (isVisible())
            setupAppear();
    }));
    m_appConnections.append(connect(&life, &hfx::ui::AppLifecycle::didEnterBackground, this, [this] { setupDisappear(); }));
    // Lays out the views made above at once. The null event marks a call that did not come from
    // Qt.
    resizeEvent(nullptr);
}

void HFXSetupViewController::setupAppear()
{
    // Comes first, because it settles m_tookPhoto, which the labels and the button depend on.
    loadAvatar();
    changeLabelsAccordingToValidationStateOfTextField();
    toggleActionButtonsAnimated(true);
}

void HFXSetupViewController::setupDisappear()
{
    m_cameraPreview->stopCapture();
}

void HFXSetupViewController::loadAvatar()
{
    // The flag also stands for an avatar saved earlier, not just for a photo taken now.
    m_tookPhoto = tryToLoadExistingAvatar();
    if (!m_tookPhoto) {
        QPointer<HFXSetupViewController> self(this);
        // The capture starts from the main queue, and the screen may be gone by then, hence the
        // weak pointer.
        hfx::MainQueue::post([self] {
            if (!self)
                return;
            self->m_cameraPreview->startCapture();
            // Now it is known whether there is a camera to smile at.
            self->changeLabelsAccordingToValidationStateOfTextField();
        });
    }
}

bool HFXSetupViewController::tryToLoadExistingAvatar()
{
    const std::optional<QImage> image = sh::services().profile.avatarFull();
    // A null image counts as no avatar, so the camera is started instead of showing an empty
    // picture.
    if (!image || image->isNull())
        return false;
    m_avatarPreview->setPixmap(QPixmap::fromImage(*image));
    m_avatarPreview->setGeometry(m_cameraPreview->rect());
    m_avatarPreview->show();
    m_avatarPreview->raise();
    return true;
}

bool HFXSetupViewController::cameraMissing() const
{
    // Whether there is a camera is known only once the capture was started, so before that the
    // answer is false and the label does not report a missing camera too early.
    return m_cameraPreview->isCapturing() && !m_cameraPreview->hasCamera();
}

// One button with three meanings. Without a photo and without a camera it opens the file dialog;
// with a photo it goes back to the live camera for another try; otherwise it takes the picture.
void HFXSetupViewController::takePicture()
{
    // Without a camera the photo comes from a file: the label says so and the file dialog opens.
    if (!m_tookPhoto && cameraMissing()) {
        changeLabelsAccordingToValidationStateOfTextField();
        choosePhoto();
        return;
    }
    // A desktop has no camera permission of its own: the camera counts as authorized.
    if (m_tookPhoto) {
        // Going back slides the OK button away until there is a new photo. The avatar saved before
        // is not deleted by this.
        m_tookPhoto = false;
        toggleActionButtonsAnimated(true);
        m_cameraPreview->startCapture();
        changeLabelsAccordingToValidationStateOfTextField();
        return;
    }
    takePictureAuthorized();
}

void HFXSetupViewController::takePictureAuthorized()
{
    QPointer<HFXSetupViewController> self(this);
    m_cameraPreview->takePictureWithFlash(true, [self](std::optional<QImage> photo, std::optional<QString>) {
        // The camera's callback does nothing but post, so the widgets are touched from the main
        // queue and after the check that the screen still exists.
        hfx::MainQueue::post([self, photo] {
            if (!self)
                return;
            trackEvent(std::make_shared<ProfilePhotoTaken>());
            // Without a usable image the screen stays as it was and the button can be pressed
            // again.
            if (photo && !photo->isNull())
                self->postprocessImage(*photo);
        });
    });
}

void HFXSetupViewController::choosePhoto()
{
    auto* dialog = new QFileDialog(this, Texts::localized(QStringLiteral("HFXSetupChoosePhoto"), QStringLiteral("Choose a photo")));
    // The dialog is not waited for, so it has to free itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Photos are in the pictures folder, not where the app was started.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { choosePhotoFromFile(path); });
    // Returns at once. The choice arrives through fileSelected, and closing the dialog without one
    // changes nothing.
    dialog->open();
}

// Returns false, leaving the screen unchanged, when the file cannot be read as an image; true
// means that the crop editor is open, not that a photo was saved.
bool HFXSetupViewController::choosePhotoFromFile(const QString& path)
{
    QImageReader reader(path);
    // Limits the memory one picture may take when decoded; a larger one makes read fail and is
    // refused below.
    reader.setAllocationLimit(kImageAllocationLimitMiB);
    // Turns the picture as its metadata says, so photos from a phone held upright do not lie on
    // their side.
    reader.setAutoTransform(true);
    // Asks for the size before the pixels are decoded, so a file that is no image is turned away
    // early. A format that cannot tell its size is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return false;
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    openPhotoEditorWithImage(image);
    return true;
}

void HFXSetupViewController::openPhotoEditorWithImage(const QImage& image)
{
    // An editor that is still open gives way to the one for the new picture.
    if (m_cropEditor)
        m_cropEditor->deleteLater();
    auto* editor = new HFXSquareCropEditor(image, this);
    m_cropEditor = editor;
    editor->setGeometry(rect());
    connect(editor, &HFXSquareCropEditor::finished, this, [this, editor](const QImage& cropped) {
        // Deferred deletion: the editor is still emitting its signal, and the cropped image it
        // passed by reference is used on the next line.
        editor->deleteLater();
        postprocessImage(cropped);
        trackEvent(std::make_shared<ProfileGalleryUsed>());
    });
    connect(editor, &HFXSquareCropEditor::cancelled, editor, &QObject::deleteLater);
    editor->show();
    editor->raise();
}

void HFXSetupViewController::postprocessImage(const QImage& image)
{
    // Set before the two updates, since both read it.
    m_tookPhoto = true;
    toggleActionButtonsAnimated(true);
    changeLabelsAccordingToValidationStateOfTextField();
    sh::services().profile.saveAvatar(image, m_cameraPreview->size());
    // Shows the picture as the profile gives it back, so the user sees what was stored. If nothing
    // comes back, the preview keeps its former picture.
    const std::optional<QImage> stored = sh::services().profile.avatarFull();
    if (stored && !stored->isNull())
        m_avatarPreview->setPixmap(QPixmap::fromImage(*stored));
    m_avatarPreview->setGeometry(m_cameraPreview->rect());
    m_avatarPreview->show();
    m_avatarPreview->raise();
    // The photo now covers the live picture; takePicture starts the capture again when the user
    // wants another try.
    m_cameraPreview->stopCapture();
}

// Decides whether the OK button shows, and moves it there. It needs both a photo and a valid name,
// so losing either one slides it out again.
void HFXSetupViewController::toggleActionButtonsAnimated(bool animated)
{
    m_okShown = m_tookPhoto && textFieldContainsValidName();
    // The target is the distance from the lower edge of the screen; the negative height puts the
    // button just below that edge.
    const double target = m_okShown ? m_originalButtonDistance : -m_okButton->height();
    // A running animation is stopped before a new one starts, so that two of them do not pull at
    // the button. m_okBottom holds the place it had reached, and the next animation starts from
    // there.
    if (m_okSpring) {
        m_okSpring->remove();
        m_okSpring = nullptr;
    }
    // On a hidden screen there is nothing to watch, so the button goes straight to its place.
    if (!animated || !isVisible()) {
        placeOkButton(target);
        return;
    }
    QPointer<HFXSetupViewController> self(this);
    auto* spring = new hfx::ui::SpringAnimation({m_okBottom}, {target}, [self](const QVector<double>& v) {
        if (self)
            self->placeOkButton(v.value(0));
    }, this);
    spring->setObjectName(QStringLiteral("in"));
    m_okSpring = spring;
    spring->start(QAbstractAnimation::DeleteWhenStopped);
}

void HFXSetupViewController::placeOkButton(double bottomDistance)
{
    // Remembered with its fraction, as the starting point of the next animation.
    m_okBottom = bottomDistance;
    const int w = std::min(width() - 48, 420);
    // On a screen of 390 by 780 the width is 342 and x is 24. A distance of 28 gives y = 780 - 28
    // - 48 = 704; the hidden -48 gives y = 780, just out of view.
    m_okButton->setGeometry((width() - w) / 2, height() - static_cast<int>(std::lround(bottomDistance)) - 48, w, 48);
}

// The texts ask for one thing at a time: first the name, then the photo. A missing camera is
// mentioned only while there is no photo.
void HFXSetupViewController::changeLabelsAccordingToValidationStateOfTextField()
{
    if (!textFieldContainsValidName()) {
        m_bigTitleLabel->setText(QStringLiteral("HARPFOX"));
        m_nameInputLabel->setText(Texts::localized(QStringLiteral("HFXSetupNameLabelNameMissing"), QStringLiteral("What's your name?")));
        return;
    }
    m_bigTitleLabel->setText(Texts::fill(QStringLiteral("Hey, %@!"), m_nameInput->text()));
    if (m_tookPhoto)
        m_nameInputLabel->setText(Texts::localized(QStringLiteral("HFXSetupNameLabelReady"), QStringLiteral("Alright, let's go!")));
    else if (cameraMissing())
        m_nameInputLabel->setText(Texts::localized(QStringLiteral("HFXSetupNameLabelNoCamera"),
                                                   QStringLiteral("No camera: choose a photo file.")));
    else
        m_nameInputLabel->setText(Texts::localized(QStringLiteral("HFXSetupNameLabelPhotoMissing"), QStringLiteral("Smile for the photo :D")));
}

// Blanks alone trim to length 0 and are no name. The length counts QChars, so a character outside
// the basic Unicode plane, such as many emoji, counts as two.
bool HFXSetupViewController::textFieldContainsValidName() const
{
    const qsizetype n = m_nameInput->text().trimmed().size();
    return n >= 1 && n <= kMaxNameLength;
}

// Read-only rather than disabled: the field still receives the press, which eventFilter answers by
// blinking the switch-user icon. Tag 1 is what textFieldShouldBeginEditing looks for.
void HFXSetupViewController::disableTextField(QLineEdit* field)
{
    sh::setTag(field, 1);
    field->setStyleSheet(fieldStyle(0.2));
    field->setReadOnly(true);
}

void HFXSetupViewController::enableTextField(QLineEdit* field)
{
    sh::setTag(field, 2);
    field->setStyleSheet(fieldStyle(1.0));
    field->setReadOnly(false);
}

void HFXSetupViewController::changeUserPressed()
{
    performSegue(QStringLiteral("ProfileToEmail"));
}

void HFXSetupViewController::moveToNextPhase()
{
    auto& profile = sh::services().profile;
    // Name and role are stored before identify and the segue, so what runs from there on can read
    // the new values.
    profile.setDisplayName(m_nameInput->text());
    profile.setRoleName(m_txtRole->text());
    UserTracker::sharedTracker().identify();
    // The microphone needs no permission request on a desktop.
    performSegue(QStringLiteral("OnlinePhase"));
}

void HFXSetupViewController::prepareForSegue(const QString& identifier, QWidget* destination)
{
    if (identifier != QLatin1String("ProfileToEmail"))
        return;
    const std::optional<QString> email = HFXPreferences::sharedInstance().userEmail();
    // With a stored address the e-mail screen asks whether it is still right; without one it stays
    // in its typing mode.
    if (auto* screen = qobject_cast<EmailViewController*>(destination); screen && email && !email->isEmpty())
        screen->setIsInConfirmMode(true);
}

// The answer for a locked field is no, with a blink pointing at the icon through which the name
// can be changed.
bool HFXSetupViewController::textFieldShouldBeginEditing(QLineEdit* field)
{
    if (sh::tagOf(field) == 1) {
        sh::blink(m_imgSwitchuser);
        return false;
    }
    return true;
}

// Runs when a field loses focus or Return is pressed. " Ann " becomes "Ann", and since setText
// does not emit textEdited, the labels and the button are refreshed here by hand.
bool HFXSetupViewController::textFieldShouldEndEditing(QLineEdit* field)
{
    field->clearFocus();
    const QString t = field->text().trimmed();
    if (t != field->text())
        field->setText(t);
    changeLabelsAccordingToValidationStateOfTextField();
    toggleActionButtonsAnimated(true);
    return true;
}

// Return saves both fields but stays on this screen; moving on is left to the OK button.
bool HFXSetupViewController::textFieldShouldReturn()
{
    auto& profile = sh::services().profile;
    profile.setDisplayName(m_nameInput->text());
    profile.setRoleName(m_txtRole->text());
    // Asks for whichever widget has the focus, as this handler serves both the name and the role
    // field.
    if (QWidget* focus = focusWidget())
        focus->clearFocus();
    return true;
}

bool HFXSetupViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_imgSwitchuser && event->type() == QEvent::MouseButtonRelease) {
        changeUserPressed();
        return true;
    }
    if ((watched == m_nameInput || watched == m_txtRole)
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn)) {
        auto* field = static_cast<QLineEdit*>(watched);
        // A refused press or focus event is swallowed, so the field does not react to it.
        if (!textFieldShouldBeginEditing(field)) {
            // The focus change is still under way here, so taking the focus back is queued until
            // this event has been handled.
            if (event->type() == QEvent::FocusIn)
                QMetaObject::invokeMethod(field, "clearFocus", Qt::QueuedConnection);
            return true;
        }
    }
    return HFXScreen::eventFilter(watched, event);
}

void HFXSetupViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    hfx::ui::drawBrandGradient(p, rect());
}

// Places the widgets by hand from the current size. viewDidLoad also calls it, with a null event,
// so the event must be tested before use.
void HFXSetupViewController::resizeEvent(QResizeEvent* event)
{
    const int w = width(), h = height();
    const int fieldWidth = std::min(w - 48, 420);
    const int fx = (w - fieldWidth) / 2;
    m_bigTitleLabel->setGeometry(72, 20, w - 144, 48);
    m_imgSwitchuser->setGeometry(w - 24 - 36, 26, 36, 36);
    // The camera square is bounded by the width, by 38 percent of the height and by 360, but is at
    // least 80. On 390 by 780 the candidates are 342, 296 and 360, so the side is 296.
    const int side = std::max(80, std::min({w - 48, static_cast<int>(h * 0.38), 360}));
    const int camY = 84;
    m_cameraPreview->setGeometry((w - side) / 2, camY, side, side);
    // A resize can arrive before viewDidLoad has made the avatar preview.
    if (m_avatarPreview)
        m_avatarPreview->setGeometry(m_cameraPreview->rect());
    // Puts the centre of the round buttons 2 points above the lower edge of the square: with a
    // side of 296 the edge is at 380, and the buttons reach from 350 to 406.
    const int by = camY + side - 2 - 28;
    // The button centres lie 44 points to either side of the middle; the 28 is half a button.
    m_snapButton->move(w / 2 - 44 - 28, by);
    m_libraryButton->move(w / 2 + 44 - 28, by);
    // Round notches in the camera area, 3 points wider than the buttons.
    QRegion mask(m_cameraPreview->rect());
    for (QPushButton* b : {m_snapButton, m_libraryButton}) {
        // The mask is in the camera view's own coordinates, so the button's centre is shifted by
        // the view's position.
        const QPoint c = b->geometry().center() - m_cameraPreview->pos();
        // For a button 56 wide the radius is 31.
        const int r = b->width() / 2 + 3;
        mask -= QRegion(c.x() - r, c.y() - r, 2 * r, 2 * r, QRegion::Ellipse);
    }
    m_cameraPreview->setMask(mask);
    // Starts below the round buttons that hang over the square: 424 in the example above, against
    // their lower end at 406.
    int y = camY + side + 44;
    m_nameInputLabel->setGeometry(24, y, w - 48, 28);
    y += 34;
    m_nameInput->setGeometry(fx, y, fieldWidth, 40);
    y += 52;
    m_lblRole->setGeometry(24, y, w - 48, 22);
    y += 26;
    m_txtRole->setGeometry(fx, y, fieldWidth, 40);
    if (m_focusView)
        m_focusView->setGeometry(rect());
    // A running animation places the button itself, using the new size at its next step. With none
    // running, the button is put back at its resting place, shown or hidden.
    if (!m_okSpring)
        placeOkButton(m_okShown ? m_originalButtonDistance : -48);
    m_okButton->raise();
    if (m_cropEditor)
        m_cropEditor->setGeometry(rect());
    // The base class gets real resize events and not the direct call from viewDidLoad.
    if (event)
        HFXScreen::resizeEvent(event);
}
