// Renders the main shell with its drawers, the line management drawer with a line in each state,
// every alert and the search radar, at phone and tablet sizes, to PNG files in the folder named
// on the command line. Runs offscreen, with real lines over loopback control links.
#include <ui/alerts/alertmanager.h>
#include <ui/management/managelines.h>
#include <ui/main/onlineviewcontroller.h>
#include <ui/management/searchradar.h>
#include <ui/main/storyboard.h>
#include <ui/controls/texts.h>

#include <hfxtest/linefixture.h>
#include <voice/HFXAceSender.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlineme.h>
#include <lines/core/hfxlinestate.h>
#include <network/hfxwifiobserver.h>
#include <platform/clock.h>
#include <platform/userdefaults.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QString g_out;
int g_written = 0;

void save(QWidget& widget, const QString& name)
{
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    if (widget.grab().save(path))
        ++g_written;
    else
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

QSize screenSize(bool tablet)
{
    return tablet ? QSize(1024, 768) : QSize(375, 667);
}

QImage portrait(const QColor& a, const QColor& b, const QString& initials)
{
    QImage img(220, 220, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 220, 220);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(90);
    f.setBold(true);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, initials);
    return img;
}

hfx::WifiSnapshot connectedSnapshot()
{
    hfx::WifiSnapshot s;
    s.listReadable = true;
    s.enabled = true;
    s.network = hfx::WifiNetwork{"eth0", "Office", "02:00:00:00:00:01", false};
    return s;
}

const char* stateTitle(HFXLineState s)
{
    static const char* const names[] = {"Available", "Requesting", "Asks you", "Denied", "Denied you", "Standby",
                                        "Sending", "Receiving", "Both talking", "Asking permanent", "Wants permanent",
                                        "Permanent", "Asking listen-only", "Wants listen-only", "Listen-only sender",
                                        "Listen-only listener", "Initialized", "No state"};
    return names[int(s)];
}

void renderShellAndManagement(HFXLineManager& manager, hfx::test::LineFixture& fixture)
{
    using S = HFXLineState;
    const S states[] = {S::ReceivedAuthorizationRequest, S::Standby, S::SendingPushToTalk, S::ReceivingPushToTalk,
                        S::SimultaneousPushToTalk, S::RequestingPermanent, S::ReceivedPermanentRequest, S::Permanent,
                        S::RequestingPermanentListenOnly, S::ReceivedPermanentRequestListenOnly, S::PermanentListenOnlySender,
                        S::PermanentListenOnlyListener, S::Available, S::RequestingAuthorization, S::ReceivedAuthorizationDenied};
    const char* const people[] = {"Anna Berg", "Ben Ortiz", "Chloe Nakamura", "Dev Patel", "Eva Lindqvist", "Farid Haddad",
                                  "Grace Okafor", "Hugo Martin", "Ines Duarte", "Jonas Weber", "Kira Ivanova", "Liam Byrne",
                                  "Mia Rossi", "Noah Fischer", "Olga Petrova"};
    int i = 0;
    for (S s : states) {
        auto line = fixture.addLineIn(s, {QString::fromLatin1(people[i]), QString::fromLatin1(stateTitle(s)), {"ptt", "permanent", "avatar"}});
        if (!line)
            std::fprintf(stderr, "no line in state %d\n", int(s));
        ++i;
    }
    // One line lost its keep-alive, one muted.
    if (auto line = fixture.addLineIn(S::Standby, {"Pia Svensson", "Disabled", {"ptt"}}))
        line->state()->setDisabled(true, *line);
    if (auto line = fixture.addLineIn(S::Standby, {"Quinn Adams", "Muted", {"ptt"}}))
        line->state()->setMuted(true, *line);
    // What peers did, and a peer not heard for a few seconds, read where the role stands.
    if (auto line = fixture.addLineIn(S::Available, {"Rosa Klein", "Removed", {"ptt"}}))
        line->setPeerNote(HFXLine::PeerNote::RemovedUs);
    if (auto line = fixture.addLineIn(S::ReceivedAuthorizationDenied, {"Sam Cohen", "Denied", {"ptt"}}))
        line->setPeerNote(HFXLine::PeerNote::DeniedRequest);
    if (auto line = fixture.addLineIn(S::Standby, {"Tara Singh", "Declined", {"ptt", "permanent"}}))
        line->setPeerNote(HFXLine::PeerNote::DeclinedPermanent);
    if (auto line = fixture.addLineIn(S::Standby, {"Uma Novak", "Quiet", {"ptt"}})) {
        fixture.peerOf(*line)->answerKeepAlives = false;
        line->setLinkQuiet(true);
    }
    hfx::test::spinEventsFor(200);

    for (bool tablet : {false, true}) {
        const QString suffix = tablet ? QStringLiteral("_tablet") : QStringLiteral("_phone");
        hfx::ui::Device::setTablet(tablet);
        AlertManager::globalManager().resetForTesting();
        HFXOnLineViewController shell;
        shell.resize(screenSize(tablet));
        shell.show();
        hfx::test::spinEventsFor(100);
        AlertManager::globalManager().resetForTesting();
        save(shell, "shell_closed" + suffix);
        shell.rightDrawerController()->openDrawerSide(HFXDrawerSide::Right, false);
        hfx::test::spinEventsFor(150);
        save(shell, "shell_right_drawer" + suffix);
        shell.rightDrawerController()->closeDrawerAnimated(false);
        shell.rightDrawerController()->openDrawerSide(HFXDrawerSide::Left, false);
        hfx::test::spinEventsFor(50);
        save(shell, "shell_left_drawer" + suffix);
        shell.rightDrawerController()->closeDrawerAnimated(false);

        // The drawer alone, tall enough for every row.
        HFXLineManagementViewController drawer(manager);
        drawer.resize(tablet ? 350 : 268, 1400);
        drawer.show();
        drawer.viewWillAppear();
        hfx::test::spinEventsFor(150);
        save(drawer, "management_all_states" + suffix);
        drawer.searchBar()->setText(QStringLiteral("an"));
        hfx::test::spinEventsFor(80);
        save(drawer, "management_search_an" + suffix);
        drawer.searchBar()->clear();
        drawer.showHideSettings(false);
        hfx::test::spinEventsFor(50);
        save(drawer, "management_settings_open" + suffix);
        drawer.viewDidDisappear();
    }
}

