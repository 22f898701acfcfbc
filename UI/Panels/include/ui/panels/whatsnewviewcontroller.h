#pragma once
// The what's-new screen: the features by version, newest first, as a list of cards (narrow) or a
// grid (wide), under a header.
#include <ui/panels/whatsnewfeaturecell.h>
#include <ui/panels/whatsnewscreen.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>

class HFXWhatsNewViewController : public WhatsNewScreen {
    Q_OBJECT
public:
    explicit HFXWhatsNewViewController(const hfx::ui::WhatsNew::Features& features = {}, QWidget* parent = nullptr);

    void setFeatures(const hfx::ui::WhatsNew::Features& features) override;
    QStringList orderedKeys() const { return m_orderedKeys; }
    QScrollArea* collectionView() const { return m_collection; }
    bool shouldUseGridLayout() const;

    // The flow layout's answers for the current width.
    QSize itemSize() const;
    QSize headerSize(int section) const;
    QMargins sectionInset(int section) const;
    QList<HFXWhatsNewFeatureCollectionViewCell*> cells() const { return m_cells; }
    QLabel* headerLabel() const { return m_headerLabel; }
    QWidget* headerDivider() const { return m_divider; }

protected:
    void contentInsetDidChange() override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadData();
    void layoutCollection();

    QStringList m_orderedKeys;
    QScrollArea* m_collection = nullptr;
    QWidget* m_canvas = nullptr;
    QPointer<QWidget> m_header;
    QPointer<QLabel> m_headerLabel;
    QPointer<QWidget> m_divider;
    QList<HFXWhatsNewFeatureCollectionViewCell*> m_cells;
    QList<int> m_cellSection;
};
