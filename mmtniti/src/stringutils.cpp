/*
 * Converts between bytes and hex text, high nibble first. hex2bin accepts both letter cases while
 * bin2hex writes upper case, so "3f" comes back as "3F".
 */
#include <mmtniti/stringutils.h>

#include <mmtniti/log.h>

namespace mmt::niti {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool hex2bin(const std::string& text, CByteBuffer& destination)
{
    destination.clear();
    destination.reserve(uint32_t(text.size() / 2));
    if (text.size() % 2 != 0) {
        MMT_DLOG("stringutils", 1) << "Error in hex2bin, input string not multiple of 2!!";
        return false;
    }
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        // A bad digit stops the conversion with the earlier pairs already in destination, so
        // callers must check the result before using the bytes.
        if (hi < 0 || lo < 0)
            return false;
        // For "3F" hi is 3 and lo is 15, giving 48 + 15 = 63.
        destination.appendByte(uint8_t((hi << 4) | lo));
    }
    return true;
}

void bin2hex(const CByteBuffer& source, std::string& destination)
{
    static const char s_digits[] = "0123456789ABCDEF";
    destination.clear();
    destination.reserve(size_t(source.size()) * 2);
    for (uint32_t i = 0; i < source.size(); ++i) {
        const uint8_t b = source[i];
        destination.push_back(s_digits[b >> 4]);
        destination.push_back(s_digits[b & 0x0F]);
    }
}

} // namespace mmt::niti
