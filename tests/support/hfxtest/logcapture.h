#pragma once
// Routes the engine logs into strings for the lifetime of the object, then restores the
// defaults (empty module filter, threshold 1, standard streams).
#include <sstream>
#include <string>
#include <vector>

#include <mmtniti/log.h>

namespace hfx::test {

class CLogCapture {
public:
    // filter: debug-log module entries ("all" for every module); level: the threshold.
    explicit CLogCapture(std::vector<std::string> filter = {"all"}, int level = 6, bool showLocation = false)
    {
        auto& out = mmt::CLogOut::instance();
        out.setOutput(&m_debug);
        out.setModuleFilter(filter);
        out.setLevelThreshold(level);
        out.setShowLocation(showLocation);
        mmt::CLogErr::instance().setOutput(&m_error);
    }

    ~CLogCapture()
    {
        auto& out = mmt::CLogOut::instance();
        out.setModuleFilter({});
        out.setLevelThreshold(1);
        out.setShowLocation(true);
        out.setOutput(nullptr);
        mmt::CLogErr::instance().setOutput(nullptr);
    }

    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    std::string debug() const { return m_debug.str(); }
    std::string error() const { return m_error.str(); }
    // True when either log holds the text.
    bool has(const std::string& text) const
    {
        return debug().find(text) != std::string::npos || error().find(text) != std::string::npos;
    }
    void clear()
    {
        m_debug.str({});
        m_error.str({});
    }

private:
    std::ostringstream m_debug;
    std::ostringstream m_error;
};

} // namespace hfx::test
