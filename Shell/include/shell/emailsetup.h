#pragma once
// The first onboarding screen: asks for the e-mail address, checks it, stores it trimmed and lower
// case and derives a first display name from it. Entry mode (type an address) or confirm mode
// (the stored address, read-only, "Yes, that's me.").
#include <shell/screen.h>

#include <QIcon>
#include <QPointer>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class HFXBrandGradientView;

class EmailViewController : public HFXScreen {
    Q_OBJECT
public:
    explicit EmailViewController(QWidget* parent = nullptr);
    ~EmailViewController() override;

    // The widest the prompt, the address field and the buttons become.
    static constexpr int kColumnWidth = 440;

    bool isInConfirmMode() const { return m_isInConfirmMode; }
    void setIsInConfirmMode(bool confirm) { m_isInConfirmMode = confirm; }

    // The view set-up (runs once, when the screen is first shown or asked for).
    void viewDidLoad();
    void updateUIForMode();
    void disableButton(QPushButton* button);
    void enableButton(QPushButton* button);
    static bool isValidEmail(const QString& text);
    // The name derived from a (lower-case) address: local part split at . - _ +, each piece
    // capitalised, joined with blanks.
    static QString displayNameFromEmail(const QString& email);
    void openTOS();
    void clear();
    void moveToNext(QWidget* sender);
    void prepareForSegue(const QString& identifier, QWidget* destination) override;

    // Text-field delegate.
    bool textFieldShouldEndEditing();
    bool textFieldShouldReturn();

    QLabel* lblTitle() const { return m_lblTitle; }
    QLabel* lblEmail() const { return m_lblEmail; }
    QLineEdit* txtEmail() const { return m_txtEmail; }
    QLabel* lblTos() const { return m_lblTos; }
    QPushButton* btnOk() const { return m_btnOk; }
    QPushButton* btnSkip() const { return m_btnSkip; }
    QPushButton* btnClear() const { return m_btnClear; }
    HFXBrandGradientView* focusOverlay() const { return m_focusOverlay; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_isInConfirmMode = false;
    bool m_loaded = false;
    QLabel* m_lblTitle;
    QLabel* m_lblEmail;
    QLineEdit* m_txtEmail;
    QLabel* m_lblTos;
    QPushButton* m_btnOk;
    QIcon m_btnOkImage;
    QPushButton* m_btnSkip;
    QPushButton* m_btnClear;
    HFXBrandGradientView* m_focusOverlay = nullptr;
};
