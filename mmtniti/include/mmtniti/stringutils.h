// Hex text <-> bytes.
#pragma once

#include <string>

#include <mmtniti/bytebuffer.h>

namespace mmt::niti {

// Clears destination and appends the bytes the hex text spells (either case). An odd length
// is logged and gives nothing; the first invalid pair ends the conversion. True when the
// whole text was converted.
[[nodiscard]] bool hex2bin(const std::string& text, CByteBuffer& destination);

// Clears destination and writes two upper-case hex digits per byte, high digit first.
void bin2hex(const CByteBuffer& source, std::string& destination);

} // namespace mmt::niti
