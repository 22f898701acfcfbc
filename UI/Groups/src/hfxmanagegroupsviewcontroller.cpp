/*
 * Shows the groups and the connected lines as a two-level tree and turns drops and button presses
 * into changes on the source and its groups. Sections are known by index alone: section i is the
 * source's group i, and the one after the last group holds the connected lines. The tree is never
 * edited in place; after a change reloadManageGroup clears it and builds headers and cells anew,
 * so widgets taken from it last until the next reload. Notifications from lines and groups lead to
 * the same reload while the drawer listens, which hiding stops and showing resumes.
 */
#include <ui/groups/hfxmanagegroupsviewcontroller.h>

#include <lines/core/hfxgrouplinepersistent.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <ui/drawing/smallviews.h>
#include <ui/controls/texts.h>

#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 54;

// The drawer's tree: a drop is handed to the controller's move rule, never applied by the tree.
class GroupsTree : public QTreeWidget {
public:
    GroupsTree(HFXManageGroupsViewController* owner, QWidget* parent) : QTreeWidget(parent), m_owner(owner)
    {
        setHeaderHidden(true);
        setRootIsDecorated(false);
        setIndentation(0);
        setDragDropMode(QAbstractItemView::InternalMove);
        // At most one row is selected, and startDrag and dropEvent take currentItem() as the row
        // being dragged.
        setSelectionMode(QAbstractItemView::SingleSelection);
        setFrameShape(QFrame::NoFrame);
        QPalette p = palette();
        p.setColor(QPalette::Base, QColor(46, 41, 41));
        p.setColor(QPalette::Window, QColor(46, 41, 41));
        setPalette(p);
    }

    // What the drag shows: the row as it looks.
    QPixmap dragImage(QTreeWidgetItem* item) const
    {
        // No item, or an item without a widget, gives a null pixmap, which startDrag reads as the
        // sign to use the stock drag.
        QWidget* row = item ? itemWidget(item, 0) : nullptr;
        return row ? row->grab() : QPixmap();
    }

protected:
    // The stock drag picture is painted from the item's own data and leaves out item widgets, and
    // these rows exist only as widgets, so the drag is built here with a grab of the row.
    void startDrag(Qt::DropActions actions) override
    {
        QTreeWidgetItem* item = currentItem();
        const QPixmap image = dragImage(item);
        if (image.isNull()) {
            QTreeWidget::startDrag(actions);
            return;
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(mimeData({item}));
        drag->setPixmap(image);
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos()) - visualItemRect(item).topLeft();
        // Keeps the hot spot inside the picture, since the cursor may have left the row by the
        // time the drag starts: in a picture 54 high, an offset of 60 becomes 53.
        drag->setHotSpot(QPoint(qBound(0, at.x(), image.width() - 1), qBound(0, at.y(), image.height() - 1)));
        // The result is not used, so no rows are removed after the drag as the stock version does
        // for a move.
        drag->exec(Qt::MoveAction);
    }

    void dropEvent(QDropEvent* event) override
    {
        QTreeWidgetItem* from = currentItem();
        QTreeWidgetItem* onto = itemAt(event->position().toPoint());
        // Reports that nothing was moved, so the stock startDrag, used when there is no picture,
        // does not delete the dragged row afterwards.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // Needs a dragged row, not a section header, and an item under the cursor; a drop on the
        // empty space below the tree's rows does nothing.
        if (!from || !from->parent() || !onto)
            return;
        const int fromSection = indexOfTopLevelItem(from->parent());
        const int fromRow = from->parent()->indexOfChild(from);
        // A drop on a row counts as a drop on its section, and the place among the rows is not
        // kept: the second row of section 0 dropped on a row of section 2 posts (0, 1, 2).
        const int toSection = onto->parent() ? indexOfTopLevelItem(onto->parent()) : indexOfTopLevelItem(onto);
        // The table calls back later, outside the drop's own event.
        QPointer<HFXManageGroupsViewController> owner(m_owner);
        // Indices are captured rather than items, because a reload before the post runs would
        // delete the items. owner turns null if the drawer is gone by then.
        hfx::MainQueue::post([owner, fromSection, fromRow, toSection] {
            if (owner)
                owner->moveRow(fromSection, fromRow, toSection);
        });
    }

private:
    HFXManageGroupsViewController* m_owner;
};

