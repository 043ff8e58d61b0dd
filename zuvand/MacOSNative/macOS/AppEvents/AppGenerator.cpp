/*
 * Scans the system roots and the users' application folders for bundles, reads a few texts from
 * each bundle's information list, and stores the result as a binary property list. genApps drives
 * the scan: it notes the paths of the last list, walks root after root through genAppsFromPath and
 * walkFolder, and writes the cache at the end. appendAppPath decides whether a folder is a bundle
 * and adds it to m_appContext, the list that the scan and the cache reader share. Calling
 * retrieveCachedAppSearchResult before the first genApps makes the previous run's list the one
 * that new bundles are measured against.
 */
#include "MacOSNative/macOS/AppEvents/AppGenerator.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_set>

#include "MacOSNative/macOS/Common/AtomicFileWriter.h"
#include "MacOSNative/macOS/Common/CacheText.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"
#include "platform/plist/PropertyListCodec.h"
#include "platform/userfiles/OwnerRights.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

constexpr const char* kNoCachePath = "Error: The app list cache path is not set.";

// The size test must come first: for "ap" and ".app" the unsigned 2 - 4 would wrap to a huge
// position and compare would throw.
bool EndsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Folders the system presents as one item: their contents are never visited.
bool IsPackage(std::string_view name) {
    // The comparison respects case, so a folder named "Foo.APP" does not count as a package.
    static constexpr std::string_view kEndings[] = {".app",  ".bundle", ".framework", ".plugin",
                                                    ".kext", ".appex",  ".xpc"};
    return std::any_of(std::begin(kEndings), std::end(kEndings),
                       [&](std::string_view ending) { return EndsWith(name, ending); });
}

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes past 127.
std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// A root that is absent does no harm, since genAppsFromPath returns when the folder cannot be
// opened.
std::vector<std::string> AppGenerator::defaultSystemSearchPaths() {
    return {"/Applications",
            "/System/Applications",
            "/System/Library/CoreServices/Applications",
            "/System/Library/Core Services/Applications",
            "/Library/Apple/System/Library/CoreServices",
            "/Users/Shared/Applications"};
}

// The map pairs an information list key with the name its value gets in AppInfo. genAppAttributes
// loops over it and the cache stores whatever properties exist, so a new pair needs no other
// change here.
AppGenerator::AppGenerator(std::string cacheDirectory, std::vector<std::string> roots,
                           std::filesystem::path passwordFile, std::size_t newAppsPerUserFolder)
    : appInfoPlistTopLevelStringKeys({{"CFBundleShortVersionString", "bundle_short_version"},
                                      {"CFBundleVersion", "bundle_version"},
                                      {"NSHumanReadableCopyright", "copyright"}}),
      homeDirSearchPaths({"Applications"}),
      systemSearchPaths(std::move(roots)),
      appsCacheFileName("apps.plist"),
      m_appListCacheDir(std::move(cacheDirectory)),
      m_accounts(std::move(passwordFile)),
      m_newAppsPerUserFolder(newAppsPerUserFolder) {}

// Returns a reference to m_appContext, which the next genApps or a successful
// retrieveCachedAppSearchResult overwrites; a caller comparing two scans has to copy the list
// first.
const AppInfoList& AppGenerator::genApps() {
    // The last list, so that a user's folder hands on a bounded number of bundles it did not hold.
    std::unordered_set<std::string> known;
    for (const auto& app : m_appContext) {
        if (const auto path = app->properties.find("app_path"); path != app->properties.end()) {
            known.insert(path->second);
        }
    }
    // Clearing has to wait until the known paths are collected, or each scan would look like a
    // first one.
    m_appContext.clear();
    // genAppsFromPath dereferences UserFolderLook::current() untested, so this object must live
    // through both loops.
    const UserFolderLook look;
    for (const auto& root : systemSearchPaths) {
        genAppsFromPath(root, nullptr);
    }
    for (const auto& account : CommonUtils::listUserHomes(m_accounts.passwordFile())) {
        for (const auto& folder : homeDirSearchPaths) {
            // With no earlier list every bundle would be new, so the bound is dropped and a first
            // scan takes them all.
            genAppsFromPath((std::filesystem::path(account.home) / folder).string(), known.empty() ? nullptr : &known);
        }
    }
    // The result is ignored on purpose of the flow: a failed write does not keep the caller from
    // getting the fresh list.
    cacheAppSearchResult();
    return m_appContext;
}

