#pragma once
// User-visible texts by key, each with its English default, and the one filler for "%@" / "%d".
#include <QHash>
#include <QString>

namespace hfx::ui {

class Texts {
public:
    // The translation's entry for key; without one the English default, and where that is empty
    // the key itself.
    static QString localized(const QString& key, const QString& englishDefault);
    // The same with the English default from the app's own table of keys (englishDefaults()).
    static QString localized(const QString& key);
    // Every key the screens use, with its English default (empty: the key is shown).
    static const QHash<QString, QString>& englishDefaults();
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
