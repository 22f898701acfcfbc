/*
 * Keeps the state of a what's-new screen: the features, two gradient colours, an inset and two
 * child widgets. A subclass places its widgets in contentView() and learns of changes through two
 * virtual methods, setFeatures() for data and contentInsetDidChange() for margins.
 */
#pragma once
// The what's-new package's screen: a gradient background, a content area and a close control.
#include <ui/panels/whatsnew.h>

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QWidget>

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
    // Emitted on a click of the close button, once the screen has hidden itself.
    void closed();

protected:
    // Runs after the new inset is stored, so an override can read it from contentInset().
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