QImage roundAvatar(const std::optional<QImage>& image, int side)
{
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, side, side));
    // Set before either drawing, so the picture and the grey fill both come out as a disc with
    // transparent corners.
    p.setClipPath(clip);
    if (image && !image->isNull())
        p.drawImage(QRectF(0, 0, side, side), image->scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    else
        p.fillRect(out.rect(), QColor(200, 200, 200));
    return out;
}

} // namespace

// The cast holds because the constructor makes m_table a GroupsTree and nothing replaces it. A
// section or row out of range leaves item null and so gives a null pixmap.
QPixmap HFXManageGroupsViewController::dragImageAt(int section, int row) const
{
    QTreeWidgetItem* top = m_table->topLevelItem(section);
    QTreeWidgetItem* item = top && row >= 0 && row < top->childCount() ? top->child(row) : nullptr;
    return static_cast<const GroupsTree*>(m_table)->dragImage(item);
}

// ---- the line manager as source ----

QList<std::shared_ptr<GroupLine>> HFXLineManagerGroupsSource::groups() const { return m_manager.groups(); }
QList<std::shared_ptr<HFXLine>> HFXLineManagerGroupsSource::connectedLines() const { return m_manager.connectedLines(); }
std::shared_ptr<GroupLine> HFXLineManagerGroupsSource::createGroup(const QString& name, const QUuid& id, const QList<QUuid>& ids)
{
    return m_manager.createGroup(name, id, ids);
}
void HFXLineManagerGroupsSource::removeGroup(const std::shared_ptr<GroupLine>& group) { m_manager.removeGroup(group); }

// ---- header ----

HFXManageGroupsViewHeader::HFXManageGroupsViewHeader(HFXGroupsSource& source, QWidget* parent)
    : QWidget(parent), m_source(source)
{
    // Item views repaint their rows' widgets with the view's palette: the look is a style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("groupHeader"));
    setStyleSheet(QStringLiteral("#groupHeader { background: rgb(243,111,0); } QLabel { color: white; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    m_name = new QLineEdit(this);
    m_name->setFrame(false);
    m_name->installEventFilter(this);
    m_edit = new QPushButton(QStringLiteral("✎"), this);
    m_delete = new QPushButton(QStringLiteral("✕"), this);
    for (QPushButton* b : {m_edit, m_delete}) {
        b->setFlat(true);
        b->setFixedSize(28, 28);
        b->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
    }
    row->addWidget(m_name, 1);
    row->addWidget(m_edit);
    row->addWidget(m_delete);
    column->addLayout(row);
    m_dragDrop = new QWidget(this);
    auto* hint = new QHBoxLayout(m_dragDrop);
    hint->setContentsMargins(0, 0, 0, 0);
    m_dragLabel = new QLabel(hfx::ui::Texts::localized(QStringLiteral("HFXGroupDragInto"), QStringLiteral("Drag users into this group")),
                             m_dragDrop);
    m_dragLabel->setTextFormat(Qt::PlainText);
    hint->addWidget(m_dragLabel);
    column->addWidget(m_dragDrop);
    endEditGroup();
    connect(m_edit, &QPushButton::clicked, this, [this] { btnEditGroupNamePressed(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { btnDeleteGroupPressed(); });
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        // Return shows the resting look; the field gives up the focus only with a name.
        m_editingLook = false;
        m_name->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; font-weight: bold; }"));
        if (textFieldShouldEndEditing())
            m_name->clearFocus();
    });
}

// The name and hint are read once and the header does not listen to the group, so later changes
// show after the next reload. A null group gives an empty name and the usual hint.
void HFXManageGroupsViewHeader::setObservableGroupLine(std::shared_ptr<GroupLine> group)
{
    m_group = std::move(group);
    m_name->setText(m_group ? m_group->displayName() : QString());
    // A group that waits for its saved members says so rather than asking for users.
    m_dragLabel->setText(m_group && m_group->waitsForSavedMembers()
                             ? hfx::ui::Texts::localized(QStringLiteral("HFXGroupMembersNotConnected"))
                             : hfx::ui::Texts::localized(QStringLiteral("HFXGroupDragInto"), QStringLiteral("Drag users into this group")));
}

// The reload clears the tree that holds this header, so it has to stay the last step.
void HFXManageGroupsViewHeader::btnDeleteGroupPressed()
{
    if (!m_group)
        return;
    m_source.removeGroup(m_group);
    if (m_delegate)
        m_delegate->reloadManageGroup();
}

// A newly focused field starts editing through eventFilter already; the direct call covers a field
// that has the focus and so gets no FocusIn, as after Return on an empty name.
void HFXManageGroupsViewHeader::btnEditGroupNamePressed()
{
    m_name->setFocus(Qt::OtherFocusReason);
    beginEditGroup();
}

void HFXManageGroupsViewHeader::beginEditGroup()
{
    m_editingLook = true;
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid gray; border-radius: 4px; }"));
}

