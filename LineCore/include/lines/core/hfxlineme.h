#pragma once
// The own profile: this device's id, name, role (read from the preferences on every access) and
// photo (two JPEG files in the documents folder, written owner-only). Main thread.
#include <lines/core/hfxlinebase.h>

#include <QSize>

class HFXLineMe : public HFXLineBase {
public:
    static HFXLineMe& globalMe();

    // Tests: a profile made afresh from the preferences and files (as at a new launch).
    static void resetForTesting();

    QString displayName() const override;
    void setDisplayName(const QString& name) override;
    QString roleName() const override;
    void setRoleName(const QString& role) override;
    std::optional<QImage> avatar() const override;
    // No effect: the avatar changes through saveAvatar and deleteAvatar only.
    void setAvatar(const std::optional<QImage>& avatar) override;

    virtual void processDisplayName() const;
    virtual void processRole() const;
    virtual std::optional<QImage> avatarFull() const;
    virtual QString firstName() const;
    virtual QString lastName() const;
    virtual std::optional<QImage> loadAvatar(const QString& fileName) const;
    virtual void saveAvatar(const QImage& image, QSize croppedSize);
    virtual void deleteAvatar();
    virtual QString getAvatarPath(const QString& fileName) const;

    static const QString& avatarFullFileName();
    static const QString& avatarProcessedFileName();
    // Side of the square crop in points, and the scale it is rendered at.
    static constexpr int kCropPoints = 110;
    static constexpr int kScreenScale = 2;

    HFXLineMe();

private:
    std::optional<QImage> m_processedAvatar;
};
