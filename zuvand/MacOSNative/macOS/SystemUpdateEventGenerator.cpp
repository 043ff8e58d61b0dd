// Reading the install history and the cache go through platform/plist (any form read, the cache
// written binary and replaced whole); the comparison is a set difference over whole entries. The
// history is read as a file others may have put there, so a planted one costs a run and never
// the source; the cache is this source's own file, written whole in the host's folder.
#include "MacOSNative/macOS/SystemUpdateEventGenerator.h"

#include <fstream>
#include <sstream>

#include "MacOSNative/macOS/Common/AtomicFileWriter.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "platform/plist/PropertyListCodec.h"
#include "platform/plist/PropertyValue.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

void Log(const std::string& message) {
    Logger::shared().logWith(Logger::debug, message);
}

// Absent means the file could not be opened or read. An empty file gives an empty string instead:
// inserting nothing sets the fail bit on bytes, while only the input stream is tested.
std::optional<std::string> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes.str();
}

// Used for log messages only; the path is made absolute but not percent-encoded.
std::string FileUrl(const std::filesystem::path& file) {
    return "file://" + std::filesystem::absolute(file).string();
}

// A cache entry, or absent when the dictionary is not one.
std::optional<SystemUpdateInfo> DecodeEntry(const PropertyValue& item) {
    const PropertyDictionary* entry = item.dictionary();
    if (entry == nullptr) {
        return std::nullopt;
    }
    const auto* type = entry->number("type");
    const auto* timestamp = entry->number("timestamp");
    const std::string* title = entry->text("title");
    const std::string* revision = entry->text("revisionNumber");
    // The null tests come first because the later operands dereference these pointers. A float
    // type, a timestamp that does not fit an unsigned 64-bit integer, or a type above 1 makes the
    // entry invalid, so only 0 and 1 reach the enum cast below.
    if (!type || !timestamp || !title || !revision || type->isFloat() || !timestamp->uint64() || !type->uint64() ||
        *type->uint64() > 1) {
        return std::nullopt;
    }
    return SystemUpdateInfo{static_cast<SystemUpdateEventType>(*type->uint64()), *timestamp->uint64(), *title,
                            *revision};
}

}  // namespace

// Inside the initialisers the names in parentheses are the parameters, not the members they hide.
// Nothing is read or created on disk until the first run.
SystemUpdateEventGenerator::SystemUpdateEventGenerator(std::string cacheDirectory, std::string installHistoryDir)
    : installHistoryDir(std::move(installHistoryDir)), cacheDirectory(std::move(cacheDirectory)) {}

std::filesystem::path SystemUpdateEventGenerator::cacheFile() const {
    return std::filesystem::path(cacheDirectory) / cacheFileName;
}

// Every failure gives an empty list, so genSystemUpdateInfos finds nothing new and leaves the
// cache as it was.
std::vector<PropertyDictionary> SystemUpdateEventGenerator::getOriginSystemUpdateData() const {
    const auto path = (std::filesystem::path(installHistoryDir) / dataFileName).string();
    std::error_code error;
    // The overload with an error code does not throw; a failed check, such as a denied folder,
    // also takes this branch.
    if (!std::filesystem::exists(path, error)) {
        Log("The install history plist " + path + " does not exist");
        return {};
    }
    std::string bytes;
    // A true result means the read failed, so bytes is used only past this block.
    if (UntrustedFile::read(path, kLargestInstallHistory, bytes)) {
        Log("Cannot load the plist file " + path);
        return {};
    }
    std::string reason;
    platform::plist::PropertyListFormat format = platform::plist::PropertyListFormat::Xml;
    const auto root = platform::plist::parsePropertyList(bytes, &format, &reason);
    if (!root) {
        // The platform's format values: 100 XML, 200 binary.
        const int formatValue = format == platform::plist::PropertyListFormat::Binary ? 200 : 100;
        Log("Error reading install history plist: " + reason + ", format: " + std::to_string(formatValue));
        return {};
    }
    const PropertyArray* items = root->array();
    if (items == nullptr) {
        return {};
    }
    std::vector<PropertyDictionary> kept;
    for (const auto& item : *items) {
        const PropertyDictionary* entry = item.dictionary();
        // One entry that is not a dictionary discards the whole history, including entries already
        // kept.
        if (entry == nullptr) {
            return {};
        }
        const std::string* process = entry->text("processName");
        const std::string* name = entry->text("displayName");
        // The prefix test is case-sensitive: "macOS 14.2" is kept and "Safari" is not, even when
        // the same process installed both.
        if (!entry->empty() && process && *process == "softwareupdated" && name && name->starts_with("macOS")) {
            kept.push_back(*entry);
        }
    }
    return kept;
}

