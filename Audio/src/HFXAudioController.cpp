/*
 * Makes the app's audio controllers and hands them out. An HFXAudioController lowers its volume
 * while an announcement is spoken and reports the loss and return of the sound device. The factory
 * functions work on one shared state: the Wi-Fi controller, a second one, a weakly held one for
 * speech, the global record flag and the observers of the Wi-Fi controller. Controllers are made
 * and started on first request; cleanup() stops and drops them, and the next request makes new
 * ones.
 */
#include <voice/HFXAudioController.h>

#include <voice/HFXAceReceiver.h>

#include <platform/hfxsystemlog.h>
#include <platform/mainqueue.h>

#include <map>

using hfx::NotificationCenter;

HFXAudioController::HFXAudioController(const hfx::audio::StreamFormat& format, bool inputEnabled,
                                       bool useVoiceProcessing, std::unique_ptr<hfx::audio::AudioBackend> backend)
    : hfx::audio::AudioController(format, inputEnabled, useVoiceProcessing, std::move(backend))
{
    auto& center = NotificationCenter::defaultCenter();
    m_willSpeak = hfx::ObserverToken(center.addObserver(HFXAudioControllerFactory::kWillSpeakNotification, nullptr,
                                                        [this](const hfx::Notification&) { duck(); }));
    m_finished = hfx::ObserverToken(center.addObserver(HFXAudioControllerFactory::kFinishedUtteranceNotification,
                                                       nullptr, [this](const hfx::Notification&) { unduck(); }));
    // The descriptor belongs to the ready set inside this object, so the destructor takes it out
    // again.
    addWakeDescriptor(m_voiceReadySet.descriptor());
    // The sound device's going and coming, told to the screens on the main thread.
    setDeviceStatusCallback([](bool up, const std::string& why) {
        // The task runs later, so it takes its own copy of the text. It refers to no controller
        // and may run after this one is gone.
        const QString reason = QString::fromStdString(why);
        hfx::MainQueue::post([up, reason] {
            hfx::NotificationCenter::defaultCenter().post(
                up ? HFXAudioControllerFactory::kDeviceBackNotification : HFXAudioControllerFactory::kDeviceLostNotification,
                nullptr, up ? QVariantMap() : QVariantMap{{QStringLiteral("reason"), reason}});
        });
    });
}

HFXAudioController::~HFXAudioController()
{
    // Before the ready set goes: the keeper of a resting device polls it.
    stop();
    removeWakeDescriptor(m_voiceReadySet.descriptor());
}

// Saves the volume only on the first call. From a volume of 1.0, a second announcement before the
// finish would otherwise save the lowered volume, and unduck() would not get back to 1.0.
void HFXAudioController::duck()
{
    if (!m_ducked) {
        m_preDuckVolume = masterOutputVolume();
        m_ducked = true;
    }
    setMasterOutputVolume(m_duckVolume);
}

// The first finish restores the volume, however many announcements came before it; a finish
// without a duck changes nothing.
void HFXAudioController::unduck()
{
    if (!m_ducked)
        return;
    m_ducked = false;
    setMasterOutputVolume(m_preDuckVolume);
}

namespace {

struct SFactoryState {
    std::shared_ptr<HFXAudioController> wifi;
    std::shared_ptr<HFXAudioController> second;
    // Weak, so the speech controller lasts only while a user of it holds it.
    std::weak_ptr<HFXAudioController> speech;
    bool record = true;
    // Starts at 1, which leaves 0 free to mean "no token" in the classes that register.
    int nextToken = 1;
    std::map<int, HFXAudioControllerFactory::ControllerObserver> observers;
    HFXAudioControllerFactory::BackendMaker backendMaker;
};

SFactoryState& state()
{
    static SFactoryState s;
    return s;
}

std::unique_ptr<hfx::audio::AudioBackend> makeBackend()
{
    // Null when no maker is set.
    return state().backendMaker ? state().backendMaker() : nullptr;
}

void notifyObservers(const std::shared_ptr<HFXAudioController>& controller)
{
    // A copy: an observer may add or remove observers.
    const auto observers = state().observers;
    for (const auto& [token, observer] : observers) {
        // An earlier observer may have removed this one, and the object it points to may be gone.
        // Observers added during the round are first told in the next.
        if (state().observers.count(token))
            observer(controller);
    }
}

// The settings are made before start(). A failed start is logged, and the caller still gets the
// controller.
void configureAndStart(HFXAudioController& c, uint32_t frames, bool voiceProcessingOnEveryRoute)
{
    c.allowMixingWithOtherApps = false;
    c.enableBluetoothInput = true;
    c.useMeasurementMode = true;
    if (voiceProcessingOnEveryRoute)
        c.voiceProcessingOnlyForSpeakerAndMicrophone = false;
    // In seconds: 512 frames at 44100 Hz are about 11.6 ms, and 1024 frames about 23.2 ms.
    c.preferredBufferDuration = double(frames) / c.audioDescription().sampleRate;
    if (c.inputGainAvailable())
        c.setInputGain(1.0f);
    c.setRestAfter(HFXAudioControllerFactory::kRestAfterSeconds);
    std::string error;
    if (!c.start(&error))
        HFXLog::warning(HFXLog::voice(), "Audio: the controller did not start: " + QString::fromStdString(error));
    else if (!c.backendNote().empty())
        HFXLog::system(HFXLog::voice(), QString::fromStdString(c.backendNote()));
}

} // namespace

