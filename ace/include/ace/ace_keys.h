#pragma once
// The engine's property keys: 83 process-wide CId objects named s_<name>. They live in one array
// in table order, so maps (ordered by key address) iterate and print in that order. The array
// is constructed before ordinary static objects (init priority) and destroyed after them.
#include <cstdint>
#include <string>

#include <ace/ace_id.h>

namespace mmt::ace {

// Number of keys in the table.
inline constexpr int kKeyCount = 83;

// The table itself, in table order (s_rtpClockRate first, s_testing last).
extern const CId g_keyTable[kKeyCount];

inline constexpr const CId& s_rtpClockRate = g_keyTable[0]; // uint32_t
inline constexpr const CId& s_rtpTimeStamp = g_keyTable[1]; // uint32_t
inline constexpr const CId& s_rtpDuration = g_keyTable[2]; // uint32_t
inline constexpr const CId& s_rtpSeqNo = g_keyTable[3]; // uint32_t
inline constexpr const CId& s_mediaConfig = g_keyTable[4]; // CSharedDataMap
inline constexpr const CId& s_mediaSubtype = g_keyTable[5]; // std::string
inline constexpr const CId& s_payloadTypeId = g_keyTable[6]; // uint8_t
inline constexpr const CId& s_channels = g_keyTable[7]; // uint32_t
inline constexpr const CId& s_sampleRate = g_keyTable[8]; // uint32_t
inline constexpr const CId& s_ssrc = g_keyTable[9]; // uint32_t
inline constexpr const CId& s_profileLevelId = g_keyTable[10]; // uint32_t
inline constexpr const CId& s_rfc3640_streamType = g_keyTable[11]; // uint32_t
inline constexpr const CId& s_rfc3640_mode = g_keyTable[12]; // std::string
inline constexpr const CId& s_rfc3640_config = g_keyTable[13]; // mmt::niti::CByteBuffer
inline constexpr const CId& s_rfc3640_constantSize = g_keyTable[14]; // uint32_t
inline constexpr const CId& s_rfc3640_constantDuration = g_keyTable[15]; // uint32_t
inline constexpr const CId& s_rfc3640_maxDisplacement = g_keyTable[16]; // uint32_t
inline constexpr const CId& s_rfc3640_sizeLength = g_keyTable[17]; // uint32_t
inline constexpr const CId& s_rfc3640_indexLength = g_keyTable[18]; // uint32_t
inline constexpr const CId& s_rfc3640_indexDeltaLength = g_keyTable[19]; // uint32_t
inline constexpr const CId& s_rfc3640_CTSDeltaLength = g_keyTable[20]; // uint32_t
inline constexpr const CId& s_rfc3640_DTSDeltaLength = g_keyTable[21]; // uint32_t
inline constexpr const CId& s_rfc3640_RAP = g_keyTable[22]; // uint32_t
inline constexpr const CId& s_rfc3640_streamState = g_keyTable[23]; // uint32_t
inline constexpr const CId& s_rfc3640_auxDataSizeLength = g_keyTable[24]; // uint32_t
inline constexpr const CId& s_frameSize = g_keyTable[25]; // uint32_t
inline constexpr const CId& s_nMics = g_keyTable[26]; // uint32_t
inline constexpr const CId& s_nSpks = g_keyTable[27]; // uint32_t
inline constexpr const CId& s_inputChannels = g_keyTable[28]; // uint32_t
inline constexpr const CId& s_inputSampleRate = g_keyTable[29]; // uint32_t
inline constexpr const CId& s_outputChannels = g_keyTable[30]; // uint32_t
inline constexpr const CId& s_outputSampleRate = g_keyTable[31]; // uint32_t
inline constexpr const CId& s_codecName = g_keyTable[32]; // std::string
inline constexpr const CId& s_uiConfigStr = g_keyTable[33]; // std::string
inline constexpr const CId& s_mpeg4AudioObjectType = g_keyTable[34]; // CAudioObjectType
inline constexpr const CId& s_mpeg4AudioSpecificConfig = g_keyTable[35]; // mmt::niti::CByteBuffer
inline constexpr const CId& s_avgAudioBitrate = g_keyTable[36]; // uint32_t
inline constexpr const CId& s_nAncBytesPerFrame = g_keyTable[37]; // uint32_t
inline constexpr const CId& s_preset = g_keyTable[38]; // std::string
inline constexpr const CId& s_dtxEnabled = g_keyTable[39]; // bool
inline constexpr const CId& s_plcEnabled = g_keyTable[40]; // bool
inline constexpr const CId& s_agcEnabled = g_keyTable[41]; // bool
inline constexpr const CId& s_handsetModeEnabled = g_keyTable[42]; // bool
inline constexpr const CId& s_minSignalDelay = g_keyTable[43]; // uint32_t
inline constexpr const CId& s_maxSignalDelay = g_keyTable[44]; // uint32_t
inline constexpr const CId& s_noisesupressionEnabled = g_keyTable[45]; // bool
inline constexpr const CId& s_comfortnoiseEnabled = g_keyTable[46]; // bool
inline constexpr const CId& s_afeInfo_agcGain = g_keyTable[47]; // float
inline constexpr const CId& s_afeInfo_estimatedDelay = g_keyTable[48]; // uint32_t
inline constexpr const CId& s_afeUnderrunCompensation = g_keyTable[49]; // bool
inline constexpr const CId& s_afeUnderrunThresholdNofFrames = g_keyTable[50]; // uint32_t
inline constexpr const CId& s_audioContentType = g_keyTable[51]; // CAudioContentType
inline constexpr const CId& s_jbTargetDelayMin = g_keyTable[52]; // uint32_t
inline constexpr const CId& s_jbTargetDelayMax = g_keyTable[53]; // uint32_t
inline constexpr const CId& s_jbMaxTimeToBuffer = g_keyTable[54]; // uint32_t
inline constexpr const CId& s_jbDropGapMin = g_keyTable[55]; // uint32_t
inline constexpr const CId& s_jbDropRateMin = g_keyTable[56]; // uint32_t
inline constexpr const CId& s_jbDropGapMax = g_keyTable[57]; // uint32_t
inline constexpr const CId& s_jbDropRateMax = g_keyTable[58]; // uint32_t
inline constexpr const CId& s_jbStretchRateMinX = g_keyTable[59]; // uint32_t
inline constexpr const CId& s_jbStretchRateMinY = g_keyTable[60]; // uint32_t
inline constexpr const CId& s_jbStretchRateMaxX = g_keyTable[61]; // uint32_t
inline constexpr const CId& s_jbStretchRateMaxY = g_keyTable[62]; // uint32_t
inline constexpr const CId& s_jbMaxBytesToBuffer = g_keyTable[63]; // uint32_t
inline constexpr const CId& s_jbPreBufferTime = g_keyTable[64]; // uint32_t
inline constexpr const CId& s_jbJitterWindowSize = g_keyTable[65]; // uint32_t
inline constexpr const CId& s_jbAcceptedLateLossRate = g_keyTable[66]; // uint32_t
inline constexpr const CId& s_jbSafetyMargin = g_keyTable[67]; // uint32_t
inline constexpr const CId& s_monitoringMasterEntry = g_keyTable[68]; // mmt::niti::CSharedPtr<CMonitorRTMasterEntry>
inline constexpr const CId& s_monitorBuffer = g_keyTable[69]; // CSharedMonitorBuffer
inline constexpr const CId& s_audioBuffer = g_keyTable[70]; // mmt::niti::CAudioBuffer
inline constexpr const CId& s_byteBuffer = g_keyTable[71]; // mmt::niti::CByteBuffer
inline constexpr const CId& s_ancDataBuffer = g_keyTable[72]; // mmt::niti::CByteBuffer
inline constexpr const CId& s_accessUnitBuffer = g_keyTable[73]; // mmt::niti::CByteBuffer
inline constexpr const CId& s_receivedTime = g_keyTable[74]; // mmt::niti::CTime
inline constexpr const CId& s_capturedTime = g_keyTable[75]; // mmt::niti::CTime
inline constexpr const CId& s_rtpPacket = g_keyTable[76]; // mmt::flui::CSmartRtpPacket
inline constexpr const CId& s_sidFlag = g_keyTable[77]; // bool
inline constexpr const CId& s_partialCopyFlag = g_keyTable[78]; // bool
inline constexpr const CId& s_partialCopyOffset = g_keyTable[79]; // uint32_t
inline constexpr const CId& s_mp4mixerData = g_keyTable[80]; // void*
inline constexpr const CId& s_javaVM = g_keyTable[81]; // void*
inline constexpr const CId& s_testing = g_keyTable[82]; // bool

// The configuration text codec modules store under uiConfigStr:
// "<name> <channels>ch <sampleRate>Hz" plus " <bitRate/1000>kb/s" when the bit rate is not 0.
void formatUiConfigStr(std::string& out, const std::string& name, uint32_t channels,
                       uint32_t sampleRate, uint32_t bitRate);
// The same text as a result.
std::string codecConfigText(const std::string& name, uint32_t channels, uint32_t sampleRate,
                            uint32_t bitRate);

} // namespace mmt::ace
