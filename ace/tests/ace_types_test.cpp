/*
 * Checks how the audio object type and the audio content type turn numbers into display text and
 * text back into numbers. The two directions are separate: some texts that are printed cannot be
 * parsed, and some accepted names are never printed. Parsing ignores case, and a failure returns
 * false, sets the value to 0 and logs the text.
 */
#include <ace/ace_types.h>

#include <gtest/gtest.h>

#include <sstream>

#include <hfxtest/logcapture.h>

using mmt::ace::CAudioContentType;
using mmt::ace::CAudioObjectType;

TEST(AudioObjectType, DefaultIsInvalid)
{
    CAudioObjectType t;
    EXPECT_EQ(t.m_type, -1);
    EXPECT_EQ(t.toString(), "invalid");
    std::ostringstream os;
    os << t;
    EXPECT_EQ(os.str(), "invalid");
}

// An unlisted number such as 3, 101 or -2 gives an empty text; only -1 gives "invalid". The stream
// operator must print the same as toString().
TEST(AudioObjectType, DisplayTexts)
{
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {
        {-1, "invalid"}, {0, "Null"},       {1, "AAC-main"}, {2, "AAC-LC"},     {3, ""},
        {5, "HE-AAC"},   {17, "ER-AAC-LC"}, {23, "AAC-LD"},  {29, "HE-AACv2"},  {39, "AAC-ELD"},
        {42, "USAC"},    {43, "SAOC"},      {44, "AAC-ELDv2"}, {100, "Tevra"},  {101, ""},
        {-2, ""},
    };
    for (const auto& c : cases) {
        CAudioObjectType t(c.value);
        EXPECT_EQ(t.toString(), c.text) << c.value;
        std::ostringstream os;
        os << t;
        EXPECT_EQ(os.str(), c.text) << c.value;
    }
}

TEST(AudioObjectType, Parse)
{
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"aac-eld", true, 39},  {"AAC-ELD", true, 39},  {"Aac-Eld", true, 39},
        {"aAc-eLd", true, 39},  {"null", true, 0},      {"aac-main", true, 1},
        {"AAC-LC", true, 2},    {"he-aac", true, 5},    {"aac-sbr", true, 5},
        {"aac-ld", true, 23},   {"HE-AACv2", true, 29}, {"aac-ps", true, 29},
        {"usac", true, 42},     {"saoc", true, 43},     {"ld_mpeg_surround", true, 44},
        {"Tevra", true, 100},   {"ER-AAC-LC", false, 0}, {"er-aac-lc", false, 0},
        {"invalid", false, 0},  {"AAC-ELDv2", false, 0}, {"", false, 0},
        {" aac-eld", false, 0}, {"aac-eld ", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1, so the 0 expected after a failure shows that fromString overwrites the
        // value. As "null" also parses to 0, only the return value tells success from failure.
        CAudioObjectType t;
        EXPECT_EQ(t.fromString(c.text), c.ok) << c.text;
        EXPECT_EQ(t.m_type, c.value) << c.text;
    }
    // 44 prints as "AAC-ELDv2", but the table above refuses that text and accepts
    // "ld_mpeg_surround" for the same number.
    CAudioObjectType t(44);
    EXPECT_EQ(t.toString(), "AAC-ELDv2");
}

TEST(AudioContentType, TextsAndParse)
{
    EXPECT_EQ(CAudioContentType().toString(), "unknown");
    const struct {
        int32_t value;
        const char* text;
    } names[] = {{0, "unknown"},      {1, "music"},          {2, "lowDelayMusic"}, {3, "speech"},
                 {4, "lowDelaySpeech"}, {5, "unknown"},       {7, "unknown"},       {-1, "unknown"}};
    // Unlike object types, content types outside 1 to 4 print "unknown" and not an empty text.
    for (const auto& n : names) {
        std::ostringstream os;
        os << CAudioContentType(n.value);
        EXPECT_EQ(os.str(), n.text) << n.value;
    }

    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } parse[] = {
        {"music", true, 1},           {"MUSIC", true, 1},         {"lowDelayMusic", true, 2},
        {"speech", true, 3},          {"lowDelaySpeech", true, 4}, {"LOWDELAYSPEECH", true, 4},
        {"low delay speech", false, 0}, {"unknown", false, 0},    {"", false, 0},
    };
    for (const auto& p : parse) {
        // Starts at a valid value, speech, so a refused text must visibly reset it to 0.
        CAudioContentType t(3);
        EXPECT_EQ(t.fromString(p.text), p.ok) << p.text;
        EXPECT_EQ(t.m_type, p.value) << p.text;
    }
}

TEST(AudioTypes, ParseFailuresLogTheLowerCasedText)
{
    hfx::test::CLogCapture log;
    CAudioObjectType object(39);
    EXPECT_FALSE(object.fromString("ER-AAC-LC"));
    EXPECT_EQ(object.m_type, 0);
    CAudioContentType content(3);
    EXPECT_FALSE(content.fromString("Low Delay Speech"));
    EXPECT_EQ(content.m_type, 0);
    // Compares the whole log, so an extra debug line fails as well. The texts appear in lower case
    // because they are logged as they were after case folding.
    EXPECT_EQ(log.debug(), "acetypes:: 1:: error in parsing audio object type: er-aac-lc\n"
                           "acetypes:: 1:: error in parsing audio content type: low delay speech\n");

    // Drops the two failure lines, so the empty log expected below speaks for the successful
    // parses alone.
    log.clear();
    EXPECT_TRUE(object.fromString("AAC-ELD"));
    EXPECT_TRUE(content.fromString("lowDelaySpeech"));
    EXPECT_EQ(log.debug(), "");
}
