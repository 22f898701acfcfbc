/*
 * Turns flat tables of monitoring points into trees, gives each point a one-byte number, and looks
 * up points and their names. The row tables are joined and handed to buildTree, which finds each
 * parent from the depth column alone. assignShortMonitoringValues then walks the tree, and the
 * order column decides whether a point is numbered before or after its children. SHierarchies
 * builds and numbers the three trees together, once, and they are shared from then on, so
 * moduleHierarchyForVersion returns pointers into common trees. Names come from a separate table
 * in findNode, which the tree code does not consult.
 */
#include <ace/ace_monitornodestructure.h>

#include <ostream>

#include <mmtniti/log.h>

namespace mmt::ace {

namespace {

constexpr const char* kModule = "ace_monitornodestructure";

struct SNodeNames {
    uint32_t nodeId;
    const char* nodeName;
    std::vector<const char*> pointNames; // index = point enum - 1
};

// Shared by the nodes that expose the same six points. The position is the meaning: enum 3 reads
// as the third name, tmpFadeOutStopFunction, so names must not be reordered.
const std::vector<const char*> kAducPoints = {"push",
                                              "pop",
                                              "tmpFadeOutStopFunction",
                                              "tmpResampleFunction",
                                              "outFadeOutStopFunction",
                                              "outResampleFunction"};

// Scans the table linearly and returns a pointer into static storage, or null for an unlisted id.
// A node added to the row tables needs an entry here too, or it prints as "Unrecognised Node".
const SNodeNames* findNode(uint32_t nodeId)
{
    static const SNodeNames kNodes[] = {
        {1, "monitorPointHierarchy", {}},
        {2, "testRxCreatorModule", {"push", "pop"}},
        {3, "testRxRtpDepackerModule", {"push", "pop"}},
        {4, "testRxSameFramingModule", {"push", "pop"}},
        {5, "testRxSpltCombModule", {"push", "pop"}},
        {6, "testRxAdaptModule", {"push", "pop"}},
        {7, "testRxCoreModule", {"push", "pop"}},
        {8, "testRxFinalModule", {"push", "pop"}},
        {1024, "aceInputOutputDevice", {"send", "receive"}},
        {2048,
         "aceDuplexCoreNode",
         {"pushPacket", "pushAudio", "pushAudioDataUnit", "popAudio", "popAudioDataUnit",
          "pushAudioDuInterval", "popAudioDuInterval"}},
        {2049, "aceSenderCoreNode", {"pushAudio", "pushAudioDataUnit", "convertEncodeAndSend", "pushAudioDuInterval"}},
        {2050,
         "aceReceiverCoreNode",
         {"pushPacket", "popAudio", "popAudioDataUnit", "onLateLoss", "onDropped", "onReturned",
          "popAudioDuInterval"}},
        {3072, "aceAcousticFrontEndModule", {"processMic"}},
        {3073, "aceADUCConsAECMicModule", kAducPoints},
        {3074, "aceADUCConsAECSpkModule", kAducPoints},
        {4096, "aceADUCConsEncoderModule", kAducPoints},
        {4097, "aceAudioEncoderModule", {"encode"}},
        {4098, "aceRtpPackerModule", {"pushEncoded", "popPacket"}},
        {5120, "aceRtpDepackerModule", {"pushPacket", "popEncoded"}},
        {5121, "aceJitterBufferModule", {"push", "pop"}},
        {5122, "aceAudioDecoderModule", {"decode", "conceal", "flush", "drop", "processLate"}},
        {5123, "aceAudioPlcModule", {"process", "conceal"}},
        {5124, "aceADUCConsTimeScalerModule", kAducPoints},
        {5125, "aceAudioTimeScalerModule", {"scale"}},
        {5126, "aceADUCProdSpkModule", {"push", "pop", "fadeOutStopFunction", "resampleFunction"}},
        {6144, "aceMcuMixer", {"mix", "popAudioDataUnit"}},
    };
    for (const SNodeNames& n : kNodes)
        if (n.nodeId == nodeId)
            return &n;
    return nullptr;
}

// One point of a tree as listed: depth (0 = root), node id, point enum, order, thread.
struct SPointRow {
    int depth;
    uint32_t nodeId;
    int32_t pointEnum;
    // 1 numbers the point after its children; any other value numbers it before them. The tables
    // use 3 for the root and 2 for the other points numbered first.
    int32_t order;
    int32_t thread;
};

// Rows must be listed depth first, start with a depth 0 row, and go at most one level deeper than
// the row before, because a parent is known only as the last row seen one level up.
CSharedMonitorPointId buildTree(const std::vector<SPointRow>& rows)
{
    std::vector<CSharedMonitorPointId> path;
    CSharedMonitorPointId root;
    for (const SPointRow& r : rows) {
        if (r.depth == 0) {
            root = CSharedMonitorPointId(new CMonitorPointId(r.nodeId, r.pointEnum, r.order, r.thread));
            path.assign(1, root);
            continue;
        }
        // Cuts the path back to the ancestors of this row, leaving its parent last. After the
        // depth 6 rows below 2049/3, the row {4, 2049, 4} keeps four elements: the root, 2048/2,
        // 2048/3 and 2049/1, so 2049/4 becomes a child of 2049/1.
        path.resize(static_cast<size_t>(r.depth));
        path.push_back(path.back()->addChild(r.nodeId, r.pointEnum, r.order, r.thread));
    }
    return root;
}

// Sender side of versions '3' and '4': 2048/2 and everything below it, without the speaker-side
// acoustic points (version '3' appends them to 2048/2, version '4' puts them under 2048/4).
std::vector<SPointRow> pushAudioBranch()
{
    // In version '4' these rows take the numbers 3 to 24. 2049/3 has order 1, so its eight
    // children get 8 to 15 first and it gets 16 itself.
    return {
        {1, 2048, 2, 2, 5},
        {2, 2048, 3, 2, 5},
        {3, 2049, 1, 2, 5},
        {4, 2049, 2, 2, 5},
        {5, 4096, 1, 2, 5},
        {5, 2049, 3, 1, 6},
        {6, 4096, 3, 2, 6},
        {6, 4096, 4, 2, 6},
        {6, 4096, 5, 2, 6},
        {6, 4096, 6, 2, 6},
        {6, 4096, 2, 1, 6},
        {6, 4097, 1, 2, 6},
        {6, 4098, 1, 2, 6},
        {6, 4098, 2, 1, 6},
        {4, 2049, 4, 2, 5},
        {2, 2048, 6, 2, 5},
        {2, 3073, 1, 2, 5},
        {2, 3073, 3, 2, 1},
        {2, 3073, 4, 2, 1},
        {2, 3073, 5, 2, 1},
        {2, 3073, 6, 2, 1},
        {2, 3073, 2, 1, 1},
    };
}

// These rows begin at depth 2 and name no parent, so they hang below whichever depth 1 point comes
// last before them. They must follow a branch that supplies one.
std::vector<SPointRow> speakerAcousticPoints()
{
    return {
        {2, 3074, 1, 2, 2}, {2, 3074, 3, 2, 1}, {2, 3074, 4, 2, 1}, {2, 3074, 5, 2, 1},
        {2, 3074, 6, 2, 1}, {2, 3074, 2, 1, 1}, {2, 3072, 1, 2, 1},
    };
}

// Adds three points directly below the root. 2048/1 leads to 2050/1, and the remaining 21 rows are
// all children of 2050/1.
std::vector<SPointRow> networkBranch()
{
    return {
        {1, 1024, 1, 2, 6},  {1, 1024, 2, 1, 4},  {1, 2048, 1, 2, 4},  {2, 2050, 1, 2, 4},
        {3, 5120, 1, 2, 4},  {3, 5120, 2, 1, 4},  {3, 5121, 1, 2, 4},  {3, 5121, 2, 1, 2},
        {3, 2050, 4, 1, 2},  {3, 2050, 5, 1, 2},  {3, 2050, 6, 1, 2},  {3, 5122, 1, 2, 2},
        {3, 5122, 2, 2, 2},  {3, 5122, 3, 2, 2},  {3, 5122, 4, 1, 2},  {3, 5122, 5, 1, 2},
        {3, 5123, 1, 2, 2},  {3, 5123, 2, 1, 2},  {3, 5124, 1, 2, 2},  {3, 5124, 3, 2, 2},
        {3, 5124, 4, 2, 2},  {3, 5124, 5, 2, 2},  {3, 5124, 6, 2, 2},  {3, 5124, 2, 1, 2},
        {3, 5125, 1, 2, 2},
    };
}

// 2048/4 and its playout branch, without the speaker-side acoustic points.
std::vector<SPointRow> popAudioBranch()
{
    return {
        {1, 2048, 4, 1, 2}, {2, 2048, 5, 1, 2}, {3, 2050, 2, 1, 2}, {4, 2050, 3, 1, 2},
        {5, 5126, 1, 2, 2}, {5, 5126, 3, 2, 2}, {5, 5126, 4, 2, 2}, {5, 5126, 2, 1, 2},
        {4, 2050, 7, 1, 2}, {2, 2048, 7, 1, 2},
    };
}

void append(std::vector<SPointRow>& to, const std::vector<SPointRow>& rows)
{
    to.insert(to.end(), rows.begin(), rows.end());
}

CSharedMonitorPointId buildVersion4()
{
    // The table has 67 rows in all, so numbering ends at 67, well below the one-byte limit. Moving
    // a row changes the number of the points around it, and with it the meaning of the numbers in
    // written entries.
    std::vector<SPointRow> rows = {{0, 1, 0, 3, 0}, {1, 6144, 1, 2, 2}};
    append(rows, pushAudioBranch());
    append(rows, networkBranch());
    append(rows, popAudioBranch());
    // Placed after popAudioBranch so that the last depth 1 point is 2048/4. As that point has
    // order 1, it is numbered 66, after these seven rows have taken 59 to 65.
    append(rows, speakerAcousticPoints());
    rows.push_back({1, 6144, 2, 1, 2});
    return buildTree(rows);
}

CSharedMonitorPointId buildVersion3()
{
    std::vector<SPointRow> rows = {{0, 1, 0, 3, 0}};
    append(rows, pushAudioBranch());
    append(rows, speakerAcousticPoints());
    append(rows, networkBranch());
    append(rows, popAudioBranch());
    // Both mixer points close this tree, whereas version '4' opens with 6144/1. The same 67 points
    // therefore carry different numbers in the two versions.
    rows.push_back({1, 6144, 2, 1, 2});
    rows.push_back({1, 6144, 1, 2, 2});
    return buildTree(rows);
}

CSharedMonitorPointId buildTestTree()
{
    return buildTree({
        {0, 1, 0, 3, 0},
        {1, 2, 1, 2, 4},
        {1, 2, 2, 1, 4},
        {1, 7, 1, 2, 4},
        {2, 3, 1, 2, 4},
        {2, 3, 2, 1, 4},
        {2, 4, 1, 2, 4},
        {1, 7, 2, 1, 4},
        {2, 4, 2, 1, 4},
        {2, 5, 1, 2, 4},
        {2, 5, 2, 1, 4},
        {2, 6, 1, 2, 4},
        {2, 6, 2, 1, 4},
        {1, 8, 1, 2, 4},
        {1, 8, 2, 1, 4},
    });
}

struct SHierarchies {
    CSharedMonitorPointId test;
    CSharedMonitorPointId version3;
    CSharedMonitorPointId version4;

