// The own profile: device id, name and role from the preferences, photo files.
#include <lines/core/hfxlineme.h>

#include <platform/hfxpreferences.h>
#include <platform/paths.h>
#include <platform/uuid.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/singletonreset.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Each test starts without photo files and with a profile that has not been read yet. Resetting
// the singleton in the middle of a test plays the part of a new launch on the same preferences and
// files.
class LineMe : public hfx::test::HarpfoxHomeTest {
protected:
    void SetUp() override
    {
        HarpfoxHomeTest::SetUp();
        QFile::remove(QDir(hfx::Paths::documentsDir()).filePath("AvatarFull.jpg"));
        QFile::remove(QDir(hfx::Paths::documentsDir()).filePath("AvatarProcessed.jpg"));
    }
    static QString path(const char* name) { return QDir(hfx::Paths::documentsDir()).filePath(name); }

    hfx::test::SingletonReset m_reset{&HFXLineMe::resetForTesting};
};

// Blue with a white square in the middle, a fifth of the shorter side: 96 pixels for 640 x 480.
// The square shows whether a crop was taken from the centre.
QImage photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter p(&image);
    const int side = std::min(w, h) / 5;
    p.fillRect(w / 2 - side / 2, h / 2 - side / 2, side, side, Qt::white);
    return image;
}

} // namespace

TEST_F(LineMe, DeviceIdIsMadeOnceAndKept)
{
    auto& prefs = HFXPreferences::sharedInstance();
    ASSERT_FALSE(prefs.deviceIdentifier());
    // Reading the id for the first time creates it and writes it to the preferences, as the empty
    // check before and the filled one after show.
    const QUuid first = *HFXLineMe::globalMe().deviceId();
    ASSERT_TRUE(prefs.deviceIdentifier());
    EXPECT_EQ(*prefs.deviceIdentifier(), hfx::Uuid::toString(first));
    // The stored text is in upper case, so converting it again changes nothing.
    EXPECT_EQ(prefs.deviceIdentifier()->toUpper(), *prefs.deviceIdentifier());

    m_reset.again(); // a second launch
    EXPECT_EQ(*HFXLineMe::globalMe().deviceId(), first);

    // A stored text that is no id is not an error: the next launch makes a new id and overwrites
    // it. The device then has a different identity from before.
    prefs.setDeviceIdentifier(QStringLiteral("not a uuid"));
    m_reset.again();
    const QUuid replaced = *HFXLineMe::globalMe().deviceId();
    EXPECT_NE(replaced, first);
    EXPECT_EQ(*prefs.deviceIdentifier(), hfx::Uuid::toString(replaced));
}

