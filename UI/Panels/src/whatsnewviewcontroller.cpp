/*
 * Lays out what's-new features as cards under a header, inside a scroll area. setFeatures() sorts
 * the versions and calls reloadData(), which rebuilds header and cells and ends in
 * layoutCollection(). That method computes every position from the current width, and also runs
 * when the inset, the screen or the viewport changes size.
 */
#include <ui/panels/whatsnewviewcontroller.h>
#include <ui/controls/texts.h>

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

using hfx::ui::WhatsNew;

HFXWhatsNewViewController::HFXWhatsNewViewController(const WhatsNew::Features& features, QWidget* parent)
    : WhatsNewScreen({}, parent)
{
    m_collection = new QScrollArea(contentView());
    m_collection->setFrameShape(QFrame::NoFrame);
    m_collection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The canvas keeps the size that layoutCollection() gives it, and its height sets the scroll
    // range.
    m_collection->setWidgetResizable(false);
    m_collection->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,180); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"));
    m_collection->viewport()->setAutoFillBackground(false);
    m_collection->viewport()->installEventFilter(this);
    m_canvas = new QWidget;
    m_canvas->setAttribute(Qt::WA_TranslucentBackground);
    m_collection->setWidget(m_canvas);
    setFeatures(features);
}

void HFXWhatsNewViewController::setFeatures(const WhatsNew::Features& features)
{
    // The base stores the features first, since reloadData() and sectionInset() read them back
    // through features().
    WhatsNewScreen::setFeatures(features);
    m_orderedKeys = features.keys();
    std::sort(m_orderedKeys.begin(), m_orderedKeys.end(),
              [](const QString& a, const QString& b) { return WhatsNew::compareVersions(a, b) > 0; });
    reloadData();
}

bool HFXWhatsNewViewController::shouldUseGridLayout() const
{
    // 540 is the width of two grid items of 270.
    return m_collection->width() >= 540;
}

QSize HFXWhatsNewViewController::itemSize() const
{
    return shouldUseGridLayout() ? QSize(270, 187) : QSize(320, 108);
}

QSize HFXWhatsNewViewController::headerSize(int section) const
{
    // Only the first section has a header; it stands for the whole list.
    if (section != 0)
        return {0, 0};
    return QSize(m_collection->width(), shouldUseGridLayout() ? 115 : 70);
}

QMargins HFXWhatsNewViewController::sectionInset(int section) const
{
    // A single version with four features or fewer gets 16 of extra space under the header in the
    // grid.
    if (section == 0 && shouldUseGridLayout() && m_orderedKeys.size() <= 1 &&
        (m_orderedKeys.isEmpty() || features().value(m_orderedKeys.first()).size() <= 4))
        return QMargins(0, 16, 0, 0);
    return {};
}

void HFXWhatsNewViewController::reloadData()
{
    qDeleteAll(m_cells);
    m_cells.clear();
    m_cellSection.clear();
    // The label and the divider are children of the header and go with it, which also clears their
    // guarded pointers.
    delete m_header;

    if (!m_orderedKeys.isEmpty()) {
        m_header = new QWidget(m_canvas);
        auto* label = new QLabel(m_header);
        label->setTextFormat(Qt::PlainText);
        label->setText(hfx::ui::Texts::localized(QStringLiteral("What\u2019s New")));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        m_headerLabel = label;
        auto* divider = new QWidget(m_header);
        divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,191);"));
        m_divider = divider;
        m_header->show();
    }
    for (int section = 0; section < m_orderedKeys.size(); ++section) {
        for (const QVariantMap& feature : features().value(m_orderedKeys[section])) {
            auto* cell = new HFXWhatsNewFeatureCollectionViewCell(m_canvas);
            cell->setTitle(feature.value(QStringLiteral("title")).toString());
            cell->setDetail(feature.value(QStringLiteral("detail")).toString());
            const QString icon = feature.value(QStringLiteral("icon")).toString();
            if (!icon.isEmpty())
                cell->setIcon(hfx::ui::appImage(icon));
            if (feature.contains(QStringLiteral("target")))
                cell->setTarget(feature.value(QStringLiteral("target")).toString());
            cell->setContentColor(Qt::white);
            cell->show();
            // The two lists run in parallel and in section order; layoutCollection() relies on
            // both when it walks them with one index.
            m_cells.push_back(cell);
            m_cellSection.push_back(section);
        }
    }
    layoutCollection();
}

