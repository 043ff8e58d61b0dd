#include "MacOSNative/macOS/Common/ReportText.h"

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"

namespace macosnative {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

}  // namespace

std::optional<std::string> ReportText::read(const std::string& path, std::size_t sizeLimit) {
    std::string text;
    if (read(path, sizeLimit, text)) {
        return std::nullopt;
    }
    return text;
}

std::error_code ReportText::read(const std::string& path, std::size_t sizeLimit, std::string& text) {
    if (const auto error = UntrustedFile::read(path, sizeLimit, text)) {
        return error;
    }
    if (!isUtf8(text)) {
        text.clear();
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    return {};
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
