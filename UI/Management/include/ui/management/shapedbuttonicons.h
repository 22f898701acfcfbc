#pragma once
// What the app adds to the shaped button: a pulsing opacity and icons in an upper and a lower
// slot. An icon is a child image view whose frame is exactly its slot's rectangle; that is how an
// old icon is found again.
#include <ui/drawing/shapedbutton.h>

#include <QRect>

class QPropertyAnimation;

namespace HFXShapedButtonIcons {

// Opacity 1.0 to 0.2 and back, one second each way, without end, under the key "animateOpacity";
// a second start replaces the first.
void startPulseAnimation(HFXShapedButton* button);
void stopPulseAnimation(HFXShapedButton* button);
// The running pulse, or nullptr.
QPropertyAnimation* pulseAnimation(const HFXShapedButton* button);

// Tablet: upper x 15, y 15, 80 x 80; lower x 155, y 60, 80 x 80. Phone: upper x 15, y 10, 50 x 50;
// lower x 95, y 60, 50 x 50.
QRect getIconPosIsUpperIcon(bool upper);
void removeOldIconIsUpperIcon(HFXShapedButton* button, bool upper);

void AddAcceptIcon(HFXShapedButton* button);
void AddDenyIcon(HFXShapedButton* button);
void AddPermanentIcon(HFXShapedButton* button);
void AddListenOnlyIcon(HFXShapedButton* button);
void AddAcceptListenOnlyIcon(HFXShapedButton* button);

} // namespace HFXShapedButtonIcons
