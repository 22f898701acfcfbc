/*
 * Defines the individual alert dialogs and the functions that raise them. Raising creates a shared
 * alert and hands it to the manager's queue; showAlert() runs when its turn comes. Texts, volume
 * and system version are therefore read at that moment, not when the alert was raised. Extra rows
 * and action buttons must be added before show(), which builds the panel. The lost-sound alert
 * also shares a static flag with soundDeviceBack(), so it can close even if the sound returns
 * while it waits.
 */
#include <ui/alerts/alertmanager.h>

#include <ui/app/applifecycle.h>
#include <ui/controls/texts.h>
#include <ui/controls/volumeslider.h>

#include <lines/core/hfxlinestateui.h>
#include <platform/userdefaults.h>

#include <QSysInfo>
#include <QVersionNumber>

using hfx::ui::AlertStyle;
using hfx::ui::Texts;

const char* const kAlertOkButtonKey = "HFXAlertOkBtn";

namespace {
QString text(const char* key, const char* english)
{
    // The English defaults hold characters such as bullets and an acute accent, so they are read
    // as UTF-8; the keys are plain Latin-1.
    return Texts::localized(QString::fromLatin1(key), QString::fromUtf8(english));
}

QString ok()
{
    return text(kAlertOkButtonKey, "OK");
}

QString& testSystemVersion()
{
    static QString v;
    return v;
}

// Shows one of the alerts that have only a close button.
void showSimple(AlertBase& alert, AlertStyle style, const QString& title, const QString& message)
{
    alert.setShouldDismissOnTapOutside(true);
    alert.show(style, alert.viewController(), title, message, ok(), 0);
}

// The English default for both group alerts. Each looks it up under its own key, so a translation
// can word them differently.
const char* const kGroupLimitText = "To make your work easier, we are still working on this function.\nRight now there is a limit of two groups, so choose carefully!";
} // namespace

void AlertRevaFail::showAlert()
{
    showSimple(*this, AlertStyle::Info, text("HFXRevaFailTitle", "Wifi Error"),
               text("HFXRevaFailText", "The current WiFi network is misconfigured.\n\nPlease check with your network administrator "
                                     "that in the settings \"Multicast\" is enabled and \"Client Isolation\" is disabled."));
}

void AlertVolumeLow::showAlert()
{
    // Made without a parent: the alert owns it from addInputRow() on, and the panel takes it over
    // in show().
    auto* slider = new HFXVolumeSlider;
    slider->setObjectName(QStringLiteral("volumeSlider"));
    // Set before the signal is connected, so filling in the current volume does not write it back
    // to the output.
    slider->setVolume(AlertManager::outputVolume());
    // The slider's white track needs a dark ground on the white panel.
    slider->setAutoFillBackground(true);
    QPalette pal = slider->palette();
    pal.setColor(QPalette::Window, hfx::ui::alertStyleColor(AlertStyle::Info));
    slider->setPalette(pal);
    // The slider is also the context object, so the connection ends with it.
    QObject::connect(slider, &HFXVolumeSlider::volumeChanged, slider, [](float v) { AlertManager::setOutputVolume(v); });
    addInputRow(slider);
    // Adds to the present extra height instead of replacing it, and must come before show(), which
    // passes the sum to the panel's layout.
    setWindowHeightExtra(windowHeightExtra() + 40);
    showSimple(*this, AlertStyle::Info, text("HFXVolumeLowTitle", "Volume low"),
               text("HFXVolumeLowText", "Your audio volume is too low. For the ultimate HARPFOX experience, please increase volume "
                                      "with the hardware volume buttons or by using the slider below."));
}

void AlertGroupMax::showAlert()
{
    showSimple(*this, AlertStyle::Info, text("HFXMaxGroupsTitle", "Group Limit"), text("HFXMaxGroupsText", kGroupLimitText));
}

void AlertGroupNoPermanent::showAlert()
{
    showSimple(*this, AlertStyle::Info, text("HFXGroupNoPermanentTitle", "Group Limit"), text("HFXGroupNoPermanentText", kGroupLimitText));
}

void AlertNoWifi::showAlert()
{
    showSimple(*this, AlertStyle::Error, text("HFXInfoNoWifiTitle", "Wifi not connected"),
               text("HFXInfoNoWifiText", "HARPFOX works only on a local network.\n\nPlease connect this computer to a network by WiFi or cable."));
}

bool& AlertSoundDeviceLost::soundIsBack()
{
    // Starts as true, since no loss has been reported yet. One flag serves all alerts of this
    // type.
    static bool back = true;
    return back;
}

void AlertSoundDeviceLost::showAlert()
{
    showSimple(*this, AlertStyle::Error, text("HFXSoundLostTitle", "No sound"),
               text("HFXSoundLostText", "HARPFOX lost the speaker and microphone: the computer's sound service stopped.\n\n"
                                      "Your lines stay connected, but you hear nothing and nobody hears you. HARPFOX "
                                      "tries again on its own and you talk again as soon as the sound is back."));
    // This check must follow the showing. hideView() does nothing for an alert that is not on
    // screen, so an earlier call would skip the dismiss callback and leave the queue stuck.
    if (soundIsBack()) // back before its turn came
        hideView();
}

void AlertMaxLinesReachedDevice::showAlert()
{
    const QString format = text("HFXInfoLimitReachedText", "Sorry, you can only have up to %d lines on your device\u00b4s screen.");
    // The number replaces %d in the possibly translated format: with 12 the English text reads "up
    // to 12 lines".
    showSimple(*this, AlertStyle::Error, text("HFXInfoLimitReachedTitle", "Lines limit reached"), Texts::fill(format, m_maxLines));
}

