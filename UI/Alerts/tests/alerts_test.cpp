// The alert queue, the manager's gate and one-at-a-time order, and every alert dialog, driven
// through the overlay's widgets on the offscreen platform.
#include <ui/alerts/alertmanager.h>
#include <ui/app/applifecycle.h>
#include <ui/controls/texts.h>
#include <ui/controls/volumeslider.h>

#include <hfxtest/qtprint.h>
#include <hfxtest/qtspin.h>
#include <hfxtest/singletonreset.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test a 400 by 700 main window, phone mode and an empty text table, so the English
// defaults apply.
class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(400, 700);
        window->show();
        AlertManager::setMainWindow(window.get());
        hfx::ui::Texts::setTable({});
        hfx::ui::Device::setTablet(false);
    }
    // The shown alerts go while their main window is still set.
    void TearDown() override
    {
        // Comes before the main window is unset, and before the window member is destroyed.
        m_alerts.again();
        AlertManager::setMainWindow(nullptr);
        AlertManager::setOutputVolumeControl({}, {});
        AlertUpdateReminder::setSystemVersionForTesting({});
        hfx::ui::UrlOpener::setHandlerForTesting({});
        hfx::ui::Texts::setTable({});
        hfx::ui::Device::setTablet(true);
    }

    static AlertManager& manager() { return AlertManager::globalManager(); }
    static std::shared_ptr<AlertBase> shown() { return manager().displayedAlert(); }
    static QString shownTitle() { return shown() ? shown()->title() : QStringLiteral("<none>"); }
    static void clickButton(const QString& title)
    {
        // A failed ASSERT in a helper ends the helper alone; the calling test carries on.
        ASSERT_TRUE(shown());
        QPushButton* b = shown()->button(title);
        ASSERT_NE(b, nullptr) << title.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void tapOutside()
    {
        ASSERT_TRUE(shown() && shown()->view());
        // The panel is centred, so a point this close to the corner misses it: a 280 px panel in a
        // 390 px window starts at x = 55.
        QTest::mouseClick(shown()->view(), Qt::LeftButton, {}, QPoint(3, 3));
    }

    std::unique_ptr<QWidget> window;
    // The manager lives as long as the process, so its queue, gate and shown alert would otherwise
    // carry over from one test to the next.
    hfx::test::SingletonReset m_alerts{&hfx::test::onInstance<&AlertManager::globalManager, &AlertManager::resetForTesting>};
};

// An alert that only records that it was shown; it is closed by the test.
class NamedAlert : public AlertBase {
public:
    // The log is borrowed. It must outlive any moment at which this alert could still be shown,
    // since showAlert() writes to it.
    NamedAlert(QWidget* vc, QString name, QStringList* log) : AlertBase(vc), m_name(std::move(name)), m_log(log) {}
    void showAlert() override
    {
        m_log->append(m_name);
        show(hfx::ui::AlertStyle::Info, viewController(), m_name, QString(), QStringLiteral("OK"), 0);
    }

private:
    QString m_name;
    QStringList* m_log;
};

TEST(QueueTest, FirstInFirstOutAcrossEmptyingAndRefilling)
{
    Queue<int> q;
    EXPECT_TRUE(q.isEmpty());
    EXPECT_FALSE(q.dequeue().has_value());
    // The second round starts from a sentinel that once held a value, unlike the empty one of a
    // new queue.
    for (int round = 0; round < 2; ++round) {
        q.enqueue(1);
        q.enqueue(2);
        q.enqueue(3);
        EXPECT_FALSE(q.isEmpty());
        EXPECT_EQ(q.dequeue(), 1);
        EXPECT_EQ(q.dequeue(), 2);
        EXPECT_EQ(q.dequeue(), 3);
        EXPECT_TRUE(q.isEmpty());
        EXPECT_FALSE(q.dequeue().has_value());
    }
    q.enqueue(7);
    EXPECT_EQ(q.dequeue(), 7);
}

TEST(QueueTest, LastTakenValueLivesUntilTheNextDequeue)
{
    Queue<std::shared_ptr<int>> q;
    std::weak_ptr<int> first;
    {
        auto a = std::make_shared<int>(1);
        first = a;
        q.enqueue(a);
        q.enqueue(std::make_shared<int>(2));
    }
    // The result is dropped and the local owner is gone, so from here the sentinel alone keeps the
    // first value alive.
    q.dequeue();
    EXPECT_FALSE(first.expired());
    // The second item becomes the sentinel, which frees the first item and its value.
    q.dequeue();
    EXPECT_TRUE(first.expired());
}