void renderAlerts()
{
    AlertManager::setOutputVolumeControl([] { return 0.2f; }, {});
    struct Alert {
        const char* name;
        std::function<void(QWidget*)> raise;
    };
    const std::vector<Alert> alerts = {
        {"reva_fail", &AlertManager::showAlertRevaFail},
        {"volume_low", &AlertManager::showAlertVolumeLow},
        {"group_max", &AlertManager::showAlertGroupMax},
        {"group_no_permanent", &AlertManager::showAlertGroupNoPermanent},
        {"no_wifi", &AlertManager::showAlertNoWiFi},
        {"max_lines", [](QWidget* w) { AlertManager::showAlertMaxLinesReachedDevice(w, hfx::ui::Device::isTablet() ? 12 : 6); }},
        {"new_version", [](QWidget* w) { AlertManager::showAlertNewVersionAvailable(w, "https://store.example/harpfox", "2.1"); }},
        {"update_reminder", &AlertManager::showAlertUpdateReminder},
    };
    for (bool tablet : {false, true}) {
        hfx::ui::Device::setTablet(tablet);
        for (const auto& a : alerts) {
            AlertManager::globalManager().resetForTesting();
            QWidget window;
            window.setAutoFillBackground(true);
            QPalette pal = window.palette();
            pal.setColor(QPalette::Window, QColor(34, 34, 34));
            window.setPalette(pal);
            window.resize(screenSize(tablet));
            window.show();
            a.raise(&window);
            QApplication::processEvents();
            save(window, QStringLiteral("alert_%1_%2").arg(a.name, tablet ? "tablet" : "phone"));
            AlertManager::globalManager().resetForTesting();
        }
    }
}

void renderRadar()
{
    hfx::TestClock clock;
    for (int side : {130, 200}) {
        QWidget backdrop;
        backdrop.setAutoFillBackground(true);
        QPalette pal = backdrop.palette();
        pal.setColor(QPalette::Window, QColor(34, 34, 34));
        backdrop.setPalette(pal);
        backdrop.resize(side + 40, side + 40);
        auto* radar = new SearchLinesContainer(QRect(20, 20, side, side), &backdrop);
        backdrop.show();
        radar->startAnimating();
        radar->radar()->grab();
        for (int i = 0; i < 5; ++i) {
            clock.advance(0.3);
            radar->lineFound();
        }
        clock.advance(0.2);
        save(backdrop, QStringLiteral("radar_%1").arg(side));
        radar->stopAnimating();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    qputenv("HARPFOX_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_out)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    HFXLineMe::globalMe().setDisplayName(QStringLiteral("Alex Example"));
    HFXLineMe::globalMe().setRoleName(QStringLiteral("Dispatcher"));
    HFXLineMe::globalMe().saveAvatar(portrait(QColor(233, 66, 106), QColor(243, 146, 1), QStringLiteral("AE")), QSize(110, 110));
    hfx::test::LineFixture::useNullAudio();
    HFXWifiObserver wifi([] { return connectedSnapshot(); });
    HFXOnLineViewController::setWifiObserverForTesting(&wifi);
    HFXLineManagementViewController::setWifiObserverForTesting(&wifi);
    HFXLineManagementViewController::setNetworkUnsupportedForTesting([] { return false; });
    {
        HFXLineManager manager;
        hfx::test::LineFixture fixture(manager);
        HFXStoryboard::registerScreen(QStringLiteral("lineManagement"),
                                      [&manager](QWidget* parent) { return new HFXLineManagementViewController(manager, parent); });
        renderShellAndManagement(manager, fixture);
        HFXStoryboard::registerScreen(QStringLiteral("lineManagement"), {});
    }
    renderAlerts();
    renderRadar();
    HFXAceSender::resetSharedForTesting();
    HFXAudioControllerFactory::cleanup();
    std::printf("%d images written to %s\n", g_written, argv[1]);
    return 0;
}
