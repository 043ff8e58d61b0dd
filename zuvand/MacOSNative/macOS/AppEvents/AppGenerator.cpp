#include "MacOSNative/macOS/AppEvents/AppGenerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "MacOSNative/macOS/Common/AtomicFileWriter.h"
#include "MacOSNative/macOS/Common/CacheText.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "platform/plist/PropertyListCodec.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

constexpr const char* kNoCachePath = "Error: The app list cache path is not set.";

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool EndsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Folders the system presents as one item: their contents are never visited.
bool IsPackage(std::string_view name) {
    static constexpr std::string_view kEndings[] = {".app",  ".bundle", ".framework", ".plugin",
                                                    ".kext", ".appex",  ".xpc"};
    return std::any_of(std::begin(kEndings), std::end(kEndings),
                       [&](std::string_view ending) { return EndsWith(name, ending); });
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::vector<std::string> AppGenerator::defaultSystemSearchPaths() {
    return {"/Applications",
            "/System/Applications",
            "/System/Library/CoreServices/Applications",
            "/System/Library/Core Services/Applications",
            "/Library/Apple/System/Library/CoreServices",
            "/Users/Shared/Applications"};
}

AppGenerator::AppGenerator(std::string cacheDirectory, std::vector<std::string> roots,
                           std::filesystem::path passwordFile)
    : appInfoPlistTopLevelStringKeys({{"CFBundleShortVersionString", "bundle_short_version"},
                                      {"CFBundleVersion", "bundle_version"},
                                      {"NSHumanReadableCopyright", "copyright"}}),
      homeDirSearchPaths({"Applications"}),
      systemSearchPaths(std::move(roots)),
      appsCacheFileName("apps.plist"),
      appListCacheDir_(std::move(cacheDirectory)),
      accounts_(std::move(passwordFile)) {}

const AppInfoList& AppGenerator::genApps() {
    appContext_.clear();
    for (const auto& root : systemSearchPaths) {
        genAppsFromPath(root);
    }
    for (const auto& account : CommonUtils::listUserHomes(accounts_.passwordFile())) {
        for (const auto& folder : homeDirSearchPaths) {
            genAppsFromPath((std::filesystem::path(account.home) / folder).string());
        }
    }
    for (const auto& app : appContext_) {
        genAppAttributes(*app);
    }
    cacheAppSearchResult();
    return appContext_;
}

void AppGenerator::genAppsFromPath(const std::string& root) {
    if (root.empty() || root.front() != '/') {
        return;
    }
    // Depth first, each folder's entries in the order the file system lists them. A folder that
    // cannot be opened yields nothing; an entry whose kind cannot be read ends this root's walk.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
        if (!dir) {
            continue;
        }
        std::vector<std::string> children;
        while (const dirent* entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name.empty() || name.front() == '.') {
                continue;
            }
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat facts {};
                if (fstatat(dirfd(dir.get()), entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
                    return;
                }
                isDirectory = S_ISDIR(facts.st_mode);
            }
            if (!isDirectory) {
                continue;
            }
            std::string path = folder;
            if (path.back() != '/') {
                path += '/';
            }
            path += name;
            if (EndsWith(name, "app")) {
                appendAppPath(path);
            }
            if (!IsPackage(name)) {
                children.push_back(std::move(path));
            }
        }
        pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                       std::make_move_iterator(children.rend()));
    }
}

bool AppGenerator::appendAppPath(const std::string& path) {
    const std::string plist = path + "/Contents/Info.plist";
    if (access(plist.c_str(), F_OK) != 0) {
        return false;
    }
    appContext_.push_back(
        std::make_shared<AppInfo>(std::map<std::string, std::string>{{"app_path", path}, {"app_plist", plist}}));
    return true;
}

void AppGenerator::genAppAttributes(AppInfo& app) const {
    const auto plist = app.properties.find("app_plist");
    if (plist == app.properties.end()) {
        return;
    }
    // Bundles lie in folders their users can write.
    std::string bytes;
    const auto unread = UntrustedFile::read(plist->second, CommonUtils::kLargestPropertyList, bytes);
    const auto root = unread ? std::nullopt : platform::plist::parsePropertyList(bytes);
    const PropertyDictionary* dictionary = root ? root->dictionary() : nullptr;
    if (dictionary == nullptr) {
        return;
    }
    for (const auto& [plistKey, attributeKey] : appInfoPlistTopLevelStringKeys) {
        const std::string* text = dictionary->text(plistKey);
        std::string value = text ? *text : std::string();
        const std::string lowered = Lowered(value);
        if (lowered == "true" || lowered == "yes") {
            value = "1";
        } else if (lowered == "false" || lowered == "no") {
            value = "0";
        }
        app.properties[attributeKey] = value;
    }
}

bool AppGenerator::cacheAppSearchResult() const {
    if (appListCacheDir_.empty()) {
        Logger::shared().logWith(Logger::error, kNoCachePath);
        return false;
    }
    if (appContext_.empty()) {
        return false;
    }
    std::error_code failed;
    std::filesystem::create_directories(appListCacheDir_, failed);
    if (failed) {
        return false;
    }
    PropertyArray entries;
    for (const auto& app : appContext_) {
        PropertyDictionary entry;
        // A bundle's path is its folder's bytes, UTF-8 or not.
        for (const auto& [key, value] : app->properties) {
            entry.set(key, PropertyValue(CacheText::fromName(value)));
        }
        entries.push_back(PropertyValue(std::move(entry)));
    }
    const auto bytes = platform::plist::serializePropertyList(PropertyValue(std::move(entries)),
                                                              platform::plist::PropertyListFormat::Binary);
    // Replaced whole: a torn list would report every application as newly installed.
    return bytes && !writeFileAtomically(std::filesystem::path(appListCacheDir_) / appsCacheFileName, *bytes);
}

std::optional<AppInfoList> AppGenerator::retrieveCachedAppSearchResult() {
    if (appListCacheDir_.empty()) {
        Logger::shared().logWith(Logger::error, kNoCachePath);
        return std::nullopt;
    }
    const auto file = std::filesystem::path(appListCacheDir_) / appsCacheFileName;
    std::error_code failed;
    if (!std::filesystem::exists(file, failed)) {
        return std::nullopt;
    }
    const auto bytes = ReadWhole(file);
    if (!bytes) {
        Logger::shared().logWith(Logger::debug, "Failed to load the cache file " + file.string());
        return std::nullopt;
    }
    const auto root = platform::plist::parsePropertyList(*bytes);
    const PropertyArray* entries = root ? root->array() : nullptr;
    AppInfoList apps;
    bool valid = entries != nullptr;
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
    appContext_ = apps;
    return apps;
}

}  // namespace macosnative