    SHierarchies() : test(buildTestTree()), version3(buildVersion3()), version4(buildVersion4())
    {
        // The counter restarts for each tree, so every tree numbers its root 1 and a short value
        // can be read only together with its version.
        uint8_t counter = 0;
        assignShortMonitoringValues(test, counter);
        counter = 0;
        assignShortMonitoringValues(version3, counter);
        counter = 0;
        assignShortMonitoringValues(version4, counter);
    }
};

// Built on first use; the start-up hook below makes that happen before main.
const SHierarchies& hierarchies()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // the constructor finishes the numbering before anyone sees the trees.
    static const SHierarchies s_hierarchies;
    return s_hierarchies;
}

// The comma expression drops the reference and stores true; what matters is the call, which runs
// during static initialisation. Code that asks even earlier still gets complete trees, because
// hierarchies() builds on demand.
const bool s_hierarchiesBuilt = (hierarchies(), true);

// Increments before assigning, so the first point gets 1 and 0 stays free to mean "no point",
// which CMonitorPoint relies on.
void numberPoint(CMonitorPointId& point, uint8_t& counter)
{
    // The counter stays at 255 instead of wrapping to 0, and any further points share the value
    // 255.
    if (counter == 255) {
        MMT_DLOG(kModule, 1) << "Error - out of short monitoring values!";
        point.setShortValue(255);
        return;
    }
    ++counter;
    point.setShortValue(counter);
}

} // namespace

