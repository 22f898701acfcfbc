#include <ui/controls/texts.h>

#include <gtest/gtest.h>

namespace {

using hfx::ui::Texts;

TEST(Texts, LooksUpTheTableThenTheEnglishDefaultThenTheKey)
{
    Texts::setTable({});
    EXPECT_EQ(Texts::localized("HFXDefaultGroupName", "Group"), "Group");
    EXPECT_EQ(Texts::localized("What\u2019s New"), "What\u2019s New");
    EXPECT_EQ(Texts::localized("HFXCameraUnavailable"), "No camera available");
    EXPECT_EQ(Texts::localized("HFXUnknownKey"), "HFXUnknownKey");
    Texts::setTable({{"HFXDefaultGroupName", "Gruppe"}});
    EXPECT_EQ(Texts::localized("HFXDefaultGroupName", "Group"), "Gruppe");
    Texts::setTable({});
}

TEST(Texts, FillReplacesTheFirstMarkerWithTheArgumentTakenLiterally)
{
    struct Case {
        const char* format;
        const char* argument;
        const char* filled;
    };
    const Case cases[] = {
        {"Hey, %@!", "Anna", "Hey, Anna!"},
        {"Used by %@", "%d %@ %n", "Used by %d %@ %n"}, // an argument is never a format
        {"%d lines", "3", "3 lines"},
        {"no marker", "x", "no marker"},
        {"%@ and %@", "A", "A and %@"},
        {"100% sure %d", "2", "100% sure 2"},
        {"", "x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts::fill(QString::fromUtf8(c.format), QString::fromUtf8(c.argument)), QString::fromUtf8(c.filled)) << c.format;
    EXPECT_EQ(Texts::fill("%d of 12", qint64(6)), "6 of 12");
}

} // namespace