void HFXManageGroupsViewHeader::endEditGroup()
{
    m_editingLook = false;
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; font-weight: bold; }"));
}

// Runs on Return and on loss of focus. Only a length of zero is refused: a single space is stored
// as the name. Without a group the look ends and the result is true, but nothing is stored.
bool HFXManageGroupsViewHeader::textFieldShouldEndEditing()
{
    const QString text = m_name->text();
    if (text.isEmpty())
        return false;
    endEditGroup();
    if (m_group)
        m_group->setDisplayName(text);
    return true;
}

bool HFXManageGroupsViewHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_name) {
        if (event->type() == QEvent::FocusIn)
            beginEditGroup();
        // The order of the test matters: the name is stored as a side effect of the check, which
        // must run on FocusOut alone.
        if (event->type() == QEvent::FocusOut && !textFieldShouldEndEditing()) {
            // An empty name keeps the field editing.
            QPointer<QLineEdit> field(m_name);
            // The focus is still on its way to another widget during FocusOut, so taking it back
            // waits for the queue. field turns null if a reload deletes the header first.
            hfx::MainQueue::post([field] {
                if (field)
                    field->setFocus(Qt::OtherFocusReason);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- cell ----

HFXManageGroupsViewCell::HFXManageGroupsViewCell(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("groupCell"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    m_avatar = new QLabel(this);
    m_avatar->setFixedSize(40, 40);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_name = new QLabel(this);
    m_role = new QLabel(this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    for (QLabel* l : {m_name, m_role})
        l->setTextFormat(Qt::PlainText);
    texts->addWidget(m_name);
    texts->addWidget(m_role);
    m_remove = new QPushButton(QStringLiteral("✕"), this);
    m_remove->setFixedSize(32, 32);
    m_remove->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(193,53,92); border: 2px solid white; border-radius: 16px; }"));
    // The reorder handle: three bars at the row's right end, by which the row is dragged.
    m_handle = new QLabel(this);
    m_handle->setObjectName(QStringLiteral("reorderControl"));
    m_handle->setFixedSize(24, 24);
    {
        QPixmap bars(24, 24);
        bars.fill(Qt::transparent);
        QPainter p(&bars);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 200));
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(3, 6 + i * 5, 18, 2.5), 1, 1);
        m_handle->setPixmap(bars);
    }
    m_handle->setCursor(Qt::OpenHandCursor);
    m_handle->setAttribute(Qt::WA_TransparentForMouseEvents); // the press reaches the tree, which drags
    row->addWidget(m_avatar);
    row->addLayout(texts, 1);
    row->addWidget(m_remove);
    row->addWidget(m_handle);
    connect(m_remove, &QPushButton::clicked, this, [this] { btnRemovePressed(); });
}

HFXManageGroupsViewCell::~HFXManageGroupsViewCell() { *m_alive = false; }

void HFXManageGroupsViewCell::setObservableLine(std::shared_ptr<HFXLine> line)
{
    if (!line)
        return;
    m_line = std::move(line);
    // Drops the registrations for the previous line first, so its news no longer refreshes this
    // cell.
    m_observers.clear();
    auto& center = hfx::NotificationCenter::defaultCenter();
    const LineNotificationConstants names;
    for (const QString& name : {names.HFXLineDidChangeState, names.HFXLineDidChangeDisplayName, names.HFXLineDidChangeRoleName,
                                names.HFXLineDidChangeAvatar}) {
        m_observers.emplace_back(center.addObserver(name, m_line->notificationObject(), [this](const hfx::Notification&) {
            std::weak_ptr<bool> alive = m_alive;
            // A reload may delete the cell before the post runs. alive expires when the cell
            // releases m_alive, and the post then does nothing; without the check it would call
            // refresh on a deleted cell.
            hfx::MainQueue::post([this, alive] {
                if (!alive.expired())
                    refresh();
            });
        }));
    }
    refresh();
}

void HFXManageGroupsViewCell::refresh()
{
    if (!m_line)
        return;
    // Held in a local so both colours come from one state even if the line changes in between.
    const auto state = m_line->state();
    setStyleSheet(QStringLiteral("#groupCell { background: %1; } QLabel { color: %2; }")
                      .arg(state->getBackgroundColor().name(), state->getFontColor().name()));
    m_name->setText(m_line->displayName());
    m_role->setText(m_line->roleName());
    m_avatar->setPixmap(QPixmap::fromImage(roundAvatar(m_line->avatar(), 40)));
}

// Cells under Current Lines are given no group, so a call there does nothing. The reload comes
// last because it clears the tree that holds this cell.
void HFXManageGroupsViewCell::btnRemovePressed()
{
    if (!m_group || !m_line)
        return;
    m_group->removeLinesByUser({m_line});
    if (m_delegate)
        m_delegate->reloadManageGroup();
}

// ---- drawer ----

HFXManageGroupsViewController::HFXManageGroupsViewController(HFXGroupsSource& source, QWidget* parent)
    : QWidget(parent), m_source(source)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(46, 41, 41));
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_add = new QPushButton(hfx::ui::Texts::localized(QStringLiteral("HFXAddGroupButton"), QStringLiteral("+ Group")), this);
    m_add->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(243,111,0); border: none; padding: 10px; }"));
    m_table = new GroupsTree(this, this);
    column->addWidget(m_add);
    column->addWidget(m_table, 1);
    connect(m_add, &QPushButton::clicked, this, [this] { btnAddGroupPressed(); });
    resize(350, 600);
    reloadManageGroup();
    observe();
}

