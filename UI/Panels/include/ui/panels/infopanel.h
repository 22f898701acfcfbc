#pragma once
// A small information panel shown as a popup: a title, a text and one button.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

class HFXInfoViewController;

// Optional answer of the panel's delegate (a QObject that also derives from this).
class HFXInfoViewDelegate {
public:
    virtual ~HFXInfoViewDelegate() = default;
    virtual void infoButtonPressed(HFXInfoViewController* panel) = 0;
};

class HFXInfoViewController : public QWidget {
    Q_OBJECT
public:
    explicit HFXInfoViewController(QWidget* parent = nullptr);

    // Texts are shown as plain text.
    void setTitle(const QString& title);
    void setText(const QString& text);
    void setButtonHidden(bool hidden);
    void setButtonText(const QString& text);
    void setButtonDelegate(QObject* delegate) { m_delegate = delegate; }
    QObject* delegate() const { return m_delegate; }

    QLabel* lblTitle() const { return m_title; }
    QTextEdit* lblText() const { return m_text; }
    QPushButton* btnOk() const { return m_ok; }

    QSize sizeHint() const override { return QSize(320, 240); }

public slots:
    void buttonPressed();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_title;
    QTextEdit* m_text;
    QPushButton* m_ok;
    QPointer<QObject> m_delegate;
};
