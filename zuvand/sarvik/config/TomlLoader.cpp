// TOML documents parsed by toml++ and walked into a LoadResultBuilder: tables depth first,
// members in the parser's (name) order.
#include "sarvik/config/TomlLoader.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include "sarvik/config/ConfigFileRead.h"
#include "sarvik/config/Error.h"
#include "sarvik/config/LoadResultBuilder.h"
#include "sarvik/config/TomlNesting.h"

namespace sarvik::config {
namespace {

// Zero padding keeps the width fixed: year 987, month 6, day 7 gives "0987-06-07".
std::string DateText(const toml::date& date) {
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

// HH:MM:SS, then the fraction without trailing zeros when there is one.
std::string TimeText(const toml::time& time) {
    std::string text = fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    if (time.nanosecond != 0) {
        // Padding to nine digits keeps the leading zeros that give the fraction its scale: 5000 ns
        // becomes "000005000", then "000005" once the trailing zeros go. A nonzero count always
        // leaves at least one digit.
        std::string fraction = fmt::format("{:09}", time.nanosecond);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    return text;
}

std::string DateTimeText(const toml::date_time& dateTime) {
    std::string text = DateText(dateTime.date) + 'T' + TimeText(dateTime.time);
    // Without an offset the text ends after the time, which keeps a local date-time distinct from
    // one in UTC, marked 'Z'.
    if (dateTime.offset) {
        const int minutes = dateTime.offset->minutes;
        if (minutes == 0) {
            text += 'Z';
        } else {
            // The sign is taken from the whole offset and the division done on its magnitude, so
            // -330 gives "-05:30" and -30 gives "-00:30"; dividing -30 by 60 directly would give 0
            // and lose the sign.
            const int magnitude = minutes < 0 ? -minutes : minutes;
            text += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        }
    }
    return text;
}

expected<Value, std::error_code> ConvertTomlToValue(const LoadResultBuilder& builder, const toml::node& node);

// Converts the elements in order, nested arrays by mutual recursion with ConvertTomlToValue. The
// first element that fails makes the whole array fail, so no shortened array with shifted
// positions is ever returned.
expected<Value, std::error_code> ConvertTomlArray(const LoadResultBuilder& builder, const toml::array& array) {
    Array values;
    values.reserve(array.size());
    for (const toml::node& element : array) {
        auto converted = ConvertTomlToValue(builder, element);
        if (!converted)
            return unexpected(converted.error());
        values.push_back(std::move(converted).value());
    }
    return Value(std::move(values));
}

expected<Value, std::error_code> ConvertTomlToValue(const LoadResultBuilder& builder, const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: {
            auto text = builder.ConvertText(node.as_string()->get());
            if (!text)
                return unexpected(text.error());
            return Value(std::move(text).value());
        }
        case toml::node_type::integer:
            return Value(std::int64_t{node.as_integer()->get()});
        case toml::node_type::floating_point:
            return Value(double{node.as_floating_point()->get()});
        case toml::node_type::boolean:
            return Value(bool{node.as_boolean()->get()});
        case toml::node_type::date:
            // Dates and times are formatted here as plain ASCII digits and punctuation, so they
            // skip the text conversion that strings go through.
            return Value(PlatformString(DateText(node.as_date()->get())));
        case toml::node_type::time:
            return Value(PlatformString(TimeText(node.as_time()->get())));
        case toml::node_type::date_time:
            return Value(PlatformString(DateTimeText(node.as_date_time()->get())));
        case toml::node_type::array:
            return ConvertTomlArray(builder, *node.as_array());
        // Tables end up here when they are array elements, since DeserialiseToml handles the
        // others itself. An array of tables such as [[Rule]] therefore fails as a whole and is
        // left out with a warning for its key.
        default:
            return unexpected(make_error_code(Error::InvalidValueConversion));
    }
}

// The entries a walk of `table` makes: one for each table below it and for each value.
std::size_t CountEntries(const toml::table& table) {
    // An array counts as one entry whatever it holds: a table Log with Level and an array Sinks
    // gives 3. Members skipped later are counted too, so the result may exceed what is entered.
    std::size_t entries = 0;
    for (const auto& [name, member] : table) {
        ++entries;
        if (const toml::table* inner = member.as_table())
            entries += CountEntries(*inner);
    }
    return entries;
}

void DeserialiseToml(LoadResultBuilder& builder, Key key, const toml::node& node) {
    if (const toml::table* table = node.as_table()) {
        // The root has no path of its own, so it gets no entry; any other table is entered before
        // its members.
        if (!key.IsRoot())
            builder.EnterTable(key);
        for (const auto& [name, member] : *table) {
            auto converted = builder.ConvertName(name.str());
            // A name that cannot be converted leaves no usable path, so the member is skipped
            // together with everything below it, while its siblings are still walked.
            if (!converted)
                continue;
            DeserialiseToml(builder, key / *converted, member);
        }
        return;
    }
    auto value = ConvertTomlToValue(builder, node);
    // One value that cannot be converted costs only its own entry; the load goes on and still
    // succeeds.
    if (!value) {
        builder.WarnUnconvertible(key);
        return;
    }
    builder.Enter(std::move(key), std::move(value).value());
}

FileLoadResult DeserialiseToml(const toml::table& root) {
    LoadResultBuilder builder;
    builder.Reserve(CountEntries(root));
    DeserialiseToml(builder, Key(), root);
    return std::move(builder).Finish();
}

expected<FileLoadResult, FileLoadError> ParseToml(std::string_view document) {
    // The parser and the walk above recurse once per level of tables; deeper would exhaust the stack.
    if (!TomlNestsWithin(document))
        return unexpected(FileLoadError(
            FileLoadMessage{PlatformString(fmt::format("Document nests deeper than {} levels", kMaxTomlNesting))}));
    // Only syntax errors become a load error here; other exceptions, such as a failed allocation,
    // pass on to the caller.
    try {
        const toml::table root = toml::parse(document);
        return DeserialiseToml(root);
    } catch (const toml::parse_error& error) {
        return unexpected(FileLoadError(FileLoadMessage{PlatformString(error.what())}));
    }
}

}  // namespace

expected<FileLoadResult, FileLoadError> LoadTomlFile(const std::filesystem::path& path) {
    const auto document = ReadConfigFile(path);
    if (!document)
        return unexpected(document.error());
    // The parser gets a view of the text, which stays valid because the document lives until this
    // call returns.
    return ParseToml(*document);
}

// Empty text is valid TOML with an empty root table, so it loads successfully without entering
// anything.
expected<FileLoadResult, FileLoadError> LoadTomlData(const std::string& document) {
    return ParseToml(document);
}

}  // namespace sarvik::config
