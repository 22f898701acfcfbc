/*
 * Checks the trees of monitor points, one for each monitoring version, against tables of expected
 * values. A version character picks a tree, a search by node id and point enum picks a point in
 * it, and the point then yields its short value, children, order, thread and printed name. Short
 * values are handed out while the tree is walked, so they depend on a point's place and can differ
 * between versions that hold the same points. A tree built by hand shows what happens when the
 * one-byte counter runs out.
 */
#include <ace/ace_monitornodestructure.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <hfxtest/logcapture.h>

using namespace mmt::ace;

namespace {

std::string printed(const CMonitorPointId& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

// Counts the point itself and everything below it, so a leaf gives 1. The pointer must not be
// null.
size_t countPoints(const CSharedMonitorPointId& p)
{
    size_t n = 1;
    for (const auto& c : p->children())
        n += countPoints(c);
    return n;
}

// Visits a parent before its children and the children in stored order.
void collect(const CSharedMonitorPointId& p, std::function<void(const CMonitorPointId&)> f)
{
    f(*p);
    for (const auto& c : p->children())
        collect(c, f);
}

struct SLookupCase {
    // A character and not a number: '4' picks a tree, the value 4 does not. The zero character has
    // a tree of its own.
    char version;
    uint32_t nodeId;
    uint16_t pointEnum;
    bool found;
    // A 0 here means that the value is not compared.
    int shortValue;     // expected when found
    // Direct children only, not the whole subtree.
    size_t children;    // expected when found
    int32_t order;      // expected when found
    int32_t thread;     // expected when found
    const char* name;   // printed form when found
};

// Shows how place and order set the number. In version 4 the point 2049/3 has order 1 and gets 16,
// after its children 8 to 15, while 2048/2 has order 2 and gets 3, ahead of its own. The failing
// rows cover a known node with an unknown point, an unknown node, and a node that exists in other
// versions but not in this tree.
const SLookupCase kLookups[] = {
    {'4', 1, 0, true, 1, 7, 3, 0, "monitorPointHierarchy"},
    {'4', 6144, 1, true, 2, 0, 2, 2, "aceMcuMixer_mix"},
    {'4', 2048, 2, true, 3, 8, 2, 5, "aceDuplexCoreNode_pushAudio"},
    {'4', 4096, 1, true, 7, 0, 2, 5, "aceADUCConsEncoderModule_push"},
    {'4', 4096, 3, true, 8, 0, 2, 6, "aceADUCConsEncoderModule_tmpFadeOutStopFunction"},
    {'4', 4098, 1, true, 14, 0, 2, 6, "aceRtpPackerModule_pushEncoded"},
    {'4', 4098, 2, true, 15, 0, 1, 6, "aceRtpPackerModule_popPacket"},
    {'4', 2049, 3, true, 16, 8, 1, 6, "aceSenderCoreNode_convertEncodeAndSend"},
    {'4', 2050, 4, true, 0, 0, 1, 2, "aceReceiverCoreNode_onLateLoss"},
    {'4', 2048, 4, true, 0, 9, 1, 2, "aceDuplexCoreNode_popAudio"},
    {'4', 3074, 1, true, 0, 0, 2, 2, "aceADUCConsAECSpkModule_push"},
    {'4', 5121, 2, true, 0, 0, 1, 2, "aceJitterBufferModule_pop"},
    {'4', 1024, 2, true, 0, 0, 1, 4, "aceInputOutputDevice_receive"},
    {'4', 6144, 2, true, 67, 0, 1, 2, "aceMcuMixer_popAudioDataUnit"},
    {'4', 4098, 3, false, 0, 0, 0, 0, ""},
    {'4', 2, 1, false, 0, 0, 0, 0, ""},
    {'4', 9999, 1, false, 0, 0, 0, 0, ""},
    {'3', 1, 0, true, 1, 7, 3, 0, "monitorPointHierarchy"},
    {'3', 2048, 2, true, 2, 15, 2, 5, "aceDuplexCoreNode_pushAudio"},
    {'3', 2048, 4, true, 0, 2, 1, 2, "aceDuplexCoreNode_popAudio"},
    {'3', 6144, 1, true, 67, 0, 2, 2, "aceMcuMixer_mix"},
    {'\0', 1, 0, true, 1, 6, 3, 0, "monitorPointHierarchy"},
    {'\0', 2, 1, true, 2, 0, 2, 4, "testRxCreatorModule_push"},
    {'\0', 7, 1, true, 0, 3, 2, 4, "testRxCoreModule_push"},
    {'\0', 6, 2, true, 0, 0, 1, 4, "testRxAdaptModule_pop"},
    {'\0', 4098, 1, false, 0, 0, 0, 0, ""},
};

} // namespace

TEST(MonitorNodeStructure, LookupTable)
{
    for (const SLookupCase& c : kLookups) {
        SCOPED_TRACE(std::string("version ") + std::to_string(int(c.version)) + " node " +
                     std::to_string(c.nodeId) + "/" + std::to_string(c.pointEnum));
        CSharedMonitorPointId root = moduleHierarchyForVersion(c.version);
        ASSERT_FALSE(root.isNull());
        CSharedMonitorPointId out = root; // must be emptied on failure
        EXPECT_EQ(findPointId(root, c.nodeId, c.pointEnum, out), c.found);
        if (!c.found) {
            EXPECT_TRUE(out.isNull());
            continue;
        }
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out->nodeId(), c.nodeId);
        EXPECT_EQ(out->pointEnum(), c.pointEnum);
        if (c.shortValue != 0) {
            EXPECT_EQ(out->shortValue(), c.shortValue);
        }
        EXPECT_EQ(out->children().size(), c.children);
        EXPECT_EQ(out->numberingOrder(), c.order);
        EXPECT_EQ(out->processThreadId(), c.thread);
        EXPECT_EQ(printed(*out), c.name);
    }
}