HFXManageGroupsViewController::~HFXManageGroupsViewController() { m_observers.clear(); }

// Clearing first keeps one set of registrations: the constructor and showEvent both call this, and
// a second set would reload twice for each event.
void HFXManageGroupsViewController::observe()
{
    m_observers.clear();
    auto& center = hfx::NotificationCenter::defaultCenter();
    m_observers.emplace_back(center.addObserver(LineNotificationConstants().HFXLineDidChangeState, nullptr,
                                                [this](const hfx::Notification& n) {
                                                    const auto now = n.userInfo.value("new").value<std::shared_ptr<HFXLineStateNew>>();
                                                    const auto old = n.userInfo.value("old").value<std::shared_ptr<HFXLineStateNew>>();
                                                    // A change of the connected category can alter which
                                                    // lines are listed; other state changes just
                                                    // recolour cells, which observe their own line.
                                                    if (now && old && old->hasChangedCategoryConnected(*now))
                                                        reloadManageGroup();
                                                }));
    m_observers.emplace_back(center.addObserver(hfx::notification::kLineManagerDeleteLine, nullptr,
                                                [this](const hfx::Notification&) { reloadManageGroup(); }));
    // A group drops a member that went Available, and takes back one that returns, on the same
    // state change, but it may hear of it after the drawer has reloaded: its own news reloads too.
    for (const QString& name : {hfx::notification::kGroupLineDelLines, hfx::notification::kGroupLineNewLines})
        m_observers.emplace_back(center.addObserver(name, nullptr, [this](const hfx::Notification&) { reloadManageGroup(); }));
}

// Nothing was observed while hidden, so a full reload catches up before the registrations are
// renewed.
void HFXManageGroupsViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reloadManageGroup();
    observe();
}

// A hidden drawer does no rebuilding; showEvent makes up for what it misses.
void HFXManageGroupsViewController::hideEvent(QHideEvent* event)
{
    m_observers.clear();
    QWidget::hideEvent(event);
}

// 36 is the 28 high button row plus margins of 4 above and below. An empty group gets 60 because
// its drag hint is visible too, which reloadManageGroup decides by the same test. The last section
// ignores the count.
int HFXManageGroupsViewController::headerHeight(int memberCount, bool lastSection)
{
    if (lastSection)
        return 30;
    return memberCount > 0 ? 36 : 60;
}

void HFXManageGroupsViewController::btnAddGroupPressed()
{
    const auto groups = m_source.groups();
    if (groups.size() >= maxGroups) {
        hfx::NotificationCenter::defaultCenter().post(hfx::notification::kMaxGroups);
        return;
    }
    // The number is the current count plus one: with one group present the fallback text gives
    // Group 2.
    const QString name = hfx::ui::Texts::localized(QStringLiteral("HFXDefaultGroupName"), QStringLiteral("Group")) +
                         QLatin1Char(' ') + QString::number(groups.size() + 1);
    m_source.createGroup(name, QUuid::createUuid(), {});
    reloadManageGroup();
}

