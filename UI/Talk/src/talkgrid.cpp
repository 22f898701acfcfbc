#include <ui/talk/talkgrid.h>

namespace hfx::ui {

TalkGrid TalkGrid::forDevice(bool tablet, TalkOrientation orientation)
{
    if (!tablet)
        return {2, 2, QSize(159, 171)};
    if (orientation == TalkOrientation::Portrait || orientation == TalkOrientation::PortraitUpsideDown)
        return {3, 12, QSize(248, 204)};
    return {4, 10, QSize(248, 204)};
}

QPoint TalkGrid::originOf(int index) const
{
    if (index < 0)
        index = 0;
    return QPoint((index % columns) * (spacing + cell.width()), (index / columns) * cell.height());
}

TalkOrientation TalkGrid::orientationOf(const QSize& size)
{
    if (size.isEmpty())
        return TalkOrientation::Unknown;
    return size.height() > size.width() ? TalkOrientation::Portrait : TalkOrientation::LandscapeLeft;
}

} // namespace hfx::ui
