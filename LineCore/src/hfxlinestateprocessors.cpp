/*
 * Decides which states a line may move to from the state it is in. Each state but NoState has a
 * class whose allowStateChange() looks the new state up in a fixed list, and
 * hfxRegisterLineClasses() puts a constructor for each under its qualified name.
 * HFXLineStateInspector builds that name from the old state's name, has the factory create the
 * processor and asks it, so a state without an entry there allows nothing.
 */
#include <lines/core/hfxlinestateprocessors.h>

#include <QHash>

#include <initializer_list>

namespace {

using S = HFXLineState;

bool isOneOf(HFXLineState state, std::initializer_list<HFXLineState> allowed)
{
    for (HFXLineState candidate : allowed) {
        if (candidate == state)
            return true;
    }
    return false;
}

} // namespace

// Throws instead of answering no, so that a subclass without its own list shows up at the first
// question; HFXLineStateInspector does not catch it.
bool HFXLineStateBase::allowStateChange(HFXLineState) const
{
    throw HFXInternalInconsistencyError("Method allowStateChange has to be implemented, when subclassing.");
}

// The arguments after Name are the states allowed next; they form the initializer list that
// isOneOf() searches.
#define HFX_DEFINE_LINE_STATE_PROCESSOR(Name, ...)                                                 \
    bool HFXLineState##Name##Processor::allowStateChange(HFXLineState newState) const              \
    {                                                                                              \
        return isOneOf(newState, {__VA_ARGS__});                                                   \
    }

// Standby can go to RequestingPermanent but not straight to Permanent, and SimultaneousPushToTalk
// has to drop to one direction before Standby. No list holds its own state, so staying put is
// refused. Initialized is in none either: stateFromName() turns an unknown name into it, and so a
// change to an unknown state is refused.
HFX_DEFINE_LINE_STATE_PROCESSOR(Available, S::RequestingAuthorization, S::ReceivedAuthorizationRequest)
HFX_DEFINE_LINE_STATE_PROCESSOR(RequestingAuthorization, S::Available, S::ReceivedAuthorizationDenied, S::Standby)
HFX_DEFINE_LINE_STATE_PROCESSOR(ReceivedAuthorizationRequest, S::Available, S::Standby)
HFX_DEFINE_LINE_STATE_PROCESSOR(AuthorizationDenied, S::RequestingAuthorization, S::ReceivedAuthorizationRequest)
HFX_DEFINE_LINE_STATE_PROCESSOR(ReceivedAuthorizationDenied, S::RequestingAuthorization,
                                S::ReceivedAuthorizationRequest)
HFX_DEFINE_LINE_STATE_PROCESSOR(Standby, S::Available, S::SendingPushToTalk, S::ReceivingPushToTalk,
                                S::RequestingPermanent, S::ReceivedPermanentRequest,
                                S::RequestingPermanentListenOnly, S::ReceivedPermanentRequestListenOnly)
HFX_DEFINE_LINE_STATE_PROCESSOR(SendingPushToTalk, S::Available, S::Standby, S::ReceivingPushToTalk,
                                S::SimultaneousPushToTalk, S::ReceivedPermanentRequest,
                                S::ReceivedPermanentRequestListenOnly)
HFX_DEFINE_LINE_STATE_PROCESSOR(ReceivingPushToTalk, S::Available, S::Standby, S::SendingPushToTalk,
                                S::SimultaneousPushToTalk, S::RequestingPermanent,
                                S::RequestingPermanentListenOnly)
HFX_DEFINE_LINE_STATE_PROCESSOR(SimultaneousPushToTalk, S::SendingPushToTalk, S::ReceivingPushToTalk)
HFX_DEFINE_LINE_STATE_PROCESSOR(RequestingPermanent, S::Standby, S::Permanent, S::PermanentListenOnlySender)
HFX_DEFINE_LINE_STATE_PROCESSOR(ReceivedPermanentRequest, S::Standby, S::Permanent)
HFX_DEFINE_LINE_STATE_PROCESSOR(Permanent, S::Standby)
HFX_DEFINE_LINE_STATE_PROCESSOR(RequestingPermanentListenOnly, S::Standby, S::Permanent,
                                S::PermanentListenOnlyListener)
HFX_DEFINE_LINE_STATE_PROCESSOR(ReceivedPermanentRequestListenOnly, S::Standby, S::PermanentListenOnlySender)
HFX_DEFINE_LINE_STATE_PROCESSOR(PermanentListenOnlySender, S::Standby)
HFX_DEFINE_LINE_STATE_PROCESSOR(PermanentListenOnlyListener, S::Standby)
HFX_DEFINE_LINE_STATE_PROCESSOR(Initialized, S::Available)

#undef HFX_DEFINE_LINE_STATE_PROCESSOR

template <typename Processor>
static void add(QHash<QString, HFXObjectFactory::Constructor>& constructors, const char* className)
{
    // A later insert under the same name would replace the entry; each call of the constructor
    // makes a new object.
    constructors.insert(hfxQualifiedClassName(QString::fromLatin1(className)),
                        [] { return std::unique_ptr<HFXObject>(new Processor); });
}

// The registry's built-in classes: the 17 processors (NoState has none).
void hfxRegisterLineClasses(QHash<QString, HFXObjectFactory::Constructor>& constructors)
{
// The text made here has to equal the state's name plus "Processor", as
// HFXLineStateInspector::allowStateChange() looks it up; with a mismatch, each change out of that
// state is refused.
#define HFX_ADD(Name) add<HFXLineState##Name##Processor>(constructors, "HFXLineState" #Name "Processor")
    HFX_ADD(Available);
    HFX_ADD(RequestingAuthorization);
    HFX_ADD(ReceivedAuthorizationRequest);
    HFX_ADD(AuthorizationDenied);
    HFX_ADD(ReceivedAuthorizationDenied);
    HFX_ADD(Standby);
    HFX_ADD(SendingPushToTalk);
    HFX_ADD(ReceivingPushToTalk);
    HFX_ADD(SimultaneousPushToTalk);
    HFX_ADD(RequestingPermanent);
    HFX_ADD(ReceivedPermanentRequest);
    HFX_ADD(Permanent);
    HFX_ADD(RequestingPermanentListenOnly);
    HFX_ADD(ReceivedPermanentRequestListenOnly);
    HFX_ADD(PermanentListenOnlySender);
    HFX_ADD(PermanentListenOnlyListener);
    HFX_ADD(Initialized);
#undef HFX_ADD
}
