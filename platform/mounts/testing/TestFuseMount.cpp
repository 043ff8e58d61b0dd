// The server speaks just enough of the kernel's FUSE protocol (linux/fuse.h) for a mount to stand:
// the INIT exchange, then STATFS or silence. The mount is made with the descriptor's number in its
// options, as fusermount makes one.
#include "platform/mounts/testing/TestFuseMount.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::mounts::testing {
namespace {

// The kernel refuses reads into less than this.
constexpr std::size_t kReadBuffer = 1 << 17;

void Reply(int device, std::uint64_t unique, int error, const void* body, std::size_t size) {
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + size);
    header.error = error;
    header.unique = unique;
    std::vector<char> message(sizeof header + size);
    std::memcpy(message.data(), &header, sizeof header);
    if (size > 0) {
        std::memcpy(message.data() + sizeof header, body, size);
    }
    [[maybe_unused]] const auto written = ::write(device, message.data(), message.size());
}

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<TestFuseMount> TestFuseMount::Mount(const std::filesystem::path& folder,
                                                     std::optional<FuseFigures> figures, std::string* error,
                                                     const std::string& subtype, const std::string& source) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        *error = Failed("open /dev/fuse");
        return nullptr;
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        *error = Failed("pipe");
        ::close(device);
        return nullptr;
    }
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount(source.c_str(), folder.c_str(), ("fuse." + subtype).c_str(), MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        *error = Failed("mount");
        for (const int fd : {device, stop[0], stop[1]}) {
            ::close(fd);
        }
        return nullptr;
    }
    return std::make_unique<TestFuseMount>(folder, Opened(device, stop[0], stop[1]), figures);
}

TestFuseMount::TestFuseMount(std::filesystem::path folder, Opened opened, std::optional<FuseFigures> figures)
    : m_folder(std::move(folder)),
      m_device(opened.device),
      m_stopRead(opened.stopRead),
      m_stopWrite(opened.stopWrite),
      m_figures(figures),
      m_server([this] { Serve(); }) {}

TestFuseMount::~TestFuseMount() {
    EndConnection();
    ::umount2(m_folder.c_str(), MNT_DETACH);
    ::close(m_stopRead);
    ::close(m_stopWrite);
}

void TestFuseMount::EndConnection() {
    if (m_device < 0) {
        return;
    }
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(m_stopWrite, &stop, 1);
    m_server.join();
    // The last descriptor of the connection: the kernel aborts it.
    ::close(m_device);
    m_device = -1;
}

bool ReturnsWithin(std::chrono::nanoseconds limit, TestFuseMount& mount, const std::function<void()>& call) {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    std::thread caller([&] {
        call();
        std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock lock(mutex);
        inTime = changed.wait_for(lock, limit, [&] { return returned; });
    }
    if (!inTime) {
        mount.EndConnection();
    }
    caller.join();
    return inTime;
}

void TestFuseMount::Serve() {
    std::vector<char> request(kReadBuffer);
    bool initialized = false;
    for (;;) {
        pollfd ready[2] = {{m_device, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready[1].revents != 0) {
            return;
        }
        const ssize_t got = ::read(m_device, request.data(), request.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) {
                continue;  // ENOENT: a request the kernel took back (its caller was interrupted)
            }
            return;
        }
        if (static_cast<std::size_t>(got) < sizeof(fuse_in_header)) {
            continue;
        }
        if (!initialized) {
            initialized = true;
            Answer(request.data(), static_cast<std::size_t>(got));
            continue;
        }
        ++m_taken;
        if (m_figures) {
            Answer(request.data(), static_cast<std::size_t>(got));
        }
    }
}

void TestFuseMount::Answer(const char* request, std::size_t size) {
    fuse_in_header header;
    std::memcpy(&header, request, sizeof header);
    switch (header.opcode) {
        case FUSE_INIT: {
            fuse_init_in asked{};
            std::memcpy(&asked, request + sizeof header, std::min(sizeof asked, size - sizeof header));
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = std::min<std::uint32_t>(asked.minor, FUSE_KERNEL_MINOR_VERSION);
            init.max_readahead = asked.max_readahead;
            init.max_write = 4096;
            Reply(m_device, header.unique, 0, &init, sizeof init);
            return;
        }
        case FUSE_STATFS: {
            fuse_statfs_out figures{};
            figures.st.blocks = m_figures->blocks;
            figures.st.bfree = m_figures->freeBlocks;
            figures.st.bavail = m_figures->availableBlocks;
            figures.st.bsize = m_figures->blockSize;
            figures.st.frsize = m_figures->blockSize;
            figures.st.namelen = 255;
            Reply(m_device, header.unique, 0, &figures, sizeof figures);
            return;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;  // the kernel awaits no reply
        default:
            Reply(m_device, header.unique, -ENOSYS, nullptr, 0);
    }
}

}  // namespace platform::mounts::testing