void AppGenerator::genAppsFromPath(const std::string& root, const std::unordered_set<std::string>* known) {
    // An account with an empty home gives the relative path "Applications", which is dropped here
    // instead of being looked up in the working directory.
    if (root.empty() || root.front() != '/') {
        return;
    }
    UserFolderLook& look = *UserFolderLook::current();
    const platform::userfiles::Folder* top = look.folder(root);
    if (top == nullptr) {
        return;
    }
    platform::userfiles::Owner owner;
    if (top->owner(owner)) {
        return;
    }
    // The walk lists the folder with its owner's rights, as it reads the bundles' lists.
    std::optional<platform::userfiles::OwnerRights> rights;
    // Folders of uid 0 are walked with the rights the process already has. For others the rights
    // last until this function returns, so they cover the walk and the reads in appendAppPath but
    // not the cache write in genApps.
    if (owner.uid != 0) {
        rights.emplace(owner);
    }
    // The counters start anew for each root, so the bound holds per user folder and not for the
    // scan as a whole.
    Walk walk{known, 0, 0};
    walkFolder(*top, 0, walk);
    if (walk.left != 0) {
        Logger::shared().logWith(Logger::info, "Left " + std::to_string(walk.left) + " new applications in " +
                                                   top->path() + " to the next look.");
    }
}

bool AppGenerator::walkFolder(const platform::userfiles::Folder& folder, std::size_t depth, Walk& walk) {
    // Depth first, each folder's entries in the order the file system lists them; an entry whose
    // kind cannot be read ends this root's walk.
    std::error_code error;
    const auto entries = folder.entries(error);
    // A folder that cannot be listed counts as done, so its siblings are still walked; false is
    // kept for ending the whole root.
    if (error) {
        return true;
    }
    // Names, not descriptors: a folder of many folders holds one open at a time.
    std::vector<std::pair<std::string, std::string>> children;
    for (const auto& entry : entries) {
        if (entry.name.front() == '.' || entry.kind == platform::userfiles::EntryKind::link ||
            entry.kind == platform::userfiles::EntryKind::file) {
            continue;
        }
        // This kind does not settle whether the entry is a folder, so kindOf is asked, and only
        // for such entries.
        if (entry.kind == platform::userfiles::EntryKind::other) {
            const auto kind = folder.kindOf(entry.name, error);
            if (!kind) {
                return false;
            }
            if (*kind != platform::userfiles::EntryKind::folder) {
                continue;
            }
        }
        std::string path = folder.path();
        // Keeps a root of "/" from giving paths such as "//Applications".
        if (path.back() != '/') {
            path += '/';
        }
        path += entry.name;
        // The ending has no dot, so a folder "webapp" is tried as a bundle and, not being a
        // package, is also walked; "Foo.app" is only tried.
        const bool isApp = EndsWith(entry.name, "app");
        const bool isPackage = IsPackage(entry.name);
        if (!isApp && isPackage) {
            continue;
        }
        auto child = folder.folder(entry.name, error);
        if (!child) {
            // A mount of a user's own below the folder, or a folder swapped for a link meanwhile.
            UserFolderLook::noteSkipped(path, error);
            continue;
        }
        if (isApp && !appendAppPath(*child, path, walk)) {
            // Left to the next look; not walked either, as a bundle would not be.
            continue;
        }
        if (!isPackage) {
            // The root has depth 0, so with a limit of 64 the deepest folder listed has depth 63
            // and its subfolders are skipped.
            if (depth + 1 >= kDeepestFolder) {
                Logger::shared().logWith(Logger::warning, "Skipped " + path + ": deeper than " +
                                                              std::to_string(kDeepestFolder) + " folders.");
                continue;
            }
            children.emplace_back(entry.name, std::move(path));
        }
    }
    // Subfolders wait until the whole listing is handled, so this folder's own bundles enter the
    // list first. Each is opened again because its first handle closed with its loop turn, and it
    // may have changed since.
    for (const auto& [name, path] : children) {
        auto child = folder.folder(name, error);
        if (!child) {
            UserFolderLook::noteSkipped(path, error);
            continue;
        }
        if (!walkFolder(*child, depth + 1, walk)) {
            return false;
        }
    }
    return true;
}

// True covers both a bundle that was added and a folder that is no bundle; only a bundle over the
// bound gives false.
bool AppGenerator::appendAppPath(const platform::userfiles::Folder& bundle, const std::string& path, Walk& walk) {
    std::error_code error;
    const auto contents = bundle.folder("Contents", error);
    if (!contents || !contents->kindOf("Info.plist", error)) {
        return true;
    }
    // The order of the tests matters, as only unknown bundles may raise the count. With a bound of
    // 1000 the 1000th new bundle is added and the 1001st makes taken 1001 and is left. It stays
    // out of the list, so the next scan again sees it as new, while the 1000 are then known and
    // use up no room.
    if (walk.known != nullptr && walk.known->count(path) == 0 && ++walk.taken > m_newAppsPerUserFolder) {
        ++walk.left;
        return false;
    }
    const std::string plist = path + "/Contents/Info.plist";
    auto app = std::make_shared<AppInfo>(std::map<std::string, std::string>{{"app_path", path}, {"app_plist", plist}});
    // Bundles lie in folders their users can write.
    std::string bytes;
    // The read answers with an error, so the negation means success. A bundle whose list cannot be
    // read is still added, with its two paths only.
    if (!UntrustedFile::read(*contents, "Info.plist", plist, CommonUtils::kLargestPropertyList, bytes)) {
        genAppAttributes(*app, bytes);
    }
    m_appContext.push_back(std::move(app));
    return true;
}

