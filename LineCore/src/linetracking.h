#pragma once
// The usage-tracker calls of the state object.
#include <QString>

// Ends the push-to-talk, then the permanent-line measurement of the device.
void hfxTrackLineDurationsEnded(const QString& deviceId);
