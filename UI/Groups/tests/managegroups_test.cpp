// The groups drawer on real groups and their saved entries (a private HARPFOX_HOME): adding up to
// two groups, the move rule table, removal by button (kept across a restart), rename and delete.
#include <ui/groups/hfxmanagegroupsviewcontroller.h>

#include <lines/core/hfxgrouplinepersistent.h>
#include <platform/clock.h>
#include <platform/notificationnames.h>

#include <hfxtest/talklines.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

using S = HFXLineState;

namespace {

// The manager's group operations over a plain list of lines.
class Groups : public HFXGroupsSource {
public:
    QList<std::shared_ptr<GroupLine>> groups() const override { return m_groups; }
    QList<std::shared_ptr<HFXLine>> connectedLines() const override
    {
        QList<std::shared_ptr<HFXLine>> out;
        for (const auto& l : lines)
            if (l->state()->isConnectedState())
                out.push_back(l);
        return out;
    }
    std::shared_ptr<GroupLine> createGroup(const QString& name, const QUuid& id, const QList<QUuid>& ids) override
    {
        auto group = std::make_shared<GroupLine>(name, id, ids);
        m_groups.push_back(group);
        HFXLineList members;
        for (const auto& l : connectedLines())
            if (ids.contains(*l->deviceId()))
                members.push_back(l);
        if (!members.isEmpty())
            group->addLines(members);
        return group;
    }
    void removeGroup(const std::shared_ptr<GroupLine>& group) override
    {
        m_groups.removeOne(group);
        group->stopObserving();
        HFXGroupLinePersistent::deleteGroup(group->groupId());
    }

    std::vector<std::shared_ptr<HFXLine>> lines;
    QList<std::shared_ptr<GroupLine>> m_groups;
};

std::optional<HFXGroupLinePersistentModel> saved(const QUuid& id)
{
    for (const auto& model : HFXGroupLinePersistent::loadResurrectedGroups())
        if (model.deviceId == id)
            return model;
    return std::nullopt;
}

class ManageGroupsTest : public hfx::test::TalkHome {
protected:
    void SetUp() override
    {
        TalkHome::SetUp();
        for (const char* name : {"Anna", "Ben", "Cleo"}) {
            source.lines.push_back(hfx::test::makeLine(QString::fromLatin1(name)));
            ASSERT_TRUE(hfx::test::driveTo(*source.lines.back(), S::Standby));
        }
        drawer = std::make_unique<HFXManageGroupsViewController>(source);
        drawer->show();
        clock.advance(0.01);
    }
    void TearDown() override
    {
        drawer.reset();
        for (const auto& g : source.m_groups)
            g->stopObserving();
        TalkHome::TearDown();
    }
    QStringList members(int group) const
    {
        QStringList out;
        for (const auto& l : source.m_groups.at(group)->lines())
            out << l->displayName();
        return out;
    }