TEST_F(LineMe, NameAndRoleAreReadOnEveryAccess)
{
    // The same reference is used throughout, without a reset, so a name changed in the preferences
    // has to show at once and cannot come from a cached copy.
    HFXLineMe& me = HFXLineMe::globalMe();
    EXPECT_EQ(me.displayName(), "");
    EXPECT_EQ(me.firstName(), "");
    EXPECT_EQ(me.lastName(), "");
    EXPECT_EQ(me.roleName(), "");

    HFXPreferences::sharedInstance().setUserFullName(QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(me.displayName(), "Ada Lovelace");
    EXPECT_EQ(me.firstName(), "Ada");
    EXPECT_EQ(me.lastName(), "Lovelace");

    // The setters work in the other direction: they write to the preferences, where the next read
    // finds the value.
    me.setDisplayName(QStringLiteral("Grace Brewster Hopper"));
    EXPECT_EQ(HFXPreferences::sharedInstance().userFullName(), QStringLiteral("Grace Brewster Hopper"));
    EXPECT_EQ(me.displayName(), "Grace Brewster Hopper");
    me.setRoleName(QStringLiteral("Admiral"));
    EXPECT_EQ(HFXPreferences::sharedInstance().userRole(), QStringLiteral("Admiral"));
    // The defaults file that holds them is the owner's only.
    const QString defaults = QDir(hfx::Paths::configDir()).filePath("defaults.json");
    ASSERT_TRUE(QFile::exists(defaults));
    // The mask 0x0077 covers the read, write and execute bits of group and others. A result of
    // zero leaves access to the owner alone.
    EXPECT_EQ(QFile::permissions(defaults) & 0x0077, QFileDevice::Permissions());
    HFXPreferences::sharedInstance().setUserRole(QStringLiteral("Captain"));
    EXPECT_EQ(me.roleName(), "Captain");
}

TEST_F(LineMe, PhotoIsSavedCroppedOwnerOnlyAndDeleted)
{
    HFXLineMe& me = HFXLineMe::globalMe();
    EXPECT_FALSE(me.avatar());
    // Assigning an avatar directly does nothing for the own profile; photos go in through
    // saveAvatar().
    me.setAvatar(photo(10, 10)); // no effect
    EXPECT_FALSE(me.avatar());
    me.deleteAvatar(); // nothing there: silent
    EXPECT_FALSE(me.avatarFull());

    // Wide, tall, square and large photos with a given, a tiny and an empty crop size. The
    // processed photo comes out the same size for all four, so that argument does not decide it.
    const struct {
        int w, h;
        QSize cropped;
    } rows[] = {{640, 480, {320, 240}}, {300, 900, {1, 1}}, {110, 110, {}}, {4032, 3024, {}}};
    for (const auto& row : rows) {
        me.saveAvatar(photo(row.w, row.h), row.cropped);
        ASSERT_TRUE(me.avatar()) << row.w << "x" << row.h;
        // 110 points at a scale of 2 give 220 pixels a side, which is why the size in
        // device-independent units is 110 again.
        const int side = HFXLineMe::kCropPoints * HFXLineMe::kScreenScale;
        EXPECT_EQ(me.avatar()->size(), QSize(side, side));
        EXPECT_EQ(me.avatar()->deviceIndependentSize(), QSizeF(110, 110));
        ASSERT_TRUE(me.avatarFull());
        EXPECT_EQ(me.avatarFull()->size(), QSize(row.w, row.h));
        // The centre crop keeps the white square in the middle.
        const QColor centre = me.avatar()->pixelColor(side / 2, side / 2);
        // A threshold instead of pure white, because JPEG does not keep colours exactly. The blue
        // around the square has a lightness of about 127 and would fail.
        EXPECT_GT(centre.lightness(), 200);
        for (const char* name : {"AvatarFull.jpg", "AvatarProcessed.jpg"}) {
            EXPECT_EQ(QFile::permissions(path(name)) & 0x0077, QFileDevice::Permissions()) << name;
            EXPECT_EQ(QImageReader(path(name)).format(), "jpeg") << name;
        }
    }

    m_reset.again(); // a new launch reads the processed photo
    ASSERT_TRUE(HFXLineMe::globalMe().avatar());
    EXPECT_EQ(HFXLineMe::globalMe().avatar()->size(), QSize(220, 220));

    HFXLineMe::globalMe().deleteAvatar();
    EXPECT_FALSE(HFXLineMe::globalMe().avatar());
    EXPECT_FALSE(HFXLineMe::globalMe().avatarFull());
    EXPECT_FALSE(QFile::exists(path("AvatarFull.jpg")));
    EXPECT_FALSE(QFile::exists(path("AvatarProcessed.jpg")));
}

TEST_F(LineMe, UnreadablePhotoFilesGiveNoAvatar)
{
    // Covers both a file with foreign content and an empty one. The reset after writing makes the
    // profile read the file anew, and both must end as no avatar.
    for (const QByteArray& content : {QByteArray("not a jpeg"), QByteArray()}) {
        QFile f(path("AvatarProcessed.jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        m_reset.again();
        EXPECT_FALSE(HFXLineMe::globalMe().avatar());
    }
}
