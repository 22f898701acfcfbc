// Faults mended in discovery and the control link, and the tests that guard them. Each has its
// test beside the behaviour it breaks; a mended fault without one gets its test here.
//
// Discovery
//   a stranger that claimed a device id first locked the real peer out for good
//     RevaLab.AKnownDeviceIdMovesToAnotherAddressOnceItsFirstOneIsSilent (hfxreva_test.cpp)
//     RevaLab.TheAuthorizedAddressTakesAClaimedIdBack (hfxreva_test.cpp)
//   a flood of claims of a known id wrote a log line each
//     RevaLab.AKnownDeviceIdFromAnotherAddressIsIgnored (hfxreva_test.cpp)
//   a client seen exactly 180 s ago was dropped (rounding of two clock readings)
//     RevaLab.SilentClientsExpireAfter180Seconds (hfxreva_test.cpp)
//   the cap of heard devices
//     RevaLab.KeepsAtMostTheCapOfDevices (hfxreva_test.cpp)
//   a full table counted its records per host afresh for every new device (most of the CPU under
//   a flood of made-up ids); the counts it keeps instead follow every record that goes
//     RevaLab.AHostWhoseRecordsWentHoldsNoneOfThemForTheRoom (hfxreva_test.cpp)
//   a host that made up ids (from forged addresses too) had us send a datagram for each
//     RevaLab.AHostMakingUpIdsIsAnsweredOnceASecond (hfxreva_test.cpp)
//
// Control link
//   a hello with voice port 0 was refused instead of taken as a line without voice
//     ControlLink.HelloValidation, row "voice port 0: a line without voice" (controllink_test.cpp)
//   a receive path whose packet released the link went on into the resurrection step
//     ControlLink.ALinkReleasedByAnObserverOfItsPacketStopsCleanly (controllink_test.cpp)
//   the permanent-packet processor read a link an observer had released
//     ControlLink.ReceivedPacketsMoveTheLine, rows "(link released)" (controllink_test.cpp)
//   a full-size peer photo was kept per line
//     ControlLink.PeerPhotosAreKeptOnlyAtTheSizeTheyAreShown (controllink_test.cpp)
//   every photo a link sent was decoded, at any rate, also on lines nobody authorized
//     AvatarAdmissionTest.TheFirstPhotoAndThenOneAnIntervalOnAnAuthorizedLine (controllink_test.cpp)
//     ControlLink.PhotosSentAgainAreDecodedOnlyAsTheAdmissionAllows (controllink_test.cpp)
//     Strangers.AvatarsBackToBackOnUnauthorizedLines (tests/e2e/tests/strangers_test.cpp)
//   a line woken from its keep-alive time-out skipped its resurrection step
//     ControlLink.ALineWokenFromItsTimeoutReturnsToPermanent (controllink_test.cpp)
//   a peer's add/deny flood wrote a line per change
//     SystemLogTest.APeersAddDenyFloodWritesAFewLines (Lines/tests/systemlog_test.cpp)
//   a peer that went silent mid-call showed nothing until the 10 s time-out
//     ControlLink.KeepAliveTimeoutAndRecoveryOnTheTestClock (controllink_test.cpp)
//     ShellLinesTest.ThePeersRemovalRefusalsAndASilentLinkAreReadInTheDrawer (UI/Main/tests/shelllines_test.cpp)
//   the peer's removal, refusal or declined permanent line moved the line without a word
//     ShellLinesTest.ThePeersRemovalRefusalsAndASilentLinkAreReadInTheDrawer (UI/Main/tests/shelllines_test.cpp)
//     LineCellTest.ThePeersDeclineAndAQuietLinkAreReadWhereTheRoleStands (UI/Talk/tests/linecell_test.cpp)
//   the test peer answered a permanent request it was told to accept with an authorization, so the
//   requester kept asking
//     Peers.TwoPeersAuthorizeTalkAndGoPermanent, "accept" on a permanent request (tests/e2e/tests/peers_test.cpp)
