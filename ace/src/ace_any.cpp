/*
 * Turns values held in a CAny into text and back, and gives types a readable name. The functions
 * that write text go through the pointer form of anyCast, so they print nothing when the CAny
 * holds another type. The functions that read text fill a local value first and assign the CAny
 * last, so a refused text leaves the target as it was.
 */
#include <ace/ace_any.h>

#include <cxxabi.h>

#include <cstdlib>
#include <limits>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/stringutils.h>

#include <ace/ace_datamap.h>
#include <ace/ace_types.h>

namespace mmt::ace {

std::string typeName(const std::type_info& type)
{
    if (type == typeid(std::string))
        return "std::string"; // instead of the allocator-laden spelling
    int status = 0;
    // With a null output buffer the demangler allocates the name with malloc, so it is released
    // with free once it has been copied. On failure the pointer is null, which free accepts, and
    // the raw name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = (status == 0 && demangled) ? std::string(demangled) : std::string(type.name());
    std::free(demangled);
    return result;
}

template <>
void anyToString<uint8_t>(const CAny& a, std::ostream& os)
{
    anyToStringUint8(a, os);
}

template <>
bool anyFromString<uint8_t>(const std::string& text, CAny& a)
{
    // Read as a decimal number; a number above 255 is refused (target unchanged).
    std::istringstream is(text);
    // Extracting straight into a uint8_t would read one character: "65" would give 54, the code of
    // '6'.
    unsigned int value = 0;
    if (!(is >> value) || value > std::numeric_limits<uint8_t>::max())
        return false;
    a = CAny(static_cast<uint8_t>(value));
    return true;
}

void anyToStringUint8(const CAny& a, std::ostream& os)
{
    // The cast makes the stream print a number; a plain uint8_t of 65 would come out as "A".
    if (const uint8_t* p = anyCast<uint8_t>(&a))
        os << static_cast<unsigned int>(*p);
}

void byteBufferToString(const CAny& a, std::ostream& os)
{
    if (const auto* p = anyCast<mmt::niti::CByteBuffer>(&a)) {
        std::string hex;
        mmt::niti::bin2hex(*p, hex);
        os << hex;
    }
}

bool byteBufferFromString(const std::string& text, CAny& a)
{
    // Always succeeds: an odd length (logged by hex2bin) gives an empty buffer, an invalid pair
    // ends the conversion.
    mmt::niti::CByteBuffer buffer;
    (void)mmt::niti::hex2bin(text, buffer);
    a = CAny(buffer);
    return true;
}

void sharedDataMapToString(const CAny& a, std::ostream& os)
{
    const CSharedDataMap* p = anyCast<CSharedDataMap>(&a);
    if (!p)
        return;
    if (p->isNull())
        os << "NULL";
    else
        os << (*p)->serializeJsonSimplified(false);
}

bool audioObjectTypeFromString(const std::string& text, CAny& a)
{
    CAudioObjectType type;
    if (!type.fromString(text))
        return false;
    a = CAny(type);
    return true;
}

bool audioContentTypeFromString(const std::string& text, CAny& a)
{
    CAudioContentType type;
    if (!type.fromString(text))
        return false;
    a = CAny(type);
    return true;
}

} // namespace mmt::ace