CMonitorPointId::CMonitorPointId(uint32_t nodeId, int32_t pointEnum, int32_t numberingOrder, int32_t processThreadId)
    : m_nodeId(nodeId), m_pointEnum(pointEnum), m_numberingOrder(numberingOrder), m_processThreadId(processThreadId)
{
}

// The parent keeps one reference and the caller gets another, which lets buildTree go on adding
// below the child.
CSharedMonitorPointId CMonitorPointId::addChild(uint32_t nodeId, int32_t pointEnum, int32_t numberingOrder,
                                                int32_t processThreadId)
{
    CSharedMonitorPointId child(new CMonitorPointId(nodeId, pointEnum, numberingOrder, processThreadId));
    m_children.push_back(child);
    return child;
}

// Takes the version as a character, so '4' and not 4; the zero character selects the test tree. An
// unknown version is logged and yields a null pointer, which findPointId treats as an empty tree.
CSharedMonitorPointId moduleHierarchyForVersion(char version)
{
    (void)s_hierarchiesBuilt;
    switch (version) {
    case '4':
        return hierarchies().version4;
    case '3':
        return hierarchies().version3;
    case '\0':
        return hierarchies().test;
    default:
        MMT_DLOG(kModule, 1) << "Error - module hierachy not found for monitoring version: " << version;
        return CSharedMonitorPointId();
    }
}