TEST(QueueTest, LongQueueIsFreedWithoutDeepRecursion)
{
    auto q = std::make_unique<Queue<std::shared_ptr<int>>>();
    // Weak pointers watch the values without owning them, so expiry proves that the queue let go.
    std::weak_ptr<int> first, last;
    // If each item freed its successor from its own destructor, a chain this long would nest
    // 200000 levels deep and could exhaust the stack.
    for (int i = 0; i < 200000; ++i) {
        auto value = std::make_shared<int>(i);
        if (i == 0)
            first = value;
        last = value;
        q->enqueue(std::move(value));
    }
    q.reset();
    // Every item was freed, the first and the last alike.
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(last.expired());
}

TEST_F(AlertsTest, GateOpenShowsAtOnceAndLeavesTheQueueEmpty)
{
    QStringList log;
    manager().addAlert(std::make_shared<NamedAlert>(window.get(), "A", &log));
    EXPECT_EQ(log, QStringList{"A"});
    // A shown alert has already been taken out, so the queue counts as empty while it is up.
    EXPECT_TRUE(manager().isEmpty());
    ASSERT_TRUE(shown());
    EXPECT_TRUE(shown()->view()->isVisible());
    EXPECT_EQ(shown()->view()->parentWidget(), window.get());
}

TEST_F(AlertsTest, ClosedGateHoldsAlertsThenShowsThemOneAtATimeInOrder)
{
    QStringList log;
    manager().setAllowDisplayAlert(false);
    for (const char* name : {"A", "B", "C"})
        manager().addAlert(std::make_shared<NamedAlert>(window.get(), name, &log));
    // Nothing is logged because showAlert() has not run; the three alerts just wait.
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(manager().isEmpty());
    manager().setAllowDisplayAlert(true);
    EXPECT_EQ(log, QStringList{"A"});
    manager().setAllowDisplayAlert(true); // opening again while one is shown adds nothing
    EXPECT_EQ(log, QStringList{"A"});
    // The click closes A, and the dismiss callback shows B within the same call, so no event loop
    // has to run before the check.
    clickButton("OK");
    EXPECT_EQ(log, (QStringList{"A", "B"}));
    tapOutside(); // NamedAlert does not dismiss on a tap outside
    EXPECT_EQ(log, (QStringList{"A", "B"}));
    clickButton("OK");
    EXPECT_EQ(log, (QStringList{"A", "B", "C"}));
    clickButton("OK");
    EXPECT_FALSE(shown());
    EXPECT_TRUE(manager().isEmpty());
}

TEST_F(AlertsTest, ClosingTheGateKeepsTheShownAlertAndHoldsTheNextUntilItOpens)
{
    QStringList log;
    manager().addAlert(std::make_shared<NamedAlert>(window.get(), "A", &log));
    manager().addAlert(std::make_shared<NamedAlert>(window.get(), "B", &log));
    manager().setAllowDisplayAlert(false);
    ASSERT_TRUE(shown());
    EXPECT_TRUE(shown()->view()->isVisible());
    clickButton("OK");
    // The dismissal did reach the manager, but the closed gate made it return before taking B from
    // the queue.
    EXPECT_FALSE(shown());
    EXPECT_EQ(log, QStringList{"A"});
    manager().setAllowDisplayAlert(true);
    EXPECT_EQ(log, (QStringList{"A", "B"}));
}

TEST_F(AlertsTest, OpeningTheGateWithAnEmptyQueueShowsNothing)
{
    // Opening the gate asks for the next alert, and an empty queue has to end that request
    // quietly.
    manager().setAllowDisplayAlert(false);
    manager().setAllowDisplayAlert(true);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(manager().allowDisplayAlert());
}

TEST_F(AlertsTest, AnAlertThatIsNeverClosedKeepsTheOthersWaiting)
{
    QStringList log;
    manager().addAlert(std::make_shared<NamedAlert>(window.get(), "A", &log));
    for (int i = 0; i < 5; ++i)
        manager().addAlert(std::make_shared<NamedAlert>(window.get(), "B", &log));
    // Lets pending events run, so an alert shown late through the event loop would be caught too.
    QTest::qWait(1);
    EXPECT_EQ(log, QStringList{"A"});
    EXPECT_FALSE(manager().isEmpty());
}

TEST_F(AlertsTest, AlertWhoseWindowIsGoneShowsOverTheMainWindow)
{
    QStringList log;
    auto other = std::make_unique<QWidget>();
    other->resize(300, 300);
    other->show();
    manager().addAlert(std::make_shared<NamedAlert>(window.get(), "A", &log));
    manager().addAlert(std::make_shared<NamedAlert>(other.get(), "B", &log));
    // B's window is destroyed while B still waits. B must notice this when its turn comes and fall
    // back to the main window.
    other.reset();
    clickButton("OK");
    ASSERT_EQ(shownTitle(), "B");
    EXPECT_EQ(shown()->view()->parentWidget(), window.get());
}

