// Feeds a byte stream in arbitrary pieces to the line framer of the TCP adapter and checks it
// against a plain split of the whole stream: same lines, none longer than the limit, nothing
// lost, and a refusal exactly where the first over-long line begins.
#include <cstdint>
#include <cstdlib>

#include <QList>

#include "../../platform/sockets/src/lineframer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype maxLength = 1 + data[0] % 64;
    static const QByteArray delimiters[] = {QByteArrayLiteral("\r\n"), QByteArrayLiteral("\n"), QByteArrayLiteral("abc")};
    const QByteArray& delimiter = delimiters[data[1] % 3];
    data += 2;
    size -= 2;
    // The stream is the input; each piece is as long as (its first byte % 17) + 1.
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));

    // What a plain split of the whole stream gives, up to the first over-long line.
    QList<QByteArray> expected;
    bool expectTooLong = false;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype at = stream.indexOf(delimiter, pos);
        if (at < 0) {
            expectTooLong = stream.size() - pos >= maxLength + delimiter.size();
            break;
        }
        if (at - pos > maxLength) {
            expectTooLong = true;
            break;
        }
        expected.append(stream.mid(pos, at + delimiter.size() - pos));
        pos = at + delimiter.size();
    }

    hfx::detail::LineFramer framer(maxLength);
    QList<QByteArray> got;
    bool tooLong = false;
    qsizetype fed = 0;
    while (!tooLong) {
        QByteArray line;
        const auto r = framer.next(delimiter, &line);
        if (r == hfx::detail::LineFramer::Result::Line) {
            if (!line.endsWith(delimiter) || line.size() - delimiter.size() > maxLength)
                std::abort();
            got.append(line);
            continue;
        }
        if (r == hfx::detail::LineFramer::Result::TooLong) {
            tooLong = true;
            break;
        }
        if (fed >= stream.size())
            break;
        const qsizetype room = framer.room(delimiter.size());
        if (room <= 0)
            std::abort(); // NeedMore with no room would stall a reader for good
        const qsizetype piece = std::min({qsizetype(uint8_t(stream[fed]) % 17) + 1, room, stream.size() - fed});
        framer.append(stream.mid(fed, piece));
        fed += piece;
        if (framer.pending() > maxLength + delimiter.size())
            std::abort(); // never holds more than one line's worth
    }
    if (got != expected || tooLong != expectTooLong)
        std::abort();
    return 0;
}
