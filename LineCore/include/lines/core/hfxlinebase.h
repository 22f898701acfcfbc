#pragma once
// Identity and profile fields shared by every line and the own profile. Setters store only.
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

class HFXLineBase {
public:
    HFXLineBase() = default;
    virtual ~HFXLineBase() = default;
    HFXLineBase(const HFXLineBase&) = delete;
    HFXLineBase& operator=(const HFXLineBase&) = delete;

    virtual std::optional<QUuid> deviceId() const { return m_deviceId; }
    virtual void setDeviceId(const std::optional<QUuid>& id) { m_deviceId = id; }
    virtual QString roleName() const { return m_roleName; }
    virtual void setRoleName(const QString& role) { m_roleName = role; }
    virtual std::optional<QImage> avatar() const { return m_avatar; }
    virtual void setAvatar(const std::optional<QImage>& avatar) { m_avatar = avatar; }
    // No component sets a network service; kept as an opaque text.
    virtual QString service() const { return m_service; }
    virtual void setService(const QString& service) { m_service = service; }
    virtual QString clientType() const { return m_clientType; }
    virtual void setClientType(const QString& type) { m_clientType = type; }
    virtual QString displayName() const { return m_displayName; }
    // Stores the text; first name is the part before the first blank, last name the part
    // between the first and second blank (kept when the text has no blank).
    virtual void setDisplayName(const QString& name);
    virtual QString firstname() const { return m_firstname; }
    virtual QString lastname() const { return m_lastname; }

    // The device id as upper-case UUID text, empty without one.
    QString deviceIdString() const;

protected:
    // The base's own store, for subclasses that replace the setter.
    void storeDisplayName(const QString& name);

private:
    std::optional<QUuid> m_deviceId;
    QString m_displayName;
    QString m_roleName;
    std::optional<QImage> m_avatar;
    QString m_service;
    QString m_clientType;
    QString m_firstname;
    QString m_lastname;
};
