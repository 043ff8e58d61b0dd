#pragma once
// Test support: holds every open of one file until the test lets it through, so a test can act
// at the very moment the code under test reaches for that file (end a peer process in the middle
// of its checks, say) without guessing at timing.
//
//   auto gate = FileOpenGate::Create(program.string() + ".sig");
//   if (!gate) GTEST_SKIP() << "no file-open gate here";
//   auto started = std::async(std::launch::async, [&] { return client->StartConnection(); });
//   ASSERT_TRUE(gate->WaitForOpen(10s));   // the client now waits inside its open
//   peer.Stop();
//   gate->Release();
//
// Needs root. Any process's open is held, this one's included: the test must not open the file
// on the thread that waits at the gate. Not thread-safe; used from one test thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "sarvik/base/Handles.h"

namespace telemetry::testing {

class FileOpenGate {
public:
    // Nothing when the kernel offers no such gate or the file does not exist.
    static std::unique_ptr<FileOpenGate> Create(const std::filesystem::path& path);

    explicit FileOpenGate(sarvik::unique_fd group) : m_group(std::move(group)) {}
    ~FileOpenGate();
    FileOpenGate(const FileOpenGate&) = delete;
    FileOpenGate& operator=(const FileOpenGate&) = delete;

    // True once an open is being held; false when none came in time.
    bool WaitForOpen(std::chrono::milliseconds timeout);
    // Lets the held opens through and holds no more.
    void Release();

private:
    sarvik::unique_fd m_group;
    std::vector<sarvik::unique_fd> m_held;  // one descriptor for each open being held
};

}  // namespace telemetry::testing
