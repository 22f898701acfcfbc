// The what's-new check on real user defaults in a temporary HARPFOX_HOME, and its screen offscreen.
#include <ui/panels/whatsnew.h>
#include <ui/panels/whatsnewviewcontroller.h>

#include <platform/userdefaults.h>

#include <hfxtest/harpfoxhome.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using hfx::ui::WhatsNew;

class WhatsNewCheck : public testing::Test {
protected:
    // Besides plain versions the list holds malformed entries: a version whose value is no array,
    // and one with a number among its features and a number as a title.
    static QJsonObject list()
    {
        return QJsonDocument::fromJson(R"({
            "1.0": [{"title": "First"}],
            "1.1": [{"title": "Groups"}, {"title": "Listen"}],
            "1.2": [{"title": "Speech"}],
            "1.10": [{"title": "Ten"}],
            "2.0": [{"title": "Two"}],
            "1.3": "not a list",
            "1.4": [7, {"title": 3, "detail": "only text keys"}]
        })").object();
    }
    // The versions handed over, or nullopt when the handler was not called.
    std::optional<QStringList> run(const QString& running)
    {
        // Stays nullopt unless the handler runs, which keeps "not called" apart from "called with
        // no versions". The keys come in text order, so "1.10" stands before "1.2" in the expected
        // lists.
        std::optional<QStringList> got;
        WhatsNew::check(list(), running, [&](const WhatsNew::Features& f) { got = f.keys(); });
        return got;
    }
    hfx::test::HarpfoxHome m_home;
};

TEST_F(WhatsNewCheck, ShowsOnlyVersionsAfterTheLastRunUpToTheRunningOne)
{
    EXPECT_EQ(run("1.1"), std::nullopt); // first run: nothing, version recorded
    EXPECT_EQ(hfx::UserDefaults::standard().stringValue(WhatsNew::lastVersionKey()), "1.1");
    EXPECT_EQ(run("1.1"), std::nullopt); // same version again
    // 1.2 up to 1.10 numerically (1.3 is no list and 1.4 holds one usable feature); not 2.0.
    EXPECT_EQ(run("1.10"), QStringList({"1.10", "1.2", "1.4"}));
    EXPECT_EQ(hfx::UserDefaults::standard().stringValue(WhatsNew::lastVersionKey()), "1.10");
    EXPECT_EQ(run("1.10"), std::nullopt);
    EXPECT_EQ(run("1.9"), std::nullopt); // going back shows nothing
    hfx::UserDefaults::standard().reload();
    // The run as 1.9 lowered the recorded version, so 1.10 counts as new once more; had the record
    // stayed at 1.10, 2.0 would come alone. "2.0.0" equals the listed "2.0", which is therefore
    // included.
    EXPECT_EQ(run("2.0.0"), QStringList({"1.10", "2.0"}));
}

TEST_F(WhatsNewCheck, FeaturesKeepOnlyTheirTextKeys)
{
    // The first run records 1.3 and shows nothing, which leaves 1.4 as the one version in reach of
    // the next check.
    run("1.3");
    WhatsNew::Features features;
    WhatsNew::check(list(), "1.4", [&](const WhatsNew::Features& f) { features = f; });
    ASSERT_EQ(features.keys(), QStringList({"1.4"}));
    // Of the two entries under 1.4, the 7 is no object and is dropped; the other loses its numeric
    // title and keeps its detail.
    ASSERT_EQ(features["1.4"].size(), 1);
    EXPECT_EQ(features["1.4"][0], QVariantMap({{"detail", "only text keys"}}));
}

TEST_F(WhatsNewCheck, AppFeatureListParsesAndEmptyVersionDoesNothing)
{
    EXPECT_FALSE(WhatsNew::appFeatureList().isEmpty());
    // An empty version neither calls the handler nor leaves a record, so the next run with a real
    // version still counts as the first.
    EXPECT_EQ(run(""), std::nullopt);
    EXPECT_FALSE(hfx::UserDefaults::standard().contains(WhatsNew::lastVersionKey()));
}

