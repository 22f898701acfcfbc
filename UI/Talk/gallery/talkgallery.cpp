// hfx_talk_gallery <folder>: renders the line cell in every connected state (and disabled, muted)
// at phone and tablet sizes, with the choice of a request and groups nobody hears, and the line
// collection with a few lines, to PNG files offscreen.
#include <ui/talk/hfxlinecollectionborderview.h>
#include <ui/groups/hfxmanagegroupsviewcontroller.h>
#include <lines/core/groupline.h>
#include <lines/core/hfxgrouplinepersistent.h>
#include <ui/talk/linecollectionviewcell.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/controls/texts.h>

#include <hfxtest/talklines.h>

#include <platform/clock.h>
#include <platform/notificationnames.h>
#include <platform/userdefaults.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

using S = HFXLineState;

namespace {

QImage grabOf(QWidget& w)
{
    // A new QImage has undefined pixels, so it is cleared first; whatever the widget does not
    // paint stays transparent and lets the sheet's grey through.
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

std::shared_ptr<HFXLine> lineIn(const QString& name, S state)
{
    auto line = hfx::test::makeLine(name);
    line->setRoleName(QStringLiteral("Stage crew"));
    hfx::test::driveTo(*line, state);
    return line;
}

// Cell pictures in rows of four on grey.
void saveSheet(const std::vector<QImage>& images, const QSize& cellSize, const QString& path)
{
    const int columns = 4;
    // Rounds up to whole rows: the 13 pictures from cells() give (13 + 3) / 4 = 4 rows, the last
    // one holding a single picture.
    const int rows = int((images.size() + columns - 1) / columns);
    // Each place is 8 pixels larger than a cell in both directions, and the pictures are drawn 4
    // pixels in, which leaves an even margin around them.
    QImage sheet(columns * (cellSize.width() + 8), rows * (cellSize.height() + 8), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(90, 90, 90));
    QPainter p(&sheet);
    for (size_t i = 0; i < images.size(); ++i)
        p.drawImage(int(i % columns) * (cellSize.width() + 8) + 4, int(i / columns) * (cellSize.height() + 8) + 4, images[i]);
    p.end();
    sheet.save(path);
}

void cells(const QString& folder, bool tablet, hfx::TestClock& clock)
{
    // Must come before a cell is created, because a cell takes its size from the current device.
    hfx::ui::Device::setTablet(tablet);
    struct Entry {
        QString label;
        S state;
        int flag; // 1 disabled, 2 muted
    };
    std::vector<Entry> entries;
    for (int tag = 5; tag <= 15; ++tag)
        entries.push_back({hfxLineStateName(S(tag)).mid(12), S(tag), 0});
    entries.push_back({QStringLiteral("Standby disabled"), S::Standby, 1});
    entries.push_back({QStringLiteral("Standby muted"), S::Standby, 2});
    QImage avatar(80, 80, QImage::Format_RGB32);
    {
        QPainter p(&avatar);
        QLinearGradient g(0, 0, 80, 80);
        g.setColorAt(0, QColor(233, 66, 106));
        g.setColorAt(1, QColor(243, 146, 1));
        p.fillRect(avatar.rect(), g);
    }
    std::vector<QImage> images;
    QSize cellSize;
    for (const auto& e : entries) {
        LineCollectionViewCell cell;
        cell.show();
        auto line = lineIn(e.label, e.state);
        // Counts the pictures taken so far, so the first, third, fifth and so on get the avatar
        // and the others show the cell without one.
        if (images.size() % 2 == 0)
            line->setAvatar(avatar);
        if (e.flag == 1)
            line->state()->setDisabled(true, *line);
        if (e.flag == 2)
            line->state()->setMuted(true, *line);
        // The line gets its state, avatar and flags before the cell is bound to it, so the cell
        // meets them on binding.
        cell.setObservableLine(line);
        // Moves the test clock, not real time, so that every cell is pictured at the same moment
        // of its animations.
        clock.advance(0.6);
        images.push_back(grabOf(cell));
        cellSize = cell.size();
    }
    saveSheet(images, cellSize, QDir(folder).filePath(tablet ? QStringLiteral("talk_cells_tablet.png") : QStringLiteral("talk_cells_phone.png")));
}

// The choice of a request, a listen-only request with its note, and groups that nobody hears
// beside one that is ready.
void choicesAndGroups(const QString& folder, bool tablet, hfx::TestClock& clock)
{
    hfx::ui::Device::setTablet(tablet);
    auto member = lineIn(QStringLiteral("Member"), S::Standby);
    auto away = lineIn(QStringLiteral("Away"), S::Standby);
    auto mkGroup = [](const QString& name, const QList<QUuid>& saved) {
        return std::make_shared<GroupLine>(name, QUuid::createUuid(), saved);
    };
    auto ready = mkGroup(QStringLiteral("Group ready"), {});
    ready->addLines({member});
    auto timedOut = mkGroup(QStringLiteral("Group timed out"), {});
    timedOut->addLines({away});
    // The sole member of this group falls silent and is disabled after joining, so the group has a
    // line but nobody who hears it.
    away->setLinkQuiet(true);
    away->state()->setDisabled(true, *away);
    const std::vector<std::pair<std::shared_ptr<HFXLine>, bool>> entries = {
        {lineIn(QStringLiteral("Choice shown"), S::Standby), true},
        {lineIn(QStringLiteral("Listener"), S::ReceivedPermanentRequestListenOnly), false},
        {lineIn(QStringLiteral("Caller"), S::ReceivedPermanentRequest), false},
        {ready, false},
        {mkGroup(QStringLiteral("Group empty"), {}), false},
        {mkGroup(QStringLiteral("Group saved"), {QUuid::createUuid()}), false},
        {timedOut, false},
    };
    std::vector<QImage> images;
    QSize cellSize;
    for (const auto& [line, choice] : entries) {
        LineCollectionViewCell cell;
        cell.show();
        cell.setObservableLine(line);
        clock.advance(0.6);
        // The choice is opened after the clock has moved and pictured at once, so none of its
        // kChoiceTimeout of 5 s has run.
        if (choice)
            cell.showChoice();
        images.push_back(grabOf(cell));
        cellSize = cell.size();
    }
    saveSheet(images, cellSize,
              QDir(folder).filePath(tablet ? QStringLiteral("talk_choices_groups_tablet.png") : QStringLiteral("talk_choices_groups_phone.png")));
    // The groups among the entries are told to stop observing before the function lets go of them
    // and their lines.
    for (const auto& [line, choice] : entries)
        if (auto group = std::dynamic_pointer_cast<GroupLine>(line))
            group->stopObserving();
    timedOut->stopObserving();
}

void collection(const QString& folder, bool tablet, hfx::TestClock& clock)
{
    hfx::ui::Device::setTablet(tablet);
    hfx::test::TalkLines lines;
    HFXTalkLineFunctions source;
    // Both functions refer to the local lines, so they give the current lists at each call. The
    // screen is declared after the lines and is therefore destroyed first.
    source.connected = [&] { return lines.connectedLinesWithGroups(); };
    source.requesting = [&] { return lines.requestingLines(); };
    source.limit = tablet ? 12 : 6;
    LineCollectionViewController screen(source);
    screen.show();
    clock.advance(1.0);
    // Taken before any line is added, to show the screen with nothing connected.
    screen.grab().save(QDir(folder).filePath(tablet ? "talk_collection_empty_tablet.png" : "talk_collection_empty_phone.png"));
    const S states[] = {S::Standby, S::SendingPushToTalk, S::ReceivingPushToTalk, S::Permanent, S::ReceivedPermanentRequest};
    int i = 0;
    for (S s : states) {
        // Each peer joins the list while merely Available and is then driven to its state, so the
        // change happens to a line the screen can already ask for.
        lines.lines.push_back(lineIn(QStringLiteral("Peer %1").arg(++i), S::Available));
        hfx::test::driveTo(*lines.lines.back(), s);
    }
    lines.lines.push_back(lineIn(QStringLiteral("Asking"), S::Available));
    hfx::test::driveTo(*lines.lines.back(), S::ReceivedAuthorizationRequest);
    // A declined permanent request and a peer not heard for a few seconds.
    lines.lines.push_back(lineIn(QStringLiteral("Declined"), S::Standby));
    lines.lines.back()->setPeerNote(HFXLine::PeerNote::DeclinedPermanent);
    lines.lines.push_back(lineIn(QStringLiteral("Quiet"), S::Standby));
    lines.lines.back()->setLinkQuiet(true);
    clock.advance(1.2);
    // Stands in for a choice made with the headset: the border view moves its white frame to the
    // cell at index 1. It hides the frame 10 s after the last choice, so the frame still shows in
    // the picture 0.5 s later and in the desktop ones at 1.0 and 1.5 s.
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kRemoteActiveLineChanged, nullptr,
                                                  {{QStringLiteral("lineIndex"), 1}});
    clock.advance(0.5);
    screen.grab().save(QDir(folder).filePath(tablet ? "talk_collection_tablet.png" : "talk_collection_phone.png"));
    // A desktop window in landscape, at the tablet's size and at a full-HD screen's.
    if (tablet) {
        for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
            screen.resize(size);
            clock.advance(0.5);
            screen.grab().save(QDir(folder).filePath(QStringLiteral("talk_collection_%1x%2.png").arg(size.width()).arg(size.height())));
        }
    }
}

