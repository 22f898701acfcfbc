#pragma once
// Cuts a byte stream into delimiter-terminated lines of bounded length.
#include <QByteArray>

#include <algorithm>

namespace hfx::detail {

class LineFramer {
public:
    enum class Result { Line, NeedMore, TooLong };

    explicit LineFramer(qsizetype maxLength) : m_max(std::max<qsizetype>(1, maxLength)) {}

    qsizetype maxLength() const { return m_max; }
    void setMaxLength(qsizetype bytes) { m_max = std::max<qsizetype>(1, bytes); }

    // Bytes held and not yet handed out.
    qsizetype pending() const { return m_buf.size() - m_head; }
    // How many more bytes may be appended before the next line must have shown its delimiter.
    qsizetype room(qsizetype delimiterLength) const { return std::max<qsizetype>(0, m_max + delimiterLength - pending()); }

    void append(const QByteArray& bytes) { m_buf.append(bytes); }
    void clear()
    {
        m_buf.clear();
        m_head = 0;
        m_scanned = 0;
    }

    // The next line, delimiter included, when it is complete. TooLong when more than maxLength
    // bytes come before the delimiter (the held bytes are then of no further use).
    Result next(const QByteArray& delimiter, QByteArray* line)
    {
        const qsizetype dl = delimiter.size();
        if (dl == 0)
            return Result::NeedMore;
        if (delimiter != m_lastDelimiter) {
            m_lastDelimiter = delimiter;
            m_scanned = 0;
        }
        const qsizetype from = m_head + std::max<qsizetype>(0, m_scanned - (dl - 1));
        const qsizetype at = m_buf.indexOf(delimiter, from);
        if (at < 0) {
            m_scanned = pending();
            return pending() >= m_max + dl ? Result::TooLong : Result::NeedMore;
        }
        if (at - m_head > m_max)
            return Result::TooLong;
        *line = m_buf.mid(m_head, at + dl - m_head);
        m_head = at + dl;
        m_scanned = 0;
        if (m_head == m_buf.size()) {
            m_buf.clear();
            m_head = 0;
        } else if (m_head >= kCompactAt) {
            m_buf.remove(0, m_head);
            m_head = 0;
        }
        return Result::Line;
    }

private:
    static constexpr qsizetype kCompactAt = 64 * 1024;
    QByteArray m_buf;
    qsizetype m_head = 0;    // m_buf[m_head..] is pending
    qsizetype m_scanned = 0; // pending bytes known to hold no complete delimiter
    qsizetype m_max;
    QByteArray m_lastDelimiter;
};

} // namespace hfx::detail
