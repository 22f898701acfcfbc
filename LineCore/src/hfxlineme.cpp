/*
 * Represents the user's own side as a single shared object, with the name and role held in the
 * preferences and the avatar in two JPEG files in the documents directory. Name and role are read
 * again from the preferences on each get, so the base class fields are just a copy. The avatar
 * shown is a cropped version, loaded once at construction and then kept in memory, while the full
 * picture is read from disk on request. The device id is settled in the constructor.
 */
#include <lines/core/hfxlineme.h>

#include <lines/core/hfximages.h>

#include <platform/hfxpreferences.h>
#include <platform/paths.h>
#include <platform/uuid.h>

#include <tracker/usertracker.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace {

std::unique_ptr<HFXLineMe>& instance()
{
    static std::unique_ptr<HFXLineMe> me;
    return me;
}

// Whole or not at all, readable by the owner only.
bool writeOwnerOnly(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Narrowed before the first byte is written, since QSaveFile fills a temporary file that
    // commit() then moves to the path.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write must not reach commit(): cancelling leaves the file that was there before
    // untouched.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace

HFXLineMe& HFXLineMe::globalMe()
{
    auto& me = instance();
    if (!me)
        me = std::make_unique<HFXLineMe>();
    return *me;
}

// References handed out earlier by globalMe() dangle after this; its next call builds a new object
// from the preferences and the files.
void HFXLineMe::resetForTesting()
{
    instance().reset();
}

const QString& HFXLineMe::avatarFullFileName()
{
    static const QString name = QStringLiteral("AvatarFull.jpg");
    return name;
}

const QString& HFXLineMe::avatarProcessedFileName()
{
    static const QString name = QStringLiteral("AvatarProcessed.jpg");
    return name;
}

HFXLineMe::HFXLineMe()
{
    auto& prefs = HFXPreferences::sharedInstance();
    std::optional<QUuid> id;
    if (const auto text = prefs.deviceIdentifier())
        id = hfx::Uuid::parse(*text);
    // A missing or unreadable stored id is replaced and saved at once, so the next start finds the
    // same one.
    if (!id) {
        id = hfx::Uuid::create();
        prefs.setDeviceIdentifier(hfx::Uuid::toString(*id));
    }
    HFXLineBase::setDeviceId(id);
    m_processedAvatar = loadAvatar(avatarProcessedFileName());
    // The tracker reads the profile from its own queue: the fixed device id and the preferences
    // (thread-safe), never this object's fields.
    UserTracker::setOwnProfileProvider([deviceId = *id] {
        auto& prefs = HFXPreferences::sharedInstance();
        return UserTrackerOwnProfile {prefs.userFullName().value_or(QString()), prefs.userRole().value_or(QString()),
                                      deviceId};
    });
}

// Refreshes the copy in the base before a getter reads it, hence the const_cast. It calls
// storeDisplayName() because setDisplayName() would write the name back to the preferences.
void HFXLineMe::processDisplayName() const
{
    const QString name = HFXPreferences::sharedInstance().userFullName().value_or(QString());
    const_cast<HFXLineMe*>(this)->storeDisplayName(name);
}

void HFXLineMe::processRole() const
{
    const QString role = HFXPreferences::sharedInstance().userRole().value_or(QString());
    // The qualified call skips this class's own setRoleName(), which would write the preferences
    // again.
    const_cast<HFXLineMe*>(this)->HFXLineBase::setRoleName(role);
}

QString HFXLineMe::displayName() const
{
    processDisplayName();
    return HFXLineBase::displayName();
}

void HFXLineMe::setDisplayName(const QString& name)
{
    HFXPreferences::sharedInstance().setUserFullName(name);
    storeDisplayName(name);
}

QString HFXLineMe::roleName() const
{
    processRole();
    return HFXLineBase::roleName();
}

void HFXLineMe::setRoleName(const QString& role)
{
    HFXPreferences::sharedInstance().setUserRole(role);
    HFXLineBase::setRoleName(role);
}

std::optional<QImage> HFXLineMe::avatar() const
{
    return m_processedAvatar;
}

// Does nothing: the user's own avatar changes through saveAvatar() and deleteAvatar().
void HFXLineMe::setAvatar(const std::optional<QImage>&) {}

QString HFXLineMe::firstName() const
{
    processDisplayName();
    return HFXLineBase::firstname();
}

QString HFXLineMe::lastName() const
{
    processDisplayName();
    return HFXLineBase::lastname();
}

// Reads and decodes the file on each call, so a caller that needs the picture often should keep
// it.
std::optional<QImage> HFXLineMe::avatarFull() const
{
    return loadAvatar(avatarFullFileName());
}

QString HFXLineMe::getAvatarPath(const QString& fileName) const
{
    const QString dir = hfx::Paths::documentsDir();
    if (dir.isEmpty())
        return {};
    return QDir(dir).filePath(fileName);
}

std::optional<QImage> HFXLineMe::loadAvatar(const QString& fileName) const
{
    const QString path = getAvatarPath(fileName);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    // Far more than a photo needs; a bigger file is not read.
    constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return std::nullopt;
    return hfx::images::decodeLimited(file.readAll(), hfx::images::kMaxOwnImageSide,
                                      hfx::images::kOwnDecodeAllocationLimitMB);
}

// Writes the full picture first, then the crop, and stops at the first failure. m_processedAvatar
// changes last, so avatar() does not show a crop that could not be written. A null image encodes
// to nothing and ends here before a file is touched.
void HFXLineMe::saveAvatar(const QImage& image, QSize)
{
    const QString fullPath = getAvatarPath(avatarFullFileName());
    const QString processedPath = getAvatarPath(avatarProcessedFileName());
    if (fullPath.isEmpty() || processedPath.isEmpty())
        return;
    const QByteArray full = hfx::images::encodeJpeg(image, 85);
    if (full.isEmpty() || !writeOwnerOnly(fullPath, full))
        return;

    const int side = kCropPoints * kScreenScale;
    // Scales until the shorter side fits, then cuts the middle out. With a side of 100, a 400x200
    // picture becomes 200x100 and the crop starts at x = (200 - 100) / 2 = 50 and y = 0.
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (scaled.isNull())
        return;
    QImage crop = scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
    if (crop.isNull())
        return;
    crop.setDevicePixelRatio(kScreenScale);
    const QByteArray processed = hfx::images::encodeJpeg(crop, 30);
    if (processed.isEmpty() || !writeOwnerOnly(processedPath, processed))
        return;
    m_processedAvatar = crop;
}

void HFXLineMe::deleteAvatar()
{
    const QString fullPath = getAvatarPath(avatarFullFileName());
    const QString processedPath = getAvatarPath(avatarProcessedFileName());
    if (!fullPath.isEmpty())
        QFile::remove(fullPath);
    if (!processedPath.isEmpty())
        QFile::remove(processedPath);
    m_processedAvatar.reset();
}
