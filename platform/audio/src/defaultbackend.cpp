/*
 * Chooses the audio backend: HARPFOX_AUDIO decides first, then a probe of the Pulse server, then
 * PortAudio, and the real-time null device last. The note is cleared first and filled only where
 * this function picks the null device.
 */
#include <platform/audio/audiobackend.h>
#include <platform/audio/nullbackend.h>

#include <cstdlib>
#include <cstring>

namespace hfx::audio {

std::unique_ptr<AudioBackend> portAudioBackendWithDevice();

std::unique_ptr<AudioBackend> createDefaultBackend(std::string* note)
{
    if (note)
        note->clear();
    const char* choice = std::getenv("HARPFOX_AUDIO");
    const std::string asked = choice ? choice : "";
    if (asked == "null") {
        if (note)
            *note = "the null audio device is in use (HARPFOX_AUDIO=null): nothing is played or recorded";
        return std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
    }
    // A backend named here is returned without a probe or a fallback; an unset variable or an
    // unknown value goes on to the search below.
    if (asked == "pulse")
        return createPulseBackend();
    if (asked == "portaudio")
        return createPortAudioBackend();
    if (pulseServerAnswers())
        return createPulseBackend();
    // PortAudio is set up only here, where no sound server answered: plain ALSA.
    if (auto pa = portAudioBackendWithDevice())
        return pa;
    if (note)
        *note = "no sound device found: the null audio device is in use, nothing is played or recorded";
    return std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
}

} // namespace hfx::audio
