#pragma once
// The alert dialog component: a dimmed overlay over a window with a panel (a circle in the style's
// colour, title, message, input rows, full-width buttons). It never runs an event loop of its own.
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace hfx::ui {

enum class AlertStyle { Info, Error };

QColor alertStyleColor(AlertStyle style);

class AlertView;

// The panel's content: title, message, rows and buttons. Its own widget so that an alert can add
// a row before it is shown.
class AlertPanel : public QFrame {
    Q_OBJECT
public:
    explicit AlertPanel(QWidget* parent = nullptr);
    AlertStyle style() const { return m_style; }
    void setStyle(AlertStyle style) { m_style = style; update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AlertStyle m_style = AlertStyle::Info;
};

// The dimmed overlay; a press on the dimmed area outside the panel is a tap outside.
class AlertView : public QWidget {
    Q_OBJECT
public:
    explicit AlertView(QWidget* host);
    AlertPanel* panel() const { return m_panel; }
    void layoutPanel(int extraHeight);

signals:
    void tappedOutside();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AlertPanel* m_panel;
    int m_extraHeight = 0;
};

} // namespace hfx::ui
