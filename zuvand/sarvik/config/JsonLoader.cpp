// JSON documents parsed by nlohmann json and walked into a LoadResultBuilder: objects depth
// first, members in the parser's (name) order.
#include "sarvik/config/JsonLoader.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sarvik/config/Error.h"
#include "sarvik/config/LoadResultBuilder.h"

namespace sarvik::config {
namespace {

using Json = nlohmann::json;

// The walk below recurses once per level; a document nested deeper would exhaust the stack.
constexpr std::size_t kMaxNesting = 512;

// How deeply arrays and objects nest, counted without recursion and without looking deeper than
// one level past the bound.
std::size_t NestingDepth(const Json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [json, depth] = pending.back();
        pending.pop_back();
        if (!json->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        if (deepest > kMaxNesting)
            break;
        for (const Json& member : *json)
            pending.emplace_back(&member, depth + 1);
    }
    return deepest;
}

expected<Value, std::error_code> ConvertJsonToValue(const Json& json);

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
        case Json::value_t::number_unsigned:
            return Value(json.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return Value(json.get<std::int64_t>());
        case Json::value_t::number_float:
            return Value(json.get<double>());
        case Json::value_t::string: {
            auto text = PlatformString::FromUtf8(json.get_ref<const std::string&>(), ConvertStringMode::Strict);
            if (!text)
                return unexpected(text.error());
            return Value(std::move(text).value());
        }
        case Json::value_t::array:
            return ConvertJsonArray(json);
        default:
            return unexpected(make_error_code(Error::InvalidValueConversion));
    }
}

void DeserialiseJson(LoadResultBuilder& builder, const Key& key, const Json& json) {
    if (json.is_object()) {
        builder.EnterTable(key);
        for (const auto& [name, member] : json.items()) {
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
    for (const auto& [name, member] : root.items()) {
        auto converted = builder.ConvertName(name);
        if (!converted)
            continue;
        DeserialiseJson(builder, Key(*converted, Key::kDefaultSeparator), member);
    }
    return std::move(builder).Finish();
}

expected<FileLoadResult, FileLoadError> ParseJson(std::istream& stream) {
    try {
        const Json root = Json::parse(stream, nullptr, /*allow_exceptions=*/true,
                                      /*ignore_comments=*/false);
        if (NestingDepth(root) > kMaxNesting)
            return unexpected(FileLoadError(
                FileLoadMessage{PlatformString(fmt::format("Document nests deeper than {} levels", kMaxNesting))}));
        return DeserialiseJson(root);
    } catch (const Json::exception& error) {
        // Not only syntax errors: a number beyond the range of a double is out_of_range.
        return unexpected(FileLoadError(FileLoadMessage{PlatformString(error.what())}));
    }
}

}  // namespace

expected<FileLoadResult, FileLoadError> LoadJsonFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    if (!stream.is_open())
        return unexpected(FileLoadError::CannotOpen());
    return ParseJson(stream);
}

expected<FileLoadResult, FileLoadError> LoadJsonData(const std::string& document) {
    std::istringstream stream(document);
    return ParseJson(stream);
}

}  // namespace sarvik::config
