// Helpers of the IPC library's tests: a receiver that records what a stream delivers, a raw
// socket end that writes and reads exact bytes, a folder for endpoint sockets, the warnings the
// library writes, and commands run as another user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"
#include "sarvik/log/Sink.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace sarvik::ipc {
class ZqIpclibMsg;
}

namespace sarvik::ipc::testing {

inline constexpr std::chrono::milliseconds kWait = zv::testing::kPatience;

std::shared_ptr<sarvik::task::TaskExecutor> makeExecutor();

// Records what a stream's receive callback gets: data payloads in order, and the end of stream.
class RecordingReceiver {
public:
    using Callback = std::function<void(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>)>;

    // The callback to hand to accept or connect; `onEnd` runs inside it for the end-of-stream message.
    Callback callback(std::function<void()> onEnd = {});

    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = kWait);
    bool waitForEnd(std::chrono::milliseconds timeout = kWait);
    std::vector<std::string> messages() const;
    int endCount() const;
    // True when a data message arrived after the end of the stream.
    bool dataAfterEnd() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_messages;
    int m_ends = 0;
    bool m_dataAfterEnd = false;
};

// One end of a connected socket driven byte for byte by the test.
class RawSocket {
public:
    explicit RawSocket(int fd) : m_fd(fd) {}
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int fd() const { return m_fd; }
    void writeAll(const void* data, std::size_t size);
    void writeAll(const std::vector<uint8_t>& bytes) { writeAll(bytes.data(), bytes.size()); }
    // Exactly `size` bytes, or fewer when the peer closed or nothing came in time.
    std::vector<uint8_t> readExactly(std::size_t size, std::chrono::milliseconds timeout = kWait);
    // True when the peer closed (end of file) within the time.
    bool waitForEof(std::chrono::milliseconds timeout = kWait);
    // True when nothing arrives within the time.
    bool staysSilent(std::chrono::milliseconds timeout);
    void shutdownWrite();
    void close();

private:
    int m_fd;
};

// A frame as it travels: 36 header bytes, then the payload.
std::vector<uint8_t> frame(const ZqIpclibMsgHeader& header, const std::string& payload = {});
ZqIpclibMsgHeader dataHeader(uint64_t source, uint64_t destination, uint32_t size);
std::string payloadOf(const std::vector<uint8_t>& bytes);

// A temporary folder shaped like /var/tmp (sticky, owned by root) for endpoint sockets;
// removed with everything in it.
class SocketRootFolder {
public:
    SocketRootFolder();

    const std::string& path() const { return m_path; }
    // What the library takes as its socket root: <folder>/zlt-ipclib-
    std::string socketRoot() const { return m_path + "/zlt-ipclib-"; }
    // Library options with the socket root in this folder.
    ZqIpclibEndpointOptions options() const;

private:
    zv::testing::TempFolder m_folder;
    std::string m_path;
};

// The text of every warning (and worse) the library's loggers write while it exists. The
// library's uninit takes every sink off its loggers: read the lines before it.
class WarningRecorder {
public:
    WarningRecorder();
    ~WarningRecorder();
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;

    std::vector<std::string> lines() const;

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
};

// The user the tests play when another local user is needed, and the command line that runs
// `command` as that user (uid and gid 65534, no supplementary groups).
inline constexpr uid_t kOtherUser = 65534;
std::vector<std::string> asOtherUser(std::vector<std::string> command, uid_t user = kOtherUser);
// Runs `command` as the other user to its end; its exit status, zv::testing::kNoExitStatus when
// it ran on.
int runAsOtherUser(std::vector<std::string> command);

}  // namespace sarvik::ipc::testing
