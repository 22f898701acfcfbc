#pragma once
// One feature of the what's-new list as a card (list) or a tile (grid): icon, title, detail and
// an optional https target opened on a tap; and the app's drawn icons by name for it.
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

namespace hfx::ui {

// An image of the app by name (the drawn icons of the kit), white, as a template for tinting.
QImage appImage(const QString& name, const QSize& size = QSize(64, 64), qreal dpr = 0);

} // namespace hfx::ui

class HFXWhatsNewFeatureCollectionViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr unsigned kNoStyle = ~0u;
    explicit HFXWhatsNewFeatureCollectionViewCell(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString detail() const { return m_detail; }
    void setDetail(const QString& detail);
    QImage icon() const { return m_icon; }
    void setIcon(const QImage& icon);
    QString target() const { return m_target; }
    void setTarget(const QString& target);
    QColor contentColor() const { return m_contentColor; }
    void setContentColor(const QColor& color);
    unsigned layoutStyle() const { return m_layoutStyle; }
    void setLayoutStyle(unsigned style);

    QLabel* textLabel() const { return m_textLabel; }
    QLabel* detailTextLabel() const { return m_detailTextLabel; }
    QLabel* imageView() const { return m_imageView; }

    void reLayout();
    void prepareForReuse();
    // Opens the target in the system browser (https addresses only).
    void detailTapped();
    // Where addresses are opened (tests); by default the desktop's browser.
    static void setUrlOpener(std::function<void(const QUrl&)> opener);

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutForList();
    void layoutForGrid();
    void showIcon();

    QString m_title, m_detail, m_target;
    QImage m_icon;
    QColor m_contentColor = Qt::white;
    unsigned m_layoutStyle = kNoStyle;
    bool m_tapWatched = false;
    QLabel* m_textLabel;
    QLabel* m_detailTextLabel;
    QLabel* m_imageView;
};
