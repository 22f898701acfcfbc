/*
 * Expands the packet table HFX_CONTROL_PACKETS twice: once to define supportedTypes() of each
 * processor, once to build the array that NetworkManager walks to create its processors. A new
 * table row thus reaches both without further edits here.
 */
#include <network/packetconstants.h>

#include <network/packetprocessors.h>

// Each processor handles the actions of its row.
#define HFX_ACTION_TEXT(fn, text) Constants::fn(),
#define HFX_SUPPORTED_TYPES(family, processor, dispatch, actions, keys, values)                                     \
    QStringList processor::supportedTypes()                                                                          \
    {                                                                                                                \
        using Constants = family##PacketConstants;                                                                   \
        return {actions(HFX_ACTION_TEXT)};                                                                           \
    }
HFX_CONTROL_PACKETS(HFX_SUPPORTED_TYPES)
#undef HFX_SUPPORTED_TYPES
#undef HFX_ACTION_TEXT

namespace {

template <class Processor>
std::unique_ptr<PacketProcessorBase> createProcessor(HFXLine& line, NetworkManager& networkManager)
{
    return std::make_unique<Processor>(line, networkManager);
}

// A table row becomes the processor's class name as text, its dispatch kind, its action list and a
// factory; the function pointers let callers create it without naming the type.
#define HFX_KIND(family, processor, dispatch, actions, keys, values)                                                 \
    {#processor, ControlPacketDispatch::dispatch, &processor::supportedTypes, &createProcessor<processor>},
const ControlPacketKind kKinds[] = {HFX_CONTROL_PACKETS(HFX_KIND)};
#undef HFX_KIND

} // namespace

std::span<const ControlPacketKind> controlPacketKinds()
{
    return kKinds;
}
