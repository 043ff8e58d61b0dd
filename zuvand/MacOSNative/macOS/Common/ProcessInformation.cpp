// The platform's version selectors, process listing, bundle lookup and search-path walk, from the
// files and calls Linux has for them.
#include "MacOSNative/macOS/Common/ProcessInformation.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "platform/host/OsRelease.h"
#include "platform/plist/CFNumber.h"

namespace macosnative {
namespace {

// The caller owns the string and must release it, as PI_getOSVersion does with its keys.
CFStringRef makeString(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// A null reference and an object that is not a string both come back absent, which the exported
// functions answer with null.
std::optional<std::string> textOf(CFStringRef string) {
    if (string == nullptr) {
        return std::nullopt;
    }
    const auto* object = platform::cf::CastRef<platform::cf::String>(string);
    return object ? std::optional<std::string>(object->Utf8()) : std::nullopt;
}

// Builds the full path of the executable that a bundle's property list names. Both spellings of
// the file name are tried, since file names here can differ by case alone; a first list that names
// no executable does not stop the second from being read.
std::optional<std::string> bundleExecutable(const std::filesystem::path& folder) {
    std::error_code error;
    for (const char* name : {"Info.plist", "info.plist"}) {
        const auto plist = folder / "Contents" / name;
        // With the error code passed in, a folder that cannot be examined counts as having no list
        // instead of throwing.
        if (!std::filesystem::is_regular_file(plist, error)) {
            continue;
        }
        const auto found = CommonUtils::getPlistAttributes({"CFBundleExecutable"}, plist);
        for (const auto& [key, value] : found.entries()) {
            if (const std::string* text = value.text(); text && !text->empty()) {
                return (folder / "Contents" / "MacOS" / *text).string();
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Reads up to three dot-separated numbers from the front of the text and leaves the rest at 0:
// "22.04" gives 22, 4, 0 and "5.15.0-91-generic" gives 5, 15, 0. Text that does not begin with a
// digit is absent.
std::optional<std::array<std::int64_t, 3>> versionNumbers(const std::string& text) {
    std::array<std::int64_t, 3> numbers{0, 0, 0};
    std::size_t at = 0;
    for (std::size_t part = 0; part < numbers.size(); ++part) {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
            if (part == 0) {
                return std::nullopt;
            }
            break;
        }
        std::int64_t value = 0;
        // The limit is tested before each digit is added, so the value stays below 10,000,000,000
        // and cannot overflow. Digits left over are not a dot, so they end the parse.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000000000) {
            value = value * 10 + (text[at++] - '0');
        }
        numbers[part] = value;
        if (at >= text.size() || text[at] != '.') {
            break;
        }
        ++at;
    }
    return numbers;
}

std::optional<std::array<std::int64_t, 3>> operatingSystemVersion(const std::filesystem::path& osRelease,
                                                                  const std::string& kernelRelease) {
    // The release file comes first; the kernel's release stands in when the file cannot be read or
    // its version id does not begin with a number.
    if (const auto release = platform::host::readOsRelease(osRelease)) {
        if (auto numbers = versionNumbers(release->versionId)) {
            return numbers;
        }
    }
    return versionNumbers(kernelRelease);
}

// Climbs from the executable's own path towards the root, and the innermost folder whose list
// names exactly this executable wins. For "/Applications/A.app/Contents/MacOS/a" the match comes
// at "/Applications/A.app". The comparison is on text, so another spelling of the same path does
// not match.
std::optional<std::filesystem::path> findAppBundle(const std::string& executable) {
    std::filesystem::path folder = executable;
    while (true) {
        if (const auto named = bundleExecutable(folder); named && *named == executable) {
            return folder;
        }
        const auto parent = folder.parent_path();
        // A relative path runs out at an empty parent, an absolute one at "/", which is not itself
        // examined as a parent.
        if (parent.empty() || parent == folder || parent == "/") {
            return std::nullopt;
        }
        folder = parent;
    }
}

std::optional<std::string> which(const std::string& name, const std::string& searchPath) {
    std::size_t start = 0;
    // The end is included so that an empty last entry is seen too: "/bin:" yields "/bin" at 0 and
    // an empty entry at 5. An empty entry stands for the current directory, so the bare name is
    // tried.
    while (start <= searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string directory = searchPath.substr(start, end - start);
        const std::string candidate = directory.empty() ? name : directory + "/" + name;
        std::error_code error;
        // Directories commonly carry the execute bit as well, so the file type is checked before
        // access.
        if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace macosnative

extern "C" CFDictionaryRef PI_getOSVersion(void) {
    utsname names{};
    // When uname fails the empty text parses as absent, so the release file alone decides; with
    // neither, the result is null.
    const std::string release = uname(&names) == 0 ? names.release : "";
    const auto version = macosnative::operatingSystemVersion(platform::host::kOsReleaseFile, release);
    if (!version) {
        return nullptr;
    }
    const CFStringRef keys[] = {macosnative::makeString("majorVersion"), macosnative::makeString("minorVersion"),
                                macosnative::makeString("bugfixVersion")};
    CFNumberRef values[3];
    for (std::size_t i = 0; i < 3; ++i) {
        values[i] = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &(*version)[i]);
    }
    const CFTypeRef keyRefs[] = {keys[0], keys[1], keys[2]};
    const CFTypeRef valueRefs[] = {values[0], values[1], values[2]};
    CFDictionaryRef dictionary = CFDictionaryCreate(kCFAllocatorDefault, keyRefs, valueRefs, 3);
    // Gives up this function's own references; the dictionary must hold its own for the entries to
    // outlive this loop. The caller releases the dictionary.
    for (std::size_t i = 0; i < 3; ++i) {
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    return dictionary;
}

extern "C" CFArrayRef PI_enumerateProcesses(void) {
    std::vector<CFTypeRef> numbers;
    for (const std::int32_t pid : macosnative::CommonUtils::processList()) {
        if (pid != 0) {
            // Widened through the unsigned type, so an id with its top bit set becomes a large
            // positive number: -1 would be listed as 4294967295.
            const std::int64_t value = static_cast<std::uint32_t>(pid);
            numbers.push_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value));
        }
    }
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, numbers.data(), static_cast<CFIndex>(numbers.size()));
    // The array is made before these releases, because until then the numbers are held only by the
    // references in the vector.
    for (const CFTypeRef number : numbers) {
        CFRelease(number);
    }
    return array;
}

extern "C" CFStringRef PI_findAppBundle(CFStringRef executablePath) {
    const auto path = macosnative::textOf(executablePath);
    if (!path) {
        return nullptr;
    }
    const auto bundle = macosnative::findAppBundle(*path);
    return bundle ? macosnative::makeString(bundle->string()) : nullptr;
}

extern "C" CFStringRef PI_which(CFStringRef programName) {
    const auto name = macosnative::textOf(programName);
    const char* searchPath = std::getenv("PATH");
    // An unset PATH gives null at once, while one that is set but empty is still searched as a
    // single empty entry.
    if (!name || searchPath == nullptr) {
        return nullptr;
    }
    const auto found = macosnative::which(*name, searchPath);
    return found ? macosnative::makeString(*found) : nullptr;
}
