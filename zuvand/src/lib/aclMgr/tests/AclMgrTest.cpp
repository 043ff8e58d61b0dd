// Runs inside a private mount namespace as root (tmpfs on /Library), so peers can be installed
// at their real paths.
#include "src/lib/aclMgr/AclMgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/codesign/BuildSettings.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/FileOpens.h"

namespace telemetry {
namespace {

using platform::codesign::testing::TestAuthority;
using platform::codesign::testing::TestSigner;
using testing::InstalledProgram;
using zv::testing::ChildProcess;

// Each child process in these tests runs this program, under its own path or a peer's; it only has
// to stay alive, so path, signature and user make the difference.
constexpr const char* kSleep = "/bin/sleep";

// Gives the program its own file name as argv[0] and 30 seconds to run, so the checks on it must
// finish within that time. The result can be null, which callers assert before taking its id.
std::unique_ptr<ChildProcess> RunProgram(const InstalledProgram& program) {
    return ChildProcess::Start(program.path(), {program.path().filename().string(), "30"});
}

// Dereferences the child unchecked, so a null one must be ruled out first. The cast matches the
// unsigned process ids that AclMgr takes.
uint32_t Pid(const std::unique_ptr<ChildProcess>& child) {
    return static_cast<uint32_t>(child->pid());
}

// Changes one letter and keeps the length: "/x/Tessarow YLQ.app/y" becomes "/x/tessarow
// YLQ.app/y". The path must contain the searched text, or replace() throws std::out_of_range for
// npos.
std::string OtherCase(std::string path) {
    const auto pos = path.find("Tessarow YLQ.app");
    path.replace(pos, 8, "tessarow");
    return path;
}

class AclMgrTest : public ::testing::Test {
protected:
    // A skip raised in SetUp() also keeps the test body from running, so without root nothing is
    // installed or started.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "peer checks need root and the private mount namespace";
        }
    }
    // No logger group, and test mode off. GoogleTest builds a new fixture for each test, so this
    // object is not shared between tests.
    AclMgr m_acl{nullptr, false};
};

TEST_F(AclMgrTest, AdminMeansEffectiveUserRoot) {
    EXPECT_TRUE(m_acl.IsRunningAsAdmin(static_cast<uint32_t>(getpid())));
    auto user = ChildProcess::Start(kSleep, {"sleep", "30"}, zv::testing::ChildOptions::AsUser(65534));
    ASSERT_TRUE(user);
    EXPECT_FALSE(m_acl.IsRunningAsAdmin(Pid(user)));
    // Kept for the last check, which asks about the same id once its process is gone: a failed
    // lookup must count as "not admin".
    const auto pid = Pid(user);
    user->Stop();
    EXPECT_FALSE(m_acl.IsRunningAsAdmin(pid)) << "a process that no longer exists";
}

TEST_F(AclMgrTest, AcceptsTheSignedServiceAtItsInstalledPath) {
    InstalledProgram service(kSleep, g_tlmPath);
    // Signing comes before the start, so the process is checked with its signature already in
    // place.
    ASSERT_TRUE(service.Sign(TestSigner::buildSigner()));
    auto child = RunProgram(service);
    ASSERT_TRUE(child);
    EXPECT_TRUE(m_acl.IsSignedTlmServer(Pid(child)));
    EXPECT_TRUE(m_acl.IsSignedZqClient(Pid(child)));
    EXPECT_FALSE(m_acl.IsSignedTlmClient(Pid(child))) << "the service is no client";
}

TEST_F(AclMgrTest, RefusesTheSignedServiceAtAnyOtherPath) {
    // The suffix would slip past a comparison by prefix, and the changed letter past one that
    // ignores case; the path has to match exactly.
    const std::string other = std::string(g_tlmPath) + "-copy";
    for (const auto& path : {other, OtherCase(g_tlmPath), std::string("/Library/kv7etlm")}) {
        InstalledProgram service(kSleep, path);
        ASSERT_TRUE(service.Sign(TestSigner::buildSigner()));
        auto child = RunProgram(service);
        ASSERT_TRUE(child);
        EXPECT_FALSE(m_acl.IsSignedTlmServer(Pid(child))) << path;
        // The signature still counts here, which shows that the refusal above comes from the path
        // alone.
        EXPECT_TRUE(m_acl.IsSignedZqClient(Pid(child))) << path << ": signed, just elsewhere";
    }
}

