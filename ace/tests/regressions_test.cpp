// Faults mended in the voice engine, and the tests that guard them. Each has its test beside the
// behaviour it breaks; a mended fault without one gets its test here.
//
// Receiver core
//   a stranger's runt datagram counted towards a reset of the peer's stream
//     ReceiverCore.PeerAddressDecidesWhoseDatagramsCount, the runts (receivercore_test.cpp)
//
// Codec factory
//   a peer changing its ASC every packet made the receiver rebuild its decoder at packet rate
//     CodecFactory.DecodersAreMadeAtALimitedRate (modules/codecfactory/tests/codecfactory_test.cpp)
//
// Jitter buffer
//   a unit too far to order was measured before it was refused
//     PlayoutDelayBasedJBHostile.UnitTooFarToOrderMovesNoFigure (modules/ace_pdbfbjb/tests/playoutdelaybasedjb_test.cpp)
//   a run of refused units in sequence never restarted playout with the new numbers
//     PlayoutDelayBasedJBHostile.SequenceJumpWithTheSameStreamRestartsPlayout (same file)
//   push changed the caller's unit
//     PlayoutDelayBasedJB.PushLeavesAnEmptyAccessUnitEntryAlone (same file)
//   the jitter measure's sorted sets allocated per packet
//     JitterMeasureFifo.AFullWindowAllocatesNothingPerPacket (modules/ace_pdbfbjb/tests/jittermeasurefifo_test.cpp)
//
// Property map
//   a typed read copied the stored value, a restamp of a present entry allocated
//     DataMapAllocations.ReadingAndRestampingPresentPropertiesAllocateNothing (datamapallocations_test.cpp)
