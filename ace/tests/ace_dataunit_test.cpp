/*
 * Checks the typed views over a shared data unit: encoded data, audio, raw bytes and RTP packets.
 * A view holds a counted pointer to a unit, so views built from one another read and write the
 * same map. A new view holds no unit; setters and the accessors that return a reference create one
 * when needed, while the readers create nothing. The tests follow printing, sharing, ownership
 * through use counts, and the accessors of each view.
 */
#include <ace/ace_dataunit.h>
#include <ace/ace_keys.h>

#include <gtest/gtest.h>

#include <sstream>

#include <flui/rtppacket.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CTime;

namespace {

// Prints through the base class operator, so one helper serves all the views.
std::string printed(const CDataUnitWrapper& w)
{
    std::ostringstream os;
    os << w;
    return os.str();
}

// Counts its own destructions.
class CCountingMap : public CDataMap {
public:
    explicit CCountingMap(int* deaths) : m_deaths(deaths) {}
    // The counter lives outside the object, so it can still be read after the map is gone.
    ~CCountingMap() override { ++*m_deaths; }

private:
    int* m_deaths;
};

} // namespace

TEST(DataUnit, PrintingWrappers)
{
    CEncodedDataUnit empty;
    EXPECT_TRUE(empty.isEmpty());
    // A view without a unit prints NULL, while a view with an empty unit prints empty braces.
    EXPECT_EQ(printed(empty), "NULL");

    CEncodedDataUnit unit;
    unit.createDataUnit();
    EXPECT_FALSE(unit.isEmpty());
    EXPECT_EQ(printed(unit), "{}");

    CSharedDataMap media(new CDataMap);
    media->set(s_rtpClockRate, uint32_t(44100));
    unit.setRtpSeqNo(7);
    unit.setMediaConfig(media);
    unit.setAccessUnitBuffer(CByteBuffer(std::string("\x01\xA0", 2)));
    // No type suffixes, also not inside the nested configuration.
    EXPECT_EQ(printed(unit), "{rtpSeqNo:7, mediaConfig:{rtpClockRate:44100}, accessUnitBuffer:01A0}");
    // The bare map prints with types.
    std::ostringstream os;
    os << *unit.dataUnit();
    EXPECT_NE(os.str().find("(unsigned int)"), std::string::npos);
}

TEST(DataUnit, ViewsShareOneUnit)
{
    CByteBufferDataUnit datagram;
    // Asking for the mutable buffer creates both the unit and the entry, so no createDataUnit call
    // is needed first.
    datagram.byteBuffer().appendByte(0x80);
    ASSERT_FALSE(datagram.isEmpty());

    // The receiver's road: the same unit seen as an RTP packet unit, then as an encoded unit.
    CRtpPacketDataUnit packetView(datagram);
    mmt::flui::CSmartRtpPacket packet(new mmt::flui::CRtpPacket);
    packetView.setRtpPacket(packet);
    // The local pointer and the entry in the shared map are the two owners.
    EXPECT_EQ(packet.useCount(), 2u);

    CEncodedDataUnit encoded;
    encoded.setDataUnit(packetView);
    encoded.setRtpTimeStamp(1234);
    encoded.setRtpClockRate(44100);
    EXPECT_EQ(datagram.dataUnit().get(), encoded.dataUnit().get());
    // One unit with three views as owners; a copied unit would show a lower count here.
    EXPECT_EQ(datagram.dataUnit().useCount(), 3u);

    uint32_t ts = 0;
    EXPECT_TRUE(datagram.dataUnit()->value(s_rtpTimeStamp, ts));
    EXPECT_EQ(ts, 1234u);
    mmt::flui::CSmartRtpPacket back;
    EXPECT_TRUE(encoded.get()->value(s_rtpPacket, back));
    EXPECT_EQ(back.get(), packet.get());
    CByteBuffer bytes;
    EXPECT_TRUE(packetView.get()->value(s_byteBuffer, bytes));
    EXPECT_EQ(bytes.size(), 1u);

    // A fresh unit detaches one view only.
    encoded.createDataUnit();
    EXPECT_NE(encoded.dataUnit().get(), datagram.dataUnit().get());
    // The new unit holds no timestamp, so the reader gives 0, while the other two views still
    // share the old unit.
    EXPECT_EQ(encoded.rtpTimeStamp(), 0u);
    EXPECT_EQ(datagram.dataUnit().useCount(), 2u);
}