TEST_F(AclMgrTest, RefusesTheServicePathWithoutAValidSignature) {
    // Used by the last case only; when it is empty, that case's prepare returns false and the
    // assertion in the loop fails, so the name check is not silently left out.
    const auto development = TestAuthority::buildDevelopment();
    struct Case {
        const char* what;
        std::function<bool(const InstalledProgram&)> prepare;
    };
    const Case cases[] = {
        {"unsigned", [](const InstalledProgram&) { return true; }},
        {"one byte changed after signing",
         [](const InstalledProgram& p) {
             // The result is taken before the byte changes, so a signing that failed cannot pass
             // for a refused alteration.
             const bool signedOk = p.Sign(TestSigner::buildSigner());
             p.ChangeOneByte();
             return signedOk;
         }},
        {"another anchor",
         [](const InstalledProgram& p) {
             // The common name carries the company, but the root is created on the spot, so the
             // name alone must not be enough.
             return p.Sign(TestAuthority::create("Tessarow Root").issueSigner("Developer ID Application: Tessarow"));
         }},
        {"common name without the company",
         [&](const InstalledProgram& p) {
             return development && p.Sign(development->issueSigner("Developer ID Application: Someone Else"));
         }},
    };
    for (const auto& test : cases) {
        // Each round installs its own program at the real path. The child is declared later and
        // therefore destroyed first, before the program it runs.
        InstalledProgram service(kSleep, g_tlmPath);
        ASSERT_TRUE(test.prepare(service)) << test.what;
        auto child = RunProgram(service);
        ASSERT_TRUE(child) << test.what;
        EXPECT_FALSE(m_acl.IsSignedTlmServer(Pid(child))) << test.what;
        // This check accepts a signed program at other paths, so its refusal here must come from
        // the signature.
        EXPECT_FALSE(m_acl.IsSignedZqClient(Pid(child))) << test.what;
    }
}

// The signature's verdict is kept by the identity of the image and signature files: checks of an
// unchanged image read neither once a check has kept it, and a signature changed afterwards is
// checked again.
TEST_F(AclMgrTest, AnUnchangedImageIsHashedOnceAndAChangedSignatureCheckedAgain) {
    InstalledProgram service(kSleep, g_tlmPath);
    ASSERT_TRUE(service.Sign(TestSigner::buildSigner()));
    auto child = RunProgram(service);
    ASSERT_TRUE(child);
    const auto folder = service.path().parent_path();
    zv::testing::FileOpens opens({folder});
    // Its files must first be old enough for a verdict to be kept.
    EXPECT_TRUE(zv::testing::Eventually([&] {
        // The first check may still read the files, so its opens are taken out of the count before
        // the second check is measured.
        const bool kept = m_acl.IsSignedTlmServer(Pid(child));
        opens.takeIn(folder);
        // The order matters: the second check has to run before takeIn() counts, and a count of 0
        // shows that it relied on the kept verdict.
        return kept && m_acl.IsSignedTlmServer(Pid(child)) && opens.takeIn(folder) == 0;
    }));
    // Signs the file again under an unknown root while the child keeps running, so the process id
    // stays the same and only the signature differs.
    ASSERT_TRUE(
        TestAuthority::create("Tessarow Root").issueSigner("Developer ID Application: Tessarow").sign(service.path()));
    // Discards the opens made by the signing itself; otherwise the last expectation could pass
    // without any new check.
    opens.takeIn(folder);
    EXPECT_FALSE(m_acl.IsSignedTlmServer(Pid(child)));
    EXPECT_GT(opens.takeIn(folder), 0);
}

