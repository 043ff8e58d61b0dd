#include "platform/bsm/ExecOpenChains.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/TestName.h"

namespace platform::bsm {
namespace {

using Kind = ExecutableKind;

struct Open {
    std::string path;
    Kind kind;
};

// The exec-opens one process made before the pump read them, and the programs its execs take.
struct Sequence {
    std::string name;
    std::vector<Open> opens;
    std::vector<std::optional<std::string>> programs;  // one per exec, then one more: none left
};

const Open kLoader{"/usr/lib/ld-linux.so.2", Kind::loader};

const Sequence kSequences[] = {
    {"a linked program", {{"/usr/bin/true", Kind::linkedProgram}, kLoader}, {"/usr/bin/true", std::nullopt}},
    {"a static program", {{"/usr/bin/busybox", Kind::program}}, {"/usr/bin/busybox", std::nullopt}},
    {"a script",
     {{"/opt/run.sh", Kind::script}, {"/usr/bin/dash", Kind::linkedProgram}, kLoader},
     {"/opt/run.sh", std::nullopt}},
    {"a script run by another script",
     {{"/opt/run", Kind::script}, {"/opt/interpreter", Kind::script}, {"/usr/bin/dash", Kind::linkedProgram}, kLoader},
     {"/opt/run", std::nullopt}},
    // The kernel folds the second open of the loader into the first while neither is read.
    {"a wrapper and its program",
     {{"/usr/bin/env", Kind::linkedProgram}, kLoader, {"/usr/bin/python3", Kind::linkedProgram}},
     {"/usr/bin/env", "/usr/bin/python3", std::nullopt}},
    {"a script through env",
     {{"/opt/tool", Kind::script},
      {"/usr/bin/env", Kind::linkedProgram},
      kLoader,
      {"/usr/bin/python3", Kind::linkedProgram}},
     {"/opt/tool", "/usr/bin/python3", std::nullopt}},
    {"a wrapper of a static program",
     {{"/usr/bin/nice", Kind::linkedProgram},
      kLoader,
      {"/usr/bin/busybox", Kind::program},
      {"/usr/bin/true", Kind::linkedProgram}},
     {"/usr/bin/nice", "/usr/bin/busybox", "/usr/bin/true", std::nullopt}},
    // The program lay on a file system that is not watched: only its loader was seen.
    {"a loader without its program",
     {kLoader, {"/usr/bin/true", Kind::linkedProgram}},
     {std::nullopt, "/usr/bin/true", std::nullopt}},
};

class ExecOpenChainsOfOneProcess : public ::testing::TestWithParam<Sequence> {};

TEST_P(ExecOpenChainsOfOneProcess, EachExecTakesTheProgramItOpenedFirst) {
    ExecOpenChains chains;
    for (const auto& open : GetParam().opens) {
        chains.opened(42, open.path, open.kind);
        chains.opened(43, "/usr/bin/other", Kind::program);
    }
    for (const auto& program : GetParam().programs) {
        EXPECT_EQ(chains.programOfExec(42), program);
    }
    EXPECT_EQ(chains.programOfExec(43), "/usr/bin/other");
}

// The same execs read together, by a process that runs no more or still runs the last program:
// each takes its own program.
TEST_P(ExecOpenChainsOfOneProcess, ExecsReadTogetherTakeTheirPrograms) {
    const auto& sequence = GetParam();
    const std::vector<std::optional<std::string>> programs(sequence.programs.begin(), sequence.programs.end() - 1);
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "ended");
        ExecOpenChains chains;
        for (std::size_t at = 0; at < sequence.opens.size(); ++at) {
            chains.opened(42, sequence.opens[at].path, sequence.opens[at].kind, ExecOpenChains::FileIdentity{1, at});
        }
        ExecOpenChains::ExecsOfProcess execs{programs.size(), std::nullopt};
        if (running) {
            // The image of the last exec: the last open of its chain but a loader.
            std::size_t last = sequence.opens.size() - 1;
            while (sequence.opens[last].kind == Kind::loader && last > 0) {
                --last;
            }
            execs.image = ExecOpenChains::FileIdentity{1, last};
        }
        EXPECT_EQ(chains.programsOfExecs(42, execs), programs);
        EXPECT_EQ(chains.processesHeld(), 0u);
        EXPECT_EQ(chains.bytesHeld(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ExecOpenChainsOfOneProcess, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

constexpr ExecOpenChains::FileIdentity kPasswd{8, 100};
constexpr ExecOpenChains::FileIdentity kOwn{9, 200};
constexpr ExecOpenChains::FileIdentity kLater{9, 300};

// A process that made a failed exec of a program it may not run and then ran its own: the exec
// takes its own while the process runs it, and none when the process ended, as either chain may
// be a failure's; a failed exec after the last one is not taken either.
TEST(ExecOpenChains, AFailedExecsChainGoesToNoLaterExec) {
    using Programs = std::vector<std::optional<std::string>>;
    ExecOpenChains chains;
    chains.opened(7, "/usr/bin/passwd", Kind::linkedProgram, kPasswd);
    chains.opened(7, "/home/u/own", Kind::program, kOwn);
    EXPECT_EQ(chains.programsOfExecs(7, {1, kOwn}), Programs{"/home/u/own"});
    EXPECT_EQ(chains.processesHeld(), 0u);

    chains.opened(7, "/usr/bin/passwd", Kind::linkedProgram, kPasswd);
    chains.opened(7, "/home/u/own", Kind::program, kOwn);
    EXPECT_EQ(chains.programsOfExecs(7, {1, std::nullopt}), Programs{std::nullopt});
    EXPECT_EQ(chains.processesHeld(), 0u);

    chains.opened(7, "/home/u/own", Kind::program, kOwn);
    chains.opened(7, "/usr/bin/passwd", Kind::linkedProgram, kPasswd);
    EXPECT_EQ(chains.programsOfExecs(7, {1, std::nullopt}), Programs{std::nullopt});

    // Between two execs, with one still to come.
    chains.opened(7, "/usr/bin/env", Kind::program, kLater);
    chains.opened(7, "/usr/bin/passwd", Kind::linkedProgram, kPasswd);
    chains.opened(7, "/home/u/own", Kind::program, kOwn);
    chains.opened(7, "/home/u/later", Kind::program, kLater);
    EXPECT_EQ(chains.programsOfExecs(7, {2, kOwn}), (Programs{std::nullopt, "/home/u/own"}));
    EXPECT_EQ(chains.programsOfExecs(7, {1, kLater}), Programs{"/home/u/later"});
    EXPECT_EQ(chains.processesHeld(), 0u);
    EXPECT_EQ(chains.bytesHeld(), 0u);
}

// The kernel gave a process's id to another before the pump read the exec of either: each takes
// its own chain.
TEST(ExecOpenChains, ExecsOfTwoProcessesOfOneIdReadTogetherTakeTheirOwn) {
    using Programs = std::vector<std::optional<std::string>>;
    ExecOpenChains chains;
    chains.opened(7, "/usr/bin/true", Kind::program);
    chains.opened(7, "/usr/bin/env", Kind::program);
    EXPECT_EQ(chains.programsOfExecs(7, {1, std::nullopt, 1}), Programs{"/usr/bin/true"});
    EXPECT_EQ(chains.programsOfExecs(7, {1, std::nullopt, 0}), Programs{"/usr/bin/env"});
    EXPECT_EQ(chains.processesHeld(), 0u);
}

// Exec-opens were lost: a process held then may have lost the chain of its exec, so its chains go
// only by the image it runs; another user's process held then keeps its chains for that.
TEST(ExecOpenChains, AfterLostOpensAChainGoesOnlyByTheImageItsProcessRuns) {
    using Programs = std::vector<std::optional<std::string>>;
    ExecOpenChains chains;
    chains.opened(7, "/home/u/own", Kind::program, kOwn);
    chains.opened(8, "/usr/bin/true", Kind::program, kPasswd);
    chains.openersLost();
    EXPECT_EQ(chains.programsOfExecs(7, {1, std::nullopt}), Programs{std::nullopt});
    EXPECT_EQ(chains.programsOfExecs(8, {1, kPasswd}), Programs{"/usr/bin/true"});
    chains.opened(7, "/home/u/later", Kind::program, kLater);
    EXPECT_EQ(chains.programsOfExecs(7, {1, std::nullopt}), Programs{"/home/u/later"});
}

// A failed exec's chain goes with its process when the end was read in a later round, else at
// the fork of the next process with the id.
TEST(ExecOpenChains, AnExitForgetsTheFailedExecsOfItsProcessAndLostOpensForgetAll) {
    ExecOpenChains chains;
    chains.opened(7, "/usr/bin/false", Kind::other);  // an exec that failed
    chains.opened(8, "/usr/bin/true", Kind::program);
    chains.connectorReadUp();
    chains.exited(7, chains.round());
    EXPECT_EQ(chains.programOfExec(7), std::nullopt);
    EXPECT_EQ(chains.processesHeld(), 1u);

    chains.opened(9, "/opt/failed", Kind::other);
    chains.exited(9, chains.round());  // the chain may be a later process's
    chains.connectorReadUp();
    chains.forked(9, chains.round());
    chains.opened(9, "/usr/bin/env", Kind::program);
    EXPECT_EQ(chains.programOfExec(9), "/usr/bin/env");

    chains.forgetAll();
    EXPECT_EQ(chains.programOfExec(8), std::nullopt);
    EXPECT_EQ(chains.processesHeld(), 0u);
    EXPECT_EQ(chains.bytesHeld(), 0u);
}

// A process runs a program and ends, and the kernel gives its id to a new one that execs, all
// before the pump reads the first one's exec: the end and the fork leave the new one's chain.
TEST(ExecOpenChains, AnIdGivenAgainKeepsTheChainOfItsNewProcess) {
    ExecOpenChains chains;
    chains.connectorReadUp();
    const auto round = chains.round();
    chains.opened(7, "/usr/bin/true", Kind::program);
    chains.opened(7, "/usr/bin/env", Kind::program);
    EXPECT_EQ(chains.programOfExec(7), "/usr/bin/true");
    chains.exited(7, round);
    chains.forked(7, round);
    EXPECT_EQ(chains.programOfExec(7), "/usr/bin/env");
    EXPECT_EQ(chains.processesHeld(), 0u);
}

// Exec-opens that no exec takes (failed execs of processes that live on) cost a bounded amount,
// and the processes that opened last are the ones kept.
TEST(ExecOpenChains, OpensThatNoExecTakesStayWithinTheBounds) {
    ExecOpenChains chains;
    for (std::int32_t pid = 1; pid <= 100000; ++pid) {
        chains.opened(pid, "/opt/" + std::to_string(pid), Kind::other);
        ASSERT_LE(chains.processesHeld(), ExecOpenChains::kProcessesKept);
    }
    EXPECT_EQ(chains.programOfExec(100000), "/opt/100000");
    EXPECT_EQ(chains.programOfExec(1), std::nullopt);

    const std::string longPath(4000, 'p');
    for (std::int32_t pid = 1; pid <= 5000; ++pid) {
        chains.opened(pid, longPath, Kind::other);
        ASSERT_LE(chains.bytesHeld(), ExecOpenChains::kBytesKept);
    }
    EXPECT_EQ(chains.programOfExec(5000), longPath);

    chains.forgetAll();
    for (int open = 0; open < 1000; ++open) {
        chains.opened(5, "/opt/" + std::to_string(open), Kind::other);
    }
    EXPECT_EQ(chains.chainsHeld(), ExecOpenChains::kChainsPerProcess);
    EXPECT_EQ(chains.programOfExec(5), "/opt/" + std::to_string(1000 - ExecOpenChains::kChainsPerProcess));
}

// A chain that follows a script's interpreters ends after a bound, so a process that opens
// scripts without end cannot hold one chain that grows.
TEST(ExecOpenChains, AChainOfInterpretersEndsAtItsBound) {
    ExecOpenChains chains;
    for (int open = 0; open < 100; ++open) {
        chains.opened(9, "/opt/" + std::to_string(open), Kind::script);
    }
    EXPECT_LE(chains.chainsHeld(), ExecOpenChains::kChainsPerProcess);
    EXPECT_LE(chains.bytesHeld(), 100u * 8);
}

}  // namespace
}  // namespace platform::bsm
