// The voice ready set over real loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>

#include <voice/HFXVoiceReadySet.h>

namespace {

// A bound loopback UDP socket and a way to send it a datagram.
struct SSocket {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    SSocket()
    {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t len = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    }
    ~SSocket() { ::close(fd); }
    void sendFrom(int from) const
    {
        const char byte = 'v';
        EXPECT_EQ(::sendto(from, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address), 1);
    }
    // Waits until a datagram is there to read.
    bool readable() const
    {
        struct pollfd entry = {fd, POLLIN, 0};
        return ::poll(&entry, 1, 5000) == 1;
    }
    void drain() const
    {
        char buffer[16];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
};

} // namespace

TEST(VoiceReadySet, RaisesTheFlagsOfSocketsHoldingDatagramsOncePerPeriod)
{
    HFXVoiceReadySet set;
    SSocket a, b, sender;
    std::atomic<bool> flagA {false}, flagB {false};
    ASSERT_TRUE(set.add(a.fd, &flagA));
    ASSERT_TRUE(set.add(b.fd, &flagB));
    EXPECT_FALSE(set.add(-1, &flagA));

    set.poll(0);
    EXPECT_FALSE(flagA || flagB) << "nothing arrived";

    a.sendFrom(sender.fd);
    set.poll(0); // the same period: not asked again
    EXPECT_FALSE(flagA);
    set.poll(512);
    EXPECT_TRUE(flagA);
    EXPECT_FALSE(flagB);

    // Left unread, it is reported again the next period; once read, no more.
    flagA = false;
    set.poll(1024);
    EXPECT_TRUE(flagA);
    a.drain();
    flagA = false;
    set.poll(1536);
    EXPECT_FALSE(flagA);

    // A removed socket's flag is never raised again.
    set.remove(b.fd);
    b.sendFrom(sender.fd);
    set.poll(2048);
    EXPECT_FALSE(flagB);
    set.remove(b.fd); // twice: harmless
}

// Every line that holds datagrams is read in the period they are reported: one ask reports them all.
TEST(VoiceReadySet, OneAskReportsEverySocketHoldingDatagrams)
{
    constexpr size_t kLines = 24;
    HFXVoiceReadySet set;
    SSocket sender;
    std::deque<SSocket> sockets(kLines);
    std::deque<std::atomic<bool>> flags(kLines);
    for (size_t i = 0; i < kLines; ++i)
        ASSERT_TRUE(set.add(sockets[i].fd, &flags[i]));
    for (const SSocket& s : sockets) {
        s.sendFrom(sender.fd);
        ASSERT_TRUE(s.readable());
    }
    set.poll(512);
    for (size_t i = 0; i < kLines; ++i)
        EXPECT_TRUE(flags[i]) << "line " << i << " not reported";
}
