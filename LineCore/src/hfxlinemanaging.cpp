/*
 * Gives lines one place to ask about limits and counts; while no manager is installed, a fallback
 * reports no limit reached and zero connected lines.
 */
#include <lines/core/hfxlinemanaging.h>

namespace {

class DefaultManaging final : public HFXLineManaging {
public:
    bool reachedMaxLinesInclSentRequests() const override { return false; }
    int connectedLinesCount() const override { return 0; }
};

HFXLineManaging*& installed()
{
    static HFXLineManaging* manager = nullptr;
    return manager;
}

} // namespace

HFXLineManaging& HFXLineManaging::current()
{
    static DefaultManaging fallback;
    HFXLineManaging* manager = installed();
    return manager ? *manager : fallback;
}

// Keeps a bare pointer, so the manager must outlive its installation; null brings the fallback
// back.
void HFXLineManaging::install(HFXLineManaging* manager)
{
    installed() = manager;
}