AlertNewVersionAvailable::AlertNewVersionAvailable(QWidget* viewController, const QString& appstoreUrl, const QString& newVersion)
    : AlertBase(viewController), m_appstoreUrl(appstoreUrl), m_newVersion(newVersion)
{
}

void AlertNewVersionAvailable::showAlert()
{
    const QString title = text("HFXAlertNewVersionAvailableTitle", "New Version");
    QString message = text("HFXAlertNewVersionAvailableText", "Version %@ is available on the App Store.");
    message.replace(QLatin1String("%@"), m_newVersion); // every marker, the version taken literally
    const QString close = text("HFXAlertNewVersionAvailableOkBtn", "Not now");
    // Without a usable store address there is nothing the action could open.
    if (hfx::ui::UrlOpener::isWellFormedHttps(m_appstoreUrl)) {
        // Must precede addButton(), which asks for the colour once. The close button ignores this
        // format and keeps the style's colour.
        setButtonFormat([] { return UIColor_HFStateColor::harpfoxOrange(); });
        // Capturing this is sound because the alert owns the overlay that holds the button.
        addButton(text("HFXAlertNewVersionAvailableActionBtn", "Open App Store"), [this] { openStore(); });
    }
    setShouldDismissOnTapOutside(true);
    show(AlertStyle::Info, viewController(), title, message, close, 0);
}

void AlertNewVersionAvailable::openStore()
{
    hfx::ui::UrlOpener::open(m_appstoreUrl);
}

void AlertUpdateReminder::setSystemVersionForTesting(const QString& version)
{
    testSystemVersion() = version;
}

QString AlertUpdateReminder::systemVersion()
{
    // A non-empty test version wins; an empty one gives the version reported by the system.
    return testSystemVersion().isEmpty() ? QSysInfo::productVersion() : testSystemVersion();
}

void AlertUpdateReminder::showAlert()
{
    const QString title = text("HFXAlertUpdateReminderTitle", "New HARPFOX?");
    const QString message = text("HFXAlertUpdateReminderText", "There might be a new HARPFOX waiting for you! Please\n\n\u2022 go online,\n\u2022 and "
                                                             "restart the app\n\nto get the newest update for free!");
    QString close;
    // Trailing zeros do not count: "8.0" is as high as "8.0.0".
    if (QVersionNumber::fromString(systemVersion()).normalized() < QVersionNumber(8, 0, 0).normalized()) {
        // Taken for 7.1.2, for instance, and leaves just the close button. A version text that
        // does not start with a number parses as a null version, which also sorts below 8. The
        // comparison goes by number, so 10.3 counts as higher.
        close = text("HFXAlertUpdateReminderOkBtnNoSettings", "I will do this!");
    } else {
        setButtonFormat([] { return UIColor_HFStateColor::harpfoxOrange(); });
        addButton(text("HFXAlertUpdateReminderActionBtn", "Cool, lets do this!"), [this] { openWifiSettings(); });
        close = text("HFXAlertUpdateReminderCancelBtn", "I will not be up to date");
    }
    setShouldDismissOnTapOutside(true);
    show(AlertStyle::Info, viewController(), title, message, close, 0);
}

void AlertUpdateReminder::openWifiSettings()
{
    const auto address = hfx::UserDefaults::standard().stringValue(QStringLiteral("systemSettingsUrl"));
    // With no stored address nothing opens, but the alert still closes, since the button hides it
    // after the action.
    if (address)
        hfx::ui::UrlOpener::open(*address);
}

void AlertManager::showAlertRevaFail(QWidget* vc)
{
    globalManager().addAlert(std::make_shared<AlertRevaFail>(vc));
}

void AlertManager::showAlertVolumeLow(QWidget* vc)
{
    globalManager().addAlert(std::make_shared<AlertVolumeLow>(vc));
}

void AlertManager::showAlertGroupMax(QWidget* vc)
{
    globalManager().addAlert(std::make_shared<AlertGroupMax>(vc));
}

void AlertManager::showAlertGroupNoPermanent(QWidget* vc)
{
    globalManager().addAlert(std::make_shared<AlertGroupNoPermanent>(vc));
}

void AlertManager::showAlertNoWiFi(QWidget* vc)
{
    globalManager().addAlert(std::make_shared<AlertNoWifi>(vc));
}

void AlertManager::showAlertSoundDeviceLost(QWidget* vc)
{
    // Must come before addAlert(), which may show the alert at once; with the flag still true it
    // would close itself immediately.
    AlertSoundDeviceLost::soundIsBack() = false;
    globalManager().addAlert(std::make_shared<AlertSoundDeviceLost>(vc));
}

void AlertManager::soundDeviceBack()
{
    // Set before hiding. Closing the shown alert can bring up another lost-sound alert within the
    // same call, and that one reads the flag to close itself too.
    AlertSoundDeviceLost::soundIsBack() = true;
    auto shown = globalManager().displayedAlert();
    // A different alert stays open. A lost-sound alert still waiting behind it closes itself when
    // its turn comes.
    if (shown && dynamic_cast<AlertSoundDeviceLost*>(shown.get()))
        shown->hideView();
}

void AlertManager::showAlertMaxLinesReachedDevice(QWidget* vc, int maxLines)
{
    globalManager().addAlert(std::make_shared<AlertMaxLinesReachedDevice>(vc, maxLines));
}

void AlertManager::showAlertNewVersionAvailable(QWidget* vc, const QString& appstoreUrl, const QString& newVersion)
{
    globalManager().addAlert(std::make_shared<AlertNewVersionAvailable>(vc, appstoreUrl, newVersion));
}

void AlertManager::showAlertUpdateReminder(QWidget* vc)
{
    globalManager().addAlert(std::make_shared<AlertUpdateReminder>(vc));
}
