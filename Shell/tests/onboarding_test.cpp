// The e-mail and profile set-up screens offscreen, in a temporary HARPFOX_HOME on the test clock.
#include "shelltestsupport.h"

#include <shell/emailsetup.h>
#include <shell/profilesetup.h>
#include <shell/squarecropeditor.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <ui/panels/cameraview.h>
#include <ui/drawing/smallviews.h>

#include <hfxtest/contrast.h>
#include <hfxtest/qtprint.h>
#include <hfxtest/tcppair.h>

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QDir>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QFileDialog>
#include <QVariantAnimation>

namespace {

namespace sh = hfx::shell;

// The table feeds the static check directly, with no screen in play, so each string is judged
// exactly as given and a blank at either end is enough to fail it. Trimming belongs to the screen,
// as the tests further down show.
TEST(EmailPattern, ValidAndInvalidAddresses)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"anna@example.com", true},
        {"Anna@Example.COM", true},
        {"john.doe@mail.example.org", true},
        {"mary-ann_smith+news@ex-ample.de", true},
        {" anna@example.com", false},      // tested as typed
        {"anna@example.com ", false},
        {"anna@example.c", false},         // last label of one character
        {"anna@example.co", true},
        {"anna.+x@example.com", false},    // plus right after a dot
        {"anna+x@example.com", true},
        {"anna@@example.com", false},
        {"@example.com", false},
        {"anna@example", false},
        {"anna", false},
        {"", false},
        {"jürgen.müller@straße.de", true}, // non-ASCII letters
        {"ｊｏｈｎ@例え.テスト", true},
        {"rene\xcc\x81@example.com", true}, // a combining mark
        {"anna@exa mple.com", false},
        {"anna@example.com\nx", false},
    };
    for (const Case& c : cases) {
        // The expectation compares two bools, so without the trace a failure would not tell which
        // address was judged.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EmailViewController::isValidEmail(QString::fromUtf8(c.text)), c.valid);
    }
}

// The name comes from the part before the @. Each separator becomes one blank and runs are not
// collapsed, so the two dots of "a..b" give two blanks. Upper-casing can lengthen a word: ß
// becomes SS, and the 13 characters of "élodie.ßtraße" turn into 14.
TEST(EmailPattern, DerivedNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"john.doe@x.com", "John Doe"},
        {"mary-ann_smith+news@x.com", "Mary Ann Smith News"},
        {"anna@example.com", "Anna"},
        {"a..b@x.com", "A  B"},
        {"élodie.ßtraße@x.com", "Élodie SStraße"},
    };
    for (const auto& [email, name] : cases)
        EXPECT_EQ(EmailViewController::displayNameFromEmail(QString::fromUtf8(email)), QString::fromUtf8(name)) << email;
}

// This fixture has no clock of its own, so a test that watches an animation makes a TestClock
// itself before it makes the screen.
class EmailScreenTest : public ShellTest {
protected:
    // The size is set before showing, so the first layout is already that of a phone. One round of
    // events then delivers the show and layout work.
    void show(EmailViewController& screen)
    {
        screen.resize(390, 700);
        screen.show();
        QCoreApplication::processEvents();
    }
    // setText replaces whatever an earlier call left, so the helper can be used repeatedly on one
    // screen. The Return key is what confirms the address.
    void type(EmailViewController& screen, const QString& text)
    {
        screen.txtEmail()->setFocus();
        screen.txtEmail()->setText(text);
        QTest::keyClick(screen.txtEmail(), Qt::Key_Return);
    }
};