    hfx::TestClock clock;
    Groups source;
    std::unique_ptr<HFXManageGroupsViewController> drawer;
};

TEST_F(ManageGroupsTest, AddsUpToTwoGroupsNumberedByCount)
{
    EXPECT_EQ(drawer->getNumberOfSections(), 1);
    EXPECT_EQ(drawer->rowCount(0), 3) << "Current Lines";
    EXPECT_EQ(drawer->tableView()->topLevelItem(0)->sizeHint(0).height(), 30);

    drawer->btnAddGroup()->click();
    ASSERT_EQ(drawer->getNumberOfSections(), 2);
    EXPECT_EQ(source.m_groups[0]->displayName(), "Group 1");
    ASSERT_NE(drawer->headerAt(0), nullptr);
    EXPECT_EQ(drawer->headerAt(0)->txtGroupName()->text(), "Group 1");
    EXPECT_FALSE(drawer->headerAt(0)->viewDragDrop()->isHidden());
    EXPECT_EQ(drawer->tableView()->topLevelItem(0)->sizeHint(0).height(), 60);
    drawer->btnAddGroupPressed();

    int maxGroups = 0;
    hfx::ObserverToken token(hfx::NotificationCenter::defaultCenter().addObserver(
        hfx::notification::kMaxGroups, nullptr, [&](const hfx::Notification& n) {
            EXPECT_EQ(n.object, nullptr);
            ++maxGroups;
        }));
    const int reloads = drawer->reloadCount();
    drawer->btnAddGroupPressed();
    EXPECT_EQ(maxGroups, 1);
    EXPECT_EQ(source.m_groups.size(), 2);
    EXPECT_EQ(drawer->reloadCount(), reloads) << "nothing made, nothing reloaded";

    // Deleting the first and adding again repeats the number 2.
    const QUuid firstId = source.m_groups[0]->groupId();
    ASSERT_TRUE(saved(firstId).has_value());
    drawer->headerAt(0)->btnDeleteGroup()->click();
    EXPECT_FALSE(saved(firstId).has_value()) << "the saved group is deleted";
    drawer->btnAddGroupPressed();
    ASSERT_EQ(source.m_groups.size(), 2);
    EXPECT_EQ(source.m_groups[0]->displayName(), "Group 2");
    EXPECT_EQ(source.m_groups[1]->displayName(), "Group 2");
}

TEST_F(ManageGroupsTest, MovesFollowTheFromToEffectTable)
{
    drawer->btnAddGroupPressed();
    drawer->btnAddGroupPressed();
    const int current = 2;
    const struct {
        int from, row, to;
        bool changed;
        QStringList first, second;
    } moves[] = {
        {current, 0, 0, true, {"Anna"}, {}},             // into a group: copied there
        {current, 0, 0, true, {"Anna"}, {}},             // the same line again: still once
        {current, 1, 0, true, {"Anna", "Ben"}, {}},      // appended at the end
        {0, 0, 1, true, {"Ben"}, {"Anna"}},              // between groups
        {current, 0, 1, true, {"Ben"}, {"Anna"}},        // into a group that holds it already
        {1, 0, current, true, {"Ben"}, {}},              // out onto Current Lines
        {current, 0, current, false, {"Ben"}, {}},       // within its own section
        {0, 0, 0, false, {"Ben"}, {}},
        {0, 5, 1, false, {"Ben"}, {}},                   // stale row
        {current, 9, 0, false, {"Ben"}, {}},
        {7, 0, 0, false, {"Ben"}, {}},                   // stale section
        {0, 0, 7, false, {"Ben"}, {}},
        {-1, 0, 0, false, {"Ben"}, {}},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << m.from << "/" << m.row << " -> " << m.to);
        const int reloads = drawer->reloadCount();
        EXPECT_EQ(drawer->moveRow(m.from, m.row, m.to), m.changed);
        EXPECT_EQ(drawer->reloadCount() > reloads, m.changed);
        EXPECT_EQ(members(0), m.first);
        EXPECT_EQ(members(1), m.second);
        EXPECT_EQ(drawer->rowCount(current), 3) << "every connected line stays in Current Lines";
    }
    EXPECT_TRUE(drawer->headerAt(1)->viewDragDrop()->isHidden() == false);
    EXPECT_TRUE(drawer->headerAt(0)->viewDragDrop()->isHidden());
    EXPECT_EQ(drawer->tableView()->topLevelItem(0)->sizeHint(0).height(), 36);
}

TEST_F(ManageGroupsTest, ARemovedMemberStaysRemovedAfterARestartAnAutomaticDropDoesNot)
{
    drawer->btnAddGroupPressed();
    drawer->moveRow(1, 0, 0); // Anna
    drawer->moveRow(1, 1, 0); // Ben
    const QUuid id = source.m_groups[0]->groupId();
    const QUuid anna = *source.lines[0]->deviceId();
    const QUuid ben = *source.lines[1]->deviceId();
    ASSERT_EQ(saved(id)->lines, (QList<QUuid>{anna, ben}));

    ASSERT_NE(drawer->cellAt(0, 0), nullptr);
    EXPECT_FALSE(drawer->cellAt(0, 0)->btnRemove()->isHidden());
    EXPECT_TRUE(drawer->cellAt(1, 0)->btnRemove()->isHidden()) << "no remove button in Current Lines";
    drawer->cellAt(0, 0)->btnRemove()->click();
    EXPECT_EQ(members(0), QStringList{"Ben"});
    EXPECT_EQ(saved(id)->lines, QList<QUuid>{ben}) << "the user's removal is saved";

    // Ben goes Available: the group drops him, the saved entry keeps him for his return.
    ASSERT_TRUE(hfx::test::driveTo(*source.lines[1], S::Available));
    clock.advance(0.01);
    EXPECT_TRUE(members(0).isEmpty());
    EXPECT_EQ(saved(id)->lines, QList<QUuid>{ben});
    EXPECT_EQ(drawer->rowCount(1), 2) << "the drawer reloaded: Ben left Current Lines";
    EXPECT_EQ(drawer->rowCount(0), 0) << "and his group's section, which asks for members again";
    EXPECT_FALSE(drawer->headerAt(0)->viewDragDrop()->isHidden());

    // Push-to-talk does not reload.
    const int reloads = drawer->reloadCount();
    source.lines[0]->startPushToTalk();
    source.lines[0]->endPushToTalk();
    EXPECT_EQ(drawer->reloadCount(), reloads);
}

