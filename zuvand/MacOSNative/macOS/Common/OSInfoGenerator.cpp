// The version numbers are read piece by piece: a piece that is not a plain unsigned 32-bit
// decimal counts as 0 rather than failing the whole record.
#include "MacOSNative/macOS/Common/OSInfoGenerator.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/host/OsRelease.h"
#include "platform/plist/PropertyListCodec.h"

namespace macosnative {
namespace {

// The format indicators of the platform's property-list reader.
constexpr int kXmlFormatIndicator = 100;
constexpr int kBinaryFormatIndicator = 200;

// The result is a view into the caller's text. Once a non-blank character is found, the second
// search can't fail, so the length needs no check: " 14 " gives first 1, last 2 and a length of 2.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// from_chars accepts neither leading blanks nor a plus sign, so both are stripped first.
std::uint32_t versionNumber(std::string_view piece) {
    piece = trimmed(piece);
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Requiring the parse to stop exactly at the end rejects "15beta", which would otherwise read
    // as 15. A value above 4294967295 comes back as a range error, and a minus sign is no match
    // for an unsigned type, so both give 0.
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) {
        return 0;
    }
    return value;
}

// Empty pieces are dropped, so "14..5" gives "14" and "5". The pieces are views into the argument,
// whose characters must outlive them.
std::vector<std::string_view> versionPieces(std::string_view version) {
    std::vector<std::string_view> pieces;
    while (!version.empty()) {
        const auto dot = version.find('.');
        if (const auto piece = version.substr(0, dot); !piece.empty()) {
            pieces.push_back(piece);
        }
        version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    }
    return pieces;
}

// An empty file gives nullopt just like one that can't be opened, so the caller reports both as a
// failed load.
std::optional<std::string> fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

OSInfoGenerator::OSInfoGenerator(std::filesystem::path osInfoPath)
    : OSInfoGenerator(std::move(osInfoPath), platform::host::kOsReleaseFile) {}

OSInfoGenerator::OSInfoGenerator(std::filesystem::path osInfoPath, std::filesystem::path osReleasePath)
    : osInfoPath(std::move(osInfoPath)), osReleasePath(std::move(osReleasePath)) {}

// The record is written only after generateOSInfo succeeds, which is what leaves it untouched on
// failure. info is dereferenced without a check, so it must not be null.
bool OSInfoGenerator::getOSInfo(os_info_t* info) {
    if (!generateOSInfo()) {
        Logger::shared().logWith(Logger::error, "Error: Failed to generate the OS info.");
        return false;
    }
    copyCString(name, info->name, sizeof info->name);
    copyCString(version, info->version, sizeof info->version);
    info->major = major;
    info->minor = minor;
    return true;
}

// Every failing return comes before the first assignment to a member, so a failed read leaves the
// kept values as they were; keep that order when adding steps.
bool OSInfoGenerator::generateOSInfo() {
    const std::string path = osInfoPath.string();
    std::error_code ignored;
    // Only absence leads to the os-release file: a property list that exists but can't be loaded
    // or parsed fails the call. The error_code overload keeps exists from throwing, and a path
    // whose status can't be determined counts as absent.
    if (!std::filesystem::exists(osInfoPath, ignored)) {
        if (readOsRelease()) {
            return true;
        }
        Logger::shared().logWith(Logger::debug, "The system servion plist " + path + " does not exist.");
        return false;
    }
    const auto contents = fileContents(osInfoPath);
    if (!contents) {
        Logger::shared().logWith(Logger::debug, "Cannot load the plist file " + path);
        return false;
    }
    platform::plist::PropertyListFormat format = platform::plist::PropertyListFormat::Xml;
    std::string parseError;
    const auto root = platform::plist::parsePropertyList(*contents, &format, &parseError);
    if (!root) {
        const int indicator =
            format == platform::plist::PropertyListFormat::Binary ? kBinaryFormatIndicator : kXmlFormatIndicator;
        Logger::shared().logWith(Logger::debug,
                                 "Error reading plist: " + parseError + ", format: " + std::to_string(indicator));
        return false;
    }
    // A list can parse well and still have something other than a dictionary at its root, which
    // has no keys to look up.
    const auto* dictionary = root->dictionary();
    if (dictionary == nullptr) {
        Logger::shared().logWith(Logger::debug, "Error reading plist file " + path + ".");
        return false;
    }
    // A missing key keeps the earlier text, while a key whose value isn't text sets it to empty.
    if (const auto* found = dictionary->find(versionKey)) {
        version = found->text() ? *found->text() : std::string();
    }
    if (const auto* found = dictionary->find(nameKey)) {
        name = found->text() ? *found->text() : std::string();
    }
    setNumbers();
    return true;
}

bool OSInfoGenerator::readOsRelease() {
    const auto release = platform::host::readOsRelease(osReleasePath);
    if (!release) {
        return false;
    }
    name = release->name;
    // The name is replaced on each successful read, but a release without a version id leaves the
    // version as it was.
    if (!release->versionId.empty()) {
        version = release->versionId;
    }
    setNumbers();
    return true;
}

// Works from the version member, so it must run after that is set. "14.5.1" gives major 14 and
// minor 5, and the third piece is not used. On a new instance "15" gives 15 and leaves minor at 0.
void OSInfoGenerator::setNumbers() {
    const auto pieces = versionPieces(version);
    if (!pieces.empty()) {
        major = versionNumber(pieces[0]);
    }
    if (pieces.size() > 1) {
        minor = versionNumber(pieces[1]);
    }
}

}  // namespace macosnative
