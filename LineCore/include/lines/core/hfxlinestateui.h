#pragma once
// Colours and indicator image of each line state, and the palette of state colours.
#include <QColor>
#include <QImage>
#include <QString>

class HFXLineStateUI {
public:
    // Muted or disabled: grey 128; otherwise the state's background.
    static QColor backgroundColorForState(const QString& stateName, bool muted, bool disabled);
    // Muted or disabled: white; otherwise the state's text colour.
    static QColor fontColorForState(const QString& stateName, bool muted, bool disabled);
    // Disabled: "IndicatorDisabled"; else muted: "IndicatorInterruption"; else the state's image.
    static QString indicatorImageNameForState(const QString& stateName, bool muted, bool disabled);
    // The image of that name (a null image when the app has none of that name).
    static QImage indicatorImageForState(const QString& stateName, bool muted, bool disabled);
    // r/255, g/255, b/255, alpha 1.
    static QColor colorFromRGB(int red, int green, int blue);
};

// The state colours and the accent colour, each built once and then the same object.
class UIColor_HFStateColor {
public:
    static const QColor& disabledBackground();
    static const QColor& standyBackground();
    static const QColor& pushToTalkBackground();
    static const QColor& permanentBackground();
    static const QColor& permanentListenOnlyBackground();
    static const QColor& harpfoxOrange();
};

// The app's images by name ("IndicatorStandby", ...); a null image for a name the app lacks.
QImage hfxImageNamed(const QString& name);