void HFXManageGroupsViewController::reloadManageGroup()
{
    ++m_reloads;
    m_table->clear();
    const auto groups = m_source.groups();
    for (int i = 0; i < groups.size(); ++i) {
        const auto& group = groups.at(i);
        auto* section = new QTreeWidgetItem(m_table);
        section->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
        const int members = int(group->lines().size());
        section->setSizeHint(0, QSize(0, headerHeight(members, false)));
        auto* header = new HFXManageGroupsViewHeader(m_source);
        header->setDelegate(this);
        header->setObservableGroupLine(group);
        header->viewDragDrop()->setVisible(members == 0);
        // setItemWidget hands the parentless header over to the tree, which deletes it with its
        // item.
        m_table->setItemWidget(section, 0, header);
        for (int r = 0; r < members; ++r) {
            auto* row = new QTreeWidgetItem(section);
            // Rows have no drop flag, so the view treats a drop over one as a gap above or below
            // it, which the section's drop flag allows.
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
            row->setSizeHint(0, QSize(0, kRowHeight));
            auto* cell = new HFXManageGroupsViewCell;
            cell->setObservableLine(group->lines().at(r));
            cell->setDelegate(this);
            cell->btnRemove()->show();
            cell->setObservableGroupLine(group);
            m_table->setItemWidget(row, 0, cell);
        }
        section->setExpanded(true);
    }
    // Added after the groups, so its index equals the number of groups, which moveRow uses to
    // recognise it.
    auto* current = new QTreeWidgetItem(m_table);
    current->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
    current->setSizeHint(0, QSize(0, headerHeight(0, true)));
    auto* title = new QLabel(hfx::ui::Texts::localized(QStringLiteral("HFXChangeLineSectionHeaderCurrentLines"), QStringLiteral("Current Lines")));
    title->setAlignment(Qt::AlignCenter);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(12);
    title->setFont(bold);
    title->setStyleSheet(QStringLiteral("QLabel { background: rgb(205,205,205); color: black; }"));
    m_table->setItemWidget(current, 0, title);
    const auto lines = m_source.connectedLines();
    for (const auto& line : lines) {
        auto* row = new QTreeWidgetItem(current);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        row->setSizeHint(0, QSize(0, kRowHeight));
        auto* cell = new HFXManageGroupsViewCell;
        cell->setObservableLine(line);
        cell->btnRemove()->hide();
        m_table->setItemWidget(row, 0, cell);
    }
    current->setExpanded(true);
}

// Indices are looked up in the source's lists as they are now. With two groups, (2, 0, 1) adds the
// first connected line to the second group, (0, 1, 2) takes the second member out of the first
// group, and (0, 1, 1) moves that member to the second.
bool HFXManageGroupsViewController::moveRow(int fromSection, int fromRow, int toSection)
{
    const auto groups = m_source.groups();
    const int last = int(groups.size());
    if (fromSection == toSection || fromSection < 0 || toSection < 0 || fromRow < 0)
        return false;
    if (fromSection == last) {
        const auto lines = m_source.connectedLines();
        if (toSection >= last || fromRow >= lines.size())
            return false;
        groups.at(toSection)->addLines({lines.at(fromRow)});
    } else if (toSection == last) {
        if (fromSection >= last || fromRow >= groups.at(fromSection)->lines().size())
            return false;
        const auto member = groups.at(fromSection)->lines().at(fromRow);
        groups.at(fromSection)->removeLinesByUser({member});
    } else {
        if (fromSection >= last || toSection >= last || fromRow >= groups.at(fromSection)->lines().size())
            return false;
        // The pointer is copied out before the removal, because fromRow no longer names this line
        // once the list has changed.
        const auto member = groups.at(fromSection)->lines().at(fromRow);
        groups.at(fromSection)->removeLinesByUser({member});
        groups.at(toSection)->addLines({member});
    }
    reloadManageGroup();
    return true;
}

// The last section holds a plain QLabel, so the cast gives null there, as does a section out of
// range.
HFXManageGroupsViewHeader* HFXManageGroupsViewController::headerAt(int section) const
{
    auto* item = m_table->topLevelItem(section);
    return item ? qobject_cast<HFXManageGroupsViewHeader*>(m_table->itemWidget(item, 0)) : nullptr;
}

HFXManageGroupsViewCell* HFXManageGroupsViewController::cellAt(int section, int row) const
{
    auto* item = m_table->topLevelItem(section);
    if (!item || row < 0 || row >= item->childCount())
        return nullptr;
    return qobject_cast<HFXManageGroupsViewCell*>(m_table->itemWidget(item->child(row), 0));
}

int HFXManageGroupsViewController::rowCount(int section) const
{
    auto* item = m_table->topLevelItem(section);
    return item ? item->childCount() : 0;
}