void HFXWhatsNewViewController::layoutCollection()
{
    if (!m_collection)
        return;
    const bool grid = shouldUseGridLayout();
    for (auto* cell : m_cells)
        cell->setLayoutStyle(grid ? 1 : 0);
    const QMargins inset = contentInset();
    // The viewport's width leaves out a visible scroll bar, so cards are spread over the space
    // that can really be seen.
    const int W = m_collection->viewport()->width();
    const QSize item = itemSize();
    int y = inset.top();
    if (m_header) {
        const QSize hs(W, headerSize(0).height());
        m_header->setGeometry(0, y, hs.width(), hs.height());
        QFont font(QStringLiteral("Helvetica Neue"));
        if (grid) {
            font.setPixelSize(62);
            font.setWeight(QFont::ExtraLight);
            // In the grid the title takes 103 and the divider sits right below it; the rest of the
            // 115 stays empty as a gap before the cards.
            m_headerLabel->setGeometry(0, 0, hs.width(), 103);
            m_divider->setGeometry((hs.width() - 296) / 2, 103, 296, 1);
            m_divider->show();
        } else {
            font.setPixelSize(30);
            font.setWeight(QFont::Thin);
            m_headerLabel->setGeometry(0, 0, hs.width(), hs.height());
            m_divider->hide();
        }
        m_headerLabel->setFont(font);
        y += hs.height();
    }
    // Flow: rows of as many items as fit, spread over the width; 2 between rows.
    int i = 0;
    for (int section = 0; section < m_orderedKeys.size(); ++section) {
        const QMargins sinset = sectionInset(section);
        y += sinset.top();
        QList<HFXWhatsNewFeatureCollectionViewCell*> items;
        // The index carries on from section to section and is not reset, so each cell is placed
        // once.
        for (; i < m_cells.size() && m_cellSection[i] == section; ++i)
            items.push_back(m_cells[i]);
        // At least one item per row, even when the width is smaller than an item; otherwise the
        // loop below would not advance.
        const int perRow = std::max(1, W / std::max(1, item.width()));
        for (int first = 0; first < items.size(); first += perRow) {
            const int n = std::min<int>(perRow, items.size() - first);
            const int spare = std::max(0, W - n * item.width());
            // The spare width is shared by the gaps between the cards and at both edges. With a
            // width of 600 and five grid items, two per row leave 60, so the gap is 20 and the
            // cards start at 20 and 310. The fifth stands alone and is centred at 165.
            const int gap = n > 1 ? spare / (n + 1) : spare / 2;
            int x = gap;
            for (int k = 0; k < n; ++k) {
                items[first + k]->setGeometry(x, y, item.width(), item.height());
                x += item.width() + (n > 1 ? gap : 0);
            }
            y += item.height() + 2;
        }
        y += sinset.bottom();
    }
    y += inset.bottom();
    // This can make the scroll bar appear or vanish, which resizes the viewport and brings
    // eventFilter() back here with the new width.
    m_canvas->resize(W, y);
}

void HFXWhatsNewViewController::contentInsetDidChange()
{
    layoutCollection();
}

void HFXWhatsNewViewController::resizeEvent(QResizeEvent* event)
{
    // The base sizes the content area first; the scroll area then copies that new rectangle.
    WhatsNewScreen::resizeEvent(event);
    m_collection->setGeometry(contentView()->rect());
    layoutCollection();
}

bool HFXWhatsNewViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Catches width changes that come from the scroll bar alone, when the screen itself gets no
    // resize event. The event is still passed on.
    if (m_collection && watched == m_collection->viewport() && event->type() == QEvent::Resize)
        layoutCollection();
    return WhatsNewScreen::eventFilter(watched, event);
}
