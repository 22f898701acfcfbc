#pragma once
// User-visible texts by key, each with its English default, and the one filler for "%@" / "%d".
#include <QHash>
#include <QString>

namespace hfx::ui {

class Texts {
public:
    // The table's entry for key; without one the English default, and where that is empty the key.
    static QString localized(const QString& key, const QString& englishDefault = {});
    // Replaces the entries (a translation); an empty table leaves the English defaults.
    static void setTable(const QHash<QString, QString>& table);

    // The format with its first "%@" or "%d" replaced by the argument, taken literally (it is
    // never read as a format itself). A format without a marker is returned unchanged.
    static QString fill(const QString& format, const QString& argument);
    static QString fill(const QString& format, qint64 number);
};

// Phone or tablet layout (a setting of the app; a desktop counts as a tablet unless told).
class Device {
public:
    static bool isTablet();
    static void setTablet(bool tablet);
};

} // namespace hfx::ui
