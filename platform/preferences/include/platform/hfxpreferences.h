#pragma once
// The app's user choices and small saved state, one typed property per key of the standard user
// defaults; each property is stored under its own name. Every access reads or writes the defaults
// (nothing is cached here), and a write is on disk when the setter returns. Safe from any thread.
//
// Missing keys read as 0, 0.0, false, no text (nullopt) or an empty list. Setting a text to
// nullopt removes its key.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class HFXPreferences {
public:
    static HFXPreferences& sharedInstance();

    HFXPreferences(const HFXPreferences&) = delete;
    HFXPreferences& operator=(const HFXPreferences&) = delete;

    // Every key, as stored.
    static QStringList allKeys();

    std::optional<QString> userEmail() const;
    void setUserEmail(const std::optional<QString>& value);
    std::optional<QString> userFullName() const;
    void setUserFullName(const std::optional<QString>& value);
    std::optional<QString> userRole() const;
    void setUserRole(const std::optional<QString>& value);
    // UUID text.
    std::optional<QString> deviceIdentifier() const;
    void setDeviceIdentifier(const std::optional<QString>& value);

    qint64 launches() const;
    void setLaunches(qint64 value);
    // Seconds since 1 January 1970.
    double lastUpdateCheck() const;
    void setLastUpdateCheck(double value);
    qint64 walkthroughDisplayed() const;
    void setWalkthroughDisplayed(qint64 value);

    bool quittingLearned() const;
    void setQuittingLearned(bool value);
    bool isOnline() const;
    void setIsOnline(bool value);
    bool audioFeedbackOn() const;
    void setAudioFeedbackOn(bool value);
    // 0.0 to 1.0.
    float audioFeedbackVolume() const;
    void setAudioFeedbackVolume(float value);
    bool fireBackgroundNotifications() const;
    void setFireBackgroundNotifications(bool value);
    bool showWifiNotConnectedInfo() const;
    void setShowWifiNotConnectedInfo(bool value);
    bool enableUsedByNotification() const;
    void setEnableUsedByNotification(bool value);
    bool enbaleListenOnlyRequests() const;
    void setEnbaleListenOnlyRequests(bool value);

    // "1" or "0".
    std::optional<QString> enableEchoLine() const;
    void setEnableEchoLine(const std::optional<QString>& value);
    // "controlAsPro" or "controlAsNewbie".
    std::optional<QString> inputType() const;
    void setInputType(const std::optional<QString>& value);

    // Data items, each the keyed archive of one saved line state / saved group. Assigning
    // replaces the whole stored list.
    QList<QByteArray> persistentResurrectionState() const;
    void setPersistentResurrectionState(const QList<QByteArray>& value);
    QList<QByteArray> persistentResurrectedGroups() const;
    void setPersistentResurrectedGroups(const QList<QByteArray>& value);

private:
    HFXPreferences() = default;
};
