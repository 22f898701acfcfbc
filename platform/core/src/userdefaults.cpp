/*
 * Keeps settings as one JSON object in memory and mirrors it to a file. The file is read on first
 * access; getters then answer from memory, and the typed ones convert what object() returns. A
 * change is made under mutex, which also yields a numbered snapshot, and the snapshot is written
 * after mutex is released, with fileMutex admitting one writer at a time. The numbers settle which
 * snapshot wins when threads reach the file out of order. Failures to read or write are logged and
 * not reported to the caller.
 */
#include <platform/hfxsystemlog.h>
#include <platform/paths.h>
#include <platform/userdefaults.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdlib>
#include <mutex>

namespace hfx {

namespace {

// JSON has no byte type, so bytes are stored as an object with this one key and base64 text: "abc"
// becomes {"$data":"YWJj"}.
constexpr auto kDataKey = "$data";
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString harpfoxHome()
{
    const char* value = std::getenv("HARPFOX_HOME");
    return value && *value ? QString::fromLocal8Bit(value) : QString();
}

} // namespace

struct UserDefaults::CPrivate {
    mutable std::mutex mutex;  // guards the fields below; never held during file I/O
    std::mutex fileMutex;      // one writer of the file at a time
    quint64 generation = 0;    // raised by every change
    quint64 writtenGeneration = 0; // the newest generation on disk (guarded by fileMutex)
    bool standard = false;
    QString path;        // empty for the standard store until first use
    bool loaded = false;
    QJsonObject values;

    // The caller holds mutex. The standard store's path is settled here and not at construction,
    // so HARPFOX_HOME counts as it is at first use.
    void ensureLoaded()
    {
        if (loaded)
            return;
        if (path.isEmpty())
            path = Paths::configDir() + QStringLiteral("/defaults.json");
        load();
    }

    void load()
    {
        // Set before anything can fail, so that an absent or unreadable file is not tried again on
        // every access.
        loaded = true;
        values = {};
        QFile file(path);
        if (!file.exists())
            return;
        if (!file.open(QIODevice::ReadOnly)) {
            HFXLog::warning(HFXLog::platform(), "hfx::UserDefaults: cannot read " + path + " : " + file.errorString());
            return;
        }
        const QByteArray text = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            values = doc.object();
            return;
        }
        const QString stem = path + QStringLiteral(".corrupt-")
                             + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString aside = stem;
        // The stamp goes down to milliseconds; if that name is taken, "-2" to "-99" are tried.
        // QFile::rename() does not overwrite, so with all of them taken the move fails and is
        // logged as such.
        for (int n = 2; QFile::exists(aside) && n < 100; ++n)
            aside = stem + QStringLiteral("-%1").arg(n);
        // Moved out of the way because the next change writes to path and would replace the
        // damaged content.
        const bool moved = QFile::rename(path, aside);
        HFXLog::warning(HFXLog::platform(),
                        "hfx::UserDefaults: corrupt file " + path + " ( "
                            + (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object"))
                            + " ), " + (moved ? "kept as " + aside : QStringLiteral("could not be moved aside"))
                            + " ; starting with empty defaults");
    }

    // Writes a snapshot taken under mutex. Snapshots are numbered in the order they were taken,
    // so an older one never replaces a newer one on disk.
    void write(const QString& file, const QJsonObject& snapshot, quint64 gen)
    {
        std::lock_guard lock(fileMutex);
        // If changes 5 and 6 are made on two threads and 6 is written first, the writer of 5 finds
        // 5 <= 6 and leaves the file alone.
        if (gen <= writtenGeneration)
            return; // a newer snapshot, which holds this change too, is on disk already
        // QSaveFile writes to a temporary file and puts it in place on commit(), which also
        // reports an earlier failed write; until then the old content stays.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly)) {
            HFXLog::warning(HFXLog::platform(), "hfx::UserDefaults: cannot write " + file + " : " + out.errorString());
            return;
        }
        // Set before the content goes in, so that the values are not readable by others while the
        // file is being written.
        out.setPermissions(kFileMode);
        out.write(QJsonDocument(snapshot).toJson(QJsonDocument::Indented));
        if (!out.commit()) {
            HFXLog::warning(HFXLog::platform(), "hfx::UserDefaults: cannot write " + file + " : " + out.errorString());
            return;
        }
        QFile::setPermissions(file, kFileMode);
        // Raised only after a successful commit, so a failed write does not keep other snapshots
        // from being written.
        writtenGeneration = gen;
    }
};

UserDefaults& UserDefaults::standard()
{
    // Allocated once and not deleted, so code that runs during static destruction can still use
    // it.
    static UserDefaults* defaults = [] {
        auto* d = new UserDefaults(QString());
        d->d->standard = true;
        return d;
    }();
    return *defaults;
}

