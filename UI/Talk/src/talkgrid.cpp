#include <ui/talk/talkgrid.h>

#include <algorithm>

namespace hfx::ui {

TalkGrid TalkGrid::forDevice(bool tablet, TalkOrientation orientation)
{
    if (!tablet)
        return {2, 2, QSize(159, 171)};
    if (orientation == TalkOrientation::Portrait || orientation == TalkOrientation::PortraitUpsideDown)
        return {3, 12, QSize(248, 204)};
    return {4, 10, QSize(248, 204)};
}

TalkGrid TalkGrid::fitted(bool tablet, TalkOrientation orientation, const QSize& area)
{
    TalkGrid grid = forDevice(tablet, orientation);
    const QSize base = grid.cell;
    const int width = (area.width() - (grid.columns - 1) * grid.spacing) / grid.columns;
    if (width <= base.width())
        return grid;
    const int limit = tablet ? 12 : 6;
    const int rows = (limit + grid.columns - 1) / grid.columns;
    const int proportional = base.height() * width / base.width();
    grid.cell = QSize(width, std::clamp(area.height() / rows, base.height(), std::max(base.height(), proportional)));
    return grid;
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
