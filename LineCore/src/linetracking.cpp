/*
 * Passes one device id to the shared tracker twice, push-to-talk before permanent.
 */
#include "linetracking.h"

#include <tracker/usertracker.h>

void hfxTrackLineDurationsEnded(const QString& deviceId)
{
    UserTracker& tracker = UserTracker::sharedTracker();
    tracker.trackLinePTTDuration(deviceId);
    tracker.trackLinePermanentDuration(deviceId);
}