TEST(MonitorNodeStructure, TreesHaveUniqueShortValuesAndPairs)
{
    const std::pair<char, size_t> trees[] = {{'4', 67}, {'3', 67}, {'\0', 15}};
    for (auto [version, size] : trees) {
        CSharedMonitorPointId root = moduleHierarchyForVersion(version);
        ASSERT_FALSE(root.isNull());
        EXPECT_EQ(countPoints(root), size);
        std::set<int> values;
        std::set<std::pair<uint32_t, int32_t>> pairs;
        collect(root, [&](const CMonitorPointId& p) {
            values.insert(p.shortValue());
            pairs.insert({p.nodeId(), p.pointEnum()});
        });
        // Every point numbered 1..size exactly once, every pair present once.
        EXPECT_EQ(values.size(), size);
        // With as many distinct values as points, a smallest of 1 and a largest equal to the size
        // leave no room for gaps.
        EXPECT_EQ(*values.begin(), 1);
        EXPECT_EQ(*values.rbegin(), static_cast<int>(size));
        EXPECT_EQ(pairs.size(), size);
    }
    // Versions 3 and 4 hold the same points with the same orders and threads.
    std::set<std::tuple<uint32_t, int32_t, int32_t, int32_t>> v3, v4;
    // Short values are left out because they differ: 2048/2 is 2 in version 3 and 3 in version 4.
    // Parents are left out too, since the same point has 15 children in one tree and 8 in the
    // other.
    collect(moduleHierarchyForVersion('3'), [&](const CMonitorPointId& p) {
        v3.insert({p.nodeId(), p.pointEnum(), p.numberingOrder(), p.processThreadId()});
    });
    collect(moduleHierarchyForVersion('4'), [&](const CMonitorPointId& p) {
        v4.insert({p.nodeId(), p.pointEnum(), p.numberingOrder(), p.processThreadId()});
    });
    EXPECT_EQ(v3, v4);
}

TEST(MonitorNodeStructure, ChildrenOfConvertEncodeAndSendHoldEightToFifteen)
{
    CSharedMonitorPointId p;
    ASSERT_TRUE(findPointId(moduleHierarchyForVersion('4'), 2049, 3, p));
    std::vector<int> values;
    for (const auto& c : p->children())
        values.push_back(c->shortValue());
    EXPECT_EQ(values, (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15}));
    // Index 4 is the child with short value 12.
    EXPECT_EQ(printed(*p->children()[4]), "aceADUCConsEncoderModule_pop");
}

