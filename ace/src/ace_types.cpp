/*
 * Converts audio object types and content types to and from text by means of constant tables.
 * Printing and parsing use separate tables, so a printed name need not parse back: 17 prints as
 * ER-AAC-LC, which fromString rejects. Parsing lowers the text first and then needs an exact
 * match; on failure it sets the type to 0, logs and returns false.
 */
#include <ace/ace_types.h>

#include <ostream>

#include <mmtniti/log.h>

namespace mmt::ace {

namespace {

struct SObjectTypeName {
    int32_t value;
    const char* text;
};

struct SParseText {
    const char* text;
    int32_t value;
};

constexpr SObjectTypeName kObjectTypeNames[] = {
    {-1, "invalid"}, {0, "Null"},       {1, "AAC-main"}, {2, "AAC-LC"},   {5, "HE-AAC"},
    {17, "ER-AAC-LC"}, {23, "AAC-LD"},  {29, "HE-AACv2"}, {39, "AAC-ELD"}, {42, "USAC"},
    {43, "SAOC"},    {44, "AAC-ELDv2"}, {100, "Tevra"},
};

// Keys must be lower case, because fromString lowers its input before the search. Two spellings
// may share a value: aac-sbr parses to 5 and prints as HE-AAC.
constexpr SParseText kObjectTypeParse[] = {
    {"null", 0},      {"aac-main", 1}, {"aac-lc", 2}, {"he-aac", 5},   {"aac-sbr", 5},
    {"aac-ld", 23},   {"he-aacv2", 29}, {"aac-ps", 29}, {"aac-eld", 39}, {"usac", 42},
    {"saoc", 43},     {"ld_mpeg_surround", 44}, {"tevra", 100},
};

// Indexed directly by the type value, so the order here must match the enumeration and
// kContentTypeParse.
constexpr const char* kContentTypeNames[] = {"unknown", "music", "lowDelayMusic", "speech",
                                             "lowDelaySpeech"};

constexpr SParseText kContentTypeParse[] = {
    {"music", 1}, {"lowdelaymusic", 2}, {"speech", 3}, {"lowdelayspeech", 4},
};

// Changes only A to Z, so the result does not depend on the locale.
void toLowerAscii(std::string& text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

template <size_t N>
bool lookup(const SParseText (&table)[N], const std::string& text, int32_t& out)
{
    for (const SParseText& entry : table) {
        if (text == entry.text) {
            out = entry.value;
            return true;
        }
    }
    // Without a match out stays as it was; the callers reset it themselves.
    return false;
}

} // namespace

std::string CAudioObjectType::toString() const
{
    for (const SObjectTypeName& entry : kObjectTypeNames) {
        if (entry.value == m_type)
            return entry.text;
    }
    // A value missing from the table prints as nothing, unlike content types, which fall back to
    // "unknown".
    return std::string();
}

bool CAudioObjectType::fromString(std::string text)
{
    toLowerAscii(text);
    if (lookup(kObjectTypeParse, text, m_type))
        return true;
    m_type = 0;
    MMT_DLOG("acetypes", 1) << "error in parsing audio object type: " << text;
    return false;
}

std::string CAudioContentType::toString() const
{
    // The range check keeps the array index valid for any stored integer.
    if (m_type >= Music && m_type <= LowDelaySpeech)
        return kContentTypeNames[m_type];
    return kContentTypeNames[Unknown];
}

bool CAudioContentType::fromString(std::string text)
{
    toLowerAscii(text);
    if (lookup(kContentTypeParse, text, m_type))
        return true;
    m_type = 0;
    MMT_DLOG("acetypes", 1) << "error in parsing audio content type: " << text;
    return false;
}

std::ostream& operator<<(std::ostream& os, const CAudioObjectType& type)
{
    return os << type.toString();
}

std::ostream& operator<<(std::ostream& os, const CAudioContentType& type)
{
    return os << type.toString();
}

} // namespace mmt::ace
