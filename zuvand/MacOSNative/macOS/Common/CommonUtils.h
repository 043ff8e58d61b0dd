#pragma once
// The module's stateless helpers for its event sources: report files by suffix, the seen-list
// cache files, chosen keys of property lists and of an application bundle's information property
// list, modification times, top-level JSON blocks of a report; and the machine's facts: local
// users, running processes, the whole disk behind a device path, the processor type.
//
//   auto reports = CommonUtils::getFiles({"crash", "ips"}, {"/Library/Logs/DiagnosticReports"});
//   auto seen = CommonUtils::loadCachedStringArray(cacheDirectory / "crash.plist");
//   CommonUtils::cacheStringArray(paths, cacheDirectory / "crash.plist");
//   for (const auto& user : CommonUtils::listUsers()) ...
//
// Every operation takes its inputs as arguments and keeps nothing between calls; failures are an
// absent or empty result with a log line. Operations that read a fixed file of the machine take
// its path as a last argument with the machine's path as default, so tests use their own. Any
// thread; two queues writing one cache file are not coordinated (each file belongs to one source).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyDictionary.h"
#include "platform/plist/PropertyValue.h"

namespace macosnative {

class CommonUtils {
public:
    enum class processorType : std::uint32_t { arm64 = 0, x86_64 = 1, unknown = 2 };

    CommonUtils() = delete;

    // --- Files, caches and property lists ---

    // The plain files directly in each directory (no hidden ones, no subdirectories) whose name
    // ends with one of the suffixes (case-sensitive, matched as passed), directory by directory.
    static std::vector<std::string> getFiles(const std::vector<std::string>& suffixes,
                                             const std::vector<std::string>& directories);
    // Whether getFiles takes a file of this name: not hidden, ending with one of the suffixes.
    static bool isListedFileName(const std::vector<std::string>& suffixes, std::string_view name);
    // A cache file whose root is an array of texts (binary or XML); each text is read back as
    // the name it holds (CacheText), so a name that is not UTF-8 comes back byte for byte. The
    // names appended since it was written whole (appendCachedStrings) follow, each once.
    static std::optional<std::vector<std::string>> loadCachedStringArray(const std::filesystem::path& file);
    // Adds names to a cache file without writing it again: they go to the file's appendix (its
    // name with ".added"), one text a line ("\\" and "\n" escaped), which the next whole write
    // removes. A line cut short by a crash is not read. False (logged) when nothing was written.
    static bool appendCachedStrings(const std::vector<std::string>& list, const std::filesystem::path& file);
    static std::filesystem::path appendixOf(const std::filesystem::path& file);
    // A cache file of the host's own, whole, read through the road (no link at any component, a
    // regular file, no more than kLargestCacheFile bytes); absent when it cannot be read.
    static std::optional<std::string> readCacheFile(const std::filesystem::path& file);
    static constexpr std::size_t kLargestCacheFile = 128 << 20;
    // Written as a binary property list, replacing the file whole (never truncated by a crash),
    // its appendix removed after; an empty list leaves the file as it was. Any bytes may be given: each name is kept as
    // a text that reads back to it (CacheText).
    static void cacheStringArray(const std::vector<std::string>& list, const std::filesystem::path& file);
    // The size limit of the property lists read out of folders users can write (job files,
    // bundles' information lists).
    static constexpr std::size_t kLargestPropertyList = 8 << 20;

    // The requested keys that the root dictionary holds, values unchanged. The file is read as an
    // UntrustedFile: a link, a FIFO, a device or a file past the limit answers empty (logged).
    static platform::plist::PropertyDictionary getPlistAttributes(const std::vector<std::string>& keys,
                                                                  const std::filesystem::path& file,
                                                                  std::size_t sizeLimit = kLargestPropertyList);
    // Keys of the outermost bundle's Contents/Info.plist (its name matched without regard to
    // case, the exact "info.plist" first); a value that is not text reads as "".
    static std::map<std::string, std::string> getAppAttributes(const std::vector<std::string>& keys,
                                                               const std::string& path);
    // The registered form: keys that are not texts become "".
    static std::map<std::string, std::string> getAppAttributesWith(
        const std::vector<platform::plist::PropertyValue>& keys, const std::string& path);
    // Seconds since 1970 of the item itself (a link is not followed).
    static std::optional<double> getFileModificationTimestamp(const std::filesystem::path& path);
    // The top-level {...} blocks of a text, braces counted without regard to JSON strings.
    static std::vector<std::string> getJsonBlock(std::string_view text);

    // --- Users, processes and platform facts ---

    // The login names of the people's accounts: user id 1000 and up, except 65534 (nobody).
    static std::vector<std::string> listUsers(const std::filesystem::path& passwordFile = "/etc/passwd");
    struct UserHome {
        std::string user;
        std::string home;
        bool operator==(const UserHome&) const = default;
    };
    // The users of listUsers, in its order, each with the home directory homeDirectory gives it,
    // from one pass over the password file: the per-user folders of a look cost time linear in
    // the accounts. Users without a home directory are left out.
    static std::vector<UserHome> listUserHomes(const std::filesystem::path& passwordFile = "/etc/passwd");
    // The home directory the password database gives the login name; absent for an unknown name
    // or an entry without one.
    static std::optional<std::string> homeDirectory(const std::string& user,
                                                    const std::filesystem::path& passwordFile = "/etc/passwd");
    // The running processes, in the kernel's order (Linux lists no process 0).
    static std::vector<std::int32_t> processList();
    // "/dev/disk3s1" -> "disk3"; absent for what is no disk device path.
    static std::optional<std::string> deviceName(const std::string& name);
    static std::optional<std::string> deviceNameFrom(const std::string& name) { return deviceName(name); }
    static std::optional<bool> runningOnRosetta();
    // The processorType "constructor": detected at the call, with its log lines.
    static processorType detectProcessorType();
};

}  // namespace macosnative
