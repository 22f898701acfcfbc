/*
 * Turns a line's state name, with its muted and disabled flags, into a background colour, a font
 * colour and an indicator picture. The flags are looked at first; otherwise the name becomes an
 * HFXLineState, whose tag picks a row in a fixed table. The picture takes two steps: the row or
 * flag gives an image name, and hfxImageNamed() draws that image at the first request and keeps it
 * behind a mutex for later ones.
 */
#include <lines/core/hfxlinestateui.h>

#include <lines/core/hfxlinestate.h>
#include <lines/core/hfxlinestaterules.h>

#include <QHash>
#include <QPainter>

#include <mutex>

namespace {

// The look of one state when the line is neither muted nor disabled; image is a name that
// drawIndicator() knows.
struct Presentation {
    enum class Background { White, Black, Standby, PushToTalk, Permanent, ListenOnly };
    Background background;
    bool whiteText;
    const char* image;
};

const Presentation& presentationFor(HFXLineState state)
{
    using B = Presentation::Background;
    // Indexed by hfxLineStateTag(), so the rows have to stay in tag order. If the count grew
    // without a new row, the last state would get zeroes: White, black text and a null image name.
    static const Presentation table[kHFXLineStateCount] = {
        {B::White, false, "IndicatorStandby"},       // Available
        {B::White, false, "IndicatorStandby"},       // RequestingAuthorization
        {B::White, false, "IndicatorStandby"},       // ReceivedAuthorizationRequest
        {B::White, false, "IndicatorStandby"},       // AuthorizationDenied
        {B::White, false, "IndicatorStandby"},       // ReceivedAuthorizationDenied
        {B::Standby, true, "IndicatorStandby"},      // Standby
        {B::PushToTalk, true, "IndicatorOutgoing"},  // SendingPushToTalk
        {B::PushToTalk, true, "IndicatorIncoming"},  // ReceivingPushToTalk
        {B::PushToTalk, true, "IndicatorDuplex"},    // SimultaneousPushToTalk
        {B::Standby, true, "IndicatorStandby"},      // RequestingPermanent
        {B::Standby, true, "IndicatorStandby"},      // ReceivedPermanentRequest
        {B::Permanent, true, "IndicatorDuplex"},     // Permanent
        {B::Standby, true, "IndicatorStandby"},      // RequestingPermanentListenOnly
        {B::Standby, true, "IndicatorStandby"},      // ReceivedPermanentRequestListenOnly
        {B::ListenOnly, false, "IndicatorOutgoing"}, // PermanentListenOnlySender
        {B::ListenOnly, false, "IndicatorIncoming"}, // PermanentListenOnlyListener
        {B::Black, false, "IndicatorStandby"},       // Initialized
        {B::Black, false, "IndicatorStandby"},       // NoState
    };
    return table[hfxLineStateTag(state)];
}

const Presentation& presentationFor(const QString& stateName)
{
    // An unknown name falls back to Initialized and so shows the Black row.
    return presentationFor(HFXLineStateInspector::stateFromName(stateName));
}

QColor grey128() { return HFXLineStateUI::colorFromRGB(128, 128, 128); }

// Small pictures drawn once per name: a ring for idle, arrows for the directions, a bar for
// an interruption and a cross for a disabled line.
QImage drawIndicator(const QString& name)
{
    constexpr int kSize = 48;
    // Drawn at three times its size, so that it stays sharp where a large cell shows it large.
    constexpr int kScale = 3;
    QImage image(kSize * kScale, kSize * kScale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before anything is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // From here on coordinates run from 0 to 48 while the image has 144 pixels a side; the pen of
    // 4 comes out 12 pixels wide.
    painter.scale(kScale, kScale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring(6, 6, kSize - 12, kSize - 12);
    // y grows downwards. Up: the shaft runs from 36 to the tip at 12 and the barbs end at 20.
    // Down: it runs from 12 to 36 and the barbs end at 28. dx moves the arrow sideways from the
    // middle at 24.
    auto arrow = [&](bool up, qreal dx) {
        const qreal x = kSize / 2.0 + dx;
        const qreal tip = up ? 12 : kSize - 12;
        const qreal tail = up ? kSize - 12 : 12;
        const qreal head = up ? 8 : -8;
        painter.drawLine(QPointF(x, tail), QPointF(x, tip));
        painter.drawLine(QPointF(x, tip), QPointF(x - 7, tip + head));
        painter.drawLine(QPointF(x, tip), QPointF(x + 7, tip + head));
    };
    if (name == QLatin1String("IndicatorStandby")) {
        painter.drawEllipse(ring);
    } else if (name == QLatin1String("IndicatorOutgoing")) {
        arrow(true, 0);
    } else if (name == QLatin1String("IndicatorIncoming")) {
        arrow(false, 0);
    } else if (name == QLatin1String("IndicatorDuplex")) {
        // The two shafts stand at x 16 and 32, on either side of the middle.
        arrow(true, -8);
        arrow(false, 8);
    } else if (name == QLatin1String("IndicatorInterruption")) {
        painter.drawEllipse(ring);
        painter.drawLine(QPointF(14, kSize / 2.0), QPointF(kSize - 14, kSize / 2.0));
    } else if (name == QLatin1String("IndicatorDisabled")) {
        painter.drawEllipse(ring);
        painter.drawLine(QPointF(16, 16), QPointF(kSize - 16, kSize - 16));
        painter.drawLine(QPointF(kSize - 16, 16), QPointF(16, kSize - 16));
    } else {
        // An unknown name gives a null image, which hfxImageNamed() does not cache.
        painter.end();
        return {};
    }
    painter.end();
    return image;
}

} // namespace

QColor HFXLineStateUI::colorFromRGB(int red, int green, int blue)
{
    // Scales 0 to 255 onto 0 to 1: 51 becomes 0.2. The colour is opaque.
    return QColor::fromRgbF(static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                            static_cast<float>(blue) / 255.0f, 1.0f);
}

QColor HFXLineStateUI::backgroundColorForState(const QString& stateName, bool muted, bool disabled)
{
    if (muted || disabled)
        return grey128();
    using B = Presentation::Background;
    switch (presentationFor(stateName).background) {
    case B::White: return QColor(Qt::white);
    case B::Black: return QColor(Qt::black);
    // The numbers of this and the next three colours stand again in UIColor_HFStateColor; one
    // changed here has to be changed there to stay alike.
    case B::Standby: return colorFromRGB(56, 145, 180);
    case B::PushToTalk: return colorFromRGB(60, 175, 135);
    case B::Permanent: return colorFromRGB(193, 53, 92);
    case B::ListenOnly: return colorFromRGB(255, 193, 7);
    }
    // Each enumerator returns above; this serves a value outside the enum.
    return QColor(Qt::black);
}

QColor HFXLineStateUI::fontColorForState(const QString& stateName, bool muted, bool disabled)
{
    if (muted || disabled)
        return QColor(Qt::white);
    return QColor(presentationFor(stateName).whiteText ? Qt::white : Qt::black);
}

QString HFXLineStateUI::indicatorImageNameForState(const QString& stateName, bool muted, bool disabled)
{
    // Disabled wins when the line is muted as well.
    if (disabled)
        return QStringLiteral("IndicatorDisabled");
    if (muted)
        return QStringLiteral("IndicatorInterruption");
    return QString::fromLatin1(presentationFor(stateName).image);
}

QImage HFXLineStateUI::indicatorImageForState(const QString& stateName, bool muted, bool disabled)
{
    return hfxImageNamed(indicatorImageNameForState(stateName, muted, disabled));
}

const QColor& UIColor_HFStateColor::disabledBackground()
{
    // 0.5, not the 128/255 (about 0.502) of grey128(), so the two greys are not exactly equal.
    static const QColor colour = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    return colour;
}

const QColor& UIColor_HFStateColor::standyBackground()
{
    static const QColor colour = HFXLineStateUI::colorFromRGB(56, 145, 180);
    return colour;
}

const QColor& UIColor_HFStateColor::pushToTalkBackground()
{
    static const QColor colour = HFXLineStateUI::colorFromRGB(60, 175, 135);
    return colour;
}

const QColor& UIColor_HFStateColor::permanentBackground()
{
    static const QColor colour = HFXLineStateUI::colorFromRGB(193, 53, 92);
    return colour;
}

const QColor& UIColor_HFStateColor::permanentListenOnlyBackground()
{
    static const QColor colour = HFXLineStateUI::colorFromRGB(255, 193, 7);
    return colour;
}

const QColor& UIColor_HFStateColor::harpfoxOrange()
{
    static const QColor colour = HFXLineStateUI::colorFromRGB(243, 111, 0);
    return colour;
}

QImage hfxImageNamed(const QString& name)
{
    static std::mutex mutex;
    static QHash<QString, QImage> cache;
    // Held while drawing too, so two threads asking for a new name at once do not both draw it.
    std::lock_guard lock(mutex);
    const auto it = cache.constFind(name);
    if (it != cache.cend())
        return it.value();
    QImage image = drawIndicator(name);
    // Unknown names are left out, so they cannot grow the cache; each request tries them anew.
    if (!image.isNull())
        cache.insert(name, image);
    return image;
}
