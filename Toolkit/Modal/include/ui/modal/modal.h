#pragma once
// A white, rounded message panel with one button, the spring transitions that drop it onto a
// darkened background and lift it away, and a pass-through container.
// Not run by the app: no screen presents a modal panel; the gallery renders it.
#include <ui/drawing/smallviews.h>

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include <QLabel>
class ModalViewController;

// Optional answer of a panel's delegate (a QObject that also derives from this).
class ModalViewControllerButtonDelegate {
public:
    virtual ~ModalViewControllerButtonDelegate() = default;
    virtual void pressedOkButtonInModal(ModalViewController* modal) = 0;
};

// What a transition animates: the presenting and presented views inside a container.
struct ModalTransitionContext {
    QWidget* container = nullptr;
    QWidget* fromView = nullptr;
    QWidget* toView = nullptr;
    std::function<void(bool finished)> completeTransition;
};

class PresentingAnimator {
public:
    static constexpr int kDimmingTag = 1337;
    double transitionDuration() const { return 0.5; }
    void animateTransition(const ModalTransitionContext& context) const;
    // The panel's size in a container: 104 narrower; 288 (phone) or 800 (tablet) lower, never
    // smaller than a readable minimum.
    static QSize panelSize(const QSize& container, bool tablet);
};

class DismissingAnimator {
public:
    double transitionDuration() const { return 0.5; }
    void animateTransition(const ModalTransitionContext& context) const;
};

class ModalViewController : public QWidget {
    Q_OBJECT
public:
    ModalViewController(const QString& title, const QString& message, const QString& buttonTitle, QWidget* parent = nullptr);

    // Stored, never shown.
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString buttonTitle() const { return m_buttonTitle; }
    // Held weakly; told after the dismissal when it derives from ModalViewControllerButtonDelegate.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    QObject* delegate() const { return m_delegate; }

    // Shows the panel over presentingView inside its window, with the presenting transition.
    void presentOver(QWidget* presentingView);
    bool isPresented() const { return m_presented; }

    // The message and the button (made on the main queue after creation, as the panel loads).
    QLabel* messageView() const { return m_messageView; }
    QPushButton* dismissButton() const { return m_dismissButton; }

public slots:
    // Dismisses the panel animated, then tells the delegate.
    void dismiss();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addMessage();
    void addDismissButton();
    void addTitle() {}
    void layoutContents();

    QString m_title, m_message, m_buttonTitle;
    QPointer<QObject> m_delegate;
    QPointer<QLabel> m_messageView;
    QPointer<QPushButton> m_dismissButton;
    QPointer<QWidget> m_presentingView;
    bool m_presented = false;
    bool m_dismissing = false;
};

// The storyboard's pass-through container, the same behaviour as HFXPassthroughView.
class PassthroughView : public HFXPassthroughView {
    Q_OBJECT
public:
    using HFXPassthroughView::HFXPassthroughView;
};
