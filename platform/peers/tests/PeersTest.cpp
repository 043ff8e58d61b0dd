// The shared bounds against real counts, errno values the kernel really gives, and a clock the
// test moves.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/peers/DescriptorLimitPause.h"
#include "platform/peers/PeerBudget.h"
#include "platform/peers/PeerWarningLimit.h"
#include "platform/socket/Socket.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace {

using namespace platform::peers;
using namespace std::chrono_literals;
using Admission = PeerBudget::Admission;

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kAlice = 1000;
constexpr std::uint32_t kNobody = 65534;

struct BudgetStep {
    enum { admit, release } what;
    std::uint32_t uid;
    Admission expected = Admission::admitted;
};

TEST(PeerBudgetTest, AUserFillsOnlyItsOwnPlacesAndRootKeepsRoomWhenOthersHoldTheRest) {
    PeerBudget budget({.perUser = 2, .inAll = 5, .keptForRoot = 2});
    const std::vector<BudgetStep> steps = {
        {BudgetStep::admit, kNobody},
        {BudgetStep::admit, kNobody},
        {BudgetStep::admit, kNobody, Admission::userFull},  // its own bound, whatever is free
        {BudgetStep::admit, kAlice},
        {BudgetStep::admit, kAlice, Admission::allFull},  // the two places left are root's
        {BudgetStep::admit, kRoot},
        {BudgetStep::admit, kRoot},
        {BudgetStep::admit, kRoot, Admission::userFull},  // root is bounded per user too
        {BudgetStep::release, kNobody},
        {BudgetStep::admit, kAlice},  // a place of the others came free
        {BudgetStep::admit, kNobody, Admission::allFull},
        {BudgetStep::release, kRoot},
        {BudgetStep::admit, kNobody, Admission::allFull},  // a root place stays root's
        {BudgetStep::admit, kRoot},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const BudgetStep& step = steps[i];
        if (step.what == BudgetStep::release) {
            budget.release(step.uid);
        } else {
            EXPECT_EQ(budget.admit(step.uid), step.expected) << "step " << i << ", uid " << step.uid;
        }
    }
    EXPECT_EQ(budget.held(), 5u);
    EXPECT_EQ(budget.heldBy(kNobody), 1u);
    EXPECT_EQ(budget.heldBy(kAlice), 2u);
    EXPECT_EQ(budget.heldBy(kRoot), 2u);
}

TEST(PeerBudgetTest, PlacesGivenBackAreTakenAgainAndMoreKeptForRootThanInAllIsRefused) {
    PeerBudget budget({.perUser = 1, .inAll = 1});
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(budget.admit(kNobody), Admission::admitted);
        EXPECT_EQ(budget.admit(kAlice), Admission::allFull);
        budget.release(kNobody);
        EXPECT_EQ(budget.held(), 0u);
    }
    EXPECT_THROW(PeerBudget({.perUser = 1, .inAll = 1, .keptForRoot = 2}), std::invalid_argument);
}

TEST(DescriptorLimitPauseTest, EveryFailureButTheTransientOnesPausesAndOnlyTheFirstOfASpellIsLogged) {
    struct Case {
        int error;
        bool pauses;
    };
    for (const Case c : {Case{EMFILE, true}, Case{ENFILE, true}, Case{ENOBUFS, true}, Case{ENOMEM, true},
                         Case{EINVAL, true}, Case{EAGAIN, false}, Case{EINTR, false}, Case{ECONNABORTED, false}}) {
        DescriptorLimitPause pause(250ms);
        const auto first = pause.acceptFailed(c.error);
        EXPECT_EQ(first.pause, c.pauses) << std::strerror(c.error);
        EXPECT_EQ(first.startsSpell, c.pauses) << std::strerror(c.error);
        const auto again = pause.acceptFailed(c.error);
        EXPECT_EQ(again.pause, c.pauses) << std::strerror(c.error);
        EXPECT_FALSE(again.startsSpell) << std::strerror(c.error);
        pause.accepted();
        EXPECT_EQ(pause.acceptFailed(c.error).startsSpell, c.pauses) << "a new spell after a connection";
    }
    EXPECT_EQ(DescriptorLimitPause(40ms).length(), 40ms);
}