TEST_F(AclMgrTest, AcceptsEachSignedClientPath) {
    for (const char* path : g_tlmClientPaths) {
        InstalledProgram client(kSleep, path);
        ASSERT_TRUE(client.Sign(TestSigner::buildSigner()));
        auto child = RunProgram(client);
        ASSERT_TRUE(child);
        EXPECT_TRUE(m_acl.IsSignedTlmClient(Pid(child))) << path;
        EXPECT_FALSE(m_acl.IsSignedTlmServer(Pid(child))) << path;
    }
    // The right path without a signature must be refused, even for a process running as root.
    InstalledProgram unsignedClient(kSleep, g_tlmClientPaths[2]);
    auto child = RunProgram(unsignedClient);
    ASSERT_TRUE(child);
    EXPECT_FALSE(m_acl.IsSignedTlmClient(Pid(child)));
}

// A client the system runs as root must be root by the socket's record and by the process; the
// others are taken on path and signature, whoever runs them.
TEST_F(AclMgrTest, AcceptedClientsRunAsRootWhereTheSystemRunsThemAsRoot) {
    for (std::size_t i = 0; i < std::size(g_tlmClientPaths); ++i) {
        SCOPED_TRACE(g_tlmClientPaths[i]);
        InstalledProgram client(kSleep, g_tlmClientPaths[i]);
        ASSERT_TRUE(client.Sign(TestSigner::buildSigner()));
        // One signed image runs twice, as root and as user 65534, so path and signature are equal
        // and only the users vary.
        auto asRoot = RunProgram(client);
        auto asUser = ChildProcess::Start(client.path(), {client.path().filename().string(), "30"},
                                          zv::testing::ChildOptions::AsUser(65534));
        ASSERT_TRUE(asRoot && asUser);
        // For a root-only path just the pair of root process and socket user 0 passes; for the
        // other paths all five combinations below pass.
        const bool rootOnly = g_tlmClientRunsAsRoot[i];
        EXPECT_TRUE(m_acl.IsAcceptedTlmClient(Pid(asRoot), 0u));
        EXPECT_EQ(m_acl.IsAcceptedTlmClient(Pid(asRoot), 65534u), !rootOnly) << "the socket says another user";
        EXPECT_EQ(m_acl.IsAcceptedTlmClient(Pid(asRoot), std::nullopt), !rootOnly) << "the socket says nothing";
        EXPECT_EQ(m_acl.IsAcceptedTlmClient(Pid(asUser), 0u), !rootOnly) << "the process runs as another user";
        EXPECT_EQ(m_acl.IsAcceptedTlmClient(Pid(asUser), 65534u), !rootOnly);
        // The helper's endpoint: zuvand from root alone.
        const auto helperOnly = AcceptedTlmClients::HelperHostOnly;
        // With this filter the paths that are not root-only are refused even for root on both
        // sides.
        EXPECT_EQ(m_acl.IsAcceptedTlmClient(Pid(asRoot), 0u, helperOnly), rootOnly);
        EXPECT_FALSE(m_acl.IsAcceptedTlmClient(Pid(asRoot), 65534u, helperOnly));
        EXPECT_FALSE(m_acl.IsAcceptedTlmClient(Pid(asRoot), std::nullopt, helperOnly));
        EXPECT_FALSE(m_acl.IsAcceptedTlmClient(Pid(asUser), 0u, helperOnly));
        EXPECT_FALSE(m_acl.IsAcceptedTlmClient(Pid(asUser), 65534u, helperOnly));
    }
    // The loop takes its expectations from this same table, so a wrong entry would go unnoticed
    // there; the count and the index pin it down.
    EXPECT_EQ(std::count(std::begin(g_tlmClientRunsAsRoot), std::end(g_tlmClientRunsAsRoot), true), 1)
        << "zuvand alone";
    EXPECT_TRUE(g_tlmClientRunsAsRoot[2]);
}

