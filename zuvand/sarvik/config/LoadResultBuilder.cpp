#include "sarvik/config/LoadResultBuilder.h"

#include <fmt/format.h>

namespace sarvik::config {

std::optional<PlatformString> LoadResultBuilder::ConvertName(std::string_view utf8Name) {
    auto converted = PlatformString::FromUtf8(utf8Name, ConvertStringMode::Strict);
    if (converted)
        return std::move(converted).value();
    Warn(PlatformString(fmt::format("Key {} is not valid utf-8", utf8Name)));
    return std::nullopt;
}

void LoadResultBuilder::Enter(const Key& key, Value value) {
    m_result.values.insert_or_assign(key, std::move(value));
}

void LoadResultBuilder::EnterTable(const Key& key) {
    Enter(key, Value(key.LeafKey()));
}

void LoadResultBuilder::WarnUnconvertible(const Key& key) {
    Warn(PlatformString(fmt::format("Failed to convert value for key {}", key)));
}

void LoadResultBuilder::Warn(PlatformString text) {
    m_result.warnings.push_back(FileLoadMessage{std::move(text)});
}

FileLoadResult LoadResultBuilder::Finish() && {
    return std::move(m_result);
}

}  // namespace sarvik::config
