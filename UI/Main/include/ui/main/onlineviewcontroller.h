#pragma once
// The main shell: the drawer container with the line collection in the centre, line management on
// the right and group management on the left; app-wide events become alerts here. The alert gate
// is closed from the start of the set-up until the shell has appeared.
#include <ui/main/drawercontainer.h>

#include <platform/notificationcenter.h>

#include <QPointer>
#include <QWidget>
#include <vector>

class HFXWifiObserver;
class QAbstractButton;

class HFXOnLineViewController : public QWidget {
    Q_OBJECT
public:
    explicit HFXOnLineViewController(QWidget* parent = nullptr);
    ~HFXOnLineViewController() override;

    // Tests: the observer the set-up asks (nullptr: the shared one). Set before construction.
    static void setWifiObserverForTesting(HFXWifiObserver* observer);

    HFXDrawerContainer* rightDrawerController() const { return m_drawers; }
    QWidget* lineCollectionViewController() const { return m_centre; }
    QWidget* lineManagementViewController() const { return m_lineManagement; }
    QWidget* groupManagementViewController() const { return m_groupManagement; }

    void viewDidAppear();

    void manageLinePressed();
    void openManagement();
    void closeManagement();
    void manageGroupsPressed();
    void enableGroupFeature();

    void showWifiNotConnectedInfo();
    void showVolumeLow();
    void showRevaFail();
    void showSoundDeviceLost();
    void soundDeviceBack();
    void showMaxGroupsReached();
    void showGroupNoPermanent();
    void notifyMaxLineLimitReached();

    // The share sheet's texts.
    static QString shareItem();
    static QString sharePlaceholderItem();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void viewDidLoad();
    QAbstractButton* centreButton(const char* name) const;

    QPointer<HFXDrawerContainer> m_drawers;
    QPointer<QWidget> m_centre, m_lineManagement, m_groupManagement;
    std::vector<hfx::ObserverToken> m_observations;
    bool m_appeared = false;
};
