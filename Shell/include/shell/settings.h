#pragma once
// The settings panel: every switch writes its preference at once and does what the change needs
// right away; the Wi-Fi row shows the current network; buttons open the walkthrough and pages.
#include <shell/screen.h>

#include <QAbstractButton>

#include <platform/notificationcenter.h>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

class HFXSettingsViewController : public HFXScreen {
    Q_OBJECT
public:
    explicit HFXSettingsViewController(QWidget* parent = nullptr);
    ~HFXSettingsViewController() override;

    void viewDidLoad();
    void viewWillAppear();
    void setup();
    void updateWifiUI();

    void onOfflineSwitchChanged();
    void audioFeedbackSwitchChanged();
    void audioFeedbackVolumeSliderChanged();
    void onUsedBySwitchChanged();
    void onEchoLineSwitchChanged();
    void onInputTypProChanged();
    void onListenOnlyChanged();
    void showWalkthrough();
    void visitHarpfoxFaq();
    void visitHarpfoxShop();
    void lblWifiTapped();

    QCheckBox* switchOnOffline() const { return m_switchOnOffline; }
    QCheckBox* switchAudioFeedback() const { return m_switchAudioFeedback; }
    QSlider* sliderAudioFeedbackVolume() const { return m_sliderVolume; }
    QCheckBox* switchUsedBy() const { return m_switchUsedBy; }
    QCheckBox* switchInputTypPro() const { return m_switchInputTypPro; }
    QCheckBox* switchListenOnly() const { return m_switchListenOnly; }
    QCheckBox* switchEchoLine() const { return m_switchEchoLine; }
    QPushButton* btnHelp() const { return m_btnHelp; }
    QPushButton* btnFaq() const { return m_btnFaq; }
    QPushButton* btnShop() const { return m_btnShop; }
    QLabel* lblWifi() const { return m_lblWifi; }
    QLabel* imgWifi() const { return m_imgWifi; }
    // "Wifi" or "NoWifi".
    QString wifiImageName() const { return m_wifiImageName; }

    // The slider's value as a volume, 0.0 to 1.0.
    float sliderVolume() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setWifiImage(const QString& name);
    void updatePageButtons();
    bool m_loaded = false;
    QCheckBox* m_switchOnOffline;
    QCheckBox* m_switchAudioFeedback;
    QSlider* m_sliderVolume;
    QCheckBox* m_switchUsedBy;
    QCheckBox* m_switchInputTypPro;
    QCheckBox* m_switchListenOnly;
    QCheckBox* m_switchEchoLine;
    QPushButton* m_btnHelp;
    QPushButton* m_btnFaq;
    QPushButton* m_btnShop;
    QLabel* m_lblWifi;
    QLabel* m_imgWifi;
    QString m_wifiImageName;
    std::vector<hfx::ObserverToken> m_observers;
    QMetaObject::Connection m_appState;
};

// The drawn button that opens the settings: the settings icon in white and a separator line
// along its left edge.
class HFXSettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HFXSettingsButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(60, 50); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
