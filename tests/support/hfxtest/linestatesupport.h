#pragma once
// Shared by the state object and saved-state tests: a private HARPFOX_HOME per test program,
// a line with just what the state object needs, and a recorder of state-change notifications.
#include <lines/core/hfxlinestatenew.h>
#include <lines/core/hfxlinestatepersistent.h>

#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/userdefaults.h>

#include <hfxtest/harpfoxhome.h>

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace linestatetest {

// Points HARPFOX_HOME at a fresh folder once per program and empties the defaults per test.
class HomeFixture : public hfx::test::HarpfoxHomeTest {};

class TestLine : public HFXStatefulLine {
public:
    explicit TestLine(QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) : id(std::move(id)) {}

    QString deviceIdText() const override { return id; }
    float volume() const override { return currentVolume; }
    void setVolume(float volume) override { currentVolume = volume; }
    void _stopTransmitAudio() override { ++stopTransmitCalls; }
    const void* notificationObject() const override { return this; }

    QString id;
    float currentVolume = 0.5f;
    int stopTransmitCalls = 0;
};

struct StateChange {
    const void* object;
    std::shared_ptr<HFXLineStateNew> old;
    std::shared_ptr<HFXLineStateNew> now;
};

class StateChangeRecorder {
public:
    StateChangeRecorder()
    {
        m_token = hfx::NotificationCenter::defaultCenter().addObserver(
            hfx::notification::kLineStateChange, nullptr, [this](const hfx::Notification& n) {
                changes.push_back({n.object, n.userInfo.value(QStringLiteral("old")).value<std::shared_ptr<HFXLineStateNew>>(),
                                   n.userInfo.value(QStringLiteral("new")).value<std::shared_ptr<HFXLineStateNew>>()});
            });
    }
    ~StateChangeRecorder() { hfx::NotificationCenter::defaultCenter().removeObserver(m_token); }
    StateChangeRecorder(const StateChangeRecorder&) = delete;
    StateChangeRecorder& operator=(const StateChangeRecorder&) = delete;

    std::vector<StateChange> changes;

private:
    hfx::NotificationCenter::Token m_token = 0;
};

// The peer address the tests' saved states are saved with.
inline const QString kPeerAddress = QStringLiteral("10.0.0.7");

inline HFXLineStatePersistentModel record(const QString& deviceId, const QString& value, float volume,
                                          const QDateTime& saved, const QString& address = kPeerAddress)
{
    HFXLineStatePersistentModel model;
    model.deviceId = deviceId;
    model.value = value;
    model.volume = volume;
    model.dateTimeSaved = saved;
    model.address = address;
    return model;
}

} // namespace linestatetest
