// The endpoint served as root while another local user does what it can to it, played for real:
// uid 65534 (through setpriv) makes the endpoint's folder first, or holds every connection it can
// open silent. Every case runs as root in a private mount namespace, on the real /var/tmp of that
// namespace.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestPeer.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TestName.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
namespace fs = std::filesystem;

class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ZV_IN_NAMESPACE"), nullptr) << "runs only in a private mount namespace";
        m_server = ZqIpclib::makeZqIpclib(m_options);
        ASSERT_EQ(m_server->init({}), ZqIpcStatusCode::Success);
    }

    void TearDown() override {
        if (m_client) {
            (void)m_client->uninit();
        }
        if (m_server) {
            (void)m_server->uninit();
        }
        // The tests share the namespace's /var/tmp: what one leaves would be another's foreign entry.
        const std::string prefix = fs::path(endpointFolder()).filename().string();
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(fs::path(endpointFolder()).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 || name.rfind(".zlt-ipclib-", 0) == 0 || name == kRootsOwn) {
                left.push_back(entry.path());
            }
        }
        for (const auto& path : left) {
            std::error_code error;
            fs::remove_all(path, error);  // links are removed, never followed
            EXPECT_FALSE(error) << path << ": " << error.message();
        }
    }

    static constexpr char kRootsOwn[] = "roots-own";

    sarvik::expected<std::shared_ptr<ZqIpclibListener>, ZqIpcStatusCode> listen() {
        auto listener = m_server->listen(
            kPeerEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
            [this](std::shared_ptr<ZqIpclibStream> stream) {
                (void)stream->accept({}, m_accepted.callback());
                std::lock_guard lock(m_mutex);
                m_streams.push_back(stream);
            },
            nullptr);
        if (listener) {
            EXPECT_EQ((*listener)->accepting(), ZqIpcStatusCode::Success);
        }
        return listener;
    }

    // A stream of root's own, from another library of this process.
    sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> connectAsRoot(const std::string& name) {
        if (!m_client) {
            m_client = ZqIpclib::makeZqIpclib(m_options);
            EXPECT_EQ(m_client->init({}), ZqIpcStatusCode::Success);
        }
        return m_client->connect(kPeerEndpoint, name, sarvik::Flags<ZqIpclibStreamFlag>(0x21), m_received.callback(), 0,
                                 nullptr);
    }

    std::string endpointFolder() const { return m_options.endpointDirectory(kPeerEndpoint); }

    // The entries next to the endpoint's folder that it was moved aside to.
    std::vector<fs::path> movedAside() const {
        std::vector<fs::path> found;
        const std::string prefix = fs::path(endpointFolder()).filename().string() + ".foreign-";
        for (const auto& entry : fs::directory_iterator(fs::path(endpointFolder()).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 16) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    const ZqIpclibEndpointOptions m_options{};  // the real /var/tmp/zlt-ipclib- of the namespace
    std::shared_ptr<ZqIpclib> m_server;
    std::shared_ptr<ZqIpclib> m_client;
    RecordingReceiver m_accepted;
    RecordingReceiver m_received;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ZqIpclibStream>> m_streams;
};

struct ForeignEntry {
    const char* name;
    // Makes the entry at `path` as the other user; `elsewhere` is a folder of root's it may point to.
    std::vector<std::vector<std::string>> (*commands)(const std::string& path, const std::string& elsewhere);
    mode_t type;
};

const ForeignEntry kForeignEntries[] = {
    {"folder",
     [](const std::string& path, const std::string&) {
         return std::vector<std::vector<std::string>>{{"/bin/mkdir", "-m", "0755", path},
                                                      {"/usr/bin/touch", path + "/kept"}};
     },
     S_IFDIR},
    {"link to a folder of root's",
     [](const std::string& path, const std::string& elsewhere) {
         return std::vector<std::vector<std::string>>{{"/bin/ln", "-s", elsewhere, path}};
     },
     S_IFLNK},
    {"file",
     [](const std::string& path, const std::string&) {
         return std::vector<std::vector<std::string>>{{"/usr/bin/touch", path}};
     },
     S_IFREG},
};

class ForeignEndpointFolder : public OtherUser, public ::testing::WithParamInterface<ForeignEntry> {};

// /var/tmp survives a reboot, and any user may make the endpoint's folder there before the
// service starts. Root does not use it, and serves all the same: the entry, whatever it is, is
// renamed aside untouched (a link is not followed), with one warning, and a folder of root's
// takes its place.
TEST_P(ForeignEndpointFolder, IsMovedAsideAndTheEndpointServed) {
    const std::string elsewhere = fs::path(endpointFolder()).parent_path() / kRootsOwn;
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    for (const auto& command : GetParam().commands(endpointFolder(), elsewhere)) {
        ASSERT_EQ(runAsOtherUser(command), 0) << command.front();
    }
    WarningRecorder warnings;

    auto listener = listen();
    ASSERT_TRUE(listener) << fmt::format("{}", listener.error());

    struct stat info {};
    ASSERT_EQ(::lstat(endpointFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    const auto aside = movedAside();
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(::lstat(aside.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, GetParam().type);
    EXPECT_EQ(info.st_uid, kOtherUser);
    if (GetParam().type == S_IFDIR) {
        EXPECT_TRUE(fs::exists(aside.front() / "kept"));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const auto lines = warnings.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("belonged to user 65534: moved aside to " + aside.front().string()), std::string::npos)
        << lines.front();

    auto stream = connectAsRoot("root's client");
    ASSERT_TRUE(stream) << fmt::format("{}", stream.error());
    EXPECT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
}

INSTANTIATE_TEST_SUITE_P(Entries, ForeignEndpointFolder, ::testing::ValuesIn(kForeignEntries),
                         [](const ::testing::TestParamInfo<ForeignEntry>& info) {
                             return zv::testing::TestName(info.param.name);
                         });

// A user who makes the endpoint's folder again the moment it is moved, in a tight loop, never
// keeps root off the endpoint: each start of the service finds the user's folder there and
// serves all the same.
TEST_F(OtherUser, AUsersLoopOfMakingTheFolderNeverKeepsTheEndpointUnserved) {
    const auto line = asOtherUser({IPCLIB_TEST_PEER_PATH, "remake-folder", endpointFolder()});
    auto loop = zv::testing::ChildProcess::Start(line.front(), line);
    ASSERT_TRUE(loop);
    ASSERT_TRUE(loop->WaitForLine("looping")) << loop->Errors();
    constexpr int kStarts = 6;
    for (int start = 0; start < kStarts; ++start) {
        ASSERT_TRUE(zv::testing::Eventually([&] {
            struct stat info {};
            return ::lstat(endpointFolder().c_str(), &info) == 0 && info.st_uid == kOtherUser;
        })) << start;
        auto listener = listen();
        ASSERT_TRUE(listener) << "start " << start << ": " << fmt::format("{}", listener.error());
        auto stream = connectAsRoot("root's client");
        ASSERT_TRUE(stream) << "start " << start << ": " << fmt::format("{}", stream.error());
        EXPECT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success) << start;
        ASSERT_EQ((*listener)->close(), ZqIpcStatusCode::Success);
        // A client of its own for each start: a link of an earlier one would be reused.
        (void)m_client->uninit();
        m_client.reset();
        // Root's folder taken away, the user's loop has the name again for the next start.
        fs::remove_all(endpointFolder());
    }
    loop->Stop();
}

// One user that opens every connection it can and sends nothing, opening a new one for each the
// endpoint closes, holds only its own places among the handshakes in progress: root's client,
// and a third user's, are answered all the same.
TEST_F(OtherUser, SilentConnectionsOfOneUserLeaveOthersServed) {
    ASSERT_TRUE(listen());
    const auto holdLine = asOtherUser({IPCLIB_TEST_PEER_PATH, "hold", m_options.socketPath(kPeerEndpoint),
                                       std::to_string(m_options.maxPendingHandshakes)});
    auto holder = zv::testing::ChildProcess::Start(holdLine.front(), holdLine);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->WaitForLine("holding ")) << holder->Errors();

    auto stream = connectAsRoot("root's client");
    ASSERT_TRUE(stream) << fmt::format("{}", stream.error());
    EXPECT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);

    // A user the endpoint can name (the accepting side looks the peer's user name up).
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const auto thirdLine = asOtherUser({IPCLIB_TEST_PEER_PATH, "connect", m_options.socketRoot}, daemon->pw_uid);
    auto third = zv::testing::ChildProcess::Start(thirdLine.front(), thirdLine);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->WaitForLine("reply ").value_or(third->Output()), "reply 0");
    third->CloseInput();
    holder->CloseInput();
    EXPECT_EQ(holder->WaitForExit(), 0);
}

// The folder root made stays in use on the next start: only another user's entry is moved.
TEST_F(OtherUser, RootsOwnFolderIsKept) {
    auto first = listen();
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)->close(), ZqIpcStatusCode::Success);
    WarningRecorder warnings;
    EXPECT_TRUE(listen());
    EXPECT_TRUE(movedAside().empty());
    EXPECT_TRUE(warnings.lines().empty());
}

}  // namespace
}  // namespace sarvik::ipc
