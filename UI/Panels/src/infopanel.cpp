/*
 * Draws a white card with a centred title, a read-only text and one button, and passes a press of
 * the button to a delegate. The constructor creates the three widgets that the setters later
 * change, and the text takes the spare height.
 */
#include <ui/panels/infopanel.h>
#include <ui/drawing/smallviews.h>

#include <QPainter>
#include <QVBoxLayout>

HFXInfoViewController::HFXInfoViewController(QWidget* parent) : QWidget(parent)
{
    // Leaves the corners outside the rounded card see-through; paintEvent() supplies the visible
    // background.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    QFont titleFont = font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: rgb(40,40,40); background: transparent;"));

    m_text = new QTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    // Read-only text could still be selected; without interaction it behaves like a label that can
    // hold long text.
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setStyleSheet(QStringLiteral("QTextEdit { color: rgb(70,70,70); background: transparent; }"));
    QFont textFont = font();
    textFont.setPixelSize(14);
    m_text->setFont(textFont);

    m_ok = new QPushButton(this);
    m_ok->setText(QStringLiteral("OK"));
    m_ok->setMinimumHeight(40);
    m_ok->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(56,145,180); color: white; border: none;"
                                       " border-radius: 4px; font-size: 16px; padding: 6px; }"
                                       "QPushButton:pressed { background-color: rgb(40,120,150); }"));
    connect(m_ok, &QPushButton::clicked, this, &HFXInfoViewController::buttonPressed);

    layout->addWidget(m_title);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_ok);
}

void HFXInfoViewController::setTitle(const QString& title)
{
    m_title->setText(title);
}

void HFXInfoViewController::setText(const QString& text)
{
    hfx::ui::setTextBugfix(m_text, text);
    // QTextEdit keeps alignment with the paragraph, so it is set again after the text has been
    // replaced.
    m_text->setAlignment(Qt::AlignCenter);
}

void HFXInfoViewController::setButtonHidden(bool hidden)
{
    m_ok->setHidden(hidden);
}

void HFXInfoViewController::setButtonText(const QString& text)
{
    m_ok->setText(text);
}

void HFXInfoViewController::buttonPressed()
{
    // The delegate is asked at run time for the interface. A null pointer or an object without the
    // interface gives null, and the press is ignored.
    if (auto* answer = dynamic_cast<HFXInfoViewDelegate*>(m_delegate.data()))
        answer->infoButtonPressed(this);
}

void HFXInfoViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(Qt::white);
    // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}
