#pragma once
// Lines for the talk screen's and the spoken feedback's tests: plain lines (no peer behind them)
// moved to any state along the state machine's own allowed changes, listed the way the line
// manager lists them, in a private HARPFOX_HOME.
#include <lines/core/hfxline.h>
#include <lines/core/hfxlinestaterules.h>
#include <platform/userdefaults.h>

#include <hfxtest/harpfoxhome.h>
#include <hfxtest/qtlogcapture.h>

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace hfx::test {

// A line with a name, a fixed id and the capabilities of a full peer.
inline std::shared_ptr<HFXLine> makeLine(const QString& name, QStringList capabilities = {"ptt", "permanent"})
{
    auto line = std::make_shared<HFXLine>();
    line->setDeviceId(QUuid::createUuid());
    line->setDisplayName(name);
    line->setCapabilities(capabilities);
    return line;
}

// Moves the line's state to target by the shortest road of allowed changes; false when none.
inline bool driveTo(HFXLine& line, HFXLineState target)
{
    const HFXLineState start = line.state()->valueState();
    if (start == target)
        return true;
    // The search asks about refused changes too; their log lines are not the test's.
    std::optional<QtLogCapture> quiet(std::in_place, QtLogCapture::Discard);
    std::map<HFXLineState, HFXLineState> from;
    std::deque<HFXLineState> open{start};
    from[start] = start;
    while (!open.empty() && !from.count(target)) {
        const HFXLineState at = open.front();
        open.pop_front();
        for (HFXLineState next : hfxAllLineStates()) {
            if (from.count(next) || !HFXLineStateInspector::allowStateChange(hfxLineStateName(at), hfxLineStateName(next)))
                continue;
            from[next] = at;
            open.push_back(next);
        }
    }
    quiet.reset();
    if (!from.count(target))
        return false;
    std::vector<HFXLineState> road;
    for (HFXLineState s = target; s != start; s = from[s])
        road.insert(road.begin(), s);
    for (HFXLineState s : road)
        if (!line.state()->setValue(s, line))
            return false;
    return true;
}

// The lines as the line manager would list them (groups are whatever the test puts first).
struct TalkLines {
    std::vector<std::shared_ptr<HFXLine>> groups;
    std::vector<std::shared_ptr<HFXLine>> lines;

    QList<std::shared_ptr<HFXLine>> connectedLinesWithGroups() const
    {
        QList<std::shared_ptr<HFXLine>> out(groups.begin(), groups.end());
        for (const auto& l : lines)
            if (l->state()->isConnectedState())
                out.push_back(l);
        return out;
    }
    QList<std::shared_ptr<HFXLine>> requestingLines() const
    {
        QList<std::shared_ptr<HFXLine>> out;
        for (const auto& l : lines)
            if (l->state()->isRequestingState())
                out.push_back(l);
        return out;
    }
};

// A fresh HARPFOX_HOME per program and empty defaults per test.
class TalkHome : public HarpfoxHomeTest {};

} // namespace hfx::test