void AppGenerator::genAppAttributes(AppInfo& app, const std::string& bytes) const {
    const auto root = platform::plist::parsePropertyList(bytes);
    const PropertyDictionary* dictionary = root ? root->dictionary() : nullptr;
    if (dictionary == nullptr) {
        return;
    }
    for (const auto& [plistKey, attributeKey] : appInfoPlistTopLevelStringKeys) {
        // A key that is missing or not a text is stored as an empty text, so once the list parses,
        // every mapped attribute is present.
        const std::string* text = dictionary->text(plistKey);
        std::string value = text ? *text : std::string();
        const std::string lowered = Lowered(value);
        // Words for truth values are made uniform whatever their case: "YES" becomes "1" and "No"
        // becomes "0", while "1.2" stays as it is.
        if (lowered == "true" || lowered == "yes") {
            value = "1";
        } else if (lowered == "false" || lowered == "no") {
            value = "0";
        }
        app.properties[attributeKey] = value;
    }
}

bool AppGenerator::cacheAppSearchResult() const {
    if (m_appListCacheDir.empty()) {
        Logger::shared().logWith(Logger::error, kNoCachePath);
        return false;
    }
    // An empty scan leaves the earlier cache file in place, so a later run compares with the last
    // list that held something.
    if (m_appContext.empty()) {
        return false;
    }
    std::error_code failed;
    std::filesystem::create_directories(m_appListCacheDir, failed);
    if (failed) {
        return false;
    }
    PropertyArray entries;
    for (const auto& app : m_appContext) {
        PropertyDictionary entry;
        // A bundle's path is its folder's bytes, UTF-8 or not.
        for (const auto& [key, value] : app->properties) {
            // retrieveCachedAppSearchResult undoes this with CacheText::toName; the two must stay
            // a pair or the cached paths would no longer match scanned ones.
            entry.set(key, PropertyValue(CacheText::fromName(value)));
        }
        entries.push_back(PropertyValue(std::move(entry)));
    }
    const auto bytes = platform::plist::serializePropertyList(PropertyValue(std::move(entries)),
                                                              platform::plist::PropertyListFormat::Binary);
    // Replaced whole: a torn list would report every application as newly installed.
    return bytes && !writeFileAtomically(std::filesystem::path(m_appListCacheDir) / appsCacheFileName, *bytes);
}

// The cache is taken whole or not at all: one malformed entry rejects the file and leaves
// m_appContext as it was.
std::optional<AppInfoList> AppGenerator::retrieveCachedAppSearchResult() {
    if (m_appListCacheDir.empty()) {
        Logger::shared().logWith(Logger::error, kNoCachePath);
        return std::nullopt;
    }
    const auto file = std::filesystem::path(m_appListCacheDir) / appsCacheFileName;
    std::error_code failed;
    if (!std::filesystem::exists(file, failed)) {
        return std::nullopt;
    }
    const auto bytes = CommonUtils::readCacheFile(file);
    if (!bytes) {
        Logger::shared().logWith(Logger::debug, "Failed to load the cache file " + file.string());
        return std::nullopt;
    }
    const auto root = platform::plist::parsePropertyList(*bytes);
    const PropertyArray* entries = root ? root->array() : nullptr;
    AppInfoList apps;
    bool valid = entries != nullptr;
    // The valid flag is tested before each use of entries and entry, which keeps a null pointer
    // from being followed after a mismatch and ends both loops at the first one.
    for (std::size_t i = 0; valid && i < entries->size(); ++i) {
        const PropertyDictionary* entry = (*entries)[i].dictionary();
        valid = entry != nullptr;
        auto app = std::make_shared<AppInfo>();
        for (std::size_t k = 0; valid && k < entry->entries().size(); ++k) {
            const auto& [key, value] = entry->entries()[k];
            valid = value.text() != nullptr;
            if (valid) {
                app->properties[key] = CacheText::toName(*value.text());
            }
        }
        apps.push_back(std::move(app));
    }
    if (!valid) {
        Logger::shared().logWith(Logger::error, "Error: Exception happened when decoding cache file.");
        return std::nullopt;
    }
    // Makes the cached paths the known ones for the next genApps. The returned list and the member
    // share the same AppInfo objects.
    m_appContext = apps;
    return apps;
}

}  // namespace macosnative