SystemUpdateInfoSet SystemUpdateEventGenerator::getSystemInstallInfo(const std::vector<PropertyDictionary>& entries) {
    SystemUpdateInfoSet current;
    for (const auto& entry : entries) {
        const PropertyValue* date = entry.find("date");
        const std::string* name = entry.text("displayName");
        // An entry without a date or name is skipped alone, while a missing version only becomes
        // an empty string.
        if (date == nullptr || date->date() == nullptr || name == nullptr) {
            continue;
        }
        const std::string* version = entry.text("displayVersion");
        const double milliseconds = date->date()->secondsSince1970 * 1000;
        // Fractions of a millisecond are cut off, so 1700000000.5 seconds become 1700000000500.
        // Dates at or before 1970 become 0, because converting a negative double to an unsigned
        // integer is undefined.
        current.insert({SystemUpdateEventType::install, milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0,
                        *name, version ? *version : std::string()});
    }
    return current;
}

// Memory answers first, and the file is read only until one read succeeds. A failed read returns
// an empty set without remembering it, so the next call tries the file again, and in this run the
// whole history counts as new.
SystemUpdateInfoSet SystemUpdateEventGenerator::loadCachedSystemUpdateInfo() {
    if (m_memoryCache) {
        return *m_memoryCache;
    }
    const auto bytes = ReadBytes(cacheFile());
    if (!bytes) {
        Log("Error reading cache file " + FileUrl(cacheFile()));
        return {};
    }
    std::string reason;
    const auto root = platform::plist::parsePropertyList(*bytes, nullptr, &reason);
    const PropertyArray* items = root ? root->array() : nullptr;
    if (root && items == nullptr) {
        reason = "the root is not an array";
    }
    SystemUpdateInfoSet decoded;
    // A null items marks failure: it skips the loop when parsing failed, and a bad entry sets it
    // to reach the log line below. A single bad entry rejects the whole cache.
    for (std::size_t i = 0; items != nullptr && i < items->size(); ++i) {
        const auto entry = DecodeEntry((*items)[i]);
        if (!entry) {
            reason = "entry " + std::to_string(i) + " is not an update";
            items = nullptr;
            break;
        }
        decoded.insert(*entry);
    }
    if (items == nullptr) {
        Log("Fail decode cache data " + reason);
        return {};
    }
    // An empty array is remembered too, since the optional then holds an empty set and the file is
    // not read again.
    m_memoryCache = decoded;
    return decoded;
}

void SystemUpdateEventGenerator::cacheSystemUpdateInfo(const SystemUpdateInfoSet& updates) {
    std::error_code error;
    std::filesystem::create_directories(cacheDirectory, error);
    if (error) {
        Log("Fail to create cache directory " + error.message());
        return;
    }
    PropertyArray items;
    for (const auto& update : updates) {
        PropertyDictionary entry;
        // Keys and number kinds must match what DecodeEntry accepts, or the next process to load
        // the file rejects all of it.
        entry.set("type", PropertyValue::integer(static_cast<std::int64_t>(update.type)));
        entry.set("timestamp", PropertyValue(platform::plist::PropertyNumber::fromUInt64(update.timestamp)));
        entry.set("title", PropertyValue(update.title));
        entry.set("revisionNumber", PropertyValue(update.revisionNumber));
        items.emplace_back(std::move(entry));
    }
    const auto bytes = platform::plist::serializePropertyList(PropertyValue(std::move(items)),
                                                              platform::plist::PropertyListFormat::Binary);
    // A true result from the write means failure, as with the history read.
    if (!bytes || writeFileAtomically(cacheFile(), *bytes)) {
        Log("Fail to cache data to file " + FileUrl(cacheFile()));
        return;
    }
    // Memory changes only once the file is written. After a failure the next run compares with the
    // earlier set and returns the same updates again.
    m_memoryCache = updates;
}

// With A and B reported and B and C in the history, only C is returned and the cache becomes B and
// C. A is forgotten, so it would count as new if it came back. The result follows the order of an
// unordered set, not the dates.
std::vector<SystemUpdateInfo> SystemUpdateEventGenerator::genSystemUpdateInfos() {
    const SystemUpdateInfoSet reported = loadCachedSystemUpdateInfo();
    const SystemUpdateInfoSet current = getSystemInstallInfo(getOriginSystemUpdateData());
    std::vector<SystemUpdateInfo> fresh;
    for (const auto& update : current) {
        if (reported.count(update) == 0) {
            fresh.push_back(update);
        }
    }
    // The cache is written before the caller sees the updates, and takes the full current set, not
    // just the new entries.
    if (!fresh.empty()) {
        cacheSystemUpdateInfo(current);
    }
    return fresh;
}

}  // namespace macosnative
