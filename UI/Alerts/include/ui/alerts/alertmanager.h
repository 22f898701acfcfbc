#pragma once
// The one alert manager: alerts wait in a first-in, first-out queue and are shown one at a time;
// the gate allowDisplayAlert holds them back while a screen is being built. AlertBase is the
// base of every alert dialog; the app's alerts follow. Main thread only.
#include <ui/alerts/alertview.h>
#include <ui/alerts/queue.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QPushButton;

class AlertBase : public QObject, public std::enable_shared_from_this<AlertBase> {
    Q_OBJECT
public:
    explicit AlertBase(QWidget* viewController);
    AlertBase();
    ~AlertBase() override;

    QWidget* viewController() const { return m_viewController; }
    void setViewController(QWidget* viewController) { m_viewController = viewController; }

    // Builds the dialog and shows it over viewController. The base has none to show.
    virtual void showAlert();

    // --- the alert view's capabilities ---
    // Shows the panel over the window of viewController (over the main window when that one is
    // gone); the close button comes below the buttons added before. duration 0: until dismissed.
    void show(hfx::ui::AlertStyle style, QWidget* viewController, const QString& title, const QString& message,
              const QString& closeButtonTitle, double duration);
    void addButton(const QString& title, std::function<void()> action);
    void setButtonFormat(std::function<QColor()> format) { m_buttonFormat = std::move(format); }
    void setShouldDismissOnTapOutside(bool dismiss) { m_dismissOnTapOutside = dismiss; }
    void setDismissCallback(std::function<void()> callback) { m_dismissCallback = std::move(callback); }
    // The panel, to which an extra input row is added (see addInputRow).
    QWidget* contentView() const;
    // A row under the message, 12 px in from both sides, 30 px high, rows 40 px apart.
    void addInputRow(QWidget* row);
    QList<QWidget*> inputRows() const;
    int windowHeightExtra() const { return m_extraHeight; }
    void setWindowHeightExtra(int extra) { m_extraHeight = extra; }
    // Hides the alert (as a button does); the dismissal callback follows.
    void hideView();

    // --- what is on screen (tests, the gallery) ---
    bool isOnScreen() const;
    hfx::ui::AlertView* view() const { return m_view; }
    hfx::ui::AlertStyle style() const { return m_style; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    // Button titles top to bottom, the close button last.
    QStringList buttonTitles() const;
    QPushButton* button(const QString& title) const;

private:
    void dismissed();

    QPointer<QWidget> m_viewController;
    hfx::ui::AlertView* m_view = nullptr; // kept until the alert goes
    QPointer<hfx::ui::AlertView> m_viewGuard;
    QPointer<hfx::ui::AlertPanel> m_panel;
    struct Button {
        QString title;
        QColor color;
        std::function<void()> action;
    };
    QList<Button> m_buttons;
    QList<QPointer<QPushButton>> m_buttonWidgets;
    QList<QPointer<QWidget>> m_rows;
    std::function<QColor()> m_buttonFormat;
    std::function<void()> m_dismissCallback;
    bool m_dismissOnTapOutside = false;
    bool m_onScreen = false;
    int m_extraHeight = 0;
    hfx::ui::AlertStyle m_style = hfx::ui::AlertStyle::Info;
    QString m_title, m_message;
};

class AlertManager {
public:
    static AlertManager& globalManager();

    void addAlert(std::shared_ptr<AlertBase> alert);
    bool allowDisplayAlert() const { return _allowDisplayAlert; }
    void setAllowDisplayAlert(bool allow);
    // No alert waits (the one on screen does not count).
    bool isEmpty() const { return alertQueue->isEmpty(); }

    // The alert on screen, or nullptr.
    std::shared_ptr<AlertBase> displayedAlert() const { return _alertDisplayed ? m_lastTaken : nullptr; }

    // The window an alert shows over when its own screen is gone.
    static void setMainWindow(QWidget* window);
    static QWidget* mainWindow();

    // Where the volume alert's slider reads and sets the output volume (0 to 1).
    static void setOutputVolumeControl(std::function<float()> get, std::function<void(float)> set);
    static float outputVolume();
    static void setOutputVolume(float volume);

    // Tests: an empty queue, gate open, nothing on screen.
    void resetForTesting();

    static void showAlertRevaFail(QWidget* viewController);
    static void showAlertVolumeLow(QWidget* viewController);
    static void showAlertGroupMax(QWidget* viewController);
    static void showAlertGroupNoPermanent(QWidget* viewController);
    static void showAlertNoWiFi(QWidget* viewController);
    // maxLines: the line manager's maxLinesOnScreen.
    static void showAlertMaxLinesReachedDevice(QWidget* viewController, int maxLines);
    static void showAlertNewVersionAvailable(QWidget* viewController, const QString& appstoreUrl, const QString& newVersion);
    static void showAlertUpdateReminder(QWidget* viewController);
    // The sound device went away: told until soundDeviceBack() (which closes the alert on screen,
    // and one still waiting closes as soon as it is shown).
    static void showAlertSoundDeviceLost(QWidget* viewController);
    static void soundDeviceBack();

private:
    AlertManager();
    void showNextAlert();
    void alertDismissedHandler();

    bool _alertDisplayed = false;
    bool _allowDisplayAlert = true;
    std::unique_ptr<Queue<std::shared_ptr<AlertBase>>> alertQueue;
    std::shared_ptr<AlertBase> m_lastTaken;
};

// Close button "OK" of every alert that names no other.
extern const char* const kAlertOkButtonKey;

class AlertRevaFail : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
};

class AlertVolumeLow : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
};

class AlertGroupMax : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
};

class AlertGroupNoPermanent : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
};

class AlertNoWifi : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
};

class AlertMaxLinesReachedDevice : public AlertBase {
    Q_OBJECT
public:
    AlertMaxLinesReachedDevice(QWidget* viewController, int maxLines) : AlertBase(viewController), m_maxLines(maxLines) {}
    void showAlert() override;

private:
    int m_maxLines;
};

class AlertNewVersionAvailable : public AlertBase {
    Q_OBJECT
public:
    AlertNewVersionAvailable(QWidget* viewController, const QString& appstoreUrl, const QString& newVersion);
    QString appstoreUrl() const { return m_appstoreUrl; }
    void setAppstoreUrl(const QString& url) { m_appstoreUrl = url; }
    QString newVersion() const { return m_newVersion; }
    void setNewVersion(const QString& version) { m_newVersion = version; }
    void showAlert() override;
    // Opens the store address; only a well-formed https address is opened.
    void openStore();

private:
    QString m_appstoreUrl;
    QString m_newVersion;
};

class AlertSoundDeviceLost : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
    // False from showAlertSoundDeviceLost until soundDeviceBack.
    static bool& soundIsBack();
};

class AlertUpdateReminder : public AlertBase {
    Q_OBJECT
public:
    using AlertBase::AlertBase;
    void showAlert() override;
    // Opens the system's network settings: the address in the user default "systemSettingsUrl";
    // without one it does nothing.
    void openWifiSettings();
    // The system version compared with "8.0.0" (tests set it; empty: the running system's).
    static void setSystemVersionForTesting(const QString& version);
    static QString systemVersion();
};