// An empty group asks for users; a group whose saved members are away says so instead.
TEST_F(ManageGroupsTest, AGroupWaitingForItsSavedMembersDoesNotAskForUsers)
{
    source.createGroup(QStringLiteral("Empty"), QUuid::createUuid(), {});
    source.createGroup(QStringLiteral("Saved"), QUuid::createUuid(), {QUuid::createUuid()});
    drawer->reloadManageGroup();
    const struct {
        int section;
        QString hint;
    } cases[] = {{0, "Drag users into this group"}, {1, "Members not connected"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        ASSERT_NE(drawer->headerAt(c.section), nullptr);
        EXPECT_FALSE(drawer->headerAt(c.section)->viewDragDrop()->isHidden());
        EXPECT_EQ(drawer->headerAt(c.section)->lblDragIntoGroup()->text(), c.hint);
        EXPECT_EQ(drawer->tableView()->topLevelItem(c.section)->sizeHint(0).height(), 60);
    }
}

// Every row carries its reorder handle at the right end, and a drag carries the row's picture.
TEST_F(ManageGroupsTest, RowsShowTheirHandleAndADragCarriesTheRow)
{
    drawer->btnAddGroupPressed();
    drawer->moveRow(1, 0, 0);
    clock.advance(0.01);
    for (const auto& [section, row] : {std::pair{0, 0}, std::pair{1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "section " << section);
        HFXManageGroupsViewCell* cell = drawer->cellAt(section, row);
        ASSERT_NE(cell, nullptr);
        QLabel* handle = cell->reorderControl();
        EXPECT_TRUE(handle->isVisible());
        EXPECT_FALSE(handle->pixmap().isNull());
        EXPECT_GE(handle->geometry().left(), cell->lblUsername()->geometry().right()) << "right of the texts";
        const QImage image = drawer->dragImageAt(section, row).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), cell->size() * image.devicePixelRatio());
        // The row's colour and its texts, not an empty bar.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 10);
        EXPECT_TRUE(colours.contains(cell->observableLine()->state()->getBackgroundColor().rgb()));
    }
    EXPECT_TRUE(drawer->dragImageAt(5, 0).isNull());
}

TEST_F(ManageGroupsTest, RenameIsSavedAndAnEmptyNameRefused)
{
    drawer->btnAddGroupPressed();
    auto* header = drawer->headerAt(0);
    ASSERT_NE(header, nullptr);
    const QUuid id = source.m_groups[0]->groupId();
    const struct {
        QString typed;
        bool accepted;
        QString name;
    } cases[] = {
        {QStringLiteral("Stage"), true, QStringLiteral("Stage")},
        {QString(), false, QStringLiteral("Stage")},
        {QStringLiteral("   "), true, QStringLiteral("   ")},
        {QStringLiteral("<b>Crew</b> %@"), true, QStringLiteral("<b>Crew</b> %@")},
    };
    for (const auto& c : cases) {
        header->btnEditGroupNamePressed();
        EXPECT_TRUE(header->isEditingLook());
        header->txtGroupName()->setText(c.typed);
        EXPECT_EQ(header->textFieldShouldEndEditing(), c.accepted) << c.typed.toStdString();
        EXPECT_EQ(header->isEditingLook(), !c.accepted);
        EXPECT_EQ(source.m_groups[0]->displayName(), c.name);
        EXPECT_EQ(saved(id)->groupName, c.name);
    }
    // Return with a name: saved, resting look.
    header->txtGroupName()->setText(QStringLiteral("Band"));
    QTest::keyClick(header->txtGroupName(), Qt::Key_Return);
    EXPECT_EQ(saved(id)->groupName, "Band");
    EXPECT_FALSE(header->isEditingLook());
}

} // namespace
