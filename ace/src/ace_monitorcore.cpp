/*
 * Connects streams to the buffers that take their monitoring entries. The core keeps two maps
 * under one mutex: stream to buffer, and buffer to the handlers attached to it. A handler caches
 * the buffer of its own stream, so that frequent readers need not ask the core. A stream has to be
 * registered before a handler is given both its id and the core, as the look-up happens at that
 * moment. Locks are taken in the order handler, then core; the core stores handler pointers but
 * makes no calls on them.
 */
#include <ace/ace_monitorcore.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>

#include <mmtniti/atomic.h>
#include <mmtniti/log.h>
#include <mmtniti/mutex.h>

#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

namespace mmt::ace {

using mmt::niti::CMutexLocker;
using mmt::niti::CSharedPtr;

namespace {

constexpr const char* kModule = "ace_monitorcore";

// Orders map keys by object address, so identity counts and not content: two CStreamId objects
// with the same SSRC are different keys, and a look-up has to use the very object that was
// registered.
template <typename T>
struct SByAddress {
    bool operator()(const CSharedPtr<T>& a, const CSharedPtr<T>& b) const { return a.get() < b.get(); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CMonitorHandler

class CMonitorHandler::CPrivate {
public:
    // Call under m_mutex after every change of m_buffer.
    void bufferChanged() { m_hasBuffer.store(!m_buffer.isNull(), std::memory_order_release); }

    mutable mmt::niti::CMutex m_mutex{false};
    CSharedPtr<CStreamId> m_streamId;
    CSharedMonitorCore m_core;
    CSharedMonitorBuffer m_buffer;
    // Mirrors whether m_buffer is set, so that the idle look-up needs no lock.
    std::atomic<bool> m_hasBuffer{false};
};

CMonitorHandler::CMonitorHandler() : d(new CPrivate) {}

CMonitorHandler::~CMonitorHandler()
{
    // The core keeps raw handler pointers, so this one has to leave its list before the object
    // goes. No lock is taken here; other threads must have stopped using the handler by now.
    if (d->m_core && d->m_streamId)
        d->m_core->unregisterMonitorHandler(this, d->m_streamId);
    d->m_buffer.dispose();
    d->m_core.dispose();
    d->m_streamId.dispose();
    delete d;
}

CSharedPtr<CStreamId> CMonitorHandler::streamId() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_streamId;
}

// Moves the handler to another stream. It leaves the old list first, while the old id is still
// there to find it, then fetches the new buffer and joins the new list. A null id is ignored, so
// an id once set can be replaced but not cleared.
void CMonitorHandler::setStreamId(const CSharedPtr<CStreamId>& streamId)
{
    if (!streamId)
        return;
    CMutexLocker lock(d->m_mutex);
    if (streamId == d->m_streamId)
        return;
    if (d->m_core && d->m_streamId)
        d->m_core->unregisterMonitorHandler(this, d->m_streamId);
    d->m_streamId = streamId;
    if (d->m_core) {
        // For an unregistered stream this gives a null buffer and the registration below adds
        // nothing, so the handler stays idle until its stream id or core changes.
        d->m_core->assignBufferForStream(d->m_streamId, d->m_buffer);
        d->bufferChanged();
        d->m_core->registerMonitorHandler(this, d->m_streamId);
    }
}

CSharedMonitorCore CMonitorHandler::monitorCore() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_core;
}

// Counterpart of setStreamId: whichever of the two calls comes second finds both parts present and
// attaches the buffer. A null core detaches the handler and drops its buffer.
void CMonitorHandler::setMonitorCore(const CSharedMonitorCore& core)
{
    CMutexLocker lock(d->m_mutex);
    if (core == d->m_core)
        return;
    if (d->m_core && d->m_streamId)
        d->m_core->unregisterMonitorHandler(this, d->m_streamId);
    d->m_core = core;
    if (d->m_streamId && d->m_core) {
        d->m_core->assignBufferForStream(d->m_streamId, d->m_buffer);
        d->bufferChanged();
        d->m_core->registerMonitorHandler(this, d->m_streamId);
    } else {
        d->m_buffer.dispose();
        d->bufferChanged();
    }
}

void CMonitorHandler::copyMonitorBuffer(CSharedMonitorBuffer& buffer) const
{
    // Idle path (no buffer attached, the running system): no lock, no count change.
    if (!d->m_hasBuffer.load(std::memory_order_acquire)) {
        buffer.dispose();
        return;
    }
    // The buffer may have been detached between the flag test and this lock. The copy is then
    // null, so callers have to check the result on this path too.
    CMutexLocker lock(d->m_mutex);
    buffer = d->m_buffer;
}

void CMonitorHandler::bufferForStream(const CSharedPtr<CStreamId>& streamId, CSharedMonitorBuffer& buffer) const
{
    CMutexLocker lock(d->m_mutex);
    if (d->m_core)
        d->m_core->assignBufferForStream(streamId, buffer);
    else
        buffer.dispose();
}

// ---------------------------------------------------------------------------------------------
// CMonitorCore

class CMonitorCore::CPrivate {
public:
    virtual ~CPrivate() = default;

