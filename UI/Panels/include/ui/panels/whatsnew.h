#pragma once
// The what's-new check: after an update, the features of every version newer than the one that
// ran last and not newer than the running one (shown by HFXWhatsNewViewController).
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace hfx::ui {

class WhatsNew {
public:
    // Version text -> its features (each with optional "title", "detail", "icon", "target").
    using Features = QMap<QString, QList<QVariantMap>>;
    using Handler = std::function<void(const Features&)>;

    // The user-defaults key holding the version that ran last.
    static QString lastVersionKey();
    // The app's feature list: the JSON resource ":/whatsnew/WhatsNew.json" (the app's "What's New" list).
    static QJsonObject appFeatureList();

    // Calls handler at once with the features of the versions v with last < v <= running, when
    // there are any and a version ran before; then records the running version as the last one.
    // The first run records the version and hands over nothing.
    static void check(const Handler& handler);
    static void check(const QJsonObject& featureList, const QString& runningVersion, const Handler& handler);

    // Numeric comparison of version texts ("2.10" > "2.9", "1.0" == "1"): -1, 0 or 1.
    static int compareVersions(const QString& a, const QString& b);
};

} // namespace hfx::ui
