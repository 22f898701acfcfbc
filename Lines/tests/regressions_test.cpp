// Faults mended in the lines and the line manager, and the tests that guard them. Each has its
// test beside the behaviour it breaks; a mended fault without one gets its test here.
//
// Line manager
//   a peer's run that renewed one of its connections lost its line, and two peers answered each
//   other's renewals for ever
//     LineManagerTest.ARenewedConnectionKeepsTheLineAndNothingAnswersItWithAnother (linemanager_test.cpp)
//   tables that never drained: connections without hello, greeted connections waiting for
//   discovery, peers waiting for their line
//     LineManagerTest.ConnectionsWithoutHelloAreBoundedPerHost (linemanager_test.cpp)
//     LineManagerTest.GreetedConnectionsWaitingForDiscoveryGo (linemanager_test.cpp)
//     LineManagerTest.PeersWaitingForTheirLineAreBoundedPerHostAndForgottenWithTheirRecord (linemanager_test.cpp)
//   an announcement of another port ended a working line
//     LineManagerTest.AnAnnouncementOfAnotherPortLeavesAWorkingLine (linemanager_test.cpp)
//     LineManagerTest.ABurstOfNewPortsCostsOneAttemptPerPeer (linemanager_test.cpp)
//   a refused outgoing connection was not tried again
//     LineManagerTest.ARefusedConnectionIsTriedAgain (linemanager_test.cpp)
//   released lines waited for their voice threads
//     LineManagerTest.VoiceLinesRunNoThreadOfTheirOwn (linemanager_test.cpp)
//   the first line of a connection without hello was read without a cap
//     LineManagerTest.FirstLineOfAnUnidentifiedConnectionIsCapped (linemanager_test.cpp)
//   one forged announcement (a new id at the peer's listener) had us greet the peer, which took
//   that greeting for its line's renewal and sent its voice to a shell
//     LineManagerTest.AGreetingOfTheLinesPeerIsTakenForItsLineOnlyWithProof (linemanager_test.cpp)
//     Strangers.SpoofedAnnouncementOfANewIdAtThePeersListener (tests/e2e/tests/strangers_test.cpp)
//   connects that never completed kept their descriptors for minutes, outside the bound, and
//   peers heard once were connected to long after
//     LineManagerTest.AConnectNotUpInTimeEndsAndIsTriedAgainAsThePeerAnnouncesItself (linemanager_test.cpp)
//     LineManagerTest.ConnectsUnderWayAreBoundedPerHostAndInAll (linemanager_test.cpp)
//     LineManagerTest.APeerWaitingForItsTurnIsConnectedToOnlyWhileItIsHeard (linemanager_test.cpp)
//     Strangers.ConnectsThatNeverCompleteGiveBackTheirDescriptors (tests/e2e/tests/strangers_test.cpp)
//   a new port of a working line was never kept: written again and again, and the line's next
//   connection went to the old port
//     LineManagerTest.APortHeardWhileTheLineWorksTakesItsNextConnection (linemanager_test.cpp)
//   every new id a host made up wrote "New client" (and more lines of forming a line)
//     LineManagerTest.WhatAStrangerRepeatsIsLoggedOnceThenCounted (linemanager_test.cpp)
//     Strangers.AnnouncementFloodOfNewIdsFromManyAddresses (tests/e2e/tests/strangers_test.cpp)
//   a record holding only a line, a greeted connection, a count of attempts or a due retry
//     LineManagerTest.TheEchoLineStaysWhenAGreetingForItsIdGoes (linemanager_test.cpp)
//     LineManagerTest.AGreetingHeldOnlyInItsRecordOutlastsADueRetry (linemanager_test.cpp)
//     LineManagerTest.APeerRecordHoldsNothingOnlyWithEachPartEmpty (linemanager_test.cpp)
//
// Saved line states
//   a saved state came back from another address than the one it was saved with
//     LineStateNewTest.ASavedStateComesBackOnlyFromItsOwnAddress (linestatenew_test.cpp)
//   discovery could not hand a device id back to the address its saved line was authorized at
//     LineStatePersistentTest.IsSavedAtAddressAsksTheDeviceTheAddressAndTheAge (linestatepersistent_test.cpp)
//   each time discovery asked (for every new device of a flood), every saved state was decoded
//   anew; what is decoded is kept with the stored list it came from, and read anew when it changes
//     LineStatePersistentTest.IsSavedAtAddressAsksTheDeviceTheAddressAndTheAge (linestatepersistent_test.cpp)
//
// Lines
//   the echo line's step 8
//     EchoLineTest.AtStepEightADoubleTapRepeatsTheHintAndPushToTalkIsPraised (echoline_test.cpp)
//   the defaults file holding the own profile was readable by others
//     LineMe.NameAndRoleAreReadOnEveryAccess (lineme_test.cpp)
//   a new line object for a device kept the usage timers its earlier line left running
//     DurationTimersTest.ForgottenLineTimersDoNotStretchOverTheGap (Tracker/tests/durationtimers_test.cpp),
//     the tracker's side; the line's call in setDeviceId has no test yet
//   a peer's add/deny flood wrote a line per change
//     SystemLogTest.APeersAddDenyFloodWritesAFewLines (systemlog_test.cpp)
//   a new line's first state changes were counted as repeats of a freed line whose state object
//   had lain at the same address, and every state object took a place of its own in the table of
//   repeated lines
//     LineStateNewTest.TheSameChangeOfManyLinesIsWrittenOnceAndCounted (LineCore/tests/linestatenew_test.cpp)
//     LineStateNewTest.AcceptedRefusedAndSameStateChanges (LineCore/tests/linestatenew_test.cpp), in the
//     program's whole run (each test starts with the repeated lines forgotten)
//   a refused change that a peer can ask for at will (a hello on a line a hello cannot move) wrote
//   the refusal each time
//     SystemLogTest.EachFloodAPeerCanSendOnItsLineWritesAFewLines, row "hellos on a permanent line" (systemlog_test.cpp)
//   a line formed again and again wrote its events each time
//     WifiLineTest.ConsoleLinesAndTheAvatarOnStart (wifiline_test.cpp)
//   a peer's photos that do not decode had the image decoder write a line each
//     SystemLogTest.EachFloodAPeerCanSendOnItsLineWritesAFewLines (systemlog_test.cpp)
//     Strangers.LogFloodsOfBadLinesJunkHellosAndChangingPorts, row "spoilt-photos" (tests/e2e/tests/strangers_test.cpp)
//
// The system log's repeated lines (platform/core/tests/systemlog_test.cpp)
//   a flood from another thread that stopped never had its count written
//     SystemLog.RepeatedLinesTakeOneSummaryCallPerKind
//   a summary call that came after a later line had written the count wrote "(0 more like it ...)"
//   (planted; no test caught it)
//     SystemLog.ASummaryCallAfterTheCountWasWrittenWritesNothing
//
// Groups
//   a group that no member could hear (none, its saved ones away, or each timed out) looked ready
//   and took push-to-talk
//     Groups.AGroupNobodyHearsIsQuietAndWhileNobodyCanBeReachedDisabled (groupline_test.cpp)
//     LineCellTest.AGroupNobodyCanHearIsShownAsSuchAndTakesNoPushToTalk (UI/Talk/tests/linecell_test.cpp)
//     AudioFeedbackTest.TheHeadsetLeavesAGroupNobodyCanHearAlone (UI/Feedback/tests/audiofeedback_test.cpp)