TEST(MonitorNodeStructure, Version4RootChildrenOrder)
{
    std::vector<std::string> names;
    for (const auto& c : moduleHierarchyForVersion('4')->children())
        names.push_back(printed(*c));
    EXPECT_EQ(names, (std::vector<std::string>{"aceMcuMixer_mix", "aceDuplexCoreNode_pushAudio",
                                               "aceInputOutputDevice_send", "aceInputOutputDevice_receive",
                                               "aceDuplexCoreNode_pushPacket", "aceDuplexCoreNode_popAudio",
                                               "aceMcuMixer_popAudioDataUnit"}));
    // The vector is used again, so without this front() would still give the first version 4 name.
    names.clear();
    for (const auto& c : moduleHierarchyForVersion('3')->children())
        names.push_back(printed(*c));
    EXPECT_EQ(names.front(), "aceDuplexCoreNode_pushAudio");
    // The mixer point comes last here but first in version 4, which is why its short value is 67
    // in one tree and 2 in the other.
    EXPECT_EQ(names.back(), "aceMcuMixer_mix");
}

TEST(MonitorNodeStructure, Names)
{
    struct {
        uint32_t node;
        int32_t point;
        const char* nodeName;
        const char* pointName; // "" = untouched
    } cases[] = {
        {2050, 4, "aceReceiverCoreNode", "onLateLoss"},
        {1, 0, "monitorPointHierarchy", ""},
        {5124, 6, "aceADUCConsTimeScalerModule", "outResampleFunction"},
        {5126, 4, "aceADUCProdSpkModule", "resampleFunction"},
        {5122, 5, "aceAudioDecoderModule", "processLate"},
        {3072, 2, "aceAcousticFrontEndModule", ""},
        {77, 1, "Unrecognised Node", ""},
    };
    for (const auto& c : cases) {
        // The preset text tells a point name that was left alone from one that was set to empty.
        // That happens for an unknown node and also for a known node with an unknown point, such
        // as 3072 with 2.
        std::string node, point = "keep";
        nodeAndPointNames(c.node, c.point, node, point);
        EXPECT_EQ(node, c.nodeName);
        EXPECT_EQ(point, std::string(c.pointName).empty() ? "keep" : c.pointName);
        CMonitorPointId id(c.node, c.point, 2, 0);
        // The underscore appears only when there is a point name, so 1/0 prints as the node name
        // alone.
        EXPECT_EQ(printed(id), std::string(c.nodeName) + (std::string(c.pointName).empty() ? "" : "_") + c.pointName);
    }
}

TEST(MonitorNodeStructure, UnknownVersionLogsAndReturnsEmpty)
{
    hfx::test::CLogCapture log;
    EXPECT_TRUE(moduleHierarchyForVersion('5').isNull());
    EXPECT_NE(log.debug().find("Error - module hierachy not found for monitoring version: 5"), std::string::npos)
        << log.debug();
    EXPECT_TRUE(moduleHierarchyForVersion(4).isNull()); // the number 4, not the character
}

TEST(MonitorNodeStructure, NumberingBeyond255Saturates)
{
    // The root and 299 children make 300 points, more than a one-byte counter can number.
    CSharedMonitorPointId root(new CMonitorPointId(1, 0, 3, 0));
    for (int i = 1; i < 300; ++i)
        root->addChild(10, i, i % 2 ? 2 : 1, 4);
    hfx::test::CLogCapture log;
    uint8_t counter = 0;
    assignShortMonitoringValues(root, counter);
    EXPECT_EQ(counter, 255);
    EXPECT_EQ(root->shortValue(), 1);
    // The root takes 1 and child k takes k + 2, so index 253 gets 255, the last free value. Index
    // 254 would need 256 and stays at 255, as do all later ones.
    EXPECT_EQ(root->children()[253]->shortValue(), 255);
    EXPECT_EQ(root->children()[254]->shortValue(), 255);
    EXPECT_EQ(root->children()[298]->shortValue(), 255);
    size_t pos = 0, count = 0;
    const std::string msg = "Error - out of short monitoring values!";
    while ((pos = log.debug().find(msg, pos)) != std::string::npos) {
        ++count;
        // Steps past the match just found; otherwise the search would find it again without end.
        pos += msg.size();
    }
    // One message for each point beyond the limit, 45 in all.
    EXPECT_EQ(count, 300u - 255u);
}

TEST(MonitorNodeStructure, EmptyRootFindsNothing)
{
    // Starts non-null to show that a search in an empty tree also clears the result.
    CSharedMonitorPointId out(new CMonitorPointId(1, 0, 3, 0));
    EXPECT_FALSE(findPointId(CSharedMonitorPointId(), 1, 0, out));
    EXPECT_TRUE(out.isNull());
}
