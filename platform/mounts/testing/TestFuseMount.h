#pragma once
// A FUSE file system of the test's own, mounted on a folder and served by a thread of the test over
// /dev/fuse: the other end of a mount that a root program asks for its figures or finds in a
// user's folder. The server answers the kernel's INIT, and then either
//   - nothing, as a network server that died after the mount: it takes every request and never
//     replies, so a call on the mount waits for good, in a wait that not even SIGKILL ends (the
//     kernel has handed the request over);
//   - or, when given figures, STATFS with those figures, and ENOSYS to everything else;
//   - or, made by mountHoldingFile, the look-up, facts and open of one empty file
//     (kHeldFileName) and nothing else: a descriptor of it opens, and its close (FLUSH) waits
//     for good, as a file a user passes from a mount of their own.
// Every user may reach the mount (allow_other), as a user's own mount reaches the user.
// Destroying it ends the connection (the server's descriptor closed), which ends every call still
// waiting on the mount with ENOTCONN, and detaches the mount.
//
//   std::string error;
//   auto dead = TestFuseMount::mount(folder.path() / "share", std::nullopt, &error);
//   ASSERT_TRUE(dead) << error;
//   ... the code under test lists the mounts ...
//   EXPECT_TRUE(returnsWithin(5s, *dead, [&] { list = table.fileSystems(); }));
//   EXPECT_EQ(dead->requestsTaken(), 0u);      // nobody asked it
//
// The kernel lists the mount with the type "fuse." + subtype and the source given. Needs root in
// a mount namespace of the test's own (scripts/in-namespace). Any thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace platform::mounts::testing {

struct FuseFigures {
    std::uint64_t blocks = 0;
    std::uint64_t freeBlocks = 0;       // free in all (f_bfree)
    std::uint64_t availableBlocks = 0;  // free to a writer (f_bavail)
    std::uint32_t blockSize = 4096;
};

class TestFuseMount {
public:
    // Silent when `figures` is absent. Nothing, with `error` set, when the mount cannot be made.
    static std::unique_ptr<TestFuseMount> mount(const std::filesystem::path& folder, std::optional<FuseFigures> figures,
                                                std::string* error, const std::string& subtype = "zvtest",
                                                const std::string& source = "zvtest");
    static constexpr const char* kHeldFileName = "held";
    static std::unique_ptr<TestFuseMount> mountHoldingFile(const std::filesystem::path& folder, std::string* error);

    ~TestFuseMount();
    TestFuseMount(const TestFuseMount&) = delete;
    TestFuseMount& operator=(const TestFuseMount&) = delete;

    // What mount opened; only mount can make one.
    class Opened {
        friend class TestFuseMount;
        Opened(int device, int stopRead, int stopWrite) : device(device), stopRead(stopRead), stopWrite(stopWrite) {}
        int device;
        int stopRead;
        int stopWrite;
    };
    enum class Behaviour { silent, figures, holdingFile };
    TestFuseMount(std::filesystem::path folder, Opened opened, Behaviour behaviour, std::optional<FuseFigures> figures);

    const std::filesystem::path& folder() const { return m_folder; }
    // Requests after INIT that reached the server (answered or not).
    std::size_t requestsTaken() const { return m_taken.load(); }
    // Stops the server and aborts the connection: every call waiting on the mount ends, and later
    // ones fail with ENOTCONN. The destructor does it too.
    void endConnection();

private:
    void serve();
    void answer(const char* request, std::size_t size);
    // Whether the held file's server answers this request.
    bool answersForHeldFile(std::uint32_t opcode) const;

    const std::filesystem::path m_folder;
    int m_device;
    const int m_stopRead;
    const int m_stopWrite;
    const Behaviour m_behaviour;
    const std::optional<FuseFigures> m_figures;
    std::atomic<std::size_t> m_taken{0};
    std::thread m_server;
};

// Runs `call` on a thread of its own and answers whether it returned within `limit`. When it did
// not, the mount's connection is ended, which frees the call, before the thread is joined: a test
// whose code waits on the mount fails instead of hanging.
bool returnsWithin(std::chrono::nanoseconds limit, TestFuseMount& mount, const std::function<void()>& call);

}  // namespace platform::mounts::testing
