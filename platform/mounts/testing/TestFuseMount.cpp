// The server speaks just enough of the kernel's FUSE protocol (linux/fuse.h) for a mount to stand:
// the INIT exchange, then STATFS or silence. The mount is made with the descriptor's number in its
// options, as fusermount makes one.
#include "platform/mounts/testing/TestFuseMount.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::mounts::testing {
namespace {

// The kernel refuses reads into less than this.
constexpr std::size_t kReadBuffer = 1 << 17;

// Header and body go out in a single write, because the device takes each write as one complete
// reply. len counts the header too, unique pairs the reply with its request, and error is zero or
// a negative errno.
void reply(int device, std::uint64_t unique, int error, const void* body, std::size_t size) {
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + size);
    header.error = error;
    header.unique = unique;
    std::vector<char> message(sizeof header + size);
    std::memcpy(message.data(), &header, sizeof header);
    if (size > 0) {
        std::memcpy(message.data() + sizeof header, body, size);
    }
    // The result is dropped: the write can fail when the request was withdrawn meanwhile, and then
    // nobody is left to tell.
    [[maybe_unused]] const auto written = ::write(device, message.data(), message.size());
}

// Reads errno, so it must run before any clean-up call that could overwrite it; mountDevice sets
// the error text before it closes anything.
std::string failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

constexpr std::uint64_t kRootNode = FUSE_ROOT_ID;
// Any number other than the root's would do; it ties the look-up's answer to the requests that
// follow for the file.
constexpr std::uint64_t kHeldNode = 2;

// The size stays zero, which makes the held file an empty one.
fuse_attr attributesOf(std::uint64_t node) {
    fuse_attr attributes{};
    attributes.ino = node;
    attributes.mode = node == kRootNode ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attributes.nlink = node == kRootNode ? 2 : 1;
    attributes.blksize = 4096;
    return attributes;
}

// Bare descriptors with no destructor: mountDevice closes them when it fails, and afterwards the
// TestFuseMount built from them owns them.
struct Made {
    int device = -1;
    int stop[2] = {-1, -1};
};

// Opens the device and mounts it on `folder`; nothing, with `error` set, when it cannot.
std::optional<Made> mountDevice(const std::filesystem::path& folder, const std::string& subtype,
                                const std::string& source, std::string* error) {
    std::error_code made;
    // The result is not checked here, as a folder that is still absent makes the mount below fail
    // and report it.
    std::filesystem::create_directories(folder, made);
    Made opened;
    opened.device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (opened.device < 0) {
        *error = failed("open /dev/fuse");
        return std::nullopt;
    }
    // The pipe lets endConnection wake the server thread, which otherwise sleeps in poll without a
    // limit.
    if (::pipe2(opened.stop, O_CLOEXEC) != 0) {
        *error = failed("pipe");
        ::close(opened.device);
        return std::nullopt;
    }
    // The kernel looks the fd number up in the calling process, so the device has to be open
    // already. rootmode is read as octal: 40000 is the directory type bit.
    const std::string options =
        "fd=" + std::to_string(opened.device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount(source.c_str(), folder.c_str(), ("fuse." + subtype).c_str(), MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        *error = failed("mount");
        for (const int fd : {opened.device, opened.stop[0], opened.stop[1]}) {
            ::close(fd);
        }
        return std::nullopt;
    }
    return opened;
}

}  // namespace

std::unique_ptr<TestFuseMount> TestFuseMount::mount(const std::filesystem::path& folder,
                                                    std::optional<FuseFigures> figures, std::string* error,
                                                    const std::string& subtype, const std::string& source) {
    const auto made = mountDevice(folder, subtype, source, error);
    if (!made) {
        return nullptr;
    }
    // The kernel queues INIT when the mount is made, and it waits in the device until the server
    // thread, started by the constructor, reads it.
    return std::make_unique<TestFuseMount>(folder, Opened(made->device, made->stop[0], made->stop[1]),
                                           figures ? Behaviour::figures : Behaviour::silent, figures);
}

std::unique_ptr<TestFuseMount> TestFuseMount::mountHoldingFile(const std::filesystem::path& folder,
                                                               std::string* error) {
    const auto made = mountDevice(folder, "zvtest", "zvtest", error);
    if (!made) {
        return nullptr;
    }
    return std::make_unique<TestFuseMount>(folder, Opened(made->device, made->stop[0], made->stop[1]),
                                           Behaviour::holdingFile, std::nullopt);
}

// m_server is declared last and so is initialised last: its thread starts at once and reads the
// descriptors, the behaviour and m_taken, which must be ready by then. A new member that serve
// uses belongs above it.
TestFuseMount::TestFuseMount(std::filesystem::path folder, Opened opened, Behaviour behaviour,
                             std::optional<FuseFigures> figures)
    : m_folder(std::move(folder)),
      m_device(opened.device),
      m_stopRead(opened.stopRead),
      m_stopWrite(opened.stopWrite),
      m_behaviour(behaviour),
      m_figures(figures),
      m_server([this] { serve(); }) {}

TestFuseMount::~TestFuseMount() {
    // The connection ends first, so that no call is still waiting when the mount is detached. The
    // pipe is closed only after this has joined the thread that polls it.
    endConnection();
    ::umount2(m_folder.c_str(), MNT_DETACH);
    ::close(m_stopRead);
    ::close(m_stopWrite);
}

