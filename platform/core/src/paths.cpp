/*
 * Resolves the config, data and documents directories, under HARPFOX_HOME when that is set and not
 * empty and under the per-user locations of QStandardPaths otherwise, creating them on request.
 */
#include <platform/hfxsystemlog.h>
#include <platform/paths.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>

namespace hfx {

namespace {

QString home()
{
    const char* value = std::getenv("HARPFOX_HOME");
    return value && *value ? QString::fromLocal8Bit(value) : QString();
}

// A failed creation is only logged, and the caller still gets the path, cleaned so that
// "/tmp/h//config" becomes "/tmp/h/config".
QString ensured(const QString& path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        HFXLog::warning(HFXLog::platform(), "hfx::Paths: cannot create " + HFXLog::quoted(path));
    // Applied to an existing directory too, so wider permissions are narrowed again; the owner
    // needs the execute bit to enter it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QDir::cleanPath(path);
}

} // namespace

QString Paths::configDir()
{
    const QString root = home();
    if (!root.isEmpty())
        return ensured(root + QStringLiteral("/config"));
    return ensured(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/harpfox"));
}

QString Paths::dataDir()
{
    const QString root = home();
    if (!root.isEmpty())
        return ensured(root + QStringLiteral("/data"));
    return ensured(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/harpfox"));
}

QString Paths::documentsDir()
{
    return dataDir();
}

} // namespace hfx
