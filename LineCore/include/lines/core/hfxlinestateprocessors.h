#pragma once
// The transition rules: one processor per old state, answering whether a line in that state may
// move to a new state. The inspector finds them by qualified name through the object factory.
#include <lines/core/hfxlinestate.h>
#include <lines/core/hfxobjectfactory.h>

#include <stdexcept>

// Raised by an abstract operation that a subclass failed to implement.
class HFXInternalInconsistencyError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class HFXLineStateBase : public HFXObject {
public:
    HFXLineStateBase() = default;
    // True when a line in this processor's state may move to the new state.
    virtual bool allowStateChange(HFXLineState newState) const;
};

#define HFX_DECLARE_LINE_STATE_PROCESSOR(Name)                                                     \
    class HFXLineState##Name##Processor final : public HFXLineStateBase {                          \
    public:                                                                                        \
        HFXLineState##Name##Processor() = default;                                                 \
        bool allowStateChange(HFXLineState newState) const override;                               \
    };

HFX_DECLARE_LINE_STATE_PROCESSOR(Available)
HFX_DECLARE_LINE_STATE_PROCESSOR(RequestingAuthorization)
HFX_DECLARE_LINE_STATE_PROCESSOR(ReceivedAuthorizationRequest)
HFX_DECLARE_LINE_STATE_PROCESSOR(AuthorizationDenied)
HFX_DECLARE_LINE_STATE_PROCESSOR(ReceivedAuthorizationDenied)
HFX_DECLARE_LINE_STATE_PROCESSOR(Standby)
HFX_DECLARE_LINE_STATE_PROCESSOR(SendingPushToTalk)
HFX_DECLARE_LINE_STATE_PROCESSOR(ReceivingPushToTalk)
HFX_DECLARE_LINE_STATE_PROCESSOR(SimultaneousPushToTalk)
HFX_DECLARE_LINE_STATE_PROCESSOR(RequestingPermanent)
HFX_DECLARE_LINE_STATE_PROCESSOR(ReceivedPermanentRequest)
HFX_DECLARE_LINE_STATE_PROCESSOR(Permanent)
HFX_DECLARE_LINE_STATE_PROCESSOR(RequestingPermanentListenOnly)
HFX_DECLARE_LINE_STATE_PROCESSOR(ReceivedPermanentRequestListenOnly)
HFX_DECLARE_LINE_STATE_PROCESSOR(PermanentListenOnlySender)
HFX_DECLARE_LINE_STATE_PROCESSOR(PermanentListenOnlyListener)
HFX_DECLARE_LINE_STATE_PROCESSOR(Initialized)

#undef HFX_DECLARE_LINE_STATE_PROCESSOR