TEST(DataUnit, LastOwnerDeletesTheUnitWithItsEntries)
{
    int deaths = 0;
    CSharedDataMap media(new CCountingMap(&deaths));
    // Declared outside the block so that this one wrapper outlives the other two.
    CDataUnitWrapper* first = nullptr;
    {
        CEncodedDataUnit a;
        a.setMediaConfig(media);
        EXPECT_EQ(media.useCount(), 2u);
        first = new CEncodedDataUnit(a);
        CAudioDataUnit b(a);
        // Three wrappers own the unit, but media still has just two owners, because the shared
        // unit stores it once.
        EXPECT_EQ(a.dataUnit().useCount(), 3u);
    }
    // One wrapper left: unit intact.
    ASSERT_FALSE(first->isEmpty());
    EXPECT_EQ(media.useCount(), 2u);
    CSharedDataMap stored;
    EXPECT_TRUE(first->get()->value(s_mediaConfig, stored));
    // The value read out is an owner of its own and must be released before the count below can
    // fall to 1.
    stored.dispose();
    delete first;
    EXPECT_EQ(media.useCount(), 1u);
    media.dispose();
    // Exactly one destruction: 0 would mean a leaked owner and 2 a double delete.
    EXPECT_EQ(deaths, 1);
}

TEST(DataUnit, ChildrenAreReleasedWithTheUnit)
{
    CSharedDataUnit child(new CDataUnit);
    {
        CSharedDataUnit parent(new CDataUnit);
        parent->m_children.push_back(child);
        // The list of children holds a counted pointer, which must go away with the parent.
        EXPECT_EQ(child.useCount(), 2u);
    }
    EXPECT_EQ(child.useCount(), 1u);
}

TEST(DataUnit, EncodedViewAccessors)
{
    CEncodedDataUnit unit;
    // Readers on an empty view give nothing and create nothing.
    EXPECT_EQ(unit.rtpSeqNo(), 0u);
    EXPECT_TRUE(unit.mediaConfig().isNull());
    // Starts with a value other than zero, so that a reader writing a default on failure would be
    // noticed.
    CTime t(5, 6);
    EXPECT_FALSE(unit.receivedTime(t));
    EXPECT_EQ(t.seconds(), 5u);
    CByteBuffer au;
    EXPECT_FALSE(unit.accessUnitBuffer(au));
    EXPECT_TRUE(unit.isEmpty());

    unit.setRtpClockRate(44100);
    // The largest 32-bit value here, and 65535 for the sequence number below, show that nothing is
    // cut short or read as negative.
    unit.setRtpTimeStamp(0xFFFFFFFFu);
    unit.setRtpDuration(512);
    unit.setRtpSeqNo(65535);
    unit.setReceivedTime(CTime(10, 20));
    // Returns a reference into the unit, so two calls append to the same buffer and its size
    // becomes 2.
    unit.accessUnitBuffer().appendByte(1);
    unit.accessUnitBuffer().appendByte(2);
    EXPECT_EQ(unit.rtpClockRate(), 44100u);
    EXPECT_EQ(unit.rtpTimeStamp(), 0xFFFFFFFFu);
    EXPECT_EQ(unit.rtpDuration(), 512u);
    EXPECT_EQ(unit.rtpSeqNo(), 65535u);
    EXPECT_TRUE(unit.receivedTime(t));
    EXPECT_EQ(t, CTime(10, 20));
    EXPECT_TRUE(unit.accessUnitBuffer(au));
    EXPECT_EQ(au.size(), 2u);

    // The jitter buffer reads the same values through the map.
    uint32_t seq = 0;
    EXPECT_TRUE(unit.get()->value(s_rtpSeqNo, seq));
    EXPECT_EQ(seq, 65535u);

    // setMediaConfig stores one more owner of the shared map.
    CSharedDataMap media(new CDataMap);
    unit.setMediaConfig(media);
    EXPECT_EQ(media.useCount(), 2u);
    EXPECT_EQ(unit.mediaConfig().get(), media.get());
    // Storing a null map replaces the earlier pointer and so releases its owner.
    unit.setMediaConfig(CSharedDataMap());
    EXPECT_EQ(media.useCount(), 1u);

    // Clearing drops the unit itself, not just its entries, so the view prints NULL again.
    unit.clear();
    EXPECT_TRUE(unit.isEmpty());
    EXPECT_EQ(printed(unit), "NULL");
}

