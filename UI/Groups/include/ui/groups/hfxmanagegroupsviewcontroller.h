#pragma once
// The groups drawer: one section per group with its members, then "Current Lines" with every
// connected line. Lines are dragged from "Current Lines" into a group, between groups and back
// out; every drop goes through moveRow, which applies the From/To/Effect rules. At most two
// groups; headers rename and delete their group, member cells remove their member.
#include <lines/core/groupline.h>

#include <platform/notificationcenter.h>

#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QLabel;
class HFXLineManager;

// What the drawer reads and changes of the line manager.
class HFXGroupsSource {
public:
    virtual ~HFXGroupsSource() = default;
    virtual QList<std::shared_ptr<GroupLine>> groups() const = 0;
    virtual QList<std::shared_ptr<HFXLine>> connectedLines() const = 0;
    virtual std::shared_ptr<GroupLine> createGroup(const QString& name, const QUuid& id, const QList<QUuid>& lineIds) = 0;
    virtual void removeGroup(const std::shared_ptr<GroupLine>& group) = 0;
};

// The line manager as the drawer's source.
class HFXLineManagerGroupsSource : public HFXGroupsSource {
public:
    explicit HFXLineManagerGroupsSource(HFXLineManager& manager) : m_manager(manager) {}
    QList<std::shared_ptr<GroupLine>> groups() const override;
    QList<std::shared_ptr<HFXLine>> connectedLines() const override;
    std::shared_ptr<GroupLine> createGroup(const QString& name, const QUuid& id, const QList<QUuid>& lineIds) override;
    void removeGroup(const std::shared_ptr<GroupLine>& group) override;

private:
    HFXLineManager& m_manager;
};

class ManageGroupDelegate {
public:
    virtual ~ManageGroupDelegate() = default;
    virtual void reloadManageGroup() = 0;
};

// The header of a group section: its name (editable), a delete button and the drag hint.
class HFXManageGroupsViewHeader : public QWidget {
    Q_OBJECT
public:
    HFXManageGroupsViewHeader(HFXGroupsSource& source, QWidget* parent = nullptr);
    void setObservableGroupLine(std::shared_ptr<GroupLine> group);
    void setDelegate(ManageGroupDelegate* delegate) { m_delegate = delegate; }
    QLineEdit* txtGroupName() const { return m_name; }
    QWidget* viewDragDrop() const { return m_dragDrop; }
    QLabel* lblDragIntoGroup() const { return m_dragLabel; }
    QPushButton* btnDeleteGroup() const { return m_delete; }
    QPushButton* btnEditGroupName() const { return m_edit; }

    void btnDeleteGroupPressed();
    void btnEditGroupNamePressed();
    // Ends editing: a name of at least one character is stored on the group; an empty one is
    // refused and the field keeps editing. Returns whether editing ended.
    bool textFieldShouldEndEditing();
    bool isEditingLook() const { return m_editingLook; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beginEditGroup();
    void endEditGroup();

    HFXGroupsSource& m_source;
    std::shared_ptr<GroupLine> m_group;
    ManageGroupDelegate* m_delegate = nullptr;
    QLineEdit* m_name;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QWidget* m_dragDrop;
    QLabel* m_dragLabel;
    bool m_editingLook = false;
};

// One line in the drawer: avatar, name and role coloured by the state; a remove button in groups.
class HFXManageGroupsViewCell : public QWidget {
    Q_OBJECT
public:
    explicit HFXManageGroupsViewCell(QWidget* parent = nullptr);
    ~HFXManageGroupsViewCell() override;
    std::shared_ptr<HFXLine> observableLine() const { return m_line; }
    void setObservableLine(std::shared_ptr<HFXLine> line);
    void setObservableGroupLine(std::shared_ptr<GroupLine> group) { m_group = std::move(group); }
    void setDelegate(ManageGroupDelegate* delegate) { m_delegate = delegate; }
    QPushButton* btnRemove() const { return m_remove; }
    QLabel* lblUsername() const { return m_name; }
    QLabel* lblRolename() const { return m_role; }
    QLabel* reorderControl() const { return m_handle; }

    // Removes the member from its group and tells the delegate.
    void btnRemovePressed();

private:
    void refresh();

    std::shared_ptr<HFXLine> m_line;
    std::shared_ptr<GroupLine> m_group;
    ManageGroupDelegate* m_delegate = nullptr;
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_role;
    QPushButton* m_remove;
    QLabel* m_handle;
    std::vector<hfx::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class HFXManageGroupsViewController : public QWidget, public ManageGroupDelegate {
    Q_OBJECT
public:
    static constexpr int maxGroups = 2;

    explicit HFXManageGroupsViewController(HFXGroupsSource& source, QWidget* parent = nullptr);
    ~HFXManageGroupsViewController() override;

    QTreeWidget* tableView() const { return m_table; }
    QPushButton* btnAddGroup() const { return m_add; }
    int getNumberOfSections() const { return int(m_source.groups().size()) + 1; }

    void btnAddGroupPressed();
    void reloadManageGroup() override;
    // A drop of row `fromRow` of section `fromSection` onto section `toSection` (the last section
    // is "Current Lines"). Returns whether something changed.
    bool moveRow(int fromSection, int fromRow, int toSection);

    // The header of group section i and the cell of a row, as last built.
    HFXManageGroupsViewHeader* headerAt(int section) const;
    HFXManageGroupsViewCell* cellAt(int section, int row) const;
    int rowCount(int section) const;
    // The picture a drag of that row carries (null without such a row).
    QPixmap dragImageAt(int section, int row) const;
    static int headerHeight(int memberCount, bool lastSection);

    int reloadCount() const { return m_reloads; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void observe();

    HFXGroupsSource& m_source;
    QTreeWidget* m_table;
    QPushButton* m_add;
    int m_reloads = 0;
    std::vector<hfx::ObserverToken> m_observers;
};
