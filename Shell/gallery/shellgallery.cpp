// Renders each onboarding and settings screen at phone, tablet and full-HD desktop sizes to PNG
// files in the folder named on the command line, offscreen, with a temporary HARPFOX_HOME.
#include <shell/appdelegate.h>
#include <shell/appwiring.h>
#include <shell/emailsetup.h>
#include <shell/profilesetup.h>
#include <shell/settings.h>
#include <shell/walkthrough.h>

#include <lines/manager/hfxlinemanager.h>
#include <platform/clock.h>
#include <ui/management/managelines.h>
#include <platform/hfxpreferences.h>
#include <platform/userdefaults.h>
#include <ui/controls/texts.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Builds screens of the shell, lets their animations run on a test clock and saves what they look
// like as PNG files. A helper does this for single screens, once per size, from a function that
// makes the widget and an optional one that acts on it once shown. The main function calls it in a
// deliberate order, because the screens read shared preferences that are changed between the
// calls. The app's whole window is drawn by a separate loop, and both paths add to one count that
// decides the exit status.
struct Size {
    const char* name;
    QSize size;
};
const Size kSizes[] = {{"phone", QSize(390, 844)}, {"tablet", QSize(1024, 768)}, {"desktop", QSize(1920, 1080)}};

int g_written = 0;

void shoot(const QString& folder, const QString& name, const std::function<QWidget*()>& make,
           const std::function<void(QWidget*)>& prepare = nullptr)
{
    for (const Size& s : kSizes) {
        // Declared before the widget is made and still alive when it is deleted below, so the
        // widget spends its whole life on this clock.
        hfx::TestClock clock;
        QWidget* w = make();
        w->resize(s.size);
        w->show();
        clock.advance(0.05);
        // Runs after show, since set-up done on first showing has to be over before prepare types
        // text or opens an editor.
        if (prepare)
            prepare(w);
        // Three seconds of test time let transitions started by show or prepare play on before the
        // picture is taken.
        clock.advance(3.0);
        const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, QLatin1String(s.name)));
        if (w->grab().save(path))
            ++g_written;
        else
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        delete w;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this has to be set
    // earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HARPFOX_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shell-gallery");
    QDir().mkpath(folder);
    auto& prefs = HFXPreferences::sharedInstance();

    shoot(folder, "email-entry", [] { return new EmailViewController; });
    shoot(folder, "email-typed", [] { return new EmailViewController; }, [](QWidget* w) {
        auto* s = static_cast<EmailViewController*>(w);
        s->txtEmail()->setText("anna.smith@example.com");
        s->textFieldShouldReturn();
    });
    shoot(folder, "email-invalid", [] { return new EmailViewController; }, [](QWidget* w) {
        static_cast<EmailViewController*>(w)->txtEmail()->setText("anna.smith@example");
    });
    // Confirm mode shows the stored address, so one must be stored before that screen is made.
    prefs.setUserEmail(QStringLiteral("anna.smith@example.com"));
    shoot(folder, "email-confirm", [] {
        auto* s = new EmailViewController;
        s->setIsInConfirmMode(true);
        return s;
    });
    // The e-mail screen can derive a display name from the address; clearing it gives the next
    // screen an empty name.
    prefs.setUserFullName(std::nullopt);
    shoot(folder, "profile-empty", [] { return new HFXSetupViewController; });
    prefs.setUserFullName(QStringLiteral("Anna Smith"));
    shoot(folder, "profile-named", [] {
        auto* s = new HFXSetupViewController;
        s->setForceEnableNameField(true);
        return s;
    });
    shoot(folder, "profile-photo", [] {
        auto* s = new HFXSetupViewController;
        s->setForceEnableNameField(true);
        return s;
    }, [](QWidget* w) {
        // Deliberately not square, so the crop editor has something to cut; the 300 by 300 image
        // further down goes straight to postprocessImage without the editor.
        QImage photo(400, 300, QImage::Format_RGB32);
        photo.fill(QColor(60, 175, 135));
        auto* s = static_cast<HFXSetupViewController*>(w);
        s->openPhotoEditorWithImage(photo);
    });
    shoot(folder, "profile-ready", [] {
        auto* s = new HFXSetupViewController;
        s->setForceEnableNameField(true);
        return s;
    }, [](QWidget* w) {
        QImage photo(300, 300, QImage::Format_RGB32);
        photo.fill(QColor(56, 145, 180));
        static_cast<HFXSetupViewController*>(w)->postprocessImage(photo);
    });
    shoot(folder, "settings", [] {
        auto* holder = new QWidget;
        holder->setStyleSheet("background: rgb(40,40,48);");
        // The holder owns the panel as its parent, so deleting the holder in shoot deletes both.
        auto* panel = new HFXSettingsViewController(holder);
        panel->resize(350, 700);
        return holder;
    }, [](QWidget* w) {
        // The helper passes on just the holder, so the panel is looked up by type. With the
        // present sizes the width is 380 each time (the phone has 390), and the height follows the
        // screen.
        if (auto* panel = w->findChild<HFXSettingsViewController*>())
            panel->resize(std::min(w->width(), 380), w->height());
    });
    for (unsigned page = 1; page <= 3; ++page) {
        shoot(folder, QStringLiteral("walkthrough-%1").arg(page), [page] {
            auto* s = new HFXWalkthroughContentViewController;
            s->jumpToPage(page);
            return s;
        });
    }
    // The app's own window after start-up, on a first launch and on a later one.
    for (const Size& s : kSizes) {
        for (const bool later : {false, true}) {
            hfx::TestClock clock;
            // Clears what the screens above and the previous round stored; otherwise the first
            // launch would start with a known user.
            hfx::UserDefaults::standard().resetForTesting();
            if (later) {
                prefs.setUserEmail(QStringLiteral("anna.smith@example.com"));
                prefs.setUserFullName(QStringLiteral("Anna Smith"));
            }
            // Desktop counts as a tablet here; "phone" alone gives false.
            hfx::ui::Device::setTablet(QLatin1String(s.name) != QLatin1String("phone"));
            HFXAppDelegate delegate;
            delegate.didFinishLaunching();
            delegate.window()->resize(s.size);
            clock.advance(1.0);
            const QString path = QDir(folder).filePath(QStringLiteral("app-window-%1-%2.png").arg(later ? "later" : "first", s.name));
            if (delegate.window()->grab().save(path))
                ++g_written;
        }
    }
    // The line management drawer of the app with its settings panel open, at the drawer's width.
    hfx::shell::wireAppServices();
    prefs.setEnableEchoLine(QStringLiteral("0"));
    // One manager serves the drawers of the three sizes and outlives them, as shoot deletes each
    // holder before it returns.
    HFXLineManager manager;
    shoot(folder, "drawer-settings", [&manager] {
        auto* holder = new QWidget;
        new HFXLineManagementViewController(manager, holder);
        return holder;
    }, [](QWidget* w) {
        auto* drawer = w->findChild<HFXLineManagementViewController*>();
        // The phone's 390 gives a drawer 268 wide; 1024 and 1920 give 350.
        drawer->setGeometry(0, 0, w->width() > 600 ? 350 : 268, w->height());
        drawer->showHideSettings(false);
    });
    std::printf("%d images in %s\n", g_written, qPrintable(folder));
    // Fails only when no image was written. A complete run counts 45: 13 calls of shoot and the
    // two launches, each in three sizes.
    return g_written > 0 ? 0 : 1;
}