TEST(DataUnit, ReadersOnAUnitWithoutTheKey)
{
    // Every reader of a unit that holds other keys but not its own: false or 0, the output
    // untouched, and nothing added to the map.
    struct SReader {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        bool (*read)(const CSharedDataUnit& unit); // true when the reader behaved
    };
    const SReader readers[] = {
        {"rtpSeqNo", [](const CSharedDataUnit& u) { return CEncodedDataUnit(u).rtpSeqNo() == 0; }},
        {"rtpTimeStamp", [](const CSharedDataUnit& u) { return CEncodedDataUnit(u).rtpTimeStamp() == 0; }},
        {"rtpDuration", [](const CSharedDataUnit& u) { return CEncodedDataUnit(u).rtpDuration() == 0; }},
        {"rtpClockRate", [](const CSharedDataUnit& u) { return CEncodedDataUnit(u).rtpClockRate() == 0; }},
        {"mediaConfig", [](const CSharedDataUnit& u) { return CEncodedDataUnit(u).mediaConfig().isNull(); }},
        {"receivedTime",
         [](const CSharedDataUnit& u) {
             CTime t(5, 6);
             return !CEncodedDataUnit(u).receivedTime(t) && t == CTime(5, 6);
         }},
        {"accessUnitBuffer",
         [](const CSharedDataUnit& u) {
             // Preset content shows that a failed read leaves the output alone; the other readers
             // with an output do the same with their own values.
             CByteBuffer b(std::string("old"));
             return !CEncodedDataUnit(u).accessUnitBuffer(b) && b.toString() == "old";
         }},
        {"audioBuffer",
         [](const CSharedDataUnit& u) {
             CAudioBuffer b(7, 1, 8000);
             return !CAudioDataUnit(u).audioBuffer(b) && b.nofSamples() == 7;
         }},
        {"capturedTime",
         [](const CSharedDataUnit& u) {
             CTime t(5, 6);
             return !CAudioDataUnit(u).capturedTime(t) && t == CTime(5, 6);
         }},
        {"byteBuffer",
         [](const CSharedDataUnit& u) {
             CByteBuffer b(std::string("old"));
             return !CByteBufferDataUnit(u).byteBuffer(b) && b.toString() == "old";
         }},
        {"rtpPacket",
         [](const CSharedDataUnit& u) {
             mmt::flui::CSmartRtpPacket p(new mmt::flui::CRtpPacket);
             // Remembers the address, since the check is that p still points to the very same
             // packet.
             mmt::flui::CRtpPacket* held = p.get();
             return !CRtpPacketDataUnit(u).rtpPacket(p) && p.get() == held;
         }},
    };
    for (const SReader& r : readers) {
        // Adds the name of the reader to a failure message, as all of them share the same two
        // checks.
        SCOPED_TRACE(r.name);
        CSharedDataUnit unit(new CDataUnit);
        // None of the readers asks for this key, so a size of 1 afterwards shows that none of them
        // inserted its own.
        unit->set(s_payloadTypeId, CAny(uint8_t(122)));
        EXPECT_TRUE(r.read(unit));
        EXPECT_EQ(unit->size(), 1u);
    }
}

TEST(DataUnit, AudioViewAccessors)
{
    CAudioDataUnit unit;
    CAudioBuffer out;
    EXPECT_FALSE(unit.audioBuffer(out));

    unit.setAudioBuffer(CAudioBuffer(512, 1, 44100));
    unit.setCapturedTime(CTime(1, 2));
    EXPECT_EQ(unit.audioBuffer().nofSamples(), 512u);
    unit.audioBuffer().setSampleRate(48000); // in place, no copy
    EXPECT_TRUE(unit.audioBuffer(out));
    // 48000 instead of the original 44100 shows that the change went into the stored buffer.
    EXPECT_EQ(out.sampleRate(), 48000u);
    CTime captured;
    EXPECT_TRUE(unit.capturedTime(captured));
    EXPECT_EQ(captured, CTime(1, 2));

    // What the monitoring reads: samples per channel and rate through the unit's map.
    CAudioBuffer* viaMap = unit.get()->valuePtr<CAudioBuffer>(s_audioBuffer);
    ASSERT_NE(viaMap, nullptr);
    EXPECT_EQ(viaMap->nofSamples(), 512u);

    unit.ancDataBuffer().appendByte(3);
    CByteBuffer anc;
    EXPECT_TRUE(unit.get()->value(s_ancDataBuffer, anc));
    EXPECT_EQ(anc.size(), 1u);
}

TEST(DataUnit, ByteBufferAndPacketViews)
{
    CByteBufferDataUnit datagram;
    CByteBuffer out;
    EXPECT_FALSE(datagram.byteBuffer(out));
    datagram.setByteBuffer(CByteBuffer(std::string("abc")));
    EXPECT_TRUE(datagram.byteBuffer(out));
    EXPECT_EQ(out.toString(), "abc");
    // Bytes print as hexadecimal, so the letters abc appear as 616263.
    EXPECT_EQ(printed(datagram), "{byteBuffer:616263}");

    CRtpPacketDataUnit packetUnit;
    mmt::flui::CSmartRtpPacket none;
    EXPECT_FALSE(packetUnit.rtpPacket(none));
    EXPECT_TRUE(packetUnit.rtpPacket().isNull()); // inserts a null packet pointer
    // Assigning through the reference replaces the null pointer inside the unit.
    packetUnit.rtpPacket() = mmt::flui::CSmartRtpPacket(new mmt::flui::CRtpPacket);
    mmt::flui::CSmartRtpPacket a;
    EXPECT_TRUE(packetUnit.rtpPacket(a));
    EXPECT_FALSE(a.isNull());
    // The entry and the local a own the packet; the temporary it came from is already gone.
    EXPECT_EQ(a.useCount(), 2u);
}
