// Reads monitor entry records back from bytes: first the whole input as one record of every
// type, then the input as records laid end to end (optionally after the file magic).
#include <ace/ace_monitortypes.h>

#include <mmtniti/bytebuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

using mmt::ace::CMonitorEntry;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;

namespace {

CByteBuffer copyOf(const uint8_t* data, size_t size)
{
    if (size == 0 || !data)
        return CByteBuffer();
    return CByteBuffer(data, data + size);
}

void exercise(const CSharedPtr<CMonitorEntry>& entry)
{
    std::ostringstream text;
    text << *entry;
    std::vector<unsigned char> out(entry->serializedSize());
    unsigned char* cursor = out.data();
    if (entry->serialize(cursor, out.data() + out.size())) {
        const size_t written = static_cast<size_t>(cursor - out.data());
        if (written > out.size())
            __builtin_trap();
        CSharedPtr<CMonitorEntry> again = CMonitorEntry::s_parseEntry(copyOf(out.data(), written));
        // Stream Id and Stream Time records always read back; the others too unless the
        // stored time could not be packed.
        if (!again && (entry->entryTypeId() == mmt::ace::kMonitorStreamIdEntry ||
                       entry->entryTypeId() == mmt::ace::kMonitorStreamTimeEntry))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const CByteBuffer whole = copyOf(data, size);
    for (int type = 0; type < 16; ++type) {
        CSharedPtr<CMonitorEntry> entry = CMonitorEntry::s_createEntry(type);
        if (entry && entry->parse(whole))
            exercise(entry);
    }

    size_t at = 0;
    const size_t magic = std::strlen(mmt::ace::kMonitorFileMagic);
    if (size >= magic && std::memcmp(data, mmt::ace::kMonitorFileMagic, magic) == 0)
        at = magic;
    while (at < size) {
        const size_t n = CMonitorEntry::s_recordLength(data + at, size - at);
        if (n == 0 || n > size - at)
            break;
        CSharedPtr<CMonitorEntry> entry = CMonitorEntry::s_parseEntry(copyOf(data + at, n));
        if (entry)
            exercise(entry);
        at += n;
    }
    return 0;
}