std::shared_ptr<HFXAudioController> HFXAudioControllerFactory::audioControllerForWifi()
{
    SFactoryState& s = state();
    if (!s.wifi) {
        s.wifi = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(44100.0), true, true,
                                                      makeBackend());
        // The global flag is the truth: a controller made after the user muted stays muted.
        s.wifi->setRecord(s.record);
        configureAndStart(*s.wifi, 512, false);
        // s.wifi is already set here, so an observer that compares its new controller with
        // currentWifiController() finds them equal and goes on following.
        notifyObservers(s.wifi);
    }
    return s.wifi;
}

// Mono and not interleaved, with twice the period of the Wi-Fi controller. The observers are not
// told of it, as they wait for the Wi-Fi one.
std::shared_ptr<HFXAudioController> HFXAudioControllerFactory::secondAudioController()
{
    SFactoryState& s = state();
    if (!s.second) {
        s.second = std::make_shared<HFXAudioController>(hfx::audio::StreamFormat {44100.0, 1, false}, true, true,
                                                        makeBackend());
        s.second->setRecord(s.record);
        configureAndStart(*s.second, 1024, true);
    }
    return s.second;
}

std::shared_ptr<HFXAudioController> HFXAudioControllerFactory::currentWifiController()
{
    return state().wifi;
}

// Prefers the Wi-Fi controller; without one it makes a controller that has no input. The factory
// holds that one only weakly, so the caller must keep the result for as long as it is needed.
std::shared_ptr<HFXAudioController> HFXAudioControllerFactory::speechAudioController()
{
    SFactoryState& s = state();
    if (s.wifi)
        return s.wifi;
    std::shared_ptr<HFXAudioController> speech = s.speech.lock();
    if (!speech) {
        speech = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(44100.0), false, false,
                                                      makeBackend());
        s.speech = speech;
        configureAndStart(*speech, 512, false);
    }
    return speech;
}

// The flag and the controllers are set before the notification goes out, so a listener that asks
// back finds the new state. The speech controller has no input and is left alone.
void HFXAudioControllerFactory::setGlobalRecordState(bool on)
{
    SFactoryState& s = state();
    s.record = on;
    if (s.second)
        s.second->setRecord(on);
    if (s.wifi)
        s.wifi->setRecord(on);
    NotificationCenter::defaultCenter().post(on ? kStartRecordNotification : kStopRecordNotification);
}

// With both controllers present, recording counts as on only if both record.
bool HFXAudioControllerFactory::getGlobalRecordState()
{
    SFactoryState& s = state();
    if (s.wifi && s.second)
        return s.wifi->record() && s.second->record();
    if (s.wifi)
        return s.wifi->record();
    if (s.second)
        return s.second->record();
    return s.record; // no controller yet: the flag the next one starts with
}

// The record flag and the observers survive, so the next Wi-Fi controller starts with the same
// mute state and is announced to them.
void HFXAudioControllerFactory::cleanup()
{
    HFXAceReceiver::drainReleased();
    SFactoryState& s = state();
    const bool hadWifi = bool(s.wifi);
    // A strong pointer for the length of this call, so the controller can be stopped and its
    // presence still be tested at the end.
    const std::shared_ptr<HFXAudioController> speech = s.speech.lock();
    if (s.second)
        s.second->stop();
    if (s.wifi)
        s.wifi->stop();
    if (speech)
        speech->stop();
    // Dropped before the observers are told, so one that asks for the current controller gets
    // null.
    s.second.reset();
    s.wifi.reset();
    s.speech.reset();
    // Speech lets go of its controller too, and takes a new one when it next speaks.
    if (hadWifi || speech)
        notifyObservers(nullptr);
}

// A controller that exists already is not announced to the new observer. The caller must give the
// token back before anything the observer uses is gone.
int HFXAudioControllerFactory::addWifiControllerObserver(ControllerObserver observer)
{
    const int token = state().nextToken++;
    state().observers.emplace(token, std::move(observer));
    return token;
}

void HFXAudioControllerFactory::removeWifiControllerObserver(int token)
{
    state().observers.erase(token);
}

// Affects controllers made from now on, not those that exist.
void HFXAudioControllerFactory::setBackendMaker(BackendMaker maker)
{
    state().backendMaker = std::move(maker);
}
