#pragma once
// Persistent key-value settings in one JSON file ("defaults.json" in the config folder). Every
// change is written at once, atomically (a new file renamed over the old one), mode 0600, and
// is on disk when the setter returns. Safe from any thread; reads never wait for file writes.
// A file that does not hold a JSON object is renamed aside ("defaults.json.corrupt-<time>"),
// reported on stderr, and the store starts empty.
#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace hfx {

class UserDefaults {
public:
    // The process-wide defaults; the file is found (from $HARPFOX_HOME) and read on first use.
    static UserDefaults& standard();

    // A separate store on the given file (tests, tools); loaded on first use.
    explicit UserDefaults(QString filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;

    // nullopt = absent; an empty string or array is present.
    std::optional<QJsonValue> object(const QString& key) const;
    // Writes the file after the change. Setting an undefined or null value removes the key.
    void setObject(const QString& key, const QJsonValue& value);
    void removeObject(const QString& key);
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Typed reads: a value of another type reads as absent or def; numbers and Booleans convert
    // into each other (true = 1), an integer read cuts a fraction off.
    std::optional<QString> stringValue(const QString& key) const;
    bool boolValue(const QString& key, bool def) const;
    qint64 integerValue(const QString& key, qint64 def) const;
    double doubleValue(const QString& key, double def) const;
    // Data is stored as {"$data": "<base64>"}.
    std::optional<QByteArray> dataValue(const QString& key) const;
    void setData(const QString& key, const QByteArray& data);

    // Re-reads the file as after a restart.
    void reload();
    // Forgets every value and, when the store is under $HARPFOX_HOME, removes its file; the
    // standard store then resolves its file again from the current $HARPFOX_HOME.
    void resetForTesting();

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
};

} // namespace hfx
