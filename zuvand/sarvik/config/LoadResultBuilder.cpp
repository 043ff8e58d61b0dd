/*
 * Gathers entries and warnings into one result that Finish hands over. A name or value that cannot
 * be converted leaves a warning rather than failing the load.
 */
#include "sarvik/config/LoadResultBuilder.h"

#include <fmt/format.h>

namespace sarvik::config {

LoadResultBuilder::LoadResultBuilder() : m_utf8Locale(IsMultibyteEncodingUtf8()) {}

expected<PlatformString, std::error_code> LoadResultBuilder::ConvertText(std::string_view utf8Text) const {
    // The bytes are taken unchecked here, so ConvertName can warn only in other locales.
    if (m_utf8Locale)
        return PlatformString(utf8Text);
    return PlatformString::FromUtf8(utf8Text, ConvertStringMode::Strict);
}

std::optional<PlatformString> LoadResultBuilder::ConvertName(std::string_view utf8Name) {
    auto converted = ConvertText(utf8Name);
    if (converted)
        return std::move(converted).value();
    Warn(PlatformString(fmt::format("Key {} is not valid utf-8", utf8Name)));
    return std::nullopt;
}

void LoadResultBuilder::Reserve(std::size_t entries) {
    m_result.values.reserve(entries);
}

void LoadResultBuilder::Enter(Key key, Value value) {
    m_result.values.insert_or_assign(std::move(key), std::move(value));
}

void LoadResultBuilder::EnterTable(const Key& key) {
    // For Log/Rotate the value is the key Rotate, not the full path.
    Enter(key, Value(key.LeafKey()));
}

void LoadResultBuilder::WarnUnconvertible(const Key& key) {
    Warn(PlatformString(fmt::format("Failed to convert value for key {}", key)));
}

void LoadResultBuilder::Warn(PlatformString text) {
    m_result.warnings.push_back(FileLoadMessage{std::move(text)});
}

FileLoadResult LoadResultBuilder::Finish() && {
    // Moves the result out, so the builder is not to be used afterwards.
    return std::move(m_result);
}

}  // namespace sarvik::config
