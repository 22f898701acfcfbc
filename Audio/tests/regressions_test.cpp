// Faults mended in the voice bridge, and the tests that guard them. Each has its test beside the
// behaviour it breaks; a mended fault without one gets its test here.
//
// Receiving
//   datagrams alone, from another host or a spoofed source, silenced or took over the peer's voice
//     VoiceBridge.SpoofedDatagramsNeitherSilenceNorReplaceThePeersVoice (voicebridge_test.cpp)
//     AceReceiver.ANewStreamFromThePeerIsTakenOnlyAfterASignOfANewSession (acereceiver_test.cpp)
//     AceReceiver.DatagramsOfOtherHostsAndOfLinesWithoutVoiceNeverReachTheCore (acereceiver_test.cpp)
//   a reset of the receiver's statistics (a permanent line asked for, accepted or released) let the
//   next datagram from the peer's address choose the stream, a forged one too
//     AceReceiver.AResetOfTheStatisticsKeepsThePlayingStream (acereceiver_test.cpp)
//     Strangers.SpoofedStreamRacingARenewedPermanentLine, Strangers.SpoofedStreamRacingARelease
//     (tests/e2e/tests/strangers_test.cpp)
//   after a sign of a new session the first datagram after ten refusals chose the stream, so a
//   forged stream racing the sign won as often as the peer's
//     AceReceiver.AfterASignOnlyAStreamThatKeepsComingTakesOver (acereceiver_test.cpp)
//   with no stream chosen the first datagram from the peer's address chose it, a forged one too, and
//   used up the sign: a stream forged before the peer's own held a new line's voice (the first
//   push-to-talk on a line was no sign), also after it stopped
//     ReceiverStreamChoice.AStreamPlaysOnlyWhenItBeganWithASignAndKeepsComing (acereceiver_test.cpp)
//     AceReceiver.ANewStreamFromThePeerIsTakenOnlyAfterASignOfANewSession (acereceiver_test.cpp)
//     AceReceiver.AContestedStreamOnTrialIsWithdrawn (acereceiver_test.cpp)
//     ControlLink.PushToTalkStartsAndPermanentAnswersSignThatThePeerBeginsToSend (Network/tests/controllink_test.cpp)
//     WifiLineTest.APermanentLineWeAcceptPlaysThePeersVoiceThatBeginsAfterTheAccept (Lines/tests/wifiline_test.cpp)
//     Strangers.SpoofedStreamBeforeARestartedPeersOwn (tests/e2e/tests/strangers_test.cpp)
//   a flood from another host filled the socket's buffer and the system dropped the peer's voice
//     SocketIODevice.AFilterOnThePeersAddressKeepsOtherHostsOutOfTheBuffer (socketiodevice_test.cpp)
//     Strangers.VoiceFloodFromTheStrangersOwnAddress (tests/e2e/tests/strangers_test.cpp)
//   a receiver that had taken no datagram of its peer yet was rendered and mixed
//     AceReceiver.ANewStreamFromThePeerIsTakenOnlyAfterASignOfANewSession, its refused datagram (acereceiver_test.cpp)
//     AudioControllerMix.AChannelWithNothingToPlayIsNeitherRenderedNorMixed (platform/audio/tests/audiocontroller_test.cpp)
//   an idle receiver woke five times a second (its longer wait must still end at once on a stop)
//     VoiceReceiverThread.StopInterruptsTheWait (receiverthread_test.cpp)
//
// Releasing
//   what the lines of a flood held stayed with the process after they were gone (the heap kept it)
//     HeapTrim.FreedBlocksGoBackToTheSystem (platform/core/tests/heaptrim_test.cpp)
//     Strangers.ManyAddressesUnderTheDescriptorLimit, its memory once they are gone
//     (tests/e2e/tests/strangers_test.cpp)
//
// Sending
//   a microphone buffer was read further than its bytes
//     VoiceBridge.MicrophoneBuffersAreReadNoFurtherThanTheirBytes (voicebridge_test.cpp)
//
// Resting and speech
//   speech played only on a line's audio controller, so on a LAN of one the tutorial (and the
//   spoken feedback) spoke into nothing
//     RealSound.SpeechIsHeardBeforeAnyLineMadeAnAudioController (realsound_test.cpp)
//     SpeechOutput.FollowsTheControllerAndStopsWithoutFinishing (speechoutput_test.cpp)
//     Peers.TheTutorialIsHeardOnALanOfOne (tests/e2e/tests/peers_test.cpp)
//     AppTutorialTest.TheTutorialIsHeardOnALanOfOne (Shell/tests/apptutorial_test.cpp)
//   the streams ran, and kept the sound server busy, while nobody talked
//     RealSound.RestingRoadsComeBackWithTheVoiceAndKeepItsFirstPackets (realsound_test.cpp)
//     RealSound.ALostServerIsToldOnceAcrossRestsAndItsReturnWhenAStartFindsIt (realsound_test.cpp)
//
// Record button
//   the release that ends a double click was taken as a tap when the look changed in between
//     RecordButton.TapsToggleTheFlagAndTheLookFollows, the double click (widgets_test.cpp)
//   without a controller the button neither muted nor unmuted
//     RecordButton.TapsWorkBeforeAnyControllerExists (widgets_test.cpp)
