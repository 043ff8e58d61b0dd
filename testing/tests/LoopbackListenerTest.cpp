/*
 * Exercises the loopback server from the client's side, over real sockets. The handlers run while
 * the test thread connects, sends and reads, so the tests order the two sides through connection
 * closes and an EventCounter rather than sleeps.
 */
#include "testing/LoopbackListener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "testing/Descriptors.h"
#include "testing/EventCounter.h"

namespace zv::testing {
namespace {

// Collects bytes until recv answers 0, the peer's orderly close, or a negative error. Both end the
// loop alike, so the caller gets whatever arrived before.
std::string ReadToEnd(int fd) {
    std::string bytes;
    char buffer[256];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

TEST(LoopbackListenerTest, AnswersEachConnectionAndClosesItWhenTheHandlerReturns) {
    for (LoopbackFamily family : {LoopbackFamily::IPv4, LoopbackFamily::IPv6}) {
        LoopbackListener listener(
            [](int fd) {
                char byte = 0;
                if (::recv(fd, &byte, 1, 0) == 1) {
                    const std::string reply = std::string("echo:") + byte;
                    ::send(fd, reply.data(), reply.size(), 0);
                }
            },
            family);
        // Each family gets a listener of its own, so the two connections made here are the whole
        // count checked below.
        for (char byte : {'a', 'b'}) {
            const UniqueFd client = ConnectLoopback(listener.Port(), family);
            ASSERT_TRUE(client);
            ASSERT_EQ(::send(client.get(), &byte, 1, 0), 1);
            // Reading to the end returns only when the server's side closes, so this checks the
            // close as well as the reply "echo:a" or "echo:b".
            EXPECT_EQ(ReadToEnd(client.get()), std::string("echo:") + byte)
                << "the listener's end closed after the reply";
        }
        EXPECT_EQ(listener.Accepted(), 2);
    }
}

TEST(LoopbackListenerTest, ServesConnectionsAtOnce) {
    // Each handler waits for the other connection's: served one after the other, neither would end.
    EventCounter arrived;
    LoopbackListener listener([&](int fd) {
        arrived.Bump();
        // A wait that gives up makes the handler send "n", so a listener serving one connection at
        // a time fails the comparison below.
        const bool together = arrived.WaitForAtLeast(2);
        ::send(fd, together ? "y" : "n", 1, 0);
    });
    const UniqueFd first = ConnectLoopback(listener.Port());
    const UniqueFd second = ConnectLoopback(listener.Port());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ReadToEnd(first.get()), "y");
    EXPECT_EQ(ReadToEnd(second.get()), "y");
}

TEST(LoopbackListenerTest, StopWakesBlockedHandlersAndClosesEveryDescriptor) {
    // Taken before the listener exists, so the later comparison also covers the descriptors the
    // listener opens for itself.
    const auto before = OpenDescriptorCount();
    EventCounter blocked;
    {
        LoopbackListener listener([&](int fd) {
            blocked.Bump();
            ReadToEnd(fd);  // until Stop shuts the connection down
        });
        UniqueFd client = ConnectLoopback(listener.Port());
        ASSERT_TRUE(client);
        // Stop must meet a handler that is already running; without this wait it could come before
        // the connection was handed over.
        ASSERT_TRUE(blocked.WaitForAtLeast(1));
        listener.Stop();
        EXPECT_EQ(ReadToEnd(client.get()), "") << "the server's end is gone";
        // The client's own descriptor would otherwise still be counted in the next check.
        client.reset();
        EXPECT_EQ(OpenDescriptorCount(), before);
        EXPECT_FALSE(ConnectLoopback(listener.Port())) << "nothing listens after Stop";
    }
}

}  // namespace
}  // namespace zv::testing
