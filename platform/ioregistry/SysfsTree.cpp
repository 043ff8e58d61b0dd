// Reading a part from /sys: entries are keyed by the path of the device folder they stand for,
// so an entry's parent is found by walking up its own folder. The kernel's links are relative
// and point into devices/, which holds no links of its own, so a link resolves by one readlink
// and the path's lexical form; a link a test lays out with an absolute target is resolved whole.
#include "platform/ioregistry/SysfsTree.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/procfs/KernelFile.h"

namespace platform::ioregistry {
namespace {

// A path that is no link, or whose target readlink cannot give, still gets a chance through
// canonical, which answers for an existing plain folder too. Nothing comes back only when
// canonical fails.
std::optional<std::filesystem::path> resolvedLink(const std::filesystem::path& link) {
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink adds no NUL and cuts a long target without an error, so a length equal to the
    // buffer may mean a truncated path. Such a result is dropped and the link is resolved whole
    // instead.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(link, error);
        return error ? std::nullopt : std::optional(std::move(resolved));
    }
    const std::filesystem::path pointed(std::string(target, static_cast<std::size_t>(length)));
    if (pointed.is_absolute()) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(pointed, error);
        return error ? std::nullopt : std::optional(std::move(resolved));
    }
    // The target counts from the folder that holds the link: /sys/class/net/eth0 pointing to
    // ../../devices/x/net/eth0 becomes /sys/devices/x/net/eth0. This is text work only, so it does
    // not tell whether the target exists.
    return (link.parent_path() / pointed).lexically_normal();
}

}  // namespace

SysfsTree::SysfsTree(const SysfsParts& parts, std::size_t partIndex, std::string identityPrefix)
    : m_parts(parts), m_partIndex(partIndex), m_identityPrefix(std::move(identityPrefix)) {}

std::vector<SysfsTree::Device> SysfsTree::devices(const std::filesystem::path& folder) const {
    std::vector<Device> found;
    std::error_code error;
    // A missing or unreadable folder sets the error and gives an empty list. A failure midway ends
    // the loop and keeps the devices found so far.
    for (std::filesystem::directory_iterator it(sysRoot() / folder, error), end; !error && it != end;
         it.increment(error)) {
        if (auto path = resolvedLink(it->path())) {
            found.push_back({it->path().filename().string(), std::move(*path)});
        }
    }
    std::sort(found.begin(), found.end(), [](const Device& a, const Device& b) { return a.path < b.path; });
    return found;
}

std::optional<std::filesystem::path> SysfsTree::linkTarget(const std::filesystem::path& link) const {
    return resolvedLink(link);
}

// Tries the folder itself, then each folder above it, against the device paths of the given part.
// The lookup compares strings, so the folder must be spelled in the resolved form that add()
// recorded.
bool SysfsTree::below(std::size_t partIndex, const std::filesystem::path& folder) const {
    const auto& paths = m_parts.devicePaths(partIndex);
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        if (paths.count(path.string()) != 0) {
            return true;
        }
        // The parent of "/" is "/" itself, so without this stop an absolute path with no match
        // would loop forever. A relative path ends by becoming empty.
        if (path == path.parent_path()) {
            break;
        }
    }
    return false;
}

std::shared_ptr<const RegistryEntry> SysfsTree::add(const Parent& parent, const std::string& key, std::string name,
                                                    const std::string& className, plist::PropertyDictionary properties,
                                                    const std::optional<std::filesystem::path>& devicePath) {
    // Set after the reader has filled the dictionary, so the class given here replaces any
    // "IOClass" already in it.
    properties.set("IOClass", plist::PropertyValue(className));
    // Key and class together tell entries apart: one folder can stand for two entries if either
    // differs, as a disk's driver does with its "#driver" key.
    std::string identity = m_identityPrefix + key + ":" + className;
    auto chain = m_parts.source().classes->chain(className);
    std::shared_ptr<const RegistryEntry> entry;
    if (parent.entry) {
        entry = std::make_shared<const RegistryEntry>(std::move(identity), std::move(name), std::move(chain),
                                                      std::move(properties), parent.entry);
    } else {
        // The finder may run long after this tree is gone, so it captures its own copies and no
        // `this`. The parts are held weakly, so an entry waiting for its parent does not keep them
        // alive.
        RegistryEntry::ParentFinder find = [parts = m_parts.weak_from_this(), source = m_parts.sourceHandle(),
                                            folder = parent.nearestTo, lastPart = m_partIndex] {
            return SysfsParts::nearestIn(parts, source, folder, lastPart);
        };
        entry = std::make_shared<const RegistryEntry>(std::move(identity), std::move(name), std::move(chain),
                                                      std::move(properties), std::move(find));
    }
    m_entries.push_back(entry);
    if (devicePath) {
        // Entries added without a device path are never found as parents by folder. A second entry
        // for the same folder takes the place of the first.
        m_byDevicePath[devicePath->string()] = entry;
    }
    return entry;
}

std::optional<std::string> SysfsTree::readText(const std::filesystem::path& file) {
    char buffer[4096];
    const auto text = procfs::readKernelFileInto(file.c_str(), buffer, sizeof buffer);
    if (!text) {
        return std::nullopt;
    }
    if (text->empty()) {
        return std::nullopt;  // an empty file holds no line
    }
    std::string_view line = text->substr(0, text->find('\n'));
    // Blanks and NULs are stripped in any mix from the end, while leading blanks stay. A file
    // holding just a newline gives an empty text, not an absent one.
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

std::optional<std::uint64_t> SysfsTree::readNumber(const std::filesystem::path& file, int base) {
    const auto text = readText(file);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    // from_chars does not accept a 0x prefix, so it is cut off here and overrides the base asked
    // for: "0x8086" is read as "8086" in base 16, which is 32902.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The whole text must be digits of the base: "12ab" in base 10 stops after "12" and is
    // refused, as are "-1", a bare "0x" and a value beyond 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

plist::PropertyValue SysfsTree::cStringData(const std::string& text) {
    plist::PropertyData bytes(text.begin(), text.end());
    bytes.push_back(0);
    return plist::PropertyValue(std::move(bytes));
}

// Shifting makes the byte order independent of the host: 0x8086 gives 86 80 00 00.
plist::PropertyValue SysfsTree::littleEndianData(std::uint32_t value) {
    return plist::PropertyValue(
        plist::PropertyData{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

}  // namespace platform::ioregistry