TEST_F(EmailScreenTest, ConfirmingAnAddressStoresItLowerCaseAndDerivesTheName)
{
    EmailViewController screen;
    show(screen);
    QSignalSpy segues(&screen, &HFXScreen::segueRequested);
    // The button's state is read from its tag and its background: 1 with 0.44 while no address can
    // be taken, 2 with 0.95 once one can.
    EXPECT_EQ(sh::tagOf(screen.btnOk()), 1);
    EXPECT_DOUBLE_EQ(sh::backgroundAlpha(screen.btnOk()), 0.44);
    type(screen, "Anna@Example.COM");
    auto& prefs = HFXPreferences::sharedInstance();
    EXPECT_EQ(prefs.userEmail(), "anna@example.com");
    EXPECT_EQ(prefs.userFullName(), "Anna");
    EXPECT_EQ(sh::tagOf(screen.btnOk()), 2);
    EXPECT_DOUBLE_EQ(sh::backgroundAlpha(screen.btnOk()), 0.95);
    // The count below covers Return and this click together, so confirming in both ways must still
    // lead on just once.
    QTest::mouseClick(screen.btnOk(), Qt::LeftButton);
    ASSERT_EQ(segues.size(), 1);
    EXPECT_EQ(segues.at(0).at(0).toString(), "EmailToProfile");

    // A second address never replaces the stored name, an empty stored name included.
    prefs.setUserFullName(QString());
    // Deriving a name from this address would give "John Doe", so the empty result shows that a
    // name already stored, even an empty one, stops the derivation.
    type(screen, "john.doe@example.com");
    EXPECT_EQ(prefs.userEmail(), "john.doe@example.com");
    EXPECT_EQ(prefs.userFullName(), QString());
}

TEST_F(EmailScreenTest, AnInvalidAddressIsNotStoredAndOkOnlyBlinksThePrompt)
{
    // The blink runs on test time. It is sampled 0.25 s in, where the prompt is nearly gone, and
    // at 0.25 + 0.3 = 0.55 s, where it is back in full.
    hfx::TestClock clock;
    EmailViewController screen;
    show(screen);
    QSignalSpy segues(&screen, &HFXScreen::segueRequested);
    // The text has two flaws, a blank in front and a last label of one letter. The blank is
    // trimmed from the field even though the address is then refused for its label.
    type(screen, " anna@example.c");
    // The preference is tested for having no value at all, which differs from holding an empty
    // text.
    EXPECT_FALSE(HFXPreferences::sharedInstance().userEmail());
    EXPECT_EQ(screen.txtEmail()->text(), "anna@example.c"); // trimmed when editing ended
    EXPECT_EQ(sh::tagOf(screen.btnOk()), 1);
    // The refusal shows: Return blinks the prompt as the disabled button does.
    clock.advance(0.25);
    EXPECT_NEAR(sh::alpha(screen.lblEmail()), 0.0, 0.05);
    clock.advance(0.3);
    EXPECT_NEAR(sh::alpha(screen.lblEmail()), 1.0, 0.05);
    // The first blink is over by now, at 0.55 s, so the second fall and rise measured below belong
    // to this click alone.
    QTest::mouseClick(screen.btnOk(), Qt::LeftButton);
    EXPECT_TRUE(segues.isEmpty());
    clock.advance(0.25);
    EXPECT_NEAR(sh::alpha(screen.lblEmail()), 0.0, 0.05);
    clock.advance(0.3);
    EXPECT_NEAR(sh::alpha(screen.lblEmail()), 1.0, 0.05);

    // Skip always leads on, with nothing stored.
    QTest::mouseClick(screen.btnSkip(), Qt::LeftButton);
    // One request in all: neither the refused Return nor the refused click has added one before
    // Skip.
    EXPECT_EQ(segues.size(), 1);
    EXPECT_FALSE(HFXPreferences::sharedInstance().userEmail());
}

