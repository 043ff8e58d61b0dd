// Assembling a snapshot from /sys: entries are keyed by the canonical path of the device folder
// they stand for, so an entry's parent is found by walking up its own folder.
#include "platform/ioregistry/SysfsTree.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace platform::ioregistry {

SysfsTree::SysfsTree(std::filesystem::path sysRoot, const ClassHierarchy& classes)
    : m_sysRoot(std::move(sysRoot)), m_classes(classes), m_builder("sysfs:" + m_sysRoot.string() + ":") {}

std::vector<SysfsTree::Device> SysfsTree::devices(const std::filesystem::path& folder) const {
    std::vector<Device> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_sysRoot / folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code resolveError;
        auto path = std::filesystem::canonical(it->path(), resolveError);
        if (!resolveError) {
            found.push_back({it->path().filename().string(), std::move(path)});
        }
    }
    std::sort(found.begin(), found.end(), [](const Device& a, const Device& b) { return a.path < b.path; });
    return found;
}

std::shared_ptr<const RegistryEntry> SysfsTree::nearest(const std::filesystem::path& devicePath) const {
    for (auto path = devicePath; !path.empty(); path = path.parent_path()) {
        if (const auto found = m_byDevicePath.find(path.string()); found != m_byDevicePath.end()) {
            return found->second;
        }
        if (path == path.parent_path()) {
            break;
        }
    }
    return m_platform ? m_platform : root();
}

std::shared_ptr<const RegistryEntry> SysfsTree::ancestor(std::shared_ptr<const RegistryEntry> entry,
                                                         std::string_view className) {
    for (; entry; entry = entry->parent()) {
        if (entry->conformsTo(className)) {
            return entry;
        }
    }
    return nullptr;
}

std::shared_ptr<const RegistryEntry> SysfsTree::add(const std::shared_ptr<const RegistryEntry>& parent,
                                                    std::string key, std::string name, const std::string& className,
                                                    plist::PropertyDictionary properties,
                                                    const std::optional<std::filesystem::path>& devicePath) {
    properties.set("IOClass", plist::PropertyValue(className));
    auto entry = m_builder.add(parent, key, std::move(name), m_classes.chain(className), std::move(properties));
    if (devicePath) {
        m_byDevicePath[devicePath->string()] = entry;
    }
    return entry;
}

std::shared_ptr<const RegistrySnapshot> SysfsTree::finish() && { return std::move(m_builder).finish(); }

std::optional<std::string> SysfsTree::readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

std::optional<std::uint64_t> SysfsTree::readNumber(const std::filesystem::path& file, int base) {
    const auto text = readText(file);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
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

plist::PropertyValue SysfsTree::littleEndianData(std::uint32_t value) {
    return plist::PropertyValue(plist::PropertyData{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 24)});
}

}  // namespace platform::ioregistry
