#pragma once
// The line manager as the talk screen's and the spoken feedback's source: its groups followed by
// its connected lines, its requesting lines and its line limit, read afresh at every call.
#include <ui/feedback/talklines.h>

class HFXLineManager;

class HFXLineManagerTalkSource : public HFXTalkLineSource {
public:
    explicit HFXLineManagerTalkSource(HFXLineManager& manager) : m_manager(manager) {}
    Lines connectedLinesWithGroups() const override;
    Lines requestingLines() const override;
    int maxLinesOnScreen() const override;

private:
    HFXLineManager& m_manager;
};