TEST_F(AclMgrTest, TestModeWeakensNoCheck) {
    const AclMgr testMode(nullptr, true);
    EXPECT_TRUE(testMode.IsTestMode());
    EXPECT_FALSE(m_acl.IsTestMode());

    // Installed at the service's real path but never signed, so only a weakened check could accept
    // it.
    InstalledProgram service(kSleep, g_tlmPath);
    auto unsignedService = RunProgram(service);
    ASSERT_TRUE(unsignedService);
    EXPECT_FALSE(testMode.IsSignedTlmServer(Pid(unsignedService)));
    EXPECT_FALSE(testMode.IsSignedTlmClient(Pid(unsignedService)));
    EXPECT_FALSE(testMode.IsSignedZqClient(Pid(unsignedService)));

    auto user = ChildProcess::Start(kSleep, {"sleep", "30"}, zv::testing::ChildOptions::AsUser(65534));
    ASSERT_TRUE(user);
    EXPECT_FALSE(testMode.IsRunningAsAdmin(Pid(user)));
}

TEST_F(AclMgrTest, ChecksMustSeeOneProcessThroughout) {
    auto child = ChildProcess::Start(kSleep, {"sleep", "30"});
    ASSERT_TRUE(child);
    const auto pid = Pid(child);
    // While the process stays the same, the result is simply what the callback returns.
    EXPECT_TRUE(m_acl.CheckSameProcess(pid, [] { return true; }));
    EXPECT_FALSE(m_acl.CheckSameProcess(pid, [] { return false; }));

    // The process goes away during the checks and another one takes its id.
    std::unique_ptr<ChildProcess> successor;
    // The callback returns true, so only the comparison of the process before and after can
    // refuse. The successor lives outside the lambda to keep the id occupied until that
    // comparison.
    const bool sameProcess = m_acl.CheckSameProcess(pid, [&] {
        child->Stop();
        successor = ChildProcess::StartAtPid(static_cast<pid_t>(pid), kSleep, {"sleep", "30"});
        return true;
    });
    // Without a successor this would only repeat the case of a process that ends, so the test is
    // skipped instead of passing.
    if (!successor) {
        GTEST_SKIP() << "could not start a process under the reused id";
    }
    EXPECT_FALSE(sameProcess);
}

TEST_F(AclMgrTest, ChecksOfAProcessThatEndsMidwayFail) {
    auto child = ChildProcess::Start(kSleep, {"sleep", "30"});
    ASSERT_TRUE(child);
    // Nothing is started in its place: an id whose process has vanished must fail although the
    // callback succeeded.
    EXPECT_FALSE(m_acl.CheckSameProcess(Pid(child), [&] {
        child->Stop();
        return true;
    }));
}

TEST(AclMgrSignerNames, TakesTheBuiltinNameAndNonEmptyStorageTexts) {
    AclMgr acl(nullptr, false);
    using sarvik::config::Key;
    using sarvik::config::Value;
    const auto storage =
        sarvik::config::CreateMemoryStorage({{Key("a", '/'), Value(sarvik::PlatformString("Other Company"))},
                                             {Key("b", '/'), Value(sarvik::PlatformString(""))},
                                             {Key("c", '/'), Value(int32_t{5})}},
                                            "", {});
    // The empty text is dropped and the number 5 becomes "5", so three entries give two names.
    EXPECT_EQ(acl.GetSignerNamesFromStorage(storage), (std::set<sarvik::PlatformString>{"Other Company", "5"}));
    EXPECT_TRUE(acl.GetSignerNamesFromStorage(nullptr).empty());

    // With no settings given to this object, the built-in name is the only one left; the texts
    // read above are not among them.
    acl.UpdateSignerNames();
    EXPECT_EQ(acl.GetSignerNames(),
              (std::set<sarvik::PlatformString>{std::string(platform::codesign::builtinSignerName())}));
}

TEST(AclMgrLogger, JoinsTheFirstLoggerGroupOnce) {
    auto group = sarvik::log::CreateLoggerGroup(sarvik::log::Level::Info, nullptr, nullptr, {}, {});
    AclMgr first(group, false);
    AclMgr second(group, false);
    const auto loggers = group->GetLoggers();
    // Both objects were given the same group, so a second registration would make this count 2.
    EXPECT_EQ(std::count_if(loggers.begin(), loggers.end(),
                            [](const auto& logger) { return logger->GetName() == "telemetry::AclMgr"; }),
              1);
}

}  // namespace
}  // namespace telemetry
