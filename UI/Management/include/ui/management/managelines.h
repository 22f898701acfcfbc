#pragma once
// The line management drawer: the own photo, name and role with the search radar; a search field;
// three sections of lines read from the line manager on every reload (requesting, current,
// available); the settings panel behind the list. Only its cells change lines.
#include <ui/app/drawerappearance.h>

#include <platform/notificationcenter.h>
#include <platform/timer.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class HFXAvatarView;
class HFXLine;
class HFXLineManagementViewCell;
class HFXLineManager;
class HFXRotatableButton;
class HFXWifiObserver;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SearchLinesContainer;

// One list of the drawer: section headers and cells, rebuilt from its three lists on each reload.
class HFXLinesTable : public QWidget {
    Q_OBJECT
public:
    using Lists = std::function<std::vector<QList<std::shared_ptr<HFXLine>>>()>;
    HFXLinesTable(HFXLineManager& manager, Lists lists, QWidget* parent = nullptr);
    void reloadData();
    int reloadCount() const { return m_reloads; }
    // The cells in order, with their sections.
    QList<HFXLineManagementViewCell*> cells() const;
    QList<QLabel*> headers() const;
    int numberOfRowsInSection(int section) const;
    std::shared_ptr<HFXLine> lineAt(int section, int row) const;
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    HFXLineManager& m_manager;
    Lists m_lists;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    std::vector<QList<std::shared_ptr<HFXLine>>> m_shown;
    int m_reloads = 0;
};

class HFXLineManagementViewController : public QWidget, public HFXDrawerAppearance {
    Q_OBJECT
public:
    explicit HFXLineManagementViewController(HFXLineManager& manager, QWidget* parent = nullptr);
    ~HFXLineManagementViewController() override;

    // Tests: where the radar asks about Wi-Fi and discovery (nullptr / empty: the shared ones).
    static void setWifiObserverForTesting(HFXWifiObserver* observer);
    static void setNetworkUnsupportedForTesting(std::function<bool()> unsupported);
    // How the drawer makes the echo line when `enableEchoLine` is "1" (the app passes its speech
    // output); by default the line manager's createEchoLine().
    static void setEchoLineCreator(std::function<void()> create);
    // How the drawer makes the settings screen it embeds behind its list (the app passes its
    // settings panel); without one the panel stays empty.
    static void setSettingsScreenMaker(std::function<QWidget*(QWidget* parent)> make);

    // The drawer's appearance, as the drawer container reports it.
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();
    void viewDidDisappear();
    void drawerWillAppear() override { viewWillAppear(); }
    void drawerDidAppear() override { viewDidAppear(); }
    void drawerWillDisappear() override { viewWillDisappear(); }
    void drawerDidDisappear() override { viewDidDisappear(); }

    void setupAppear();
    void setupDisappear();
    void reloadEverything();
    void conditionallyReloadEverything(const hfx::Notification& n);
    std::shared_ptr<HFXLine> getLineForIndexPath(int section, int row, bool searchTable) const;
    void filterContentForSearchText(const QString& text);
    void settingsPressed();
    void showHideSettings(bool animated);
    bool isSettingsScreenOpen() const;
    void startRadar();
    void wifiLost();
    void wifiReconnect();

    static QString sectionTitle(int section);

    HFXAvatarView* imgAvatar() const { return m_avatar; }
    QLabel* lblDisplayName() const { return m_displayName; }
    QLabel* lblRoleName() const { return m_roleName; }
    QLineEdit* searchBar() const { return m_search; }
    QToolButton* searchCancelButton() const { return m_cancel; }
    HFXRotatableButton* btnSettings() const { return m_btnSettings; }
    HFXLinesTable* tblLinesTable() const { return m_table; }
    HFXLinesTable* searchResultsTable() const { return m_results; }
    SearchLinesContainer* radar() const { return m_radar; }
    QWidget* viewContactsContainer() const { return m_contacts; }
    QWidget* viewSettingsContainer() const { return m_settings; }
    // The embedded settings screen and the scroll area that stands for its table's scrolling.
    QWidget* settingsViewController() const { return m_settingsViewController; }
    QScrollArea* settingsTableView() const { return m_settingsScroll; }
    bool isSettingsScrollEnabled() const;
    int contactsContainerTop() const { return m_contactsTop; }
    int settingsViewYPos() const { return m_settingsViewYPos; }
    bool isAppearWorkRunning() const { return m_onceGuard; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void setup();
    void layoutContainers();
    void setContactsTop(int top);
    void showOwnAvatar(bool grey);
    void searchTextChanged(const QString& text);
    void addMissLine();
    void setSettingsScrollEnabled(bool enabled);

    HFXLineManager& m_lineManager;
    std::shared_ptr<hfx::Timer> m_addEchoLineTimer;
    HFXAvatarView* m_avatar;
    QLabel* m_displayName;
    QLabel* m_roleName;
    QLineEdit* m_search;
    QToolButton* m_cancel;
    HFXRotatableButton* m_btnSettings;
    QWidget* m_contacts;
    QWidget* m_settings;
    QScrollArea* m_settingsScroll;
    QPointer<QWidget> m_settingsViewController;
    HFXLinesTable* m_table;
    HFXLinesTable* m_results;
    SearchLinesContainer* m_radar;
    QList<std::shared_ptr<HFXLine>> m_searchRequesting, m_searchConnected, m_searchAvailable;
    int m_headerHeight = 0;
    int m_settingsViewYPos = 0;
    int m_contactsTop = 0;
    bool m_onceGuard = false;
    std::vector<hfx::ObserverToken> m_observations;
    std::vector<QMetaObject::Connection> m_lifecycle;
    QPointer<QObject> m_slide;
};
