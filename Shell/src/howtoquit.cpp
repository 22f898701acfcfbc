/*
 * Offers to teach quitting: going to the background schedules a notice, and launching the app from
 * that notice opens the walkthrough. The two halves recognise each other by the type entry in the
 * notice's user info. Once the notice has been acted on, quitting counts as learned and no further
 * one is scheduled.
 */
#include <shell/howtoquit.h>

#include <shell/desktopservices.h>
#include <ui/app/applifecycle.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationnames.h>
#include <ui/controls/texts.h>

HFXHowToQuitHint::HFXHowToQuitHint(std::function<void(unsigned)> openWalkthrough, QObject* parent)
    : QObject(parent)
    , m_openWalkthrough(std::move(openWalkthrough))
{
    connect(&hfx::ui::AppLifecycle::shared(), &hfx::ui::AppLifecycle::didEnterBackground, this, &HFXHowToQuitHint::notifyHowToQuit);
    m_observers.push_back(hfx::ObserverToken::observe(hfx::notification::kLaunchFromLocalNote, nullptr,
                                                      [this](const hfx::Notification& n) {
                                                          // The cast is unchecked: whoever posts this
                                                          // notification has to pass an HFXLocalNotification
                                                          // or null as its object.
                                                          actOnHowToQuitNotification(static_cast<const HFXLocalNotification*>(n.object));
                                                      }));
}

HFXHowToQuitHint::~HFXHowToQuitHint() = default;

void HFXHowToQuitHint::notifyHowToQuit()
{
    const auto& prefs = HFXPreferences::sharedInstance();
    if (prefs.quittingLearned() || !prefs.fireBackgroundNotifications())
        return;
    auto notice = std::make_shared<HFXLocalNotification>();
    notice->fireDate = hfx::Clock::now() + 0.9;
    notice->alertBody = hfx::ui::Texts::localized(QStringLiteral("HFXLocalNotificationHowToQuit"),
                                                  QStringLiteral("Want to quit HarpFox? Tap here to learn how!"));
    notice->userInfo = {{QStringLiteral("type"), QStringLiteral("quitEducation")}};
    HFXLocalNotifications::shared().scheduleLocalNotification(notice);
}

void HFXHowToQuitHint::actOnHowToQuitNotification(const HFXLocalNotification* notification)
{
    // Launches from other kinds of notice arrive here too and are passed over.
    if (!notification || notification->userInfo.value(QStringLiteral("type")).toString() != QLatin1String("quitEducation"))
        return;
    // Stored first, so the hint stays away even if the walkthrough cannot be opened.
    HFXPreferences::sharedInstance().setQuittingLearned(true);
    if (m_openWalkthrough)
        m_openWalkthrough(3);
}
