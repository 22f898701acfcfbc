#pragma once
// The hint on how to quit: a notice shortly after every move to the background until the user
// once opened the app from it; acting on it opens the walkthrough at its third page.
#include <QObject>

#include <platform/notificationcenter.h>

#include <functional>
#include <vector>

class HFXLocalNotification;

class HFXHowToQuitHint : public QObject {
    Q_OBJECT
public:
    // openWalkthrough(page): close what is open, then show the walkthrough at that page.
    explicit HFXHowToQuitHint(std::function<void(unsigned page)> openWalkthrough, QObject* parent = nullptr);
    ~HFXHowToQuitHint() override;

    void notifyHowToQuit();
    void actOnHowToQuitNotification(const HFXLocalNotification* notification);

private:
    std::function<void(unsigned)> m_openWalkthrough;
    std::vector<hfx::ObserverToken> m_observers;
};
