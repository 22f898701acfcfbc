/*
 * Puts icons on a shaped button and makes the button pulse. A button has an upper and a lower icon
 * slot, and the slot's rectangle is the icon's identity: adding an icon first deletes the label
 * with exactly that geometry. The pulse is likewise found again by its object name among the
 * button's children, so no state is kept here.
 */
#include <ui/management/shapedbuttonicons.h>

#include <ui/drawing/stylekit.h>
#include <ui/controls/texts.h>

#include <lines/core/hfxlinestateui.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

namespace HFXShapedButtonIcons {

namespace {
const char* const kPulseKey = "animateOpacity";

void addIcon(HFXShapedButton* button, bool upper, const QImage& image)
{
    if (!button)
        return;
    removeOldIconIsUpperIcon(button, upper);
    auto* icon = new QLabel(button);
    // The geometry must be exactly the slot's rectangle, or removeOldIconIsUpperIcon() would not
    // find this label and icons would pile up.
    icon->setGeometry(getIconPosIsUpperIcon(upper));
    icon->setPixmap(QPixmap::fromImage(image));
    icon->setScaledContents(true);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->show();
}

// Has the icon drawn at the slot's own size, 80 on a tablet and 50 otherwise, so the label need
// not stretch it.
QImage ringIcon(QImage (*make)(const QRectF&, const QColor&, qreal, qreal, qreal), bool upper)
{
    const QRect slot = getIconPosIsUpperIcon(upper);
    return make(QRectF(0, 0, slot.width(), slot.height()), Qt::white, 2.5, 1, 0);
}
} // namespace

void startPulseAnimation(HFXShapedButton* button)
{
    if (!button)
        return;
    stopPulseAnimation(button);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    // The cast gives null for no effect and for one of another kind; in the second case the new
    // effect replaces the old one.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(button);
        button->setGraphicsEffect(effect);
    }
    auto* pulse = new QPropertyAnimation(effect, "opacity", button);
    pulse->setObjectName(QString::fromLatin1(kPulseKey));
    pulse->setDuration(2000);
    // Opacity falls from 1.0 to 0.2 in the first second and climbs back in the next. Equal end
    // values let the endless loop repeat without a jump.
    pulse->setKeyValueAt(0, 1.0);
    pulse->setKeyValueAt(0.5, 0.2);
    pulse->setKeyValueAt(1, 1.0);
    pulse->setLoopCount(-1);
    pulse->start(QAbstractAnimation::DeleteWhenStopped);
}

QPropertyAnimation* pulseAnimation(const HFXShapedButton* button)
{
    return button ? button->findChild<QPropertyAnimation*>(QString::fromLatin1(kPulseKey), Qt::FindDirectChildrenOnly) : nullptr;
}

void stopPulseAnimation(HFXShapedButton* button)
{
    while (QPropertyAnimation* pulse = pulseAnimation(button)) {
        // stop() only schedules the deletion, so the animation is still a child on the next pass.
        // Without clearing its name the loop would find it again forever.
        pulse->setObjectName(QString());
        pulse->stop();
    }
    if (button)
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect()))
            effect->setOpacity(1.0);
}

// The two slots differ on either kind of device, so a geometry match tells upper from lower.
QRect getIconPosIsUpperIcon(bool upper)
{
    if (hfx::ui::Device::isTablet())
        return upper ? QRect(15, 15, 80, 80) : QRect(155, 60, 80, 80);
    return upper ? QRect(15, 10, 50, 50) : QRect(95, 60, 50, 50);
}

void removeOldIconIsUpperIcon(HFXShapedButton* button, bool upper)
{
    if (!button)
        return;
    const QRect slot = getIconPosIsUpperIcon(upper);
    for (QLabel* icon : button->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (icon->geometry() == slot) {
            // addIcon() keeps one label per slot, so the search can end at the first match.
            delete icon;
            return;
        }
    }
}

void AddAcceptIcon(HFXShapedButton* button)
{
    addIcon(button, false, ringIcon(&HFXStyleKit::imageOfCheckmarkWithCircle, false));
}

void AddDenyIcon(HFXShapedButton* button)
{
    addIcon(button, true, ringIcon(&HFXStyleKit::imageOfCrossWithCircle, true));
}

void AddPermanentIcon(HFXShapedButton* button)
{
    addIcon(button, false, hfxImageNamed(QStringLiteral("IndicatorDuplex")));
}

void AddListenOnlyIcon(HFXShapedButton* button)
{
    addIcon(button, true, hfxImageNamed(QStringLiteral("IndicatorIncoming")));
}

void AddAcceptListenOnlyIcon(HFXShapedButton* button)
{
    addIcon(button, false, hfxImageNamed(QStringLiteral("IndicatorOutgoing")));
}

} // namespace HFXShapedButtonIcons