// The check button shows while typing whether the address can be taken, and takes a valid one
// without Return.
TEST_F(EmailScreenTest, TheCheckButtonFollowsTheTypingAndTakesAValidAddressWithoutReturn)
{
    EmailViewController screen;
    show(screen);
    QSignalSpy segues(&screen, &HFXScreen::segueRequested);
    // The icon is taken before anything is typed and serves as the reference for the refused look.
    // Each step compares its own icon with it pixel by pixel.
    const QImage faint = screen.btnOk()->icon().pixmap(28, 28).toImage();
    const struct {
        const char* typed;
        bool valid;
    } steps[] = {
        {"anna", false}, {"anna@", false}, {"anna@example", false}, {"anna@example.c", false},
        {"anna@example.co", true}, {" Anna@Example.com ", true}, {"anna@example.com@", false}, {"", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        screen.txtEmail()->setFocus();
        // With the old text selected, the first key typed replaces it, so every step starts afresh
        // without a separate clearing edit that would pass through the empty state.
        screen.txtEmail()->selectAll();
        QTest::keyClicks(screen.txtEmail(), QString::fromUtf8(step.typed));
        // keyClicks sends no key for an empty string, so the selected text has to be deleted with
        // Backspace to reach the empty case.
        if (!*step.typed)
            QTest::keyClick(screen.txtEmail(), Qt::Key_Backspace);
        EXPECT_EQ(sh::tagOf(screen.btnOk()), step.valid ? 2 : 1);
        EXPECT_DOUBLE_EQ(sh::backgroundAlpha(screen.btnOk()), step.valid ? 0.95 : 0.44);
        const QImage mark = screen.btnOk()->icon().pixmap(28, 28).toImage();
        EXPECT_EQ(mark == faint, !step.valid) << "the mark changes with the look";
    }
    EXPECT_FALSE(HFXPreferences::sharedInstance().userEmail()) << "typing alone stores nothing";

    // Typed, no Return: the button takes the address and leads on.
    QTest::keyClicks(screen.txtEmail(), "Ben.Hill@example.org");
    // The last step left the field empty, so the typed text is the whole address. This one click
    // both stores it in lower case and leads on, with no Return before it.
    QTest::mouseClick(screen.btnOk(), Qt::LeftButton);
    EXPECT_EQ(HFXPreferences::sharedInstance().userEmail(), "ben.hill@example.org");
    EXPECT_EQ(HFXPreferences::sharedInstance().userFullName(), "Ben Hill");
    ASSERT_EQ(segues.size(), 1);
    EXPECT_EQ(segues.at(0).at(0).toString(), "EmailToProfile");
}

TEST_F(EmailScreenTest, ConfirmModeShowsTheStoredAddressReadOnlyAndClearReturnsToEntry)
{
    // The stored address and the mode are both in place before the screen appears, so its first
    // appearance is already the confirming one.
    HFXPreferences::sharedInstance().setUserEmail(QStringLiteral("anna@example.com"));
    EmailViewController screen;
    screen.setIsInConfirmMode(true);
    show(screen);
    EXPECT_EQ(screen.txtEmail()->text(), "anna@example.com");
    EXPECT_FALSE(screen.txtEmail()->isEnabled());
    EXPECT_DOUBLE_EQ(sh::alpha(screen.txtEmail()), 0.6);
    EXPECT_EQ(screen.btnOk()->text(), "Yes, that's me.");
    // Skip, the terms line and Clear come and go by opacity, so the test reads their alpha.
    // isVisible() would not tell the two modes apart.
    EXPECT_EQ(sh::alpha(screen.btnSkip()), 0.0);
    EXPECT_EQ(sh::alpha(screen.lblTos()), 0.0);
    EXPECT_EQ(sh::alpha(screen.btnClear()), 1.0);
    QSignalSpy segues(&screen, &HFXScreen::segueRequested);
    QTest::mouseClick(screen.btnOk(), Qt::LeftButton);
    // The address is already stored, so the first click leads on with nothing typed.
    EXPECT_EQ(segues.size(), 1);

    QTest::mouseClick(screen.btnClear(), Qt::LeftButton);
    EXPECT_FALSE(screen.isInConfirmMode());
    EXPECT_TRUE(screen.txtEmail()->text().isEmpty());
    EXPECT_TRUE(screen.txtEmail()->isEnabled());
    EXPECT_EQ(sh::tagOf(screen.btnOk()), 1);
    // Clear empties the field and leaves the mode, but does not touch the preference: the old
    // address stays stored while the user has not confirmed another.
    EXPECT_EQ(HFXPreferences::sharedInstance().userEmail(), "anna@example.com");
}

// On a wide window the address field and its button keep a form's width, in the middle.
TEST_F(EmailScreenTest, TheFormKeepsItsWidthOnAWideWindow)
{
    for (const QSize size : {QSize(390, 700), QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        EmailViewController screen;
        screen.resize(size);
        screen.show();
        QCoreApplication::processEvents();
        for (QWidget* w : {static_cast<QWidget*>(screen.txtEmail()), static_cast<QWidget*>(screen.btnOk())}) {
            // The position is mapped to the screen because a widget's own geometry is relative to
            // its parent, which may be a container inside the screen.
            const QRect r(w->mapTo(&screen, QPoint(0, 0)), w->size());
            EXPECT_LE(r.width(), 480);
            // All three sizes give 300 here, since even 390 - 60 = 330 is larger. The second term
            // would matter for a screen narrower than 360.
            EXPECT_GE(r.width(), std::min(300, size.width() - 60));
            // QRect::right() is the last column inside, hence the extra 1. A field 480 wide
            // centred on 1024 starts at 272 and ends at 751, and 1024 - 1 - 751 is 272 again. Two
            // pixels of slack cover rounding.
            EXPECT_LE(std::abs(r.left() - (size.width() - 1 - r.right())), 2) << "in the middle";
        }
    }
}

TEST_F(EmailScreenTest, TermsOpenTheSitePageOnlyWithAHost)
{
    EmailViewController screen;
    show(screen);
    QTest::mouseClick(screen.lblTos(), Qt::LeftButton);
    // With no host stored there is no address to build, so the click opens nothing.
    EXPECT_TRUE(opened.isEmpty());
    hfx::UserDefaults::standard().setObject(sh::AppSettings::productSiteHostKey(), QStringLiteral("site.example"));
    // The host was stored after the screen had appeared, so it has to be looked up at the click
    // and not kept from the start.
    QTest::mouseClick(screen.lblTos(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl("https://site.example/terms-conditions/"));
}

// ---- profile set-up ----

class ProfileScreenTest : public ShellTest {
protected:
    // Small as it is, the clock step is needed: until it runs, the queued start of the camera has
    // not happened and the screen is not in the state most tests expect.
    void show(HFXSetupViewController& screen)
    {
        screen.resize(390, 780);
        screen.show();
        clock.advance(0.01); // the appearance work queued on the main queue
    }
    // As a member the clock exists before a test makes its screen and outlives it, so whatever the
    // screen schedules falls on test time.
    hfx::TestClock clock;
};

TEST_F(ProfileScreenTest, NoNameNoPhotoAsksForTheNameAndHidesOk)
{
    HFXSetupViewController screen;
    show(screen);
    EXPECT_TRUE(screen.nameInput()->text().isEmpty());
    EXPECT_FALSE(screen.nameInput()->isReadOnly());
    EXPECT_EQ(screen.bigTitleLabel()->text(), "HARPFOX");
    EXPECT_EQ(screen.nameInputLabel()->text(), "What's your name?");
    EXPECT_FALSE(screen.okButtonShown());
    // OK is hidden by place, not by visibility: it waits at or below the screen's lower edge and
    // slides up when it is wanted.
    EXPECT_GE(screen.okButton()->geometry().top(), screen.height());
}

TEST_F(ProfileScreenTest, NameRules)
{
    HFXSetupViewController screen;
    show(screen);
    struct Case {
        QString text;
        bool valid;
    };
    // The limit of 30 applies to the trimmed name: the second text is 2 + 30 + 2 = 34 characters
    // long and still passes. Blanks alone trim to nothing and fail, as the empty text does.
    const Case cases[] = {
        {QString(30, QLatin1Char('a')), true},
        {QStringLiteral("  ") + QString(30, QLatin1Char('b')) + QStringLiteral("  "), true},
        {QStringLiteral("   "), false},
        {QStringLiteral("A"), true},
        {QString(), false},
    };
    for (const Case& c : cases) {
        screen.nameInput()->setText(c.text);
        EXPECT_EQ(screen.textFieldContainsValidName(), c.valid) << c.text.toStdString();
    }
    // A 31st character cannot be typed, and a paste that would make it longer is refused whole.
    screen.nameInput()->setText(QString(30, QLatin1Char('a')));
    screen.nameInput()->setFocus();
    // The cursor goes to the end without selecting. A selection would be replaced by the next key,
    // and the text would then stay within the limit.
    screen.nameInput()->end(false);
    QTest::keyClicks(screen.nameInput(), "b");
    EXPECT_EQ(screen.nameInput()->text(), QString(30, QLatin1Char('a')));
    screen.nameInput()->setText(QStringLiteral("abc"));
    screen.nameInput()->end(false);
    // 3 + 28 = 31 is one over the limit. Cutting the paste to fit would leave 27 of the x's, but
    // the field must keep "abc" as it was.
    screen.nameInput()->insert(QString(28, QLatin1Char('x')));
    EXPECT_EQ(screen.nameInput()->text(), "abc");
}

TEST_F(ProfileScreenTest, DerivedNameIsEditableAndGreetedAndWithoutCameraNoPhotoComes)
{
    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Anna"));
    HFXSetupViewController screen;
    // The flag keeps a stored name editable. The returning-user test below leaves it off and finds
    // the field locked.
    screen.setForceEnableNameField(true); // arriving from the e-mail screen
    show(screen);
    EXPECT_EQ(screen.nameInput()->text(), "Anna");
    EXPECT_FALSE(screen.nameInput()->isReadOnly());
    EXPECT_EQ(screen.bigTitleLabel()->text(), "Hey, Anna!");
    // Capturing means that the start has been made, not that a camera was found, so it holds on a
    // machine without one too. hasCamera() tells the two apart.
    EXPECT_TRUE(screen.cameraPreview()->isCapturing());
    // The rest describes a machine without a camera, so on one that has it the test checks the
    // prompt and stops as skipped.
    if (screen.cameraPreview()->hasCamera()) {
        EXPECT_EQ(screen.nameInputLabel()->text(), "Smile for the photo :D");
        GTEST_SKIP() << "this machine has a camera";
    }
    // No camera: the screen says so instead of asking for a smile, and the camera button offers
    // the file, in the pictures folder.
    EXPECT_EQ(screen.nameInputLabel()->text(), "No camera: choose a photo file.");
    // On Linux, QStandardPaths takes the pictures folder from XDG_PICTURES_DIR in the
    // user-dirs.dirs file under XDG_CONFIG_HOME. A temporary one makes the expected folder
    // independent of the machine.
    QTemporaryDir xdg;
    ASSERT_TRUE(xdg.isValid());
    const QString pictures = xdg.filePath("My Pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    QFile dirs(xdg.filePath("user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(("XDG_PICTURES_DIR=\"" + pictures + "\"\n").toUtf8());
    // The file has to be closed, and so flushed, before QStandardPaths reads it.
    dirs.close();
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
    // This checks the preparation itself, so that a wrong folder in the dialog further down points
    // to the screen and not to the set-up.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
    QTest::mouseClick(screen.snapButton(), Qt::LeftButton);
    // The clock moves on before the variable is restored, so work that the click has queued still
    // sees the temporary folder.
    clock.advance(1.0);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // The search covers the screen's descendants, so the dialog has to be parented to the screen
    // to be found.
    auto* dialog = screen.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr) << "the camera button opens the file dialog";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(pictures).absolutePath());
    // Dismissing the dialog changes nothing: no photo is taken, OK stays hidden and capture goes
    // on.
    dialog->reject();
    EXPECT_FALSE(screen.tookPhoto());
    EXPECT_FALSE(screen.okButtonShown());
    EXPECT_TRUE(screen.cameraPreview()->isCapturing());
}

// A camera is known to be missing only once capture has started and found none: before that
// (the start is queued when the screen appears, and again after the app was away) the screen asks
// for a smile, as it does with a camera.
TEST_F(ProfileScreenTest, TheCameraIsNotTakenAsMissingBeforeCaptureStarts)
{
    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Anna"));
    HFXSetupViewController screen;
    screen.setForceEnableNameField(true);
    // The fixture's show() would advance the clock and run the queued start, so the screen is
    // sized and shown by hand here.
    screen.resize(390, 780);
    screen.show(); // the appearance work is queued, not run
    ASSERT_FALSE(screen.cameraPreview()->isCapturing());
    EXPECT_FALSE(screen.cameraMissing());
    EXPECT_EQ(screen.nameInputLabel()->text(), "Smile for the photo :D");
    clock.advance(0.01);
    ASSERT_TRUE(screen.cameraPreview()->isCapturing());
    // Asking the preview keeps the test valid on machines with and without a camera: both expected
    // results are derived from this value.
    const bool camera = screen.cameraPreview()->hasCamera();
    EXPECT_EQ(screen.cameraMissing(), !camera);

    // Away and back: capture stops, and until it has started again nothing is known to be missing.
    hfx::ui::AppLifecycle::shared().notifyDidEnterBackground();
    // No clock step comes before this check, so going to the background has to stop capture at
    // once, while the restart is queued.
    ASSERT_FALSE(screen.cameraPreview()->isCapturing());
    EXPECT_FALSE(screen.cameraMissing());
    hfx::ui::AppLifecycle::shared().notifyWillEnterForeground();
    hfx::ui::AppLifecycle::shared().notifyDidBecomeActive();
    // The app is active again but the queued start has not run. The prompt must already have
    // dropped the message about a missing camera, if there was one.
    EXPECT_EQ(screen.nameInputLabel()->text(), "Smile for the photo :D");
    clock.advance(0.01);
    EXPECT_EQ(screen.nameInputLabel()->text(), camera ? "Smile for the photo :D" : "No camera: choose a photo file.");
}

// On a phone the greeting shrinks to fit between the edges instead of being cut.
TEST_F(ProfileScreenTest, TheTitleFitsOnAPhone)
{
    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Anna Smith"));
    HFXSetupViewController screen;
    screen.setForceEnableNameField(true);
    show(screen);
    // The accessor hands out the plain label, and the cast is needed to reach fittedFont().
    auto* title = qobject_cast<HFXFittingLabel*>(screen.bigTitleLabel());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Hey, Anna Smith!");
    EXPECT_GE(title->x(), 0);
    // QRect::right() is the last column inside, so on a screen 390 wide it may be 389 at most.
    EXPECT_LE(title->geometry().right(), screen.width() - 1);
    // A label within the edges could still cut its text, so the title is measured in the font it
    // is fitted to and compared with the room inside the label.
    EXPECT_LE(QFontMetrics(title->fittedFont()).horizontalAdvance(title->text()), title->contentsRect().width());
    // font() keeps the nominal size and fittedFont() holds the reduced one. A strict comparison
    // proves that this name really made the title shrink.
    EXPECT_LT(title->fittedFont().pixelSize(), title->font().pixelSize()) << "smaller than the short title's";
}

TEST_F(ProfileScreenTest, PhotoFromAFileIsCutToASquareAndStored)
{
    const QString path = homePath() + "/photo.png";
    // The centred square of a 400 x 300 photo starts at (400 - 300) / 2 = 50. Columns 0 to 49 are
    // painted red, so a wrongly placed cut would show by its colour.
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    for (int x = 0; x < 50; ++x)
        for (int y = 0; y < 300; ++y)
            photo.setPixel(x, y, qRgb(255, 0, 0)); // outside the centred square
    ASSERT_TRUE(photo.save(path));
    // The hooks below hold this image by reference. It is declared before the screen and so
    // outlives it.
    QImage saved;
    sh::services().profile.saveAvatar = [&](const QImage& image, QSize) { saved = image; };
    // The reader returns what the writer stored and no value until then, so the screen starts as
    // it does for a user without a photo.
    sh::services().profile.avatarFull = [&]() -> std::optional<QImage> {
        return saved.isNull() ? std::nullopt : std::optional<QImage>(saved);
    };
    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Anna"));
    HFXSetupViewController screen;
    screen.setForceEnableNameField(true);
    show(screen);

    EXPECT_FALSE(screen.choosePhotoFromFile(homePath() + "/missing.png"));
    QFile junk(homePath() + "/junk.png");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Both the name and the first bytes look like a PNG, so the refusal has to come from reading
    // the content.
    junk.write("\x89PNG not really");
    junk.close();
    EXPECT_FALSE(screen.choosePhotoFromFile(junk.fileName()));
    EXPECT_EQ(screen.cropEditor(), nullptr);

    ASSERT_TRUE(screen.choosePhotoFromFile(path));
    ASSERT_NE(screen.cropEditor(), nullptr);
    EXPECT_EQ(screen.cropEditor()->cropRect(), QRect(50, 0, 300, 300));
    // Cancel leaves everything as it was.
    QTest::mouseClick(screen.cropEditor()->cancelButton(), Qt::LeftButton);
    clock.advance(0.01);
    // A widget given up with deleteLater() lives until its DeferredDelete event is delivered. With
    // no event loop running in the test, that event is sent by hand before the next editor opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(screen.tookPhoto());
    EXPECT_TRUE(saved.isNull());

    ASSERT_TRUE(screen.choosePhotoFromFile(path));
    QTest::mouseClick(screen.cropEditor()->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(screen.tookPhoto());
    EXPECT_EQ(saved.size(), QSize(300, 300));
    // The corner would be red if the cut had started at the photo's left edge instead of column
    // 50.
    EXPECT_EQ(saved.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_TRUE(screen.avatarPreview()->isVisible());
    EXPECT_FALSE(screen.cameraPreview()->isCapturing());
    EXPECT_EQ(screen.nameInputLabel()->text(), "Alright, let's go!");
    EXPECT_TRUE(screen.okButtonShown());
    clock.advance(3.0); // the spring settles
    // Once settled, the whole of OK lies above the screen's lower edge, the opposite of its hidden
    // place.
    EXPECT_LT(screen.okButton()->geometry().bottom(), screen.height());

    // Snap while a photo is shown: back to the live camera, OK hides, the stored photo stays.
    QTest::mouseClick(screen.snapButton(), Qt::LeftButton);
    EXPECT_FALSE(screen.tookPhoto());
    EXPECT_FALSE(screen.okButtonShown());
    EXPECT_TRUE(screen.cameraPreview()->isCapturing());
    EXPECT_FALSE(saved.isNull());
    clock.advance(3.0);
    EXPECT_GE(screen.okButton()->geometry().top(), screen.height());

    // OK stores name and role and leads to the main screen.
    screen.postprocessImage(saved);
    screen.txtRole()->setText(QStringLiteral("Stage"));
    QSignalSpy segues(&screen, &HFXScreen::segueRequested);
    // OK needs the time to rise to its place before it is clicked.
    clock.advance(3.0);
    QTest::mouseClick(screen.okButton(), Qt::LeftButton);
    ASSERT_EQ(segues.size(), 1);
    EXPECT_EQ(segues.at(0).at(0).toString(), "OnlinePhase");
    EXPECT_EQ(HFXPreferences::sharedInstance().userRole(), "Stage");
}

// OK stands out from the gradient behind it and its title from OK; the crop editor's buttons show
// as buttons on its black, their titles readable.
TEST_F(ProfileScreenTest, OkAndTheCropEditorsButtonsStandOut)
{
    sh::services().profile.saveAvatar = [](const QImage&, QSize) {};
    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Anna"));
    HFXSetupViewController screen;
    screen.setForceEnableNameField(true);
    show(screen);
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(QColor(60, 175, 135));
    screen.openPhotoEditorWithImage(photo);
    ASSERT_NE(screen.cropEditor(), nullptr);
    const QImage editor = screen.cropEditor()->grab().toImage();
    // A point in the middle, 4 pixels below the top, serves as the editor's background for both
    // buttons.
    const QColor black = editor.pixelColor(editor.width() / 2, 4);
    for (QPushButton* b : {screen.cropEditor()->cancelButton(), screen.cropEditor()->doneButton()}) {
        SCOPED_TRACE(b->text().toStdString());
        const QRect r(b->mapTo(screen.cropEditor(), QPoint(0, 0)), b->size());
        // Six pixels in from the left edge at half height shows the button's face, clear of the
        // title.
        const QColor face = editor.pixelColor(r.left() + 6, r.center().y());
        EXPECT_GE(hfx::test::contrastRatio(face, black), 3.0) << "a button, not a word on the black";
        // Smoothed letters are mostly mixed shades, so the strongest pixel stands for the title's
        // colour. The area is shrunk to leave out the edges, where the background would count as
        // contrast in the title's stead.
        EXPECT_GE(hfx::test::strongestContrast(editor, r.adjusted(8, 4, -8, -4), face), 4.5) << "its title";
    }
    QTest::mouseClick(screen.cropEditor()->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(screen.okButtonShown());
    clock.advance(3.0); // the spring settles
    const QImage shot = screen.grab().toImage();
    const QRect ok = screen.okButton()->geometry();
    const QColor face = shot.pixelColor(ok.left() + 12, ok.center().y());
    // The gradient changes from place to place, so it is sampled right beside OK, 6 pixels to the
    // left at the same height.
    const QColor ground = shot.pixelColor(ok.left() - 6, ok.center().y());
    EXPECT_GE(hfx::test::contrastRatio(face, ground), 3.0) << "OK on the gradient";
    EXPECT_GE(hfx::test::strongestContrast(shot, ok.adjusted(12, 6, -12, -6), face), 4.5) << "its title";
}

TEST_F(ProfileScreenTest, ImageFilesOverTheAllocationLimitAreRefused)
{
    // A PNG header claiming 60000 x 60000 pixels: far above the limit, refused before decoding.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::white);
    // A real PNG is written first and then patched, so that the size in its header is the one
    // thing out of the ordinary.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    // IHDR width and height at bytes 16..23; the CRC is not checked by the size query.
    auto put = [&](int at, quint32 v) {
        // PNG stores numbers with the highest byte first: 60000 is 0x0000EA60 and goes in as 00 00
        // EA 60.
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    // At 4 bytes a pixel, 60000 x 60000 would need 14.4 billion bytes once decoded, from a file
    // that holds 8 x 8 pixels.
    put(16, 60000);
    put(20, 60000);
    const QString path = homePath() + "/huge.png";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
    f.close();
    HFXSetupViewController screen;
    show(screen);
    EXPECT_FALSE(screen.choosePhotoFromFile(path));
    EXPECT_EQ(screen.cropEditor(), nullptr);
}

TEST_F(ProfileScreenTest, ReturningUserHasALockedNameAndSwitchUserLeadsToTheConfirmMode)
{
    auto& prefs = HFXPreferences::sharedInstance();
    prefs.setUserFullName(QStringLiteral("Anna"));
    prefs.setUserEmail(QStringLiteral("anna@example.com"));
    QImage stored(120, 120, QImage::Format_RGB32);
    stored.fill(Qt::green);
    // A stored photo together with the name and the address makes a returning user. The flag that
    // frees the name field is left off on purpose.
    sh::services().profile.avatarFull = [&] { return std::optional<QImage>(stored); };
    HFXSetupViewController screen;
    show(screen);
    EXPECT_EQ(sh::tagOf(screen.nameInput()), 1);
    EXPECT_TRUE(screen.nameInput()->isReadOnly());
    // The stored photo alone counts as taken, so the camera does not start and OK is there at
    // once.
    EXPECT_TRUE(screen.tookPhoto());
    EXPECT_FALSE(screen.cameraPreview()->isCapturing());
    EXPECT_TRUE(screen.okButtonShown());
    // Another animation runs on; real time passes while the test clock stands: the blink follows
    // the test clock alone, to the frame.
    QVariantAnimation elsewhere;
    // Five seconds are far more than the test needs, so this animation keeps Qt's animation timer
    // running throughout.
    elsewhere.setDuration(5000);
    elsewhere.setStartValue(0.0);
    elsewhere.setEndValue(1.0);
    elsewhere.start();
    // The blink starts at an uneven time, so it has to be measured from its own start and not from
    // a round tick.
    clock.advance(0.013);
    QTest::mouseClick(screen.nameInput(), Qt::LeftButton);
    hfx::test::spinEventsFor(30);
    EXPECT_DOUBLE_EQ(sh::alpha(screen.imgSwitchuser()), 1.0) << "no test time has passed";
    // The icon fades from 1 to 0 in 0.25 s, so half of that gives 0.5. A sixtieth of a second
    // moves it by 0.067, which the tolerance of 0.07 allows.
    clock.advance(0.125);
    EXPECT_NEAR(sh::alpha(screen.imgSwitchuser()), 0.5, 0.07);
    clock.advance(0.125);
    EXPECT_NEAR(sh::alpha(screen.imgSwitchuser()), 0.0, 0.01);
    // 0.125 + 0.125 + 0.3 = 0.55 s after the click the blink is over, and the icon must be back at
    // exactly 1, not merely near it.
    clock.advance(0.3);
    EXPECT_DOUBLE_EQ(sh::alpha(screen.imgSwitchuser()), 1.0);

    QSignalSpy segues(&screen, &HFXScreen::segueRequested);
    QTest::mouseClick(screen.imgSwitchuser(), Qt::LeftButton);
    ASSERT_EQ(segues.size(), 1);
    EXPECT_EQ(segues.at(0).at(0).toString(), "ProfileToEmail");
    EmailViewController email;
    // No window carries out the segue here, so the hand-over is called directly. Each screen sets
    // up the next: this one puts the e-mail screen in confirm mode, and the way back frees the
    // name field.
    screen.prepareForSegue("ProfileToEmail", &email);
    EXPECT_TRUE(email.isInConfirmMode());
    HFXSetupViewController other;
    email.prepareForSegue("EmailToProfile", &other);
    EXPECT_TRUE(other.forceEnableNameField());
}

} // namespace
