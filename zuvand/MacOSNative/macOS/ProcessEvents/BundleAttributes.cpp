// A start hands its bundle's folder to the reading thread and waits on the request's own
// condition, so a start never waits on another start's list.
#include "MacOSNative/macOS/ProcessEvents/BundleAttributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "platform/bsm/ThreadPriority.h"
#include "platform/plist/PropertyDictionary.h"
#include "platform/plist/PropertyListCodec.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/OwnerRights.h"

namespace macosnative {

struct BundleAttributes::Request {
    std::string contents;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Found> found;
};

namespace {

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The list's name in the folder: "Info.plist" in any case, the exact lower-case one first.
std::optional<std::string> ListName(const platform::userfiles::Folder& contents) {
    std::error_code error;
    if (contents.kindOf("info.plist", error) == platform::userfiles::EntryKind::file) {
        return "info.plist";
    }
    std::optional<std::string> name;
    for (const auto& entry : contents.entries(error, 1024)) {
        if (entry.kind == platform::userfiles::EntryKind::file && Lowered(entry.name) == "info.plist" &&
            (!name || entry.name < *name)) {
            name = entry.name;
        }
    }
    return name;
}

std::optional<std::string> TextOf(const platform::plist::PropertyDictionary& dictionary, const std::string& key) {
    for (const auto& [name, value] : dictionary.entries()) {
        if (name == key) {
            const std::string* text = value.text();
            return text ? *text : std::string();
        }
    }
    return std::nullopt;
}

}  // namespace

BundleAttributes::BundleAttributes(std::chrono::milliseconds wait) : m_wait(wait), m_thread([this] { run(); }) {}

BundleAttributes::~BundleAttributes() {
    {
        platform::thread::MutexLock lock(m_mutex);
        m_stopping = true;
    }
    m_waiting.notify_all();
    m_thread.join();
}

BundleAttributes::Found BundleAttributes::of(const std::string& program) {
    const auto at = program.find(".app");
    if (at == std::string::npos) {
        return {};
    }
    auto request = std::make_shared<Request>();
    request->contents = program.substr(0, at) + ".app/Contents";
    bool wait = false;
    {
        platform::thread::MutexLock lock(m_mutex);
        if (const auto found = m_unreachable.find(request->contents);
            found != m_unreachable.end() && std::chrono::steady_clock::now() < found->second) {
            return {};
        }
        if (m_requests.size() >= kWaiting) {
            return {};
        }
        wait = !m_busy && m_requests.empty();
        m_requests.push_back(request);
    }
    m_waiting.notify_one();
    if (!wait) {
        return {};
    }
    std::unique_lock lock(request->mutex);
    request->done.wait_for(lock, m_wait, [&] { return request->found.has_value(); });
    return request->found.value_or(Found{});
}

std::size_t BundleAttributes::listsRead() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_listsRead;
}

void BundleAttributes::run() {
    // As far ahead as the reader that waits for it; a list is parsed with the machine.
    platform::bsm::runAheadOfTheMachine();
    for (;;) {
        std::shared_ptr<Request> request;
        {
            platform::thread::MutexLock lock(m_mutex);
            m_waiting.wait(lock.native(), [&]() REQUIRES(m_mutex) { return m_stopping || !m_requests.empty(); });
            if (m_stopping) {
                return;
            }
            request = std::move(m_requests.front());
            m_requests.pop_front();
            m_busy = true;
        }
        Found found = read(request->contents);
        {
            // Idle before the answer is out, so the start that follows it waits for its own.
            platform::thread::MutexLock lock(m_mutex);
            m_busy = false;
        }
        {
            std::lock_guard lock(request->mutex);
            request->found = std::move(found);
        }
        request->done.notify_all();
    }
}

BundleAttributes::Found BundleAttributes::read(const std::string& contentsPath) {
    namespace userfiles = platform::userfiles;
    std::error_code error;
    const auto contents = userfiles::Folder::open(contentsPath, error);
    if (!contents) {
        platform::thread::MutexLock lock(m_mutex);
        if (m_unreachable.size() >= kListsKept) {
            m_unreachable.clear();
        }
        m_unreachable[contentsPath] = std::chrono::steady_clock::now() + kUnreachableFor;
        return {};
    }
    const auto name = ListName(*contents);
    if (!name) {
        return {};
    }
    userfiles::Owner owner;
    if (contents->owner(owner)) {
        return {};
    }
    const userfiles::OwnerRights rights(owner);
    const auto file = contents->openFile(*name, userfiles::FileAccess::read, error);
    if (error) {
        return {};
    }
    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
        static_cast<std::uint64_t>(facts.st_size) > CommonUtils::kLargestPropertyList) {
        return {};
    }
    const FileStamp identity = FileStamp::of(facts);
    if (const auto kept = m_kept.find(contentsPath); kept != m_kept.end() && kept->second.identity == identity) {
        return kept->second.found;
    }
    // From the descriptor whose identity was taken: the list kept is the one read.
    std::string bytes(static_cast<std::size_t>(facts.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::pread(file.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (read <= 0) {
            return {};
        }
        got += static_cast<std::size_t>(read);
    }
    Found found;
    platform::bsm::runWithTheMachine();
    if (const auto root = platform::plist::parsePropertyList(bytes); root && root->dictionary()) {
        found.publisher = TextOf(*root->dictionary(), "NSHumanReadableCopyright");
        found.shortVersion = TextOf(*root->dictionary(), "CFBundleShortVersionString");
    }
    platform::bsm::runAheadOfTheMachine();
    {
        platform::thread::MutexLock lock(m_mutex);
        ++m_listsRead;
    }
    if (m_kept.size() >= kListsKept) {
        m_kept.clear();
    }
    m_kept[contentsPath] = {identity, found};
    return found;
}

}  // namespace macosnative
