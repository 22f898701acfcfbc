// The property map on the packet road: reading a property and overwriting one already present with
// a value of its type take nothing from the heap (every data unit is read and stamped per packet),
// nor do small values (counters, time stamps, shared pointers) held in a value.
#include <gtest/gtest.h>

#include <functional>

#include <hfxtest/countallocations.h>

#include <ace/ace_datamap.h>
#include <ace/ace_dataunit.h>
#include <ace/ace_keys.h>

#include <mmtniti/timevalue.h>

using namespace mmt::ace;
using mmt::niti::CTime;

namespace {

// Counts the allocations made while work runs. The counter and its switch are globals; the switch
// is on just around the call, and the difference of two readings makes earlier counts irrelevant.
// The std::function is built by the caller, so its own storage is not counted.
size_t allocationsOf(const std::function<void()>& work)
{
    const size_t before = hfx::test::allocations.load();
    hfx::test::countingAllocations = true;
    work();
    hfx::test::countingAllocations = false;
    return hfx::test::allocations.load() - before;
}

} // namespace

// Each property is set once before counting starts, because the promise covers entries already
// present and not the first insertion. The cases then read or overwrite those same entries.
TEST(DataMapAllocations, ReadingAndRestampingPresentPropertiesAllocateNothing)
{
    CEncodedDataUnit unit;
    unit.createDataUnit();
    unit.setRtpTimeStamp(1);
    unit.setRtpClockRate(44100);
    unit.setRtpDuration(512);
    unit.setReceivedTime(CTime(1, 0));
    CDataMap map;
    map.set(s_frameSize, uint32_t(512));
    map.set(s_receivedTime, CTime(2, 0));
    map.set(s_mediaConfig, CSharedDataMap(new CDataMap));

    // Collects what the cases read, so that the reads have a result that is checked at the end.
    uint32_t sum = 0;
    struct SCase {
        const char* what;
        std::function<void()> work;
    };
    const SCase cases[] = {
        {"typed reads of a map", [&] {
             uint32_t frameSize = 0;
             CTime t;
             for (int i = 0; i < 100; ++i)
                 sum += map.value(s_frameSize, frameSize) + map.value(s_receivedTime, t) + frameSize;
         }},
        {"a unit's RTP properties", [&] {
             for (int i = 0; i < 100; ++i)
                 sum += unit.rtpTimeStamp() + unit.rtpClockRate() + unit.rtpDuration();
         }},
        {"overwriting present entries", [&] {
             for (uint32_t i = 0; i < 100; ++i) {
                 map.set(s_frameSize, i);
                 map.set(s_receivedTime, CTime(i, 0));
                 unit.setRtpTimeStamp(i * 512);
                 unit.setReceivedTime(CTime(i, 1));
             }
         }},
        {"small values held, copied, moved and swapped", [&] {
             for (uint32_t i = 0; i < 100; ++i) {
                 // One value of each small kind: a counter, a time and a shared pointer.
                 CAny count(i), stamp(CTime(i, 0)), config(map.value<CSharedDataMap>(s_mediaConfig));
                 CAny copy(count);
                 CAny moved(std::move(copy));
                 // After the swap, moved holds the time and stamp the counter, which the
                 // assignment of config then replaces. The cast of moved to CTime therefore
                 // succeeds and yields i seconds.
                 moved.swap(stamp);
                 stamp = config;
                 sum += *anyCast<uint32_t>(&count) + anyCast<CTime>(&moved)->seconds();
             }
         }},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(allocationsOf(c.work), 0u) << c.what;

    EXPECT_GT(sum, 0u);
    // Proves that the overwriting took place and was not merely cheap: the last round, i = 99,
    // must be what the map and the unit now hold.
    uint32_t frameSize = 0;
    EXPECT_TRUE(map.value(s_frameSize, frameSize));
    EXPECT_EQ(frameSize, 99u);
    EXPECT_EQ(unit.rtpTimeStamp(), 99u * 512);
    CTime t;
    ASSERT_TRUE(map.value(s_receivedTime, t));
    EXPECT_EQ(t, CTime(99, 0));
}
