#pragma once
// The battery: UPower's display device on the system bus. No bus, no UPower or no battery
// reads as an unknown level (negative). Main thread.
#include <QObject>

#include <functional>

class HFXBatteryMonitor : public QObject {
    Q_OBJECT
public:
    // Connects to UPower on the system bus; without one the level stays unknown.
    explicit HFXBatteryMonitor(QObject* parent = nullptr);
    // No bus: for tests, which set the values themselves.
    struct Detached {};
    HFXBatteryMonitor(Detached, QObject* parent = nullptr);

    // 0.0 to 1.0; negative when unknown.
    float batteryLevel() const { return m_level; }
    bool isCharging() const { return m_charging; }
    bool isConnected() const { return m_connected; }

    // Sets the values and reports a change of the level (tests, and the bus handler).
    void update(float level, bool charging);

signals:
    void batteryLevelChanged();

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void readAll();

    float m_level = -1.0f;
    bool m_charging = false;
    bool m_connected = false;
};
