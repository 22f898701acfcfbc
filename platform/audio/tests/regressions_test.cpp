// Faults mended in the audio back ends and the controller, and the tests that guard them. Each has
// its test beside the behaviour it breaks; a mended fault without one gets its test here.
//
// Controller
//   a channel with nothing to play was rendered and mixed
//     AudioControllerMix.AChannelWithNothingToPlayIsNeitherRenderedNorMixed (audiocontroller_test.cpp)
//   the device ran while no client needed it
//     AudioControllerRest.RestsWhileNothingNeedsItAndStartsForWhatDoes (audiocontroller_test.cpp)
//
// PortAudio
//   a stream whose audio thread gave up by itself was opened again only after the stall time-out
//     PortAudioOnSoundServer.StreamDroppedByTheServerIsOpenedAgain (portaudio_test.cpp)
//   one duplex stream through ALSA's pulse plugin spun in a poll loop (after underruns, and for good
//   once another client had run the speaker at 48 kHz)
//     PortAudioOnSoundServer.NoThreadSpinsAfterAnotherClientsRateOrUnderruns (portaudio_test.cpp)
//
// Sound server
//   streams opened again after a drop had only the start's time to be ready: a tick before they
//   were took a working server as gone
//     PulseOnSoundServer.StreamsOpenedAgainWhileTheServerIsSlowKeepTheServer (pulse_test.cpp)
//   a microphone gone quiet stopped the periods (a request of the speaker's passed over while it still
//   delivered never came again): the server was taken as gone every 2.5 s
//     PulseOnSoundServer.TheMicrophoneMakesThePeriodsAndTheSpeakerWhileItIsQuiet (pulse_test.cpp)
//   a backlog of microphone audio (after a hold-up) ran as a burst of periods: a voice receiver's
//   jitter buffer, asked too soon, held one frame more for good
//     PulseOnSoundServer.AfterAHoldUpThePeriodsComeAtTheMicrophonesPaceNotInABurst (pulse_test.cpp)
//   after a hold-up the oldest of the backlog was played, the newest dropped
//     PulseOnSoundServer.AfterAHoldUpTheNewestMicrophoneFramesComeNotTheOldest (pulse_test.cpp)
