/*
 * Keeps a battery level from 0 to 1, with -1 for no present battery, and a charging flag beside
 * it. The bus constructor subscribes to UPower's change signal and then reads everything once; a
 * signal for the device interface triggers the same full reading again. update() sets the two
 * fields by hand without a bus. On either path batteryLevelChanged follows a changed level, not a
 * changed charging flag.
 */
#include <ui/feedback/hfxbatterymonitor.h>

#include <platform/hfxsystemlog.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString kDevice = QStringLiteral("org.freedesktop.UPower.Device");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// UPower's device type 2 is a battery; states 1 (charging) and 4 (fully charged) are on the mains.
constexpr uint kTypeBattery = 2;
constexpr uint kStateCharging = 1;
constexpr uint kStateFull = 4;
} // namespace

HFXBatteryMonitor::HFXBatteryMonitor(Detached, QObject* parent) : QObject(parent) {}

HFXBatteryMonitor::HFXBatteryMonitor(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        HFXLog::system(HFXLog::battery(), QStringLiteral("no system bus: battery level unknown"));
        return;
    }
    // Subscribed before the first reading, so a change that falls between the two still arrives as
    // a signal.
    m_connected = bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                              SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    readAll();
}

void HFXBatteryMonitor::readAll()
{
    QDBusInterface props(kService, kPath, kProperties, QDBusConnection::systemBus());
    if (!props.isValid()) {
        HFXLog::system(HFXLog::battery(), QStringLiteral("no UPower: battery level unknown"));
        return;
    }
    // call() blocks this thread, so the wait for UPower's answer is cut to two seconds.
    props.setTimeout(2000);
    QDBusReply<QVariantMap> reply = props.call(QStringLiteral("GetAll"), kDevice);
    // A failed call keeps the last level and flag, whereas an absent battery below resets both.
    if (!reply.isValid()) {
        HFXLog::system(HFXLog::battery(), QStringLiteral("UPower did not answer: battery level unknown"));
        return;
    }
    const QVariantMap all = reply.value();
    const bool present = all.value(QStringLiteral("IsPresent")).toBool() &&
                         all.value(QStringLiteral("Type")).toUInt() == kTypeBattery;
    if (!present) {
        m_level = -1.0f;
        m_charging = false;
        return;
    }
    const double percent = all.value(QStringLiteral("Percentage")).toDouble();
    const uint state = all.value(QStringLiteral("State")).toUInt();
    // 42 percent becomes 0.42; a reading of 103 is held at 1.0.
    m_level = float(std::clamp(percent, 0.0, 100.0) / 100.0);
    m_charging = state == kStateCharging || state == kStateFull;
}

void HFXBatteryMonitor::propertiesChanged(const QString& interface, const QVariantMap&, const QStringList&)
{
    if (interface != kDevice)
        return;
    const float before = m_level;
    readAll();
    if (m_level != before)
        emit batteryLevelChanged();
}

void HFXBatteryMonitor::update(float level, bool charging)
{
    const bool changed = level != m_level;
    // Both fields are stored before the signal, so a slot that reads them gets the new pair.
    m_level = level;
    m_charging = charging;
    if (changed)
        emit batteryLevelChanged();
}
