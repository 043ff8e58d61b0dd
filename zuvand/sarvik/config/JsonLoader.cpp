// JSON documents parsed by nlohmann json and walked into a LoadResultBuilder: objects depth
// first, members in the parser's (name) order.
#include "sarvik/config/JsonLoader.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"
#include "sarvik/config/ConfigFileRead.h"
#include "sarvik/config/Error.h"
#include "sarvik/config/LoadResultBuilder.h"

namespace sarvik::config {
namespace {

using Json = nlohmann::json;

// Declared ahead because arrays and values convert each other's contents.
expected<Value, std::error_code> ConvertJsonToValue(const Json& json);

// One element that cannot be converted fails the whole array, so a key gets its complete array or
// no entry. [1, {"a": 2}] fails on the object and leaves only a warning.
expected<Value, std::error_code> ConvertJsonArray(const Json& array) {
    Array values;
    values.reserve(array.size());
    for (const Json& element : array) {
        auto converted = ConvertJsonToValue(element);
        if (!converted)
            return unexpected(converted.error());
        values.push_back(std::move(converted).value());
    }
    return Value(std::move(values));
}

expected<Value, std::error_code> ConvertJsonToValue(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
            return Value();
        case Json::value_t::boolean:
            return Value(json.get<bool>());
        // The parser gives non-negative integers this type and negative ones the signed type: 5
        // becomes a Uint64, -5 an Int64. Integers too large for 64 bits arrive as number_float.
        case Json::value_t::number_unsigned:
            return Value(json.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return Value(json.get<std::int64_t>());
        case Json::value_t::number_float:
            return Value(json.get<double>());
        case Json::value_t::string: {
            // The parser has already refused malformed UTF-8, so a failure here means the locale's
            // encoding cannot hold the text.
            auto text = PlatformString::FromUtf8(json.get_ref<const std::string&>(), ConvertStringMode::Strict);
            if (!text)
                return unexpected(text.error());
            return Value(std::move(text).value());
        }
        case Json::value_t::array:
            return ConvertJsonArray(json);
        default:
            // Objects land here only from inside an array, since DeserialiseJson takes the others
            // itself.
            return unexpected(make_error_code(Error::InvalidValueConversion));
    }
}

// Enters an object before its members, then each member under the extended key. A value that
// cannot be converted costs only its own key; the walk goes on after the warning.
void DeserialiseJson(LoadResultBuilder& builder, const Key& key, const Json& json) {
    if (json.is_object()) {
        builder.EnterTable(key);
        for (const auto& [name, member] : json.items()) {
            // A name that cannot be converted drops its whole subtree; ConvertName has left the
            // warning.
            auto converted = builder.ConvertName(name);
            if (!converted)
                continue;
            DeserialiseJson(builder, key / *converted, member);
        }
        return;
    }
    auto value = ConvertJsonToValue(json);
    if (!value) {
        builder.WarnUnconvertible(key);
        return;
    }
    builder.Enter(key, std::move(value).value());
}

expected<FileLoadResult, FileLoadError> DeserialiseJson(const Json& root) {
    if (!root.is_object())
        return unexpected(FileLoadError(FileLoadMessage{PlatformString("Document root is not a valid JSON Object")}));
    LoadResultBuilder builder;
    // The root gets no entry of its own. Names differing only in case are separate members to the
    // parser but equal keys here: {"log": 1, "Log": 2} is walked as Log, then log, and ends as one
    // entry spelt Log with value 1.
    for (const auto& [name, member] : root.items()) {
        auto converted = builder.ConvertName(name);
        if (!converted)
            continue;
        DeserialiseJson(builder, Key(*converted, Key::kDefaultSeparator), member);
    }
    return std::move(builder).Finish();
}

expected<FileLoadResult, FileLoadError> ParseJson(const std::string& document) {
    // The walk below recurses once per level; a document nested deeper would exhaust the stack.
    if (!JsonNestsWithin(document))
        return unexpected(FileLoadError(
            FileLoadMessage{PlatformString(fmt::format("Document nests deeper than {} levels", kMaxJsonNesting))}));
    try {
        const Json root = Json::parse(document, nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
        return DeserialiseJson(root);
    } catch (const Json::exception& error) {
        // Not only syntax errors: a number beyond the range of a double is out_of_range.
        return unexpected(FileLoadError(FileLoadMessage{PlatformString(error.what())}));
    }
}

}  // namespace

expected<FileLoadResult, FileLoadError> LoadJsonFile(const std::filesystem::path& path) {
    const auto document = ReadConfigFile(path);
    // The error is passed on unchanged, so Reload can tell a file that cannot be opened from bad
    // content.
    if (!document)
        return unexpected(document.error());
    return ParseJson(*document);
}

expected<FileLoadResult, FileLoadError> LoadJsonData(const std::string& document) {
    return ParseJson(document);
}

}  // namespace sarvik::config
