/*
 * Keeps the stream id, monitor core and node id given to an audio encoder or decoder and passes
 * them on to its monitor points. The encoder setters serve one point and the decoder setters five,
 * so a point added to the decoder has to be added to all three of its setters.
 */
#include <ace/ace_iaudiodecoder.h>
#include <ace/ace_iaudioencoder.h>

namespace mmt::ace {

// ---- IAudioEncoder ----

void IAudioEncoder::setStreamId(const CSharedStreamId& streamId)
{
    m_streamId = streamId;
    m_encodePoint.setStreamId(streamId);
}

void IAudioEncoder::setMonitorCore(const CSharedMonitorCore& monitorCore)
{
    m_monitorCore = monitorCore;
    m_encodePoint.setMonitorCore(monitorCore);
}

void IAudioEncoder::setMonitorNodeId(uint32_t nodeId)
{
    m_monitorNodeId = nodeId;
    m_encodePoint.setNodeId(int32_t(nodeId), 1);
}

bool IAudioEncoder::queryOption(const CAny&) const
{
    return false;
}

// ---- IAudioDecoder ----

void IAudioDecoder::setStreamId(const CSharedStreamId& streamId)
{
    m_streamId = streamId;
    for (CMonitorPoint* point : {&m_decodePoint, &m_concealPoint, &m_flushPoint, &m_dropPoint, &m_processLatePoint})
        point->setStreamId(streamId);
}

void IAudioDecoder::setMonitorCore(const CSharedMonitorCore& monitorCore)
{
    m_monitorCore = monitorCore;
    for (CMonitorPoint* point : {&m_decodePoint, &m_concealPoint, &m_flushPoint, &m_dropPoint, &m_processLatePoint})
        point->setMonitorCore(monitorCore);
}

void IAudioDecoder::setMonitorNodeId(uint32_t nodeId)
{
    // The points share the node id and differ in the second argument, 1 to 5, so these numbers
    // must stay distinct within the decoder.
    m_monitorNodeId = nodeId;
    m_decodePoint.setNodeId(int32_t(nodeId), 1);
    m_concealPoint.setNodeId(int32_t(nodeId), 2);
    m_flushPoint.setNodeId(int32_t(nodeId), 3);
    m_dropPoint.setNodeId(int32_t(nodeId), 4);
    m_processLatePoint.setNodeId(int32_t(nodeId), 5);
}

bool IAudioDecoder::queryOption(const CAny&) const
{
    return false;
}

} // namespace mmt::ace
