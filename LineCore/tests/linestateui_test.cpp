/*
 * Checks the colours and indicator images that stand for a line state. A table holds the expected
 * look of each state name, and the first test runs it through the four combinations of muted and
 * disabled. The other tests cover the image lookup by name and the palette getters, whose colours
 * the table's expectations share.
 */
#include <lines/core/hfxlinestate.h>
#include <lines/core/hfxlinestateui.h>

#include <gtest/gtest.h>

namespace {

// The expected look of a state that is neither muted nor disabled; with either flag set, just the
// state name is still used from the row.
struct Row {
    const char* state;
    QColor background;
    QColor text;
    const char* image;
};

// The colours stand above the table because objects in one source file are initialised in the
// order of their definition, and kRows copies them.
const QColor kWhite(Qt::white);
const QColor kBlack(Qt::black);
const QColor kStandby(56, 145, 180);
const QColor kPushToTalk(60, 175, 135);
const QColor kPermanent(193, 53, 92);
const QColor kListenOnly(255, 193, 7);
const QColor kGrey(128, 128, 128);

// Several states share a look on purpose: the requests for a permanent line look like standby. The
// two listen-only roles share colours and differ in the image.
const Row kRows[] = {
    {"HFXLineStateAvailable", kWhite, kBlack, "IndicatorStandby"},
    {"HFXLineStateRequestingAuthorization", kWhite, kBlack, "IndicatorStandby"},
    {"HFXLineStateReceivedAuthorizationRequest", kWhite, kBlack, "IndicatorStandby"},
    {"HFXLineStateAuthorizationDenied", kWhite, kBlack, "IndicatorStandby"},
    {"HFXLineStateReceivedAuthorizationDenied", kWhite, kBlack, "IndicatorStandby"},
    {"HFXLineStateStandby", kStandby, kWhite, "IndicatorStandby"},
    {"HFXLineStateSendingPushToTalk", kPushToTalk, kWhite, "IndicatorOutgoing"},
    {"HFXLineStateReceivingPushToTalk", kPushToTalk, kWhite, "IndicatorIncoming"},
    {"HFXLineStateSimultaneousPushToTalk", kPushToTalk, kWhite, "IndicatorDuplex"},
    {"HFXLineStateRequestingPermanent", kStandby, kWhite, "IndicatorStandby"},
    {"HFXLineStateReceivedPermanentRequest", kStandby, kWhite, "IndicatorStandby"},
    {"HFXLineStatePermanent", kPermanent, kWhite, "IndicatorDuplex"},
    {"HFXLineStateRequestingPermanentListenOnly", kStandby, kWhite, "IndicatorStandby"},
    {"HFXLineStateReceivedPermanentRequestListenOnly", kStandby, kWhite, "IndicatorStandby"},
    {"HFXLineStatePermanentListenOnlySender", kListenOnly, kBlack, "IndicatorOutgoing"},
    {"HFXLineStatePermanentListenOnlyListener", kListenOnly, kBlack, "IndicatorIncoming"},
    {"HFXLineStateInitialized", kBlack, kBlack, "IndicatorStandby"},
    {"HFXLineStateNoState", kBlack, kBlack, "IndicatorStandby"},
    {"HFXLineStateUnknown", kBlack, kBlack, "IndicatorStandby"}, // reads as Initialized
};

// Every state plain, muted, disabled and both: colours, text colour and indicator image.
TEST(LineStateUITest, PresentationOfEveryState)
{
    // The extra row is the unknown name at the end of the table. A state added to the enum count
    // without a row here stops the test at this line.
    ASSERT_EQ(std::size(kRows), kHFXLineStateCount + 1);
    struct Flags {
        bool muted;
        bool disabled;
    };
    for (const Row& row : kRows) {
        // Nineteen rows with four flag pairs give 76 combinations; the trace names the state and
        // its flags when one fails.
        for (const Flags flags : {Flags{false, false}, Flags{true, false}, Flags{false, true}, Flags{true, true}}) {
            SCOPED_TRACE(std::string(row.state) + (flags.muted ? " muted" : "") + (flags.disabled ? " disabled" : ""));
            const QString name = QString::fromLatin1(row.state);
            // Either flag replaces the state's own colours with grey and white.
            const bool plain = !flags.muted && !flags.disabled;
            // Disabled is asked first and so wins over muted: HFXLineStatePermanent with both
            // flags gives IndicatorDisabled, with muted alone IndicatorInterruption, and with
            // neither IndicatorDuplex.
            const QString image = flags.disabled ? "IndicatorDisabled"
                                  : flags.muted  ? "IndicatorInterruption"
                                                 : QString::fromLatin1(row.image);
            EXPECT_EQ(HFXLineStateUI::backgroundColorForState(name, flags.muted, flags.disabled),
                      plain ? row.background : kGrey);
            EXPECT_EQ(HFXLineStateUI::fontColorForState(name, flags.muted, flags.disabled),
                      plain ? row.text : kWhite);
            EXPECT_EQ(HFXLineStateUI::indicatorImageNameForState(name, flags.muted, flags.disabled), image);
            const QImage picture = HFXLineStateUI::indicatorImageForState(name, flags.muted, flags.disabled);
            EXPECT_FALSE(picture.isNull());
            // Ties the two lookups together: the image given for a state must be the one found
            // under the expected name.
            EXPECT_EQ(picture, hfxImageNamed(image));
        }
    }
}

TEST(LineStateUITest, ImagesAreDistinctAndLookedUpByName)
{
    const char* const names[] = {"IndicatorDisabled", "IndicatorInterruption", "IndicatorOutgoing",
                                 "IndicatorIncoming", "IndicatorDuplex", "IndicatorStandby"};
    // Compares the pictures themselves, pair by pair, so two names that lead to the same picture
    // are found.
    for (const char* a : names) {
        for (const char* b : names) {
            if (a != b) {
                EXPECT_NE(hfxImageNamed(a), hfxImageNamed(b)) << a << " " << b;
            }
        }
    }
    // An unknown name gives a null image, which callers can test with isNull().
    EXPECT_TRUE(hfxImageNamed("IndicatorMissing").isNull());
    EXPECT_TRUE(hfxImageNamed("").isNull());
}

TEST(LineStateUITest, PaletteColoursAreBuiltOnce)
{
    struct Entry {
        // The getters return references, which lets the test compare addresses as well as colours.
        const QColor& (*get)();
        QColor expected;
    };
    const Entry entries[] = {
        {&UIColor_HFStateColor::disabledBackground, QColor::fromRgbF(0.5f, 0.5f, 0.5f)},
        {&UIColor_HFStateColor::standyBackground, kStandby},
        {&UIColor_HFStateColor::pushToTalkBackground, kPushToTalk},
        {&UIColor_HFStateColor::permanentBackground, kPermanent},
        {&UIColor_HFStateColor::permanentListenOnlyBackground, kListenOnly},
        {&UIColor_HFStateColor::harpfoxOrange, QColor(243, 111, 0)},
    };
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.get(), entry.expected);
        EXPECT_EQ(entry.get().alphaF(), 1.0f);
        // Two calls must give the same object. A colour built anew for each call could still be
        // equal in value but would fail here.
        EXPECT_EQ(&entry.get(), &entry.get());
    }
    // The components are whole numbers from 0 to 255; the example includes both ends of the range.
    EXPECT_EQ(HFXLineStateUI::colorFromRGB(0, 255, 128), QColor(0, 255, 128));
}

} // namespace