// Keeps the drawer's groups and lines in two plain lists, so the drawer can be worked through its
// own methods without the real line handling. Groups created through it are kept in the list, and
// a removed group also stops observing. The lists are public for groupsDrawer to fill and clear.
class GallerySource : public HFXGroupsSource {
public:
    QList<std::shared_ptr<GroupLine>> groups() const override { return list; }
    QList<std::shared_ptr<HFXLine>> connectedLines() const override { return lines; }
    std::shared_ptr<GroupLine> createGroup(const QString& name, const QUuid& id, const QList<QUuid>& ids) override
    {
        auto g = std::make_shared<GroupLine>(name, id, ids);
        list.push_back(g);
        return g;
    }
    void removeGroup(const std::shared_ptr<GroupLine>& g) override
    {
        list.removeOne(g);
        g->stopObserving();
    }
    QList<std::shared_ptr<GroupLine>> list;
    QList<std::shared_ptr<HFXLine>> lines;
};

void groupsDrawer(const QString& folder, hfx::TestClock& clock)
{
    // Declared before the drawer, which works on it by reference, so that it outlives the drawer.
    GallerySource source;
    const S states[] = {S::Standby, S::SendingPushToTalk, S::Permanent, S::ReceivingPushToTalk};
    int i = 0;
    for (S s : states)
        source.lines.push_back(lineIn(QStringLiteral("Peer %1").arg(++i), s));
    HFXManageGroupsViewController drawer(source);
    drawer.resize(350, 640);
    drawer.show();
    // Button presses and row moves are called directly, so the drawer changes its groups along the
    // same path as for a user, without mouse events.
    drawer.btnAddGroupPressed();
    drawer.btnAddGroupPressed();
    drawer.moveRow(2, 0, 0);
    drawer.moveRow(2, 2, 0);
    clock.advance(0.5);
    drawer.grab().save(QDir(folder).filePath("groups_drawer.png"));
    // Clearing the list drops its references to the groups, so they are told to stop observing
    // while they can still be reached.
    for (const auto& g : source.list)
        g->stopObserving();

    // A group saved with a member who is not connected, beside an empty one.
    source.list.clear();
    source.createGroup(QStringLiteral("Saved group"), QUuid::createUuid(), {QUuid::createUuid()});
    drawer.btnAddGroupPressed();
    clock.advance(0.5);
    drawer.grab().save(QDir(folder).filePath("groups_drawer_waiting.png"));
    for (const auto& g : source.list)
        g->stopObserving();
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is just the default: one already set in the environment wins.
    // QApplication reads the variable when it is constructed, so this must come first.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Points the program's home at a temporary folder before anything else runs, so the user's own
    // settings neither alter the pictures nor get changed. The folder is removed when main
    // returns.
    qputenv("HARPFOX_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Checked after QApplication has taken out the options it knows itself, so argv[1] is the
    // folder even when a Qt option comes first.
    if (argc < 2) {
        std::fprintf(stderr, "usage: hfx_talk_gallery <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Discards all of Qt's messages, warnings included; when a picture comes out wrong, this is
    // why the console stays silent.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    hfx::TestClock clock;
    // One clock serves all the pictures and only moves forward. The tablet pass comes last, so the
    // groups drawer below is drawn with the device still set to tablet.
    for (bool tablet : {false, true}) {
        cells(folder, tablet, clock);
        choicesAndGroups(folder, tablet, clock);
        collection(folder, tablet, clock);
    }
    groupsDrawer(folder, clock);
    std::printf("talk gallery written to %s\n", qPrintable(folder));
    return 0;
}
