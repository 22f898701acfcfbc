#pragma once
// The what's-new check and screen: after an update, the features of every version newer than the
// one that ran last and not newer than the running one, as a list of cards (narrow) or a grid (wide).
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace hfx::ui {

class WhatsNew {
public:
    // Version text -> its features (each with optional "title", "detail", "icon", "target").
    using Features = QMap<QString, QList<QVariantMap>>;
    using Handler = std::function<void(const Features&)>;

    // The user-defaults key holding the version that ran last.
    static QString lastVersionKey();
    // The app's feature list: the JSON resource ":/whatsnew/WhatsNew.json" (the app's "What's New" list).
    static QJsonObject appFeatureList();

    // Calls handler at once with the features of the versions v with last < v <= running, when
    // there are any and a version ran before; then records the running version as the last one.
    // The first run records the version and hands over nothing.
    static void check(const Handler& handler);
    static void check(const QJsonObject& featureList, const QString& runningVersion, const Handler& handler);

    // Numeric comparison of version texts ("2.10" > "2.9", "1.0" == "1"): -1, 0 or 1.
    static int compareVersions(const QString& a, const QString& b);
};

// An image of the app by name (the drawn icons of the kit), white, as a template for tinting.
QImage appImage(const QString& name, const QSize& size = QSize(64, 64), qreal dpr = 0);

} // namespace hfx::ui

// The what's-new package's screen: a gradient background, a content area and a close control.
class WhatsNewScreen : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewScreen(const hfx::ui::WhatsNew::Features& features = {}, QWidget* parent = nullptr);

    const hfx::ui::WhatsNew::Features& features() const { return m_features; }
    virtual void setFeatures(const hfx::ui::WhatsNew::Features& features);
    QColor backgroundGradientTopColor() const { return m_top; }
    void setBackgroundGradientTopColor(const QColor& c);
    QColor backgroundGradientBottomColor() const { return m_bottom; }
    void setBackgroundGradientBottomColor(const QColor& c);
    QWidget* contentView() const { return m_content; }
    QMargins contentInset() const { return m_inset; }
    void setContentInset(const QMargins& inset);
    QAbstractButton* closeButton() const { return m_close; }

signals:
    void closed();

protected:
    virtual void contentInsetDidChange() {}
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    hfx::ui::WhatsNew::Features m_features;
    QColor m_top = QColor(233, 66, 106), m_bottom = QColor(243, 146, 1);
    QWidget* m_content = nullptr;
    QAbstractButton* m_close = nullptr;
    QMargins m_inset;
};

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