TEST_F(AlertsTest, WindowClosedUnderAShownAlertLetsTheQueueGoOn)
{
    QStringList log;
    auto other = std::make_unique<QWidget>();
    other->show();
    manager().addAlert(std::make_shared<NamedAlert>(other.get(), "A", &log));
    manager().addAlert(std::make_shared<NamedAlert>(window.get(), "B", &log));
    // Destroying the window deletes A's overlay with it, without a click or a tap.
    other.reset();
    // The dismissal is posted to the main queue in this case, so B appears after events have run,
    // not directly after the reset.
    EXPECT_TRUE(hfx::test::spinUntil([] { return shownTitle() == "B"; }));
}

// The main window destroyed with alerts still queued (the app quitting): the next ones find no
// window once it is gone and are let go, instead of being put over the window being destroyed.
TEST_F(AlertsTest, MainWindowDestroyedWithAlertsQueuedLetsThemGo)
{
    QStringList log;
    for (const char* name : {"A", "B", "C"})
        manager().addAlert(std::make_shared<NamedAlert>(window.get(), name, &log));
    ASSERT_EQ(shownTitle(), "A");
    window.reset();
    // A still counts as on screen until its posted dismissal runs, so this waits for that. B and C
    // then follow within the same call.
    EXPECT_TRUE(hfx::test::spinUntil([] { return !shown() || !shown()->isOnScreen(); }));
    // B and C are logged although no window was left: showAlert() writes the name first, and
    // show() then counts the alert as closed.
    EXPECT_EQ(log, (QStringList {"A", "B", "C"}));
}

// One row of the table below: how to raise an alert and what its dialog must then contain, with
// buttons from top to bottom.
struct AlertCase {
    const char* name;
    std::function<void(QWidget*)> raise;
    hfx::ui::AlertStyle style;
    QString title;
    QString message;
    QStringList buttons;
};

