// Fixed catalogue of monitor point ids.
//
// Every place where a data unit can be observed is named by (node id, point enum). For each
// monitoring format version there is one immutable tree of such points that mirrors how data
// flows through the engine; each point carries a compact 8-bit short value unique within its
// tree. The trees are built at process start and only read afterwards, so any thread may
// search and print them without a lock.
// Not run by the app: it creates no monitor core; tests and diagnostic tools use monitoring.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <mmtniti/sharedptr.h>

namespace mmt::ace {

class CMonitorPointId;
using CSharedMonitorPointId = mmt::niti::CSharedPtr<CMonitorPointId>;

class CMonitorPointId {
public:
    // numberingOrder: 2 numbered before its children, 1 after them, 3 the root.
    CMonitorPointId(uint32_t nodeId, int32_t pointEnum, int32_t numberingOrder, int32_t processThreadId);

    uint32_t nodeId() const { return m_nodeId; }
    int32_t pointEnum() const { return m_pointEnum; }
    uint8_t shortValue() const { return m_shortValue; }
    int32_t numberingOrder() const { return m_numberingOrder; }
    int32_t processThreadId() const { return m_processThreadId; }
    const std::vector<CSharedMonitorPointId>& children() const { return m_children; }

    void setShortValue(uint8_t value) { m_shortValue = value; }
    // Appends a new child and returns it (tree building only).
    CSharedMonitorPointId addChild(uint32_t nodeId, int32_t pointEnum, int32_t numberingOrder,
                                   int32_t processThreadId);
    void addChild(const CSharedMonitorPointId& child) { m_children.push_back(child); }

private:
    uint32_t m_nodeId;
    int32_t m_pointEnum;
    uint8_t m_shortValue = 0;
    int32_t m_numberingOrder;
    int32_t m_processThreadId;
    std::vector<CSharedMonitorPointId> m_children;
};

// Root of the tree of a monitoring version: '4', '3', or '\0' for the test tree; empty (and
// logged) for any other version.
CSharedMonitorPointId moduleHierarchyForVersion(char version);

// Gives every point of the tree its short value in a mixed pre-/post-order walk, counting up
// from counter (start-up only). Beyond 255 every point gets 255 and an error is logged.
void assignShortMonitoringValues(const CSharedMonitorPointId& point, uint8_t& counter);

// Depth-first search, parent before children; out is emptied first.
bool findPointId(const CSharedMonitorPointId& root, uint32_t nodeId, uint16_t pointEnum,
                 CSharedMonitorPointId& out);

// Catalogue names of a point; pointName is left untouched when the point has no name.
void nodeAndPointNames(const CMonitorPointId& pointId, std::string& nodeName, std::string& pointName);
void nodeAndPointNames(uint32_t nodeId, int32_t pointEnum, std::string& nodeName, std::string& pointName);

// Node name, then "_" and the point name when there is one.
std::ostream& operator<<(std::ostream& os, const CMonitorPointId& pointId);

} // namespace mmt::ace