TEST(WhatsNewVersions, CompareNumerically)
{
    struct Case {
        const char *a, *b;
        int order;
    };
    // Missing parts count as zero ("1.0" equals "1", an empty string equals "0") and letters after
    // a number are ignored. The twenty-digit number does not fit 64 bits and must still come out
    // as the larger.
    const Case cases[] = {{"2.10", "2.9", 1}, {"1.0", "1", 0}, {"1.0.1", "1.0", 1}, {"0.9", "1.0", -1},
                          {"1.2b", "1.2", 0}, {"10", "9.99", 1},  {"", "0", 0}, {"99999999999999999999", "1", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(WhatsNew::compareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
        // The swapped pair must give the opposite sign, so each row checks both directions.
        EXPECT_EQ(WhatsNew::compareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
    }
}

// Numbers the versions from 1.9 upwards: two versions give 1.9 and 1.10, a pair whose order
// differs between text and number.
WhatsNew::Features features(int versions, int perVersion, bool icons)
{
    WhatsNew::Features f;
    for (int v = 0; v < versions; ++v)
        for (int i = 0; i < perVersion; ++i) {
            QVariantMap m{{"title", QString("T%1").arg(i)}, {"detail", "Some detail text"}};
            if (icons)
                m["icon"] = "Settings";
            f[QString("1.%1").arg(v + 9)].push_back(m);
        }
    return f;
}

TEST(WhatsNewScreenLayout, GridFromFiveHundredFortyPointsWideAndListBelow)
{
    struct Case {
        int width;
        bool grid;
        QSize item;
        int header;
    };
    // 539 and 540 sit on either side of the switch. At 540 two grid items of 270 fill the width
    // exactly; at 1024 the items keep that size and do not stretch.
    for (const Case c : {Case{540, true, {270, 187}, 115}, Case{539, false, {320, 108}, 70}, Case{1024, true, {270, 187}, 115}}) {
        SCOPED_TRACE(c.width);
        HFXWhatsNewViewController screen(features(2, 2, true));
        screen.resize(c.width, 700);
        screen.show();
        EXPECT_EQ(screen.collectionView()->width(), c.width);
        EXPECT_EQ(screen.shouldUseGridLayout(), c.grid);
        EXPECT_EQ(screen.itemSize(), c.item);
        EXPECT_EQ(screen.headerSize(0), QSize(c.width, c.header));
        // Only the first section carries the title; the later ones have an empty header.
        EXPECT_EQ(screen.headerSize(1), QSize(0, 0));
        EXPECT_EQ(screen.headerDivider()->isVisibleTo(&screen), c.grid);
        if (c.grid) {
            EXPECT_EQ(screen.headerDivider()->width(), 296);
        }
        EXPECT_EQ(screen.headerLabel()->text(), QString::fromUtf8("What\u2019s New"));
        for (auto* cell : screen.cells()) {
            EXPECT_EQ(cell->size(), c.item);
            EXPECT_EQ(cell->layoutStyle(), c.grid ? 1u : 0u);
            // Cells lie side by side or below each other, never on top of another.
            for (auto* other : screen.cells()) {
                if (other != cell) {
                    EXPECT_FALSE(cell->geometry().intersects(other->geometry()));
                }
            }
        }
    }
}

TEST(WhatsNewScreenLayout, SectionsNewestFirstAndTheSmallGridInset)
{
    HFXWhatsNewViewController screen;
    screen.resize(800, 600);
    screen.show();
    WhatsNew::Features f{{"2.9", {{{"title", "a"}}}}, {"2.10", {{{"title", "b"}}}}, {"2.1", {{{"title", "c"}}}}};
    screen.setFeatures(f);
    EXPECT_EQ(screen.orderedKeys(), QStringList({"2.10", "2.9", "2.1"}));
    EXPECT_EQ(screen.cells().first()->title(), "b");
    EXPECT_EQ(screen.sectionInset(0), QMargins());

    struct Case {
        int versions, perVersion, top;
    };
    // The top inset of 16 belongs to a grid with a single version of at most four features; a
    // fifth feature or a second version removes it.
    for (const Case c : {Case{1, 3, 16}, Case{1, 4, 16}, Case{1, 5, 0}, Case{2, 1, 0}}) {
        screen.setFeatures(features(c.versions, c.perVersion, false));
        EXPECT_EQ(screen.sectionInset(0).top(), c.top) << c.versions << "x" << c.perVersion;
    }
    screen.resize(400, 600);
    screen.setFeatures(features(1, 3, false));
    EXPECT_EQ(screen.sectionInset(0).top(), 0); // the list has no inset
}

TEST(WhatsNewCell, IconShowsAndHidesAcrossReuseAndTheTextOpensItsTarget)
{
    HFXWhatsNewFeatureCollectionViewCell cell;
    EXPECT_EQ(cell.layoutStyle(), HFXWhatsNewFeatureCollectionViewCell::kNoStyle);
    cell.resize(320, 108);
    cell.show();
    cell.setLayoutStyle(0);
    cell.setTitle("Title");
    cell.setDetail("Detail <b>not bold</b>");
    EXPECT_EQ(cell.detailTextLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(cell.imageView()->isVisible());
    const int textLeftWithout = cell.textLabel()->x();
    cell.setIcon(hfx::ui::appImage("Settings"));
    EXPECT_TRUE(cell.imageView()->isVisible());
    EXPECT_GT(cell.textLabel()->x(), textLeftWithout);
    cell.prepareForReuse();
    EXPECT_FALSE(cell.imageView()->isVisible());
    EXPECT_TRUE(cell.title().isEmpty());
    // A reused cell must show its picture again after prepareForReuse has hidden it.
    cell.setIcon(hfx::ui::appImage("Menu"));
    EXPECT_TRUE(cell.imageView()->isVisible());

    std::vector<QUrl> opened;
    // The opener is static and so shared by every cell, and this one holds a reference to a local
    // vector.
    HFXWhatsNewFeatureCollectionViewCell::setUrlOpener([&](const QUrl& u) { opened.push_back(u); });
    QTest::mouseClick(cell.detailTextLabel(), Qt::LeftButton); // no target yet
    cell.setTarget("https://example.org/news");
    QTest::mouseClick(cell.detailTextLabel(), Qt::LeftButton);
    // A file, plain http, https without a host and a script: none of these may reach the opener,
    // so the https page stays the single entry.
    for (const char* refused : {"file:///etc/passwd", "http://example.org/", "https://", "javascript:alert(1)"}) {
        cell.setTarget(refused);
        cell.detailTapped();
    }
    // The opener is reset before the ASSERT, which can leave the test early; otherwise later cells
    // would call into a vector that no longer exists.
    HFXWhatsNewFeatureCollectionViewCell::setUrlOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/news"));
}

TEST(WhatsNewCell, CloseControlClosesTheScreen)
{
    HFXWhatsNewViewController screen(features(1, 1, false));
    screen.resize(400, 600);
    screen.show();
    int closed = 0;
    QObject::connect(&screen, &WhatsNewScreen::closed, [&] { ++closed; });
    QTest::mouseClick(screen.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(screen.isVisible());
}

} // namespace
