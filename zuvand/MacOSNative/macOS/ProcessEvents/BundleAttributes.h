#pragma once
// The publisher and short version of the application bundle a started program lies in, from the
// bundle's information list ("Contents/Info.plist", any case). A user makes bundles: a list of
// megabytes, one that changes at every start, or one on a mount of the user's own that never
// answers. So the list is read on a thread of its own through platform/userfiles (from "/"
// through local mounts only, with the rights of the folder's owner, at most 8 MiB), and kept by
// its stamp (FileStamp: device, inode, size, change times): a start waits at most `wait` for its bundle's
// attributes, and only while that thread is idle; otherwise it goes without them, and the list
// read meanwhile serves the starts that follow. The thread runs as far ahead of the machine as
// the reader that waits for it, and parses a list at the machine's own priority.
//
//   BundleAttributes bundles;                     // kDefaultWait; tests give a long one
//   const auto found = bundles.of("/Applications/Example.app/Contents/MacOS/Example");
//   found.publisher, found.shortVersion           // absent outside a bundle or without the key
//
// Any thread; the reading thread ends with the object.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "MacOSNative/macOS/Common/FileStamp.h"
#include "platform/thread/Mutex.h"

namespace macosnative {

class BundleAttributes {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{20};
    static constexpr std::size_t kListsKept = 256;
    // Bundles waiting to be read; past them a start goes without its bundle's attributes.
    static constexpr std::size_t kWaiting = 64;
    // A bundle whose folder the road refused (a mount that may wait, a link) is not looked for
    // again for this long.
    static constexpr std::chrono::seconds kUnreachableFor{1};

    struct Found {
        std::optional<std::string> publisher;
        std::optional<std::string> shortVersion;
    };

    explicit BundleAttributes(std::chrono::milliseconds wait = kDefaultWait);
    ~BundleAttributes();
    BundleAttributes(const BundleAttributes&) = delete;
    BundleAttributes& operator=(const BundleAttributes&) = delete;

    // The attributes of the bundle `program` lies in (found through ".app" in its path).
    Found of(const std::string& program);

    // Lists read and parsed so far (a list kept is not read again).
    std::size_t listsRead() const;

private:
    struct Request;
    struct Kept {
        FileStamp identity;
        Found found;
    };

    void run();
    Found read(const std::string& contents);

    const std::chrono::milliseconds m_wait;
    mutable platform::thread::Mutex m_mutex;
    std::condition_variable m_waiting;
    std::deque<std::shared_ptr<Request>> m_requests GUARDED_BY(m_mutex);
    bool m_busy GUARDED_BY(m_mutex) = false;
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::size_t m_listsRead GUARDED_BY(m_mutex) = 0;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_unreachable GUARDED_BY(m_mutex);
    // The reading thread's own.
    std::unordered_map<std::string, Kept> m_kept;
    std::thread m_thread;
};

}  // namespace macosnative
