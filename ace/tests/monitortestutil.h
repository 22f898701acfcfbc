// Helpers for the monitoring tests: debug-log capture and an attached core, buffer and stream.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <mmtniti/log.h>
#include <mmtniti/sharedptr.h>

#include <ace/ace_monitorbuffer.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

namespace hfxtest {

// Captures the debug log with every module enabled; restores the default (off) afterwards.
class CLogCapture {
public:
    CLogCapture()
    {
        mmt::CLogOut::instance().setModuleFilter({"all"});
        mmt::CLogOut::instance().setLevelThreshold(6);
        mmt::CLogOut::instance().setOutput(&m_out);
    }
    ~CLogCapture()
    {
        mmt::CLogOut::instance().setOutput(nullptr);
        mmt::CLogOut::instance().setModuleFilter({});
        mmt::CLogOut::instance().setLevelThreshold(1);
    }
    std::string text() const { return m_out.str(); }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
    size_t count(const std::string& s) const
    {
        const std::string t = text();
        size_t n = 0;
        for (size_t pos = t.find(s); pos != std::string::npos; pos = t.find(s, pos + s.size()))
            ++n;
        return n;
    }
    void clear() { m_out.str(""); }

private:
    std::ostringstream m_out;
};

// A core with one registered stream and its buffer.
struct SAttachedStream {
    mmt::ace::CSharedMonitorCore core{new mmt::ace::CMonitorCore};
    mmt::ace::CSharedStreamId stream{mmt::ace::CStreamId::createOutbound("cname", 0x11223344u, "duplex", "conf")};
    mmt::ace::CSharedMonitorBuffer buffer;

    explicit SAttachedStream(bool processing = true, uint32_t totalSize = 64 * 1024, uint32_t highestMasterId = 0xFFFF)
    {
        mmt::ace::CMonitorBuffer::SConfig config;
        config.m_totalSize = totalSize;
        config.m_highestMasterId = highestMasterId;
        buffer = mmt::ace::CSharedMonitorBuffer(new mmt::ace::CMonitorBuffer(config));
        core->registerStream(stream, buffer);
        core->setProcessingMonitoringEnabled(processing);
    }

    // Non-priority entries of one type, in write order.
    template <typename T>
    std::vector<T*> nonPriority(int typeId) const
    {
        std::vector<T*> out;
        for (const auto& e : buffer->nonPriorityEntries())
            if (e->entryTypeId() == typeId)
                out.push_back(static_cast<T*>(e.get()));
        return out;
    }
    size_t nonPriorityCount(int typeId) const { return nonPriority<mmt::ace::CMonitorEntry>(typeId).size(); }
};

} // namespace hfxtest