UserDefaults::UserDefaults(QString filePath) : d(std::make_unique<CPrivate>())
{
    d->path = std::move(filePath);
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    std::lock_guard lock(d->mutex);
    d->ensureLoaded();
    return d->path;
}

std::optional<QJsonValue> UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(d->mutex);
    d->ensureLoaded();
    auto it = d->values.constFind(key);
    // A file may hold an explicit null; it reads as absent, in line with setObject(), which treats
    // null as removal.
    if (it == d->values.constEnd() || it.value().isNull() || it.value().isUndefined())
        return std::nullopt;
    return it.value();
}

void UserDefaults::setObject(const QString& key, const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined()) {
        removeObject(key);
        return;
    }
    QString file;
    QJsonObject snapshot;
    quint64 gen;
    {
        std::lock_guard lock(d->mutex);
        d->ensureLoaded();
        auto it = d->values.find(key);
        // Setting the value already held costs no generation and no file write.
        if (it != d->values.end() && it.value() == value)
            return;
        d->values.insert(key, value);
        file = d->path;
        snapshot = d->values;
        // Numbered under the same lock that covers the change and the copy, so a higher number
        // always means a later state.
        gen = ++d->generation;
    }
    d->write(file, snapshot, gen);
}

void UserDefaults::removeObject(const QString& key)
{
    QString file;
    QJsonObject snapshot;
    quint64 gen;
    {
        std::lock_guard lock(d->mutex);
        d->ensureLoaded();
        if (!d->values.contains(key))
            return;
        d->values.remove(key);
        file = d->path;
        snapshot = d->values;
        gen = ++d->generation;
    }
    d->write(file, snapshot, gen);
}

bool UserDefaults::contains(const QString& key) const
{
    // True for a value of any type, so a typed getter can still return its default for a key that
    // is contained.
    return object(key).has_value();
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(d->mutex);
    d->ensureLoaded();
    return d->values.keys();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const auto value = object(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

bool UserDefaults::boolValue(const QString& key, bool def) const
{
    const auto value = object(key);
    if (!value)
        return def;
    if (value->isBool())
        return value->toBool();
    // Numbers count as true unless zero, so 2 is true; a string such as "true" is not converted
    // and gives def.
    if (value->isDouble())
        return value->toDouble() != 0;
    return def;
}

qint64 UserDefaults::integerValue(const QString& key, qint64 def) const
{
    const auto value = object(key);
    if (!value)
        return def;
    if (value->isBool())
        return value->toBool() ? 1 : 0;
    if (value->isDouble()) {
        const double v = value->toDouble();
        // The bounds lie just inside the range of qint64, since converting a double beyond it is
        // undefined. The negated form also catches NaN, which fails both comparisons. 1e19 gives
        // def, and -2.7 gives -2.
        if (!(v >= -9.2e18 && v <= 9.2e18))
            return def;
        return qint64(v); // a fraction is cut off
    }
    return def;
}

double UserDefaults::doubleValue(const QString& key, double def) const
{
    const auto value = object(key);
    if (!value)
        return def;
    if (value->isDouble())
        return value->toDouble();
    if (value->isBool())
        return value->toBool() ? 1.0 : 0.0;
    return def;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    const auto value = object(key);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonValue text = value->toObject().value(QLatin1String(kDataKey));
    if (!text.isString())
        return std::nullopt;
    // Strict decoding: one invalid character makes the whole value absent instead of yielding
    // bytes with a gap.
    auto decoded = QByteArray::fromBase64Encoding(text.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

void UserDefaults::setData(const QString& key, const QByteArray& data)
{
    setObject(key, QJsonObject{{QLatin1String(kDataKey), QString::fromLatin1(data.toBase64())}});
}

void UserDefaults::reload()
{
    std::lock_guard lock(d->mutex);
    // The standard store before its first use: the path has to be worked out before there is a
    // file to read.
    if (d->path.isEmpty()) {
        d->ensureLoaded();
        return;
    }
    // Replaces what is in memory with the file's content, or with nothing if the file is gone.
    d->load();
}

void UserDefaults::resetForTesting()
{
    std::lock_guard lock(d->mutex);
    // Worked out afresh, since a test may have changed HARPFOX_HOME since the last use.
    if (d->standard)
        d->path = Paths::configDir() + QStringLiteral("/defaults.json");
    const QString home = harpfoxHome();
    // The file is deleted only if it lies below HARPFOX_HOME, so the settings in the user's real
    // config directory stay. The added slash keeps a home of "/tmp/h" from matching
    // "/tmp/h2/defaults.json".
    if (!home.isEmpty() && d->path.startsWith(QDir::cleanPath(home) + QLatin1Char('/')))
        QFile::remove(d->path);
    d->values = {};
    // Counts as loaded, so a file left in place is not read back by the next access.
    d->loaded = true;
}

} // namespace hfx
