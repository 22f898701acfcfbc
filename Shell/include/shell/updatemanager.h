#pragma once
// Asks the store's lookup service whether a newer version is published, and tells the user by an
// alert. With no lookup host set nothing is asked, shown or written.
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class HFXUpdateManager {
public:
    using Completion = std::function<void(bool reachable, bool newerVersion, std::optional<QString> storeUrl, QString version)>;

    static constexpr double kReminderInterval = 1209600.0; // 14 days
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;
    static constexpr double kTimeout = 15.0;

    // Runs the lookup (asynchronously, main thread) and calls completion once on the main thread.
    // No answer at all (no connection, timeout) counts as unreachable; an answer that is too large,
    // not JSON or of the wrong shape counts as reachable without a newer version.
    static void checkForNewVersionWithBlock(Completion completion);
    // decided (optional) runs after the decision on the answer, when a check was made.
    static void checkForNewVersionAndDisplayAlertOn(QWidget* viewController, bool withOfflineReminder,
                                                    std::function<void()> decided = nullptr);

    // The lookup address for a host and bundle identifier (query URL-encoded).
    static QUrl lookupUrl(const QString& host, const QString& bundleIdentifier);
    // Version texts compared by their runs of digits as numbers (any length), other characters as
    // text; missing trailing zero parts count as zero ("8.0" == "8.0.0"). -1, 0 or 1.
    static int compareVersions(const QString& a, const QString& b);
    // The decision on one answer's bytes: newer version and its store address.
    struct Answer {
        bool newer = false;
        std::optional<QString> storeUrl;
        QString version;
    };
    static Answer evaluate(const QByteArray& body, const QString& currentVersion);

    // Tests: TLS settings for the lookup (for a loopback server's certificate).
    static void setSslConfigurationForTesting(std::optional<QSslConfiguration> config);
};
