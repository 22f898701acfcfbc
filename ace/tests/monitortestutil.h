// Helpers for the monitoring tests: an attached core, buffer and stream, and a text counter.
#pragma once

#include <string>
#include <vector>

#include <mmtniti/sharedptr.h>

#include <ace/ace_monitorbuffer.h>
#include <ace/ace_monitorcore.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

namespace hfxtest {

// Number of times `text` occurs in `haystack`.
inline size_t countOf(const std::string& haystack, const std::string& text)
{
    size_t n = 0;
    for (size_t pos = haystack.find(text); pos != std::string::npos; pos = haystack.find(text, pos + text.size()))
        ++n;
    return n;
}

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
