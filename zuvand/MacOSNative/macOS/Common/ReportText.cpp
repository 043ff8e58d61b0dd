#include "MacOSNative/macOS/Common/ReportText.h"

#include <cstdio>
#include <memory>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

}  // namespace

std::optional<std::string> ReportText::read(const std::string& path) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        if (got < sizeof buffer) {
            break;
        }
    }
    // A folder opens but does not read.
    if (std::ferror(file.get()) || !isUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

std::string_view ReportText::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

void ReportText::forEachLine(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        if (!visit(text.substr(start, end - start))) {
            return;
        }
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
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
