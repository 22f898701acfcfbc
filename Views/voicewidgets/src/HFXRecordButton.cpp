/*
 * Turns mouse gestures into changes of the global record flag and draws the button to match it. A
 * gesture handler only sets the flag; the factory's notification then reaches setOnAir() or
 * setOffAir(), which queue applyLook() on the main queue. That call sets title, colour, icon and
 * recognizer together, so the recognizer that judges the next gesture belongs to the look on
 * display.
 */
#include <voice/widgets/HFXRecordButton.h>

#include <QMouseEvent>

#include <platform/mainqueue.h>
#include <ui/drawing/smallviews.h>
#include <ui/drawing/stylekit.h>

#include <voice/HFXAudioController.h>

HFXRecordButton::HFXRecordButton(QWidget* parent) : QPushButton(parent)
{
    auto& center = hfx::NotificationCenter::defaultCenter();
    m_stopObserver = hfx::ObserverToken(center.addObserver(HFXAudioControllerFactory::kStopRecordNotification,
                                                           nullptr, [this](const hfx::Notification&) { setOffAir(); }));
    m_startObserver = hfx::ObserverToken(center.addObserver(HFXAudioControllerFactory::kStartRecordNotification,
                                                            nullptr, [this](const hfx::Notification&) { setOnAir(); }));
    m_micView = new QLabel(this);
    m_micView->setObjectName(QStringLiteral("mic"));
    m_micView->setScaledContents(false);
    m_micView->setAlignment(Qt::AlignCenter);
    m_micImage = QStringLiteral("MicOffAir");
    // Both calls only queue the look. Until the queue runs, m_recognizer stays None and clicks
    // change nothing.
    if (HFXAudioControllerFactory::getGlobalRecordState())
        setOnAir();
    else
        setOffAir();
    m_originalFrame = geometry();
    placeMic();
}

HFXRecordButton::~HFXRecordButton() = default;

// The flag is read again because the look lags behind it: a second tap before the queue runs must
// not announce another start.
void HFXRecordButton::singleFingerTap()
{
    if (!HFXAudioControllerFactory::getGlobalRecordState())
        HFXAudioControllerFactory::setGlobalRecordState(true);
}

void HFXRecordButton::singleFingerDoubleTap()
{
    if (HFXAudioControllerFactory::getGlobalRecordState())
        HFXAudioControllerFactory::setGlobalRecordState(false);
}

void HFXRecordButton::setOnAir()
{
    // The button may be deleted before the queue runs; the QPointer is then null and the call does
    // nothing.
    QPointer<HFXRecordButton> self(this);
    hfx::MainQueue::post([self] {
        if (self)
            self->applyLook(true);
    });
}

void HFXRecordButton::setOffAir()
{
    QPointer<HFXRecordButton> self(this);
    hfx::MainQueue::post([self] {
        if (self)
            self->applyLook(false);
    });
}

void HFXRecordButton::applyLook(bool onAir)
{
    setText(onAir ? QStringLiteral("DOUBLE TAP TO MUTE") : QStringLiteral("TAP TO UNMUTE MIC"));
    m_background = onAir ? onAirColor() : offAirColor();
    // The title keeps clear of the microphone at the right.
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: none; padding-left: 8px; padding-right: 38px; }")
                      .arg(m_background.name()));
    m_micImage = onAir ? QStringLiteral("MicOnAir") : QStringLiteral("MicOffAir");
    m_micView->setObjectName(QStringLiteral("mic"));
    m_micView->setProperty("imageName", m_micImage);
    const QRectF icon(0, 0, 24, 24);
    m_micView->setPixmap(QPixmap::fromImage(onAir ? HFXStyleKit::imageOfMicrophone(icon, Qt::white)
                                                  : HFXStyleKit::imageOfMicrophoneMuted(icon, Qt::white)));
    // Must follow setText() and setPixmap(), since the font is fitted to the title and the label's
    // size comes from the icon.
    placeMic();
    // Exactly one recognizer, for the action that fits the look.
    m_recognizer = onAir ? Recognizer::DoubleTap : Recognizer::SingleTap;
    ++m_generation;
}

void HFXRecordButton::placeMic()
{
    // The title in one line, as large as the button's height allows: the font shrinks until it
    // fits beside the microphone.
    QFont f = font();
    f.setPixelSize(height() >= 64 ? 18 : 14);
    // 46 is the style sheet's left and right padding, 8 + 38; change them together.
    setFont(hfx::ui::fontFittingWidth(f, text(), width() - 46, 8));
    const QSize size = m_micView->sizeHint().isValid() ? m_micView->sizeHint() : QSize(24, 24);
    // On a narrow button the right gap shrinks first: at width 30, a 24 px label gets a gap of 6
    // and x = 0. Below 24 the label itself is cut to the button's width.
    const int w = std::min(size.width(), width());
    const int h = std::min(size.height(), height());
    // Centred vertically, at most 10 px from the right edge.
    m_micView->setGeometry(width() - w - std::min(10, std::max(0, width() - w)), (height() - h) / 2, w, h);
}

void HFXRecordButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    placeMic();
}

void HFXRecordButton::mousePressEvent(QMouseEvent* event)
{
    m_inDoubleClick = false;
    QPushButton::mousePressEvent(event);
}

void HFXRecordButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPushButton::mouseReleaseEvent(event);
    // The release that ends a double click is part of that gesture, not a tap of its own, also
    // when the look (and with it the recognizer) has changed in between.
    const bool endsDoubleClick = m_inDoubleClick;
    m_inDoubleClick = false;
    if (event->button() == Qt::LeftButton && !endsDoubleClick && m_recognizer == Recognizer::SingleTap)
        singleFingerTap();
}

void HFXRecordButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPushButton::mouseDoubleClickEvent(event);
    // Set after the base call, because Qt's default double-click handler calls mousePressEvent(),
    // which clears it. It is set under either recognizer, so a double click off air does not tap
    // twice.
    m_inDoubleClick = event->button() == Qt::LeftButton;
    if (event->button() == Qt::LeftButton && m_recognizer == Recognizer::DoubleTap)
        singleFingerDoubleTap();
}
