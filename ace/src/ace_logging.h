/*
 * Gives debug-log calls the real log where its header can be included and otherwise a stream that
 * drops its output.
 */
#pragma once
// Debug-log shorthands for the data model's sources.
#if __has_include(<mmtniti/log.h>)
#include <mmtniti/log.h>
#define ACE_DBG(module, level) \
    mmt::CLogOut::instance().beginMessage((module), (level), __FILE__, __LINE__, __func__)
#define ACE_DBG_END mmt::dbg::ulck
#else
#include <ostream>
namespace mmt::ace::detail {
struct SNullBuf : std::streambuf {
    // Returning the character reports success, so discarded output does not set the stream's error
    // state.
    int overflow(int c) override { return c; }
};
inline std::ostream& nullLog()
{
    static SNullBuf buf;
    static std::ostream os(&buf);
    return os;
}
} // namespace mmt::ace::detail
#define ACE_DBG(module, level) ((void)(module), (void)(level), mmt::ace::detail::nullLog())
#define ACE_DBG_END std::flush
#endif
