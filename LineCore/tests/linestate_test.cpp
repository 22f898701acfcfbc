/*
 * Checks the line states against tables written out by hand: the tag, the stored name and the
 * permitted next states of each, indexed by tag. A state change is asked for with two stored
 * names; the processor of the old state decides, and a refusal is logged with both names. The
 * processors are found by qualified name in an object factory, which is tested here for its own
 * rules too. The log is captured around the calls, so that an unexpected line fails as well as a
 * missing one.
 */
#include <lines/core/hfxlinestate.h>
#include <lines/core/hfxlinestaterules.h>
#include <lines/core/hfxlinestateprocessors.h>
#include <lines/core/hfxobjectfactory.h>
#include <platform/hfxsystemlog.h>

#include <gtest/gtest.h>

#include <set>

#include <hfxtest/qtlogcapture.h>

namespace {

using S = HFXLineState;

// The position in this list is the tag, and the table of allowed changes uses the same order. A
// new state has to be entered at the same place in both.
const char* const kNames[kHFXLineStateCount] = {
    "HFXLineStateAvailable",
    "HFXLineStateRequestingAuthorization",
    "HFXLineStateReceivedAuthorizationRequest",
    "HFXLineStateAuthorizationDenied",
    "HFXLineStateReceivedAuthorizationDenied",
    "HFXLineStateStandby",
    "HFXLineStateSendingPushToTalk",
    "HFXLineStateReceivingPushToTalk",
    "HFXLineStateSimultaneousPushToTalk",
    "HFXLineStateRequestingPermanent",
    "HFXLineStateReceivedPermanentRequest",
    "HFXLineStatePermanent",
    "HFXLineStateRequestingPermanentListenOnly",
    "HFXLineStateReceivedPermanentRequestListenOnly",
    "HFXLineStatePermanentListenOnlySender",
    "HFXLineStatePermanentListenOnlyListener",
    "HFXLineStateInitialized",
    "HFXLineStateNoState",
};

// Allowed new states (by tag) for each old state (by tag).
const std::set<int> kAllowed[kHFXLineStateCount] = {
    {1, 2},                    // Available
    {0, 4, 5},                 // RequestingAuthorization
    {0, 5},                    // ReceivedAuthorizationRequest
    {1, 2},                    // AuthorizationDenied
    {1, 2},                    // ReceivedAuthorizationDenied
    {0, 6, 7, 9, 10, 12, 13},  // Standby
    {0, 5, 7, 8, 10, 13},      // SendingPushToTalk
    {0, 5, 6, 8, 9, 12},       // ReceivingPushToTalk
    {6, 7},                    // SimultaneousPushToTalk
    {5, 11, 14},               // RequestingPermanent
    {5, 11},                   // ReceivedPermanentRequest
    {5},                       // Permanent
    {5, 11, 15},               // RequestingPermanentListenOnly
    {5, 14},                   // ReceivedPermanentRequestListenOnly
    {5},                       // PermanentListenOnlySender
    {5},                       // PermanentListenOnlyListener
    {0},                       // Initialized
    {},                        // NoState
};

// Builds the complete expected log line. The names go in unchanged, so even a trailing blank must
// reappear in the log.
QString refusal(const QString& from, const QString& to)
{
    return QStringLiteral("[HARPFOX.HFXLineStateInspector] State change not allowed from: ") + from +
           QStringLiteral(" to: ") + to;
}

TEST(LineStateTest, TagsNamesAndOrder)
{
    const auto& all = hfxAllLineStates();
    ASSERT_EQ(all.size(), 18u);
    for (int tag = 0; tag < 18; ++tag) {
        const S state = all[static_cast<std::size_t>(tag)];
        EXPECT_EQ(hfxLineStateTag(state), tag);
        EXPECT_EQ(hfxLineStateName(state), QString::fromLatin1(kNames[tag]));
        EXPECT_EQ(hfxLineStateFromName(QString::fromLatin1(kNames[tag])), state);
        // The hash is the tag itself, which makes it different for every state.
        EXPECT_EQ(qHash(state), static_cast<size_t>(tag));
    }
    EXPECT_EQ(hfxModuleName(), "HARPFOX");
}

// The three lookups agree on known names and differ on unknown ones: no value, Initialized, or 0.
// Since 0 is also the tag of Available, a caller of the last one cannot tell an unknown name from
// that state.
TEST(LineStateTest, NameLookupsDifferOnUnknownNames)
{
    struct Case {
        QString name;
        std::optional<S> fromStoredName;
        S fromInspector;
        uint fromNames;
    };
    // Case and blanks count: a lower-case name and one with a trailing blank are both unknown, as
    // is the empty name.
    const Case cases[] = {
        {"HFXLineStateStandby", S::Standby, S::Standby, 5},
        {"HFXLineStateNoState", S::NoState, S::NoState, 17},
        {"hfxlinestatestandby", std::nullopt, S::Initialized, 0},
        {"HFXLineStateStandby ", std::nullopt, S::Initialized, 0},
        {"", std::nullopt, S::Initialized, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(hfxLineStateFromName(c.name), c.fromStoredName);
        EXPECT_EQ(HFXLineStateInspector::stateFromName(c.name), c.fromInspector);
        EXPECT_EQ(HFXLineStateNames::getEnumFromString(c.name), c.fromNames);
    }
}

TEST(LineStateTest, DisplayNamesAndTagLookup)
{
    const auto names = HFXLineStateNames::HFXLineStateDisplayNames();
    ASSERT_EQ(names.size(), 18);
    for (uint tag = 0; tag < 18; ++tag) {
        EXPECT_EQ(names.value(tag), QString::fromLatin1(kNames[tag]));
        EXPECT_EQ(HFXLineStateNames::getStringFromEnum(tag), QString::fromLatin1(kNames[tag]));
    }
    // 18 is the first tag past the end, and 0xFFFFFFFF is what -1 becomes as an unsigned number.
    // Both give no name.
    EXPECT_EQ(HFXLineStateNames::getStringFromEnum(18), std::nullopt);
    EXPECT_EQ(HFXLineStateNames::getStringFromEnum(0xFFFFFFFFu), std::nullopt);
}

// Every (old, new) pair of the 18 states: allowed exactly when the rules list it; every refusal
// of a change to another state writes the one refusal line with both stored names; an allowed
// change, and a refused one to the state the line is in, write nothing.
TEST(LineStateTest, AllPairsFollowTheRules)
{
    // Runs all 324 pairs. Standby to Permanent, 5 to 11, is not in the table and must be refused
    // with a log line. Standby to Standby is not in it either and is refused too, but silently.
    for (int from = 0; from < 18; ++from) {
        for (int to = 0; to < 18; ++to) {
            const QString oldName = QString::fromLatin1(kNames[from]);
            const QString newName = QString::fromLatin1(kNames[to]);
            SCOPED_TRACE((oldName + " -> " + newName).toStdString());
            HFXLog::resetRepeatsForTesting(); // each pair as if it came alone
            // A new capture for each pair, so that lines from an earlier pair cannot satisfy or
            // spoil the check.
            hfx::test::QtLogCapture log;
            const bool expected = kAllowed[from].count(to) != 0;
            EXPECT_EQ(HFXLineStateInspector::allowStateChange(oldName, newName), expected);
            if (expected || from == to)
                EXPECT_TRUE(log.lines().isEmpty());
            else
                EXPECT_EQ(log.lines(), QStringList{refusal(oldName, newName)});
        }
    }
}

TEST(LineStateTest, UnknownNamesAreRefusedAndLogged)
{
    struct Case {
        QString from;
        QString to;
    };
    const Case cases[] = {
        {"HFXLineStateAvailable", "HFXLineStateStandby "},   // Standby with a trailing blank
        {"HFXLineStateInitialized", "HFXLineStateAvailablex"},
        {"HFXLineStateStandby", ""},
        {"HFXLineStateStandby ", "HFXLineStateAvailable"},   // no processor of that name
        {"", "HFXLineStateAvailable"},
        {"HFXLineStateBase", "HFXLineStateAvailable"},
    };
    // A name can be unknown on either side. An unknown new name is matched by no rule, an unknown
    // old one has no processor to ask; both end in the same refusal and the same log text.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + " -> " + c.to).toStdString());
        hfx::test::QtLogCapture log;
        EXPECT_FALSE(HFXLineStateInspector::allowStateChange(c.from, c.to));
        EXPECT_EQ(log.lines(), QStringList{refusal(c.from, c.to)});
    }
    // Standby-with-a-blank is refused from every state.
    for (const char* from : kNames)
        EXPECT_FALSE(HFXLineStateInspector::allowStateChange(QString::fromLatin1(from), "HFXLineStateStandby "));
}

TEST(ObjectFactoryTest, FindsProcessorsByQualifiedName)
{
    EXPECT_NE(HFXObjectFactory::create(QStringLiteral("HARPFOX.HFXLineStateStandbyProcessor")), nullptr);
    EXPECT_NE(ObjectFactory<HFXLineStateBase>::create(QStringLiteral("HARPFOX.HFXLineStateInitializedProcessor")),
              nullptr);
    // The module prefix is required and case counts. NoState has no processor at all, which fits
    // its empty row in the table: no change leads out of it.
    for (const char* name : {"HFXLineStateStandbyProcessor", "HARPFOX.HFXLineStateNoStateProcessor",
                             "HARPFOX.HFXLineStateBase", "harpfox.HFXLineStateStandbyProcessor", ""})
        EXPECT_EQ(HFXObjectFactory::create(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(HFXObjectFactory::create(std::nullopt), nullptr);
}

TEST(ObjectFactoryTest, InitializerFormAndTypedFront)
{
    // A type outside the family of state processors, with a field that shows whether the
    // initializer has run.
    struct Other : HFXObject {
        int value = 0;
    };
    // Registration is static and not undone here, so the name is one that no other class uses.
    HFXObjectFactory::registerClass("HARPFOX.FactoryTestOther", [] { return std::make_unique<Other>(); });
    // The initializer takes over the new object and must give it back, since the factory returns
    // what it gets from it. The cast relies on this initializer being used for Other alone.
    const HFXObjectFactory::Initializer init = [](std::unique_ptr<HFXObject> object, const QVariant& arg) {
        static_cast<Other*>(object.get())->value = arg.toInt();
        return object;
    };
    auto made = HFXObjectFactory::create(QStringLiteral("HARPFOX.FactoryTestOther"), init, QVariant(7));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<Other*>(made.get())->value, 7);
    // With an argument but an empty initializer the result is null, although the class is
    // registered; the object is not handed out without its initialization.
    EXPECT_EQ(HFXObjectFactory::create(QStringLiteral("HARPFOX.FactoryTestOther"), {}, QVariant(7)), nullptr);
    EXPECT_EQ(HFXObjectFactory::create(QStringLiteral("HARPFOX.Missing"), init, QVariant(7)), nullptr);
    // An object of another family gives nothing through the typed front.
    EXPECT_EQ(ObjectFactory<HFXLineStateBase>::create(QStringLiteral("HARPFOX.FactoryTestOther")), nullptr);
    // The type matches here, unlike in the line above, so the null comes from the empty
    // initializer alone.
    EXPECT_EQ(ObjectFactory<Other>::create(QStringLiteral("HARPFOX.FactoryTestOther"), {}, QVariant(1)), nullptr);
}

TEST(LineStateTest, BaseProcessorRaises)
{
    const HFXLineStateBase base;
    // Caught by hand because the message is checked too. The base class must raise an error and
    // not answer false, which would make a forgotten override look like an ordinary refusal.
    try {
        (void)base.allowStateChange(S::Standby);
        FAIL() << "no error raised";
    } catch (const HFXInternalInconsistencyError& error) {
        EXPECT_STREQ(error.what(), "Method allowStateChange has to be implemented, when subclassing.");
    }
}

} // namespace