void TestFuseMount::endConnection() {
    // -1 marks a connection already ended, so the destructor may follow an explicit call.
    if (m_device < 0) {
        return;
    }
    // Wake, join, then close: closing the device sooner would leave the server polling a number
    // that another open could have taken over.
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(m_stopWrite, &stop, 1);
    m_server.join();
    // The last descriptor of the connection: the kernel aborts it.
    ::close(m_device);
    m_device = -1;
}

bool returnsWithin(std::chrono::nanoseconds limit, TestFuseMount& mount, const std::function<void()>& call) {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    // The thread refers to locals of this function, which therefore must not return before the
    // join. The call runs outside the lock, since wait_for has to take the mutex again to give up
    // at its limit.
    std::thread caller([&] {
        call();
        std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock lock(mutex);
        // The predicate covers a call that returned before the wait began, as well as spurious
        // wake-ups.
        inTime = changed.wait_for(lock, limit, [&] { return returned; });
    }
    // Must come before the join, which would otherwise wait as long as the stuck call does. inTime
    // stays false although the call now returns.
    if (!inTime) {
        mount.endConnection();
    }
    caller.join();
    return inTime;
}

// Runs on m_server until the stop pipe has something to read or the device fails; each read yields
// one whole request.
void TestFuseMount::serve() {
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
        // Looked at before the device, so a stop wins over requests still queued; closing the
        // device then ends those.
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
        // The first request is INIT, answered in each behaviour because the kernel holds other
        // requests back until then. It is not counted, so an untouched mount reports 0.
        if (!initialized) {
            initialized = true;
            answer(request.data(), static_cast<std::size_t>(got));
            continue;
        }
        // Counted before deciding whether to answer, so a silent server's count shows who asked.
        ++m_taken;
        fuse_in_header header;
        std::memcpy(&header, request.data(), sizeof header);
        if (m_behaviour == Behaviour::figures ||
            (m_behaviour == Behaviour::holdingFile && answersForHeldFile(header.opcode))) {
            answer(request.data(), static_cast<std::size_t>(got));
        }
    }
}

// serve passes only requests that hold at least a full header, which keeps size - sizeof header
// from wrapping round.
void TestFuseMount::answer(const char* request, std::size_t size) {
    fuse_in_header header;
    std::memcpy(&header, request, sizeof header);
    switch (header.opcode) {
        case FUSE_INIT: {
            fuse_init_in asked{};
            // An older kernel may send a shorter body; the fields it lacks stay zero.
            std::memcpy(&asked, request + sizeof header, std::min(sizeof asked, size - sizeof header));
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            // Both sides speak the lower minor version: a kernel at 31 with headers at 38 settles
            // on 31.
            init.minor = std::min<std::uint32_t>(asked.minor, FUSE_KERNEL_MINOR_VERSION);
            init.max_readahead = asked.max_readahead;
            init.max_write = 4096;
            reply(m_device, header.unique, 0, &init, sizeof init);
            return;
        }
        // m_figures is set whenever this is reached: mount picks Behaviour::figures only when it
        // has them, and answersForHeldFile turns STATFS away.
        case FUSE_STATFS: {
            fuse_statfs_out figures{};
            figures.st.blocks = m_figures->blocks;
            figures.st.bfree = m_figures->freeBlocks;
            figures.st.bavail = m_figures->availableBlocks;
            figures.st.bsize = m_figures->blockSize;
            figures.st.frsize = m_figures->blockSize;
            figures.st.namelen = 255;
            reply(m_device, header.unique, 0, &figures, sizeof figures);
            return;
        }
        case FUSE_LOOKUP: {
            // The name follows the header and ends with a NUL, which is where the view stops.
            const std::string_view name(request + sizeof header);
            if (header.nodeid != kRootNode || name != kHeldFileName) {
                reply(m_device, header.unique, -ENOENT, nullptr, 0);
                return;
            }
            // The validity times stay zero, so the kernel does not rely on a cached answer and
            // asks again.
            fuse_entry_out entry{};
            entry.nodeid = kHeldNode;
            entry.attr = attributesOf(kHeldNode);
            reply(m_device, header.unique, 0, &entry, sizeof entry);
            return;
        }
        case FUSE_GETATTR: {
            fuse_attr_out facts{};
            facts.attr = attributesOf(header.nodeid);
            reply(m_device, header.unique, 0, &facts, sizeof facts);
            return;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out opened{};
            opened.fh = header.nodeid;
            reply(m_device, header.unique, 0, &opened, sizeof opened);
            return;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;  // the kernel awaits no reply
        default:
            reply(m_device, header.unique, -ENOSYS, nullptr, 0);
    }
}

// An opcode missing from this list leaves its caller waiting. FLUSH is left out on purpose, since
// that is what holds close; a request needed to reach or open the file has to be listed.
bool TestFuseMount::answersForHeldFile(std::uint32_t opcode) const {
    switch (opcode) {
        case FUSE_LOOKUP:
        case FUSE_GETATTR:
        case FUSE_OPEN:
        case FUSE_OPENDIR:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return true;
        default:
            return false;  // FLUSH, RELEASE, READ, ...: never answered
    }
}

}  // namespace platform::mounts::testing
