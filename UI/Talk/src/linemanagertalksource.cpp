#include <ui/talk/linemanagertalksource.h>

#include <lines/manager/hfxlinemanager.h>

HFXTalkLineSource::Lines HFXLineManagerTalkSource::connectedLinesWithGroups() const
{
    Lines out;
    for (const auto& group : m_manager.groups())
        out.push_back(group);
    out.append(m_manager.connectedLines());
    return out;
}

HFXTalkLineSource::Lines HFXLineManagerTalkSource::requestingLines() const { return m_manager.requestingLines(); }

int HFXLineManagerTalkSource::maxLinesOnScreen() const { return m_manager.maxLinesOnScreen(); }