TEST_F(AlertsTest, EveryAlertShowsItsTextsAndButtonsAndClosesOnATapOutside)
{
    using hfx::ui::AlertStyle;
    const QString groupText = "To make your work easier, we are still working on this function.\nRight now there is a limit of two groups, so choose carefully!";
    // Fixes the version above 8, so the reminder has its two buttons whatever system runs the
    // test.
    AlertUpdateReminder::setSystemVersionForTesting("10.3");
    const std::vector<AlertCase> cases = {
        {"reva fail", &AlertManager::showAlertRevaFail, AlertStyle::Info, "Wifi Error",
         "The current WiFi network is misconfigured.\n\nPlease check with your network administrator that in the settings "
         "\"Multicast\" is enabled and \"Client Isolation\" is disabled.",
         {"OK"}},
        {"volume low", &AlertManager::showAlertVolumeLow, AlertStyle::Info, "Volume low",
         "Your audio volume is too low. For the ultimate HARPFOX experience, please increase volume with the hardware volume "
         "buttons or by using the slider below.",
         {"OK"}},
        {"group max", &AlertManager::showAlertGroupMax, AlertStyle::Info, "Group Limit", groupText, {"OK"}},
        {"group no permanent", &AlertManager::showAlertGroupNoPermanent, AlertStyle::Info, "Group Limit", groupText, {"OK"}},
        {"no wifi", &AlertManager::showAlertNoWiFi, AlertStyle::Error, "Wifi not connected",
         "HARPFOX works only on a local network.\n\nPlease connect this computer to a network by WiFi or cable.", {"OK"}},
        {"max lines phone", [](QWidget* w) { AlertManager::showAlertMaxLinesReachedDevice(w, 6); }, AlertStyle::Error,
         "Lines limit reached", QString::fromUtf8("Sorry, you can only have up to 6 lines on your device\u00b4s screen."), {"OK"}},
        {"max lines tablet", [](QWidget* w) { AlertManager::showAlertMaxLinesReachedDevice(w, 12); }, AlertStyle::Error,
         "Lines limit reached", QString::fromUtf8("Sorry, you can only have up to 12 lines on your device\u00b4s screen."), {"OK"}},
        {"new version", [](QWidget* w) { AlertManager::showAlertNewVersionAvailable(w, "https://store.example/app", "2.1"); },
         AlertStyle::Info, "New Version", "Version 2.1 is available on the App Store.", {"Open App Store", "Not now"}},
        {"update reminder", &AlertManager::showAlertUpdateReminder, AlertStyle::Info, "New HARPFOX?",
         QString::fromUtf8("There might be a new HARPFOX waiting for you! Please\n\n\u2022 go online,\n\u2022 and restart the app\n\nto get "
                           "the newest update for free!"),
         {"Cool, lets do this!", "I will not be up to date"}},
    };
    // Both device kinds are run because the panel is 280 px wide on a phone and 320 px on a
    // tablet, which wraps the texts differently.
    for (const bool tablet : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tablet ? " on a tablet" : " on a phone"));
            hfx::ui::Device::setTablet(tablet);
            window->resize(tablet ? QSize(1024, 768) : QSize(390, 844));
            QStringList log;
            // A second alert behind it shows that a tap outside hands on to the queue.
            c.raise(window.get());
            manager().addAlert(std::make_shared<NamedAlert>(window.get(), "next", &log));
            ASSERT_TRUE(shown());
            // Raising showed the alert at once, so the one behind it is still queued and these
            // checks see the case's own dialog.
            EXPECT_EQ(shown()->style(), c.style);
            EXPECT_EQ(shown()->title(), c.title);
            EXPECT_EQ(shown()->message(), c.message);
            EXPECT_EQ(shown()->buttonTitles(), c.buttons);
            auto* message = shown()->view()->findChild<QLabel*>("alertMessage");
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->text(), c.message);
            // Plain text shows any markup in a message literally instead of rendering it.
            EXPECT_EQ(message->textFormat(), Qt::PlainText);
            // The whole text shows: every text and button lies inside the panel, each text as tall
            // as it needs at its width, and the panel on the window.
            QWidget* panel = message->parentWidget();
            // Compared in window coordinates, since the panel's own position is relative to the
            // overlay.
            EXPECT_TRUE(window->rect().contains(QRect(panel->mapTo(window.get(), QPoint(0, 0)), panel->size())));
            for (QWidget* part : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                SCOPED_TRACE(part->objectName().toStdString());
                EXPECT_TRUE(panel->rect().contains(part->geometry()));
                if (auto* label = qobject_cast<QLabel*>(part)) {
                    // A label lower than its wrapped text needs would cut off the last lines even
                    // though it lies inside the panel.
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                }
            }
            tapOutside();
            EXPECT_EQ(log, QStringList{"next"});
            // Closes the second alert as well; left open, it would keep the next case's alert
            // waiting in the queue.
            clickButton("OK");
            EXPECT_FALSE(shown());
        }
    }
}

TEST_F(AlertsTest, ActionButtonsAreOrangeAndTheCloseButtonTakesTheStyleColour)
{
    AlertManager::showAlertNewVersionAvailable(window.get(), "https://store.example/app", "2.1");
    ASSERT_TRUE(shown());
    // The style sheet holds colours as hex names, so this looks for "#f36f00" in the button's
    // sheet.
    EXPECT_TRUE(shown()->button("Open App Store")->styleSheet().contains(QColor(243, 111, 0).name()));
    EXPECT_TRUE(shown()->button("Not now")->styleSheet().contains(QColor(40, 102, 191).name()));
    // The first alert has to close before the next can show; the check below then reads the red of
    // the error style.
    clickButton("Not now");
    AlertManager::showAlertNoWiFi(window.get());
    EXPECT_TRUE(shown()->button("OK")->styleSheet().contains(QColor(193, 39, 45).name()));
}

