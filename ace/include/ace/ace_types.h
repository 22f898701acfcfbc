#pragma once
// MPEG-4 audio object type and audio content type: small value types that print as text and
// parse back from text, so they can be stored in property maps.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace mmt::ace {

class CAudioObjectType {
public:
    enum : int32_t {
        Invalid = -1,
        Null = 0,
        AacMain = 1,
        AacLc = 2,
        HeAac = 5,
        ErAacLc = 17,
        AacLd = 23,
        HeAacV2 = 29,
        AacEld = 39,
        Usac = 42,
        Saoc = 43,
        AacEldV2 = 44,
        Tevra = 100,
    };

    CAudioObjectType() = default;
    CAudioObjectType(int32_t type) : m_type(type) {} // NOLINT: implicit on purpose
    CAudioObjectType(const CAudioObjectType&) = default;
    CAudioObjectType& operator=(const CAudioObjectType&) = default;
    ~CAudioObjectType() = default;

    operator int32_t() const { return m_type; }
    int32_t value() const { return m_type; }

    // Display text; empty for a number without a name.
    std::string toString() const;
    // Case-insensitive parse; on failure the value becomes 0 ("Null") and false is returned.
    [[nodiscard]] bool fromString(std::string text);

    int32_t m_type = Invalid;
};

class CAudioContentType {
public:
    enum : int32_t {
        Unknown = 0,
        Music = 1,
        LowDelayMusic = 2,
        Speech = 3,
        LowDelaySpeech = 4,
    };

    CAudioContentType() = default;
    CAudioContentType(int32_t type) : m_type(type) {} // NOLINT: implicit on purpose
    CAudioContentType(const CAudioContentType&) = default;
    CAudioContentType& operator=(const CAudioContentType&) = default;
    ~CAudioContentType() = default;

    operator int32_t() const { return m_type; }
    int32_t value() const { return m_type; }

    // Display text; "unknown" for every value outside 1..4.
    std::string toString() const;
    // Case-insensitive parse; on failure the value becomes 0 ("unknown") and false is returned.
    [[nodiscard]] bool fromString(std::string text);

    int32_t m_type = Unknown;
};

std::ostream& operator<<(std::ostream& os, const CAudioObjectType& type);
std::ostream& operator<<(std::ostream& os, const CAudioContentType& type);

} // namespace mmt::ace