// A connection waits in the backlog while the process has no descriptor left: the accept fails
// with what the kernel says at the limit, and is paused; once a descriptor is free it succeeds.
TEST(DescriptorLimitPauseTest, AnAcceptAtTheProcessDescriptorLimitPausesAndTheNextAcceptEndsTheSpell) {
    zv::testing::TempFolder folder;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder.path() / "s").c_str());
    zv::testing::UniqueFd listening(platform::socket::openStreamSocket(false));
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listening.get(), 4), 0);
    zv::testing::UniqueFd client(platform::socket::openStreamSocket(false));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const auto outcome = zv::testing::RunCheckedInChild([&] {
        // The child lowers its own limit to what it has open and fills what is left.
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const int highest = ::dup(0);
        ASSERT_GE(highest, 0);
        limit.rlim_cur = static_cast<rlim_t>(highest + 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        while (::dup(0) >= 0) {
        }
        DescriptorLimitPause pause(250ms);
        EXPECT_EQ(platform::socket::acceptConnection(listening.get(), nullptr, nullptr), -1);
        const int error = errno;
        EXPECT_TRUE(DescriptorLimitPause::isDescriptorLimit(error)) << std::strerror(error);
        const auto verdict = pause.acceptFailed(error);
        EXPECT_TRUE(verdict.pause);
        EXPECT_TRUE(verdict.startsSpell);
        ::close(highest);
        EXPECT_GE(platform::socket::acceptConnection(listening.get(), nullptr, nullptr), 0);
        pause.accepted();
        EXPECT_FALSE(pause.inSpell());
    });
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST(PeerWarningLimitTest, EachUserGetsItsLinesPerIntervalAndTheNextIntervalSaysHowManyWereLeftOut) {
    PeerWarningLimit limit(2, 10s);
    const PeerWarningLimit::Clock::time_point start{};
    std::vector<bool> logged;
    for (int i = 0; i < 5; ++i) {
        logged.push_back(limit.allow(kNobody, start + std::chrono::seconds(i)).log);
    }
    EXPECT_EQ(logged, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_TRUE(limit.allow(kAlice, start + 5s).log) << "another user is not held back by the first";
    const auto next = limit.allow(kNobody, start + 10s);
    EXPECT_TRUE(next.log);
    EXPECT_EQ(next.leftOut, 3u);
    EXPECT_EQ(limit.allow(kNobody, start + 11s).leftOut, 0u) << "counted once";
}

TEST(PeerWarningLimitTest, TheTableOfUsersIsBoundedAndForgetsFirstWhoseIntervalIsOver) {
    PeerWarningLimit limit(1, 10s, 2);
    const PeerWarningLimit::Clock::time_point start{};
    ASSERT_TRUE(limit.allow(1, start).log);
    ASSERT_TRUE(limit.allow(2, start + 5s).log);
    ASSERT_FALSE(limit.allow(2, start + 6s).log);  // user 2 has a line left out
    // A third user, when user 1's interval is over: user 1 goes, user 2 and its count stay.
    ASSERT_TRUE(limit.allow(3, start + 12s).log);
    ASSERT_FALSE(limit.allow(3, start + 13s).log);
    const auto two = limit.allow(2, start + 15s);
    EXPECT_TRUE(two.log);
    EXPECT_EQ(two.leftOut, 1u);
    // Thousands of users never grow the table past its bound (each gets its first line).
    for (std::uint32_t uid = 100; uid < 5100; ++uid) {
        ASSERT_TRUE(limit.allow(uid, start + 20s).log) << uid;
        ASSERT_LE(limit.usersKnown(), 2u);
    }
}

}  // namespace
