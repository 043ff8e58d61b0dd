// File side and machine side of CommonUtils. Property lists go through platform/plist (binary
// written, any form read), regular expressions through platform/regex, the password database is
// read record by record from its file (no process-wide iteration state).
#include "MacOSNative/macOS/Common/CommonUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "MacOSNative/macOS/Common/AtomicFileWriter.h"
#include "MacOSNative/macOS/Common/CacheText.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"
#include "platform/base/NoDestructor.h"
#include "platform/plist/PropertyListCodec.h"
#include "platform/processlist/ProcessList.h"
#include "platform/regex/Regex.h"
#include "platform/userfiles/Refusal.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

void Log(std::uint32_t level, const std::string& message) {
    Logger::shared().logWith(level, message);
}

std::string Lowered(std::string text) {
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed. Letters are changed byte by byte.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The other spellings of `name` in the folder (its letters in another case), in name order.
std::vector<std::filesystem::path> OtherSpellings(const std::filesystem::path& folder, const std::string& name) {
    std::vector<std::string> spellings;
    // The look returned may live in this variable, so it has to stay in scope for as long as
    // `look` and the folders taken from it are used.
    std::optional<UserFolderLook> own;
    UserFolderLook* look = &UserFolderLook::currentOr(own);
    const platform::userfiles::Folder* listed = look->folder(folder.string());
    std::error_code error;
    for (const auto& entry : listed ? listed->entries(error) : std::vector<platform::userfiles::FolderEntry>{}) {
        // For "info.plist" this takes "Info.plist" and "INFO.PLIST" but not the exact name, which
        // the caller has tried already.
        if (entry.name != name && Lowered(entry.name) == Lowered(name)) {
            spellings.push_back(entry.name);
        }
    }
    // Sorted so that a caller who takes the first spelling gets the same one each time, whatever
    // order the folder lists. Capitals sort first: "INFO.plist" comes before "Info.plist".
    std::sort(spellings.begin(), spellings.end());
    std::vector<std::filesystem::path> paths;
    for (const auto& spelling : spellings) {
        paths.push_back(folder / spelling);
    }
    return paths;
}

// The keys of a property list read from its bytes; `error` is the read's.
PropertyDictionary PlistAttributes(const std::vector<std::string>& keys, const std::filesystem::path& file,
                                   std::size_t sizeLimit, std::error_code& error) {
    std::string bytes;
    // `error` tells of the read alone. A file that was read but does not parse, or whose root is
    // no dictionary, gives an empty result with `error` clear, and getAppAttributes relies on that
    // to tell a missing file from a bad one.
    error = UntrustedFile::read(file, sizeLimit, bytes);
    if (error) {
        return {};
    }
    std::string reason;
    const auto root = platform::plist::parsePropertyList(bytes, nullptr, &reason);
    if (!root) {
        Log(Logger::error, "Failed to parse the plist data for " + file.string());
        // Why, for the refusals a user's list can cause (one that expands past its bound).
        Log(Logger::error, file.string() + ": " + reason);
        return {};
    }
    const PropertyDictionary* dictionary = root->dictionary();
    if (dictionary == nullptr) {
        Log(Logger::debug, "Plist file " + file.string() + " cannot be parsed to dictionary.");
        return {};
    }
    PropertyDictionary found;
    for (const auto& key : keys) {
        // A key the file does not have is left out of the result, not stored with an empty value.
        if (const PropertyValue* value = dictionary->find(key)) {
            found.set(key, *value);
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> CommonUtils::getFiles(const std::vector<std::string>& suffixes,
                                               const std::vector<std::string>& directories) {
    std::vector<std::string> found;
    std::optional<UserFolderLook> own;
    UserFolderLook* look = &UserFolderLook::currentOr(own);
    for (const auto& directory : directories) {
        const platform::userfiles::Folder* folder = look->folder(directory);
        // A folder that cannot be had is skipped, so one missing directory does not cost the files
        // of the others.
        if (folder == nullptr) {
            continue;
        }
        std::error_code error;
        auto entries = folder->entries(error);
        // The platform's listing comes in name order; a Linux folder's comes in no order.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& left, const auto& right) { return left.name < right.name; });
        std::string path = directory;
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        // One buffer serves the whole folder: it is cut back to the folder part before each name.
        // With "/Apps/" the length is 6, so "/Apps/a.plist" shrinks to "/Apps/" and then becomes
        // "/Apps/b.plist".
        const std::size_t folderLength = path.size();
        for (const auto& entry : entries) {
            // A link is kept as the link it is, whatever it points to; the read refuses it.
            if (entry.kind != platform::userfiles::EntryKind::folder && isListedFileName(suffixes, entry.name)) {
                path.resize(folderLength);
                path += entry.name;
                found.push_back(path);
            }
        }
    }
    return found;
}

bool CommonUtils::isListedFileName(const std::vector<std::string>& suffixes, std::string_view name) {
    // Hidden names are refused before any suffix is tried. The comparison minds case, so ".plist"
    // does not take "A.PLIST"; an empty suffix takes each name that is not hidden, and an empty
    // list of suffixes takes none.
    return !name.empty() && name.front() != '.' &&
           std::any_of(suffixes.begin(), suffixes.end(), [&](const auto& suffix) { return name.ends_with(suffix); });
}

std::optional<std::string> CommonUtils::readCacheFile(const std::filesystem::path& file) {
    std::string bytes;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    // readFileAt answers with an error, so a true value here means failure. A missing file, a
    // failed read and one refused by the size limit all look the same to the caller.
    if (error || platform::userfiles::readFileAt(absolute, kLargestCacheFile, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// Rebuilds the list from two files: the property list that cacheStringArray writes, then the names
// appendCachedStrings has added since. No value means that the main file is missing or unusable;
// an appendix alone is not read.
std::optional<std::vector<std::string>> CommonUtils::loadCachedStringArray(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        Log(Logger::debug, "Cache file " + file.string() + " does not exist.");
        return std::nullopt;
    }
    const auto bytes = readCacheFile(file);
    if (!bytes) {
        Log(Logger::debug, "Failed to load " + file.string());
        return std::nullopt;
    }
    std::string reason;
    const auto root = platform::plist::parsePropertyList(*bytes, nullptr, &reason);
    // From here on a null `items` means failure, with the cause in `reason`, so the three ways to
    // fail share one log line and one return below.
    const PropertyArray* items = root ? root->array() : nullptr;
    if (root && items == nullptr) {
        reason = "the root is not an array";
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; items != nullptr && i < items->size(); ++i) {
        const std::string* text = (*items)[i].text();
        // One element that is not a text refuses the whole list; a shortened list would pass for a
        // complete one.
        if (text == nullptr) {
            reason = "element " + std::to_string(i) + " is not a text";
            items = nullptr;
            break;
        }
        texts.push_back(CacheText::toName(*text));
    }
    if (items == nullptr) {
        Log(Logger::error, "Failed to decode the data for error " + reason);
        return std::nullopt;
    }
    if (const auto appendix = readCacheFile(appendixOf(file)); appendix && !appendix->empty()) {
        // Holds the names seen so far, so an added name that the list or an earlier line already
        // has is skipped. Order is kept: the list first, then the additions as they were appended.
        std::unordered_set<std::string> listed(texts.begin(), texts.end());
        std::string text;
        bool escaped = false;
        // Undoes the escaping of appendCachedStrings: a backslash followed by n stands for a line
        // break within a name, and a backslash before another character stands for that character.
        // A bare line break ends the name.
        for (const char c : *appendix) {
            if (escaped) {
                text += c == 'n' ? '\n' : c;
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c != '\n') {
                text += c;
            } else {
                // Names are taken only at a line break, so a last line without one, such as an
                // append that was cut short leaves, is not returned.
                if (auto name = CacheText::toName(text); listed.insert(name).second) {
                    texts.push_back(std::move(name));
                }
                text.clear();
            }
        }
    }
    return texts;
}

std::filesystem::path CommonUtils::appendixOf(const std::filesystem::path& file) {
    return file.string() + ".added";
}

// Adds names without rewriting the property list: each becomes one line in the file beside it,
// which loadCachedStringArray merges and cacheStringArray removes. Duplicates are not looked for
// here, as the load drops them.
bool CommonUtils::appendCachedStrings(const std::vector<std::string>& list, const std::filesystem::path& file) {
    if (list.empty()) {
        return true;
    }
    std::string lines;
    for (const auto& name : list) {
        for (const char c : CacheText::fromName(name)) {
            // A name can hold a line break, which would otherwise split it in two. The three
            // characters a, line break, b are written as a, backslash, n, b, and a backslash is
            // doubled so that the load can tell the two apart.
            if (c == '\\' || c == '\n') {
                lines += '\\';
            }
            lines += c == '\n' ? 'n' : c;
        }
        lines += '\n';
    }
    std::error_code error;
    const auto appendix = std::filesystem::absolute(appendixOf(file), error);
    // If the path could not be made absolute there is no folder, hence no descriptor, and the
    // failure is reported at the one place below.
    const auto folder = error ? std::nullopt : platform::userfiles::Folder::open(appendix.parent_path(), error);
    const std::string name = appendix.filename().string();
    platform::userfiles::Descriptor opened;
    if (folder) {
        opened = folder->openFile(name, platform::userfiles::FileAccess::append, error);
        // The file is created only when it is missing. Another error, such as a refused open,
        // leaves `opened` empty and ends in failure.
        if (!opened && platform::userfiles::isMissing(error)) {
            opened = folder->createFile(name, platform::userfiles::FileAccess::append, 0644, error);
        }
    }
    std::string_view rest = lines;
    // write may take only part of the bytes, so the rest is offered again until none is left. An
    // interrupted call is repeated; any other error, or a write of nothing, ends the loop with
    // bytes remaining.
    while (opened && !rest.empty()) {
        const ssize_t written = ::write(opened.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Bytes left over mean failure even though some may be in the file by now, so false does not
    // promise an unchanged appendix.
    if (!opened || !rest.empty()) {
        Log(Logger::error, "Failed to cache data to file: " + appendix.string());
        return false;
    }
    return true;
}

void CommonUtils::cacheStringArray(const std::vector<std::string>& list, const std::filesystem::path& file) {
    // An empty list does not clear the cache: the earlier file and its appendix stay as they are.
    if (list.empty()) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        const auto folder = file.parent_path();
        // A bare file name has an empty parent and needs no folder. The folder is looked at only
        // when the file is missing, since an existing file proves that it is there.
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            std::filesystem::create_directories(folder, error);
            if (error) {
                Log(Logger::error, "Failed to create directory for cache file.");
                return;
            }
        }
    }
    PropertyArray items;
    items.reserve(list.size());
    for (const auto& text : list) {
        // Stored through CacheText::fromName, the counterpart of the toName that the load applies
        // to each element.
        items.emplace_back(CacheText::fromName(text));
    }
    const auto bytes = platform::plist::serializePropertyList(PropertyValue(std::move(items)),
                                                              platform::plist::PropertyListFormat::Binary);
    // writeFileAtomically answers with an error, so a true value is a failure; the appendix is
    // then left alone and still completes the old list.
    if (!bytes || writeFileAtomically(file, *bytes)) {
        Log(Logger::error, "Failed to cache data to file: " + file.string());
        return;
    }
    // Comes last, once the new list is in place: removing it earlier would lose the added names if
    // the write then failed. A failed removal is ignored, and the load goes on merging what the
    // appendix holds.
    std::filesystem::remove(appendixOf(file), error);
}

PropertyDictionary CommonUtils::getPlistAttributes(const std::vector<std::string>& keys,
                                                   const std::filesystem::path& file, std::size_t sizeLimit) {
    std::error_code error;
    // The read's error is dropped here, so an empty dictionary can mean an unreadable file, a bad
    // one, or one with none of the keys.
    return PlistAttributes(keys, file, sizeLimit, error);
}

std::map<std::string, std::string> CommonUtils::getAppAttributes(const std::vector<std::string>& keys,
                                                                 const std::string& path) {
    // The first ".app" counts, so a path inside a bundle leads to the outermost one:
    // "/A.app/Contents/B.app" reads the attributes from "/A.app/Contents".
    const auto at = path.find(".app");
    if (at == std::string::npos) {
        return {};
    }
    const std::filesystem::path contents = path.substr(0, at) + ".app" + "/" + "Contents";
    // The platform's volumes resolve "info.plist" whatever the file's case; a Linux one does not,
    // so only when the exact name is missing are the folder's other spellings looked for.
    std::error_code error;
    PropertyDictionary found = PlistAttributes(keys, contents / "info.plist", kLargestPropertyList, error);
    if (error == std::errc::no_such_file_or_directory) {
        const auto spellings = OtherSpellings(contents, "info.plist");
        if (!spellings.empty()) {
            found = PlistAttributes(keys, spellings.front(), kLargestPropertyList, error);
        }
    }
    std::map<std::string, std::string> attributes;
    for (const auto& [key, value] : found.entries()) {
        const std::string* text = value.text();
        // A value that is not a text, such as a number, keeps its key with an empty string; a key
        // the file lacks is absent from the map.
        attributes[key] = text ? *text : std::string();
    }
    return attributes;
}

std::map<std::string, std::string> CommonUtils::getAppAttributesWith(const std::vector<PropertyValue>& keys,
                                                                     const std::string& path) {
    std::vector<std::string> texts;
    texts.reserve(keys.size());
    for (const auto& key : keys) {
        const std::string* text = key.text();
        // A key that is not a text is passed on as an empty one instead of ending the call, so the
        // other keys are still looked up.
        texts.push_back(text ? *text : std::string());
    }
    return getAppAttributes(texts, path);
}

std::optional<double> CommonUtils::getFileModificationTimestamp(const std::filesystem::path& path) {
    // Asked of what the road opened, so a mount of a user's that never answers is not asked.
    namespace userfiles = platform::userfiles;
    std::optional<UserFolderLook> own;
    UserFolderLook& look = UserFolderLook::currentOr(own);
    const std::string name = path.filename().string();
    const userfiles::Folder* parent = look.folder(path.parent_path().string());
    std::error_code error;
    // A path that ends in a slash has no file name, and a parent that cannot be opened has no
    // entries to ask; both leave `kind` without a value and end in the last branch.
    const auto kind = parent != nullptr && !name.empty() ? parent->kindOf(name, error) : std::nullopt;
    struct stat facts {};
    if (kind == userfiles::EntryKind::folder) {
        const auto folder = parent->folder(name, error);
        if (!folder || ::fstat(folder->descriptor(), &facts) != 0) {
            return std::nullopt;
        }
    } else if (kind == userfiles::EntryKind::file) {
        const auto file = parent->openFile(name, userfiles::FileAccess::read, error);
        if (!file || ::fstat(file.get(), &facts) != 0) {
            return std::nullopt;
        }
    } else if (kind == userfiles::EntryKind::link) {
        // Asks for the time of the link itself: without the flag the call would follow it and
        // report its target.
        if (::fstatat(parent->descriptor(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
    } else {
        // Reached for a missing entry as well as for kinds not named above, which are not opened.
        return std::nullopt;
    }
    // Seconds and nanoseconds become one number: 10 s and 500000000 ns give 10.5. A double does
    // not keep each nanosecond of a present-day time, so compare such values with that in mind.
    return static_cast<double>(facts.st_mtim.tv_sec) + static_cast<double>(facts.st_mtim.tv_nsec) / 1e9;
}

// Cuts out the outermost brace blocks by counting depth. For "x{a{b}}y{c}" the depth goes 1, 2, 1,
// 0, which gives "{a{b}}", and then 1, 0, which gives "{c}". A block that is never closed is not
// returned.
std::vector<std::string> CommonUtils::getJsonBlock(std::string_view text) {
    std::vector<std::string> blocks;
    std::optional<std::size_t> start;
    int depth = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        if (text[position] == '{') {
            if (depth == 0) {
                start = position;
            }
            // `start` is set exactly while the depth is above zero. A closing brace outside a
            // block is therefore ignored and cannot take the depth below zero.
            ++depth;
        } else if (text[position] == '}' && start) {
            if (--depth == 0) {
                blocks.emplace_back(text.substr(*start, position - *start + 1));
                start.reset();
            }
        }
    }
    return blocks;
}

namespace {

bool IsPersonsAccount(const passwd& entry) {
    // User ids 999 and 65534 are refused and 1000 is taken. The name is tested last, for null and
    // for empty, so callers can build a string from it once this is true.
    return entry.pw_uid >= 1000 && entry.pw_uid != 65534 && entry.pw_name && *entry.pw_name;
}

// Calls `visit` for each person's account of the file; false (logged) when it cannot be read.
bool VisitPersonsAccounts(const std::filesystem::path& passwordFile, const std::function<void(const passwd&)>& visit) {
    // Passes on each entry unfiltered; the callers apply IsPersonsAccount themselves, because
    // listUserHomes needs the other entries too. Returning true keeps the walk going to the end of
    // the file.
    const bool opened = AccountLookup::forEachEntry(passwordFile, [&](const passwd& entry) {
        visit(entry);
        return true;
    });
    if (!opened) {
        Log(Logger::error, std::string("Identity Query failed. ") + std::strerror(errno));
    }
    return opened;
}

}  // namespace

std::vector<std::string> CommonUtils::listUsers(const std::filesystem::path& passwordFile) {
    std::vector<std::string> users;
    VisitPersonsAccounts(passwordFile, [&](const passwd& entry) {
        if (IsPersonsAccount(entry)) {
            users.emplace_back(entry.pw_name);
        }
    });
    return users;
}

std::vector<CommonUtils::UserHome> CommonUtils::listUserHomes(const std::filesystem::path& passwordFile) {
    std::vector<std::string> users;
    // A name's home is its first entry's, as a look-up by name finds it.
    std::unordered_map<std::string, std::string> homes;
    VisitPersonsAccounts(passwordFile, [&](const passwd& entry) {
        if (entry.pw_name == nullptr) {
            return;
        }
        // Done before the test for a person's account, so an entry that is not listed can still
        // decide the home. With "ann" as user 500 in /a and again as user 1000 in /b, she is
        // listed once, with /a.
        homes.try_emplace(entry.pw_name, entry.pw_dir ? entry.pw_dir : "");
        if (IsPersonsAccount(entry)) {
            users.emplace_back(entry.pw_name);
        }
    });
    std::vector<UserHome> found;
    for (auto& user : users) {
        // Refers to the map's value, not to `user`, so it stays valid when the name is moved out
        // below. The entry exists, since each listed name was put into the map first.
        const std::string& home = homes[user];
        if (!home.empty()) {
            found.push_back({std::move(user), home});
        }
    }
    return found;
}

std::optional<std::string> CommonUtils::homeDirectory(const std::string& user,
                                                      const std::filesystem::path& passwordFile) {
    std::optional<std::string> home;
    AccountLookup::forEachEntry(passwordFile, [&](const passwd& entry) {
        if (entry.pw_name == nullptr || user != entry.pw_name) {
            return true;
        }
        if (entry.pw_dir != nullptr && *entry.pw_dir != '\0') {
            home = entry.pw_dir;
        }
        // Ends the walk at the first entry of that name even when its home is empty; the answer is
        // then no value, and a later entry of the same name is not tried, which agrees with
        // listUserHomes.
        return false;
    });
    return home;
}

std::vector<std::int32_t> CommonUtils::processList() {
    // A process list that cannot be read comes back as an empty one, so callers cannot tell the
    // two apart.
    return platform::processlist::ProcessList().allProcessIds().value_or(std::vector<std::int32_t>{});
}

std::optional<std::string> CommonUtils::deviceName(const std::string& name) {
    using platform::regex::Regex;
    // Compiled on first use and kept for later calls. This one checks the whole name, which must
    // end in a digit; the second picks out the disk part.
    static platform::base::NoDestructor<const std::optional<Regex>> whole(
        Regex::compile("^(/dev/disk[0-9]*)[0-9a-z]*[0-9]$", {.caseInsensitive = true}));
    static platform::base::NoDestructor<const std::optional<Regex>> disk(
        Regex::compile("^(/dev/disk[0-9]*)", {.caseInsensitive = true}));
    if (!*whole || !*disk || !(*whole)->matches(name)) {
        return std::nullopt;
    }
    const auto match = (*disk)->firstMatch(name);
    if (!match) {
        return std::nullopt;
    }
    // For "/dev/disk1s2" the disk pattern stops at the "s" and gives "/dev/disk1", so the answer
    // is "disk1". "/dev/disk" ends in no digit and was refused by the first pattern.
    const std::string_view text = match->group(0);
    return std::string(text.substr(text.find_last_of('/') + 1));
}

std::optional<bool> CommonUtils::runningOnRosetta() {
    // The translation flag is a name the kernel here does not have: read as absent (ENOENT), as on
    // Intel machines, which answers false.
    return false;
}

CommonUtils::processorType CommonUtils::detectProcessorType() {
    // Compared with true because the answer is an optional: testing it alone would ask whether
    // there is an answer, and a false one would count as yes.
    if (runningOnRosetta() == true) {
        Log(Logger::info, std::string("Detected Rosetta emulation. ") + "Setting ProcessorType to arm (Apple M1)");
        return processorType::arm64;
    }
    Log(Logger::info, "Determining ProcessorType using API.");
    utsname names{};
    if (const int result = uname(&names); result != 0) {
        Log(Logger::error,
            std::string("Could not read ProcessorType. ") + "uname() error: " + ": " + std::to_string(result));
        return processorType::unknown;
    }
    // Lowered for the comparisons only; the log line for an unknown machine shows the name as the
    // kernel gave it.
    const std::string machine = Lowered(names.machine);
    // Linux names the same architecture "aarch64".
    if (machine == "arm64" || machine == "aarch64") {
        Log(Logger::info, "ProcessorType is arm (Apple M1).");
        return processorType::arm64;
    }
    if (machine == "x86_64") {
        Log(Logger::info, "ProcessorType is x86_64 (Intel).");
        return processorType::x86_64;
    }
    Log(Logger::error, std::string("Unknown ProcessorType: ") + names.machine + ".");
    return processorType::unknown;
}

}  // namespace macosnative