    using CHandlerList = std::list<CMonitorHandler*>;

    // Unlocked look-up of a registered stream; null when not registered.
    const CSharedMonitorBuffer* findStream(const CSharedPtr<CStreamId>& streamId) const
    {
        // The returned pointer aims into m_streams, so it may be used only while m_mutex is held
        // and the entry exists.
        auto it = m_streams.find(streamId);
        return it == m_streams.end() ? nullptr : &it->second;
    }

    mutable mmt::niti::CMutex m_mutex{false};
    int32_t m_rtcpEnabled = 0;
    int32_t m_processingEnabled = 0;
    // An entry appears with the first handler and stays, with an empty list, after the last one
    // unregisters; unregisterStream removes it.
    std::map<CSharedMonitorBuffer, CHandlerList, SByAddress<CMonitorBuffer>> m_handlers;
    std::map<CSharedPtr<CStreamId>, CSharedMonitorBuffer, SByAddress<CStreamId>> m_streams;
};

CMonitorCore::CMonitorCore() : d(new CPrivate) {}

CMonitorCore::~CMonitorCore()
{
    delete d;
}

CSharedMonitorBuffer CMonitorCore::bufferForStream(const CSharedPtr<CStreamId>& streamId) const
{
    if (!streamId) {
        MMT_DLOG(kModule, 3) << "Error - null streamId provided to monitoring core!";
        return CSharedMonitorBuffer();
    }
    {
        // The pointer is copied under the lock, and the lock ends with this block so that the log
        // text below is built without it.
        CMutexLocker lock(d->m_mutex);
        if (const CSharedMonitorBuffer* buffer = d->findStream(streamId))
            return *buffer;
    }
    MMT_DLOG(kModule, 1) << "Error - buffer for the following stream not found, stream not registered?\n"
                         << "SSRC: " << streamId->ssrc() << "\n"
                         << "ConfSesh: " << streamId->conferenceSessionId() << "\n"
                         << "DplxSesh: " << streamId->duplexSessionId() << "\n"
                         << "SrcCNAME: " << streamId->cName() << "\n\n";
    return CSharedMonitorBuffer();
}

void CMonitorCore::assignBufferForStream(const CSharedPtr<CStreamId>& streamId, CSharedMonitorBuffer& buffer) const
{
    buffer = bufferForStream(streamId);
}

// Files the handler under the stream's buffer, not under the stream: two streams that share a
// buffer share one handler list. Unknown streams are skipped silently.
void CMonitorCore::registerMonitorHandler(CMonitorHandler* handler, const CSharedPtr<CStreamId>& streamId)
{
    if (!streamId)
        return;
    CMutexLocker lock(d->m_mutex);
    const CSharedMonitorBuffer* buffer = d->findStream(streamId);
    if (!buffer || !*buffer)
        return;
    auto it = d->m_handlers.find(*buffer);
    if (it == d->m_handlers.end()) {
        d->m_handlers.emplace(*buffer, CPrivate::CHandlerList{handler});
        return;
    }
    // A duplicate would survive the single erase in unregisterMonitorHandler and leave a stale
    // pointer behind.
    if (std::find(it->second.begin(), it->second.end(), handler) != it->second.end()) {
        MMT_DLOG(kModule, 3) << "Warning: attempt to add same Monitoring Handler twice!";
        return;
    }
    it->second.push_back(handler);
}

// Finds the list through the stream's present buffer, so it must run before the stream is
// unregistered; afterwards the look-up fails and nothing changes.
void CMonitorCore::unregisterMonitorHandler(CMonitorHandler* handler, const CSharedPtr<CStreamId>& streamId)
{
    if (!streamId)
        return;
    CMutexLocker lock(d->m_mutex);
    const CSharedMonitorBuffer* buffer = d->findStream(streamId);
    if (!buffer)
        return;
    if (!*buffer) {
        MMT_DLOG(kModule, 3) << "Warning: cannot remove Monitoring Handler - handler not found!";
        return;
    }
    auto it = d->m_handlers.find(*buffer);
    if (it == d->m_handlers.end())
        return;
    auto pos = std::find(it->second.begin(), it->second.end(), handler);
    if (pos == it->second.end()) {
        MMT_DLOG(kModule, 3) << "Warning: cannot remove Monitoring Handler - handler not found!";
        return;
    }
    it->second.erase(pos);
}

bool CMonitorCore::isRtcpMonitoringEnabled() const
{
    return mmt::niti::atomicLoad(&d->m_rtcpEnabled) == 1;
}

bool CMonitorCore::isProcessingMonitoringEnabled() const
{
    return mmt::niti::atomicLoad(&d->m_processingEnabled) == 1;
}

void CMonitorCore::setRtcpMonitoringEnabled(bool enabled)
{
    __atomic_store_n(&d->m_rtcpEnabled, enabled ? 1 : 0, __ATOMIC_SEQ_CST);
}

void CMonitorCore::setProcessingMonitoringEnabled(bool enabled)
{
    __atomic_store_n(&d->m_processingEnabled, enabled ? 1 : 0, __ATOMIC_SEQ_CST);
}

bool CMonitorCore::writeStreamIdEntry(const CSharedPtr<CStreamId>& streamId)
{
    // Works on its own copy of the pointer, so the core's mutex is already free during the write.
    CSharedMonitorBuffer buffer = bufferForStream(streamId);
    return buffer && buffer->writeStreamIdEntry(streamId);
}

bool CMonitorCore::writeSummaryEntry(const CSharedPtr<CStreamId>& streamId, const CSharedPtr<CMonitorEntry>& entry)
{
    CSharedMonitorBuffer buffer = bufferForStream(streamId);
    return buffer && entry && buffer->writeEntryPriority(entry);
}

bool CMonitorCore::writeRtcpEntry(const CSharedPtr<CStreamId>& streamId, const CSharedPtr<CMonitorEntry>& entry)
{
    CSharedMonitorBuffer buffer = bufferForStream(streamId);
    return buffer && entry && buffer->writeEntryPriority(entry);
}

bool CMonitorCore::registerStream(const CSharedPtr<CStreamId>& streamId, const CSharedMonitorBuffer& buffer)
{
    if (!streamId || !buffer)
        return false;
    CMutexLocker lock(d->m_mutex);
    d->m_streams[streamId] = buffer;
    return true;
}

bool CMonitorCore::unregisterStream(const CSharedPtr<CStreamId>& streamId)
{
    CMutexLocker lock(d->m_mutex);
    auto it = d->m_streams.find(streamId);
    if (it == d->m_streams.end())
        return false;
    // Copied because the erase destroys the map's own pointer, which the comparison below still
    // needs. With streams A and B on one buffer, removing A finds B and keeps the handler list;
    // removing B then drops it.
    const CSharedMonitorBuffer buffer = it->second;
    d->m_streams.erase(it);
    // Drop the buffer's handler list once no stream uses the buffer any more: its handlers can
    // no longer unregister from it.
    for (const auto& stream : d->m_streams)
        if (stream.second == buffer)
            return true;
    d->m_handlers.erase(buffer);
    return true;
}

size_t CMonitorCore::handlerCount(const CSharedMonitorBuffer& buffer) const
{
    CMutexLocker lock(d->m_mutex);
    auto it = d->m_handlers.find(buffer);
    return it == d->m_handlers.end() ? 0 : it->second.size();
}

bool CMonitorCore::hasHandler(const CSharedMonitorBuffer& buffer, const CMonitorHandler* handler) const
{
    CMutexLocker lock(d->m_mutex);
    auto it = d->m_handlers.find(buffer);
    return it != d->m_handlers.end() &&
           std::find(it->second.begin(), it->second.end(), handler) != it->second.end();
}

} // namespace mmt::ace
