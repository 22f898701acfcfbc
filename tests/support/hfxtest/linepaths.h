/*
 * Keeps one route per target state as plain data and replays it through setValue, so a test
 * reaches its starting state by real transitions. Routes assume a state object still in
 * Initialized; nothing here checks or resets that first.
 */
#pragma once
// Brings a line's state object from Initialized to a given state along allowed transitions.
#include <lines/core/hfxlinestatenew.h>

#include <vector>

namespace hfx::test {

inline std::vector<HFXLineState> pathTo(HFXLineState target)
{
    using S = HFXLineState;
    const std::vector<S> standby {S::Available, S::RequestingAuthorization, S::Standby};
    // Copies the common prefix and appends the tail, so Permanent becomes five steps: Available,
    // RequestingAuthorization, Standby, RequestingPermanent, Permanent.
    auto after = [&](std::vector<S> tail) {
        std::vector<S> p = standby;
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    };
    switch (target) {
    case S::Initialized: return {};
    case S::Available: return {S::Available};
    case S::RequestingAuthorization: return {S::Available, S::RequestingAuthorization};
    case S::ReceivedAuthorizationRequest: return {S::Available, S::ReceivedAuthorizationRequest};
    case S::ReceivedAuthorizationDenied:
        return {S::Available, S::RequestingAuthorization, S::ReceivedAuthorizationDenied};
    case S::Standby: return standby;
    case S::SendingPushToTalk: return after({S::SendingPushToTalk});
    case S::ReceivingPushToTalk: return after({S::ReceivingPushToTalk});
    case S::SimultaneousPushToTalk: return after({S::SendingPushToTalk, S::SimultaneousPushToTalk});
    case S::RequestingPermanent: return after({S::RequestingPermanent});
    case S::ReceivedPermanentRequest: return after({S::ReceivedPermanentRequest});
    case S::Permanent: return after({S::RequestingPermanent, S::Permanent});
    case S::RequestingPermanentListenOnly: return after({S::RequestingPermanentListenOnly});
    case S::ReceivedPermanentRequestListenOnly: return after({S::ReceivedPermanentRequestListenOnly});
    // The side that received the listen-only request ends as sender; the side that requested it
    // ends as listener.
    case S::PermanentListenOnlySender:
        return after({S::ReceivedPermanentRequestListenOnly, S::PermanentListenOnlySender});
    case S::PermanentListenOnlyListener:
        return after({S::RequestingPermanentListenOnly, S::PermanentListenOnlyListener});
    // An unlisted value gets the same empty path as Initialized; the final comparison in bringTo
    // tells them apart.
    default: return {};
    }
}

// True when every step was taken.
inline bool bringTo(HFXLineStateNew& state, HFXStatefulLine& line, HFXLineState target)
{
    for (HFXLineState s : pathTo(target)) {
        // Stops at the first refused step; steps already taken are not undone.
        if (!state.setValue(s, line))
            return false;
    }
    return state.valueState() == target;
}

} // namespace hfx::test
