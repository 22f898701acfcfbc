#pragma once
// The one grid of the main screen's line collection, shared by the collection's layout and the
// active-line border: columns, spacing between neighbouring cells and the cell size, by device
// and orientation. Rows have no spacing.
#include <QPoint>
#include <QSize>

namespace hfx::ui {

enum class TalkOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

struct TalkGrid {
    int columns;
    int spacing;
    QSize cell;

    // Phone: 2 columns 2 pt apart, cells 159 x 171. Tablet: cells 248 x 204, 3 columns 12 pt apart
    // in portrait (either way up), 4 columns 10 pt apart otherwise (landscape or unknown).
    static TalkGrid forDevice(bool tablet, TalkOrientation orientation);
    // The same grid for an area larger than the device's: its cells widen to fill the area's width
    // and grow in height as far as the rows of the line limit (6 on a phone, 12 on a tablet) still
    // fit; never smaller than the device's cells. Columns and spacing stay.
    static TalkGrid fitted(bool tablet, TalkOrientation orientation, const QSize& area);
    // The width of the grid's columns with the spacing between them.
    int width() const { return columns * cell.width() + (columns - 1) * spacing; }
    // The origin of item index's cell from the grid's top left corner.
    QPoint originOf(int index) const;
    // The orientation a view of this size stands in (taller than wide: portrait).
    static TalkOrientation orientationOf(const QSize& size);
};

} // namespace hfx::ui
