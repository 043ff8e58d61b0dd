#include "MacOSNative/macOS/Common/ReportText.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

}  // namespace

std::optional<std::string> ReportText::read(const std::string& path) {
    std::string text;
    if (!read(path, text)) {
        return std::nullopt;
    }
    return text;
}

bool ReportText::read(const std::string& path, std::string& text) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return false;
    }
    // Read straight into a text of the file's size: one read, no copy.
    struct stat facts {};
    const bool sized = fstat(fileno(file.get()), &facts) == 0 && facts.st_size >= 0 && facts.st_size < (1 << 30);
    text.resize(sized ? static_cast<std::size_t>(facts.st_size) + 1 : 65536);
    std::size_t length = 0;
    for (;;) {
        length += std::fread(text.data() + length, 1, text.size() - length, file.get());
        if (length < text.size()) {
            break;
        }
        text.resize(text.size() * 2);
    }
    text.resize(length);
    // A folder opens but does not read.
    return !std::ferror(file.get()) && isUtf8(text);
}

std::string_view ReportText::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

std::optional<nlohmann::ordered_json> ReportText::jsonObject(const std::string& block) {
    auto object = nlohmann::ordered_json::parse(block, nullptr, false);
    if (object.is_discarded()) {
        Logger::shared().logWith(Logger::error, "Error: Exception happened when parsing panic attributes.");
        return std::nullopt;
    }
    if (!object.is_object()) {
        Logger::shared().logWith(Logger::debug, "NULL JSON content after parsing.");
        return std::nullopt;
    }
    return object;
}

}  // namespace macosnative
