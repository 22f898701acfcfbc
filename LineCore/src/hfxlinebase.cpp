/*
 * Stores a display name together with the parts cut from it at spaces, and gives the device id as
 * upper-case text without braces, empty when none is set.
 */
#include <lines/core/hfxlinebase.h>

void HFXLineBase::setDisplayName(const QString& name)
{
    storeDisplayName(name);
}

void HFXLineBase::storeDisplayName(const QString& name)
{
    m_displayName = name;
    const QStringList parts = name.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    m_firstname = parts.value(0);
    if (parts.size() >= 2)
        m_lastname = parts.at(1);
}

QString HFXLineBase::deviceIdString() const
{
    if (!m_deviceId)
        return {};
    return m_deviceId->toString(QUuid::WithoutBraces).toUpper();
}