TEST_F(AlertsTest, NewVersionFillsEveryMarkerLiterallyAndOpensOnlyAnHttpsStore)
{
    QList<QUrl> opened;
    // Records the addresses instead of opening them. The handler refers to a local list, so
    // TearDown has to remove it.
    hfx::ui::UrlOpener::setHandlerForTesting([&](const QUrl& u) { opened.append(u); });
    struct Case {
        const char* name;
        QString text, url, version, message;
        bool storeButton;
    };
    // The marker cases check that inserted text is not scanned again: a version of "%@%d<b>" stays
    // as it is. The address cases expect a store button for https and none for http, file, an
    // empty address or one without a host.
    const std::vector<Case> cases = {
        {"two markers", "%@ or %@?", "https://store.example/a", "2.1", "2.1 or 2.1?", true},
        {"no marker", "Update now.", "https://store.example/a", "2.1", "Update now.", true},
        {"markers in the version stay", "Version %@ is here.", "https://store.example/a", "%@%d<b>", "Version %@%d<b> is here.", true},
        {"http address", "Version %@", "http://store.example/a", "3", "Version 3", false},
        {"other scheme", "Version %@", "file:///etc/passwd", "3", "Version 3", false},
        {"empty address", "Version %@", "", "3", "Version 3", false},
        {"garbage address", "Version %@", "https://", "3", "Version 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hfx::ui::Texts::setTable({{"HFXAlertNewVersionAvailableText", c.text}});
        AlertManager::showAlertNewVersionAvailable(window.get(), c.url, c.version);
        ASSERT_TRUE(shown());
        // The message is the same with or without a usable address; the address decides about the
        // button alone.
        EXPECT_EQ(shown()->message(), c.message);
        const bool hasStore = shown()->button("Open App Store") != nullptr;
        EXPECT_EQ(hasStore, c.storeButton);
        if (hasStore) {
            // Drops what earlier cases opened, so the comparison below proves that one click opens
            // exactly one address.
            opened.clear();
            clickButton("Open App Store");
            EXPECT_EQ(opened, QList<QUrl>{QUrl(c.url)});
            // An action button closes the alert too, after its action has run.
            EXPECT_FALSE(shown());
        } else {
            clickButton("Not now");
        }
    }
}

TEST_F(AlertsTest, UpdateReminderButtonsFollowTheSystemVersion)
{
    // 8.0 is the boundary. Without its trailing zeros it equals 8.0.0 and is not below it, so it
    // already gets both buttons. 10.3 would fail if versions were compared as text.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"7.1.2", {"I will do this!"}},
        {"8.0", {"Cool, lets do this!", "I will not be up to date"}},
        {"10.3", {"Cool, lets do this!", "I will not be up to date"}},
    };
    for (const auto& [version, buttons] : cases) {
        SCOPED_TRACE(version.toStdString());
        AlertUpdateReminder::setSystemVersionForTesting(version);
        AlertManager::showAlertUpdateReminder(window.get());
        ASSERT_TRUE(shown());
        EXPECT_EQ(shown()->buttonTitles(), buttons);
        // The last title is the close button, so no settings address is opened here.
        clickButton(buttons.last());
    }
}

TEST_F(AlertsTest, VolumeAlertCarriesASliderRowThatSetsTheOutputVolume)
{
    float volume = 0.2f;
    // The variable stands in for the output device, and the slider's reads and writes both go to
    // it.
    AlertManager::setOutputVolumeControl([&] { return volume; }, [&](float v) { volume = v; });
    AlertManager::showAlertVolumeLow(window.get());
    // Raised while the first is up, so it waits; its slider is not created until it is shown.
    AlertManager::showAlertVolumeLow(window.get());
    ASSERT_TRUE(shown());
    // Holding the first alert keeps its address in use, so the comparison with the second one
    // further down cannot be fooled by reused memory.
    auto first = shown();
    ASSERT_EQ(first->inputRows().size(), 1);
    EXPECT_EQ(first->windowHeightExtra(), 40);
    auto* slider = qobject_cast<HFXVolumeSlider*>(first->inputRows().first());
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->volume(), 0.2f);
    // The row height set by show(), not the slider's own preferred height.
    EXPECT_EQ(slider->height(), 30);
    // Changing the slider emits its signal, which passes 0.8 on to the output volume.
    slider->setVolume(0.8f);
    EXPECT_FLOAT_EQ(volume, 0.8f);
    clickButton("OK");
    ASSERT_TRUE(shown());
    EXPECT_NE(shown(), first); // a separate, second alert
    EXPECT_EQ(shown()->inputRows().size(), 1);
    // The second slider reads the volume when its alert is shown, so it starts at 0.8 and not at
    // the 0.2 in force when it was raised.
    EXPECT_FLOAT_EQ(qobject_cast<HFXVolumeSlider*>(shown()->inputRows().first())->volume(), 0.8f);
}

TEST_F(AlertsTest, TranslatedTextsReplaceTheEnglishDefaults)
{
    // The message and the shared button text are looked up separately, so both replacements must
    // appear, and %d in the translated text must still be filled.
    hfx::ui::Texts::setTable({{"HFXInfoLimitReachedText", "Nur %d Linien."}, {"HFXAlertOkBtn", "Gut"}});
    AlertManager::showAlertMaxLinesReachedDevice(window.get(), 12);
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->message(), "Nur 12 Linien.");
    EXPECT_EQ(shown()->buttonTitles(), QStringList{"Gut"});
}

TEST(AlertBaseDeathTest, PlainBaseStopsTheProgram)
{
    // The statement runs in a child process, which qFatal ends. The expected text is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(AlertBase().showAlert(), "showAlert\\(\\) has to be overwritten");
}

} // namespace