// Recursive walk that numbers a point either on the way down or on the way back up. The two tests
// of the order are exact opposites, so each point is numbered once. The counter goes by reference
// through the whole walk and must start at 0.
void assignShortMonitoringValues(const CSharedMonitorPointId& point, uint8_t& counter)
{
    if (!point)
        return;
    if (point->numberingOrder() != 1)
        numberPoint(*point, counter);
    for (const CSharedMonitorPointId& child : point->children())
        assignShortMonitoringValues(child, counter);
    if (point->numberingOrder() == 1)
        numberPoint(*point, counter);
}

namespace {

// Depth-first search in table order; the first match ends it. The stored enum is narrowed to 16
// bits to compare it with the narrower argument.
bool searchPointId(const CSharedMonitorPointId& point, uint32_t nodeId, uint16_t pointEnum, CSharedMonitorPointId& out)
{
    if (!point)
        return false;
    if (point->nodeId() == nodeId && static_cast<uint16_t>(point->pointEnum()) == pointEnum) {
        out = point;
        return true;
    }
    for (const CSharedMonitorPointId& child : point->children())
        if (searchPointId(child, nodeId, pointEnum, out))
            return true;
    return false;
}

} // namespace

bool findPointId(const CSharedMonitorPointId& root, uint32_t nodeId, uint16_t pointEnum, CSharedMonitorPointId& out)
{
    // Disposed first so that a miss leaves it null, since the result below is read from out and
    // not from the search.
    out.dispose();
    searchPointId(root, nodeId, pointEnum, out);
    return !out.isNull();
}

// Writes pointName only when the node is known and the enum lies within its names, so callers
// should pass in an empty string. For 2048 and 2 it gives "aceDuplexCoreNode" and "pushAudio".
void nodeAndPointNames(uint32_t nodeId, int32_t pointEnum, std::string& nodeName, std::string& pointName)
{
    const SNodeNames* node = findNode(nodeId);
    if (!node) {
        nodeName = "Unrecognised Node";
        return;
    }
    nodeName = node->nodeName;
    if (pointEnum >= 1 && static_cast<size_t>(pointEnum) <= node->pointNames.size())
        pointName = node->pointNames[static_cast<size_t>(pointEnum) - 1];
}

void nodeAndPointNames(const CMonitorPointId& pointId, std::string& nodeName, std::string& pointName)
{
    nodeAndPointNames(pointId.nodeId(), pointId.pointEnum(), nodeName, pointName);
}

std::ostream& operator<<(std::ostream& os, const CMonitorPointId& pointId)
{
    std::string nodeName;
    std::string pointName;
    nodeAndPointNames(pointId, nodeName, pointName);
    os << nodeName;
    // A point without a name, such as the root with enum 0, prints its node name alone with no
    // trailing underscore.
    if (!pointName.empty())
        os << "_" << pointName;
    return os;
}

} // namespace mmt::ace
