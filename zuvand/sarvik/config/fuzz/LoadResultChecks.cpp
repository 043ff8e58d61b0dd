/*
 * Checks a configuration loader by running it twice on the same bytes and comparing the outcomes.
 * FuzzLoader makes both loads and hands them to CheckLoad, which first requires them to agree on
 * success or failure, then checks either the error or the entries and warnings. CheckValue
 * descends into each loaded value, and an exception that leaves the loader is turned into a failed
 * check on the way.
 */
#include "sarvik/config/fuzz/LoadResultChecks.h"

#include <clocale>
#include <exception>
#include <string_view>

#include "sarvik/config/Value.h"
#include "testing/fuzz/FuzzCheck.h"

namespace sarvik::config::fuzz {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and
// nothing throws.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Equal data, with NaN equal to itself (a document may hold nan twice the same).
bool Same(const Value& a, const Value& b) {
    // The type is compared as well because an Int32 1 and an Int64 1 both read "1".
    return a.GetType() == b.GetType() && a.AsText() == b.AsText();
}

// The discarded conversions are run only to show that they return; ToString may well give an
// error, as it does for an array.
void CheckValue(const Value& value) {
    ZV_FUZZ_CHECK(value.GetSourceName() == "<unknown>", "loaded values carry no source");
    (void)value.AsText();
    (void)value.ToString();
    (void)value.ToArray();
    if (value.GetType() == ValueType::Array) {
        for (const Value& element : value.Get<ValueType::Array>())
            CheckValue(element);
    }
}

}  // namespace

void ReportEscapedException() {
    try {
        // Rethrows the exception being handled to learn its type. With none in flight, a bare
        // throw would end the program through std::terminate.
        throw;
    } catch (const std::exception& error) {
        ::zv::fuzz::CheckFailed("no exception", error.what(), __FILE__, __LINE__);
    } catch (...) {
        ::zv::fuzz::CheckFailed("no exception", "an exception of another kind", __FILE__, __LINE__);
    }
}

void CheckLoad(const Loaded& loaded, const Loaded& again, std::initializer_list<const char*> warningTexts) {
    // Once this holds, the error or the result of `again` can be read below wherever that of
    // `loaded` can.
    ZV_FUZZ_CHECK(loaded.has_value() == again.has_value(), "the same bytes load the same way");
    if (!loaded) {
        const FileLoadError& error = loaded.error();
        ZV_FUZZ_CHECK(error.IsContentError(), "bytes in memory fail only for their content");
        ZV_FUZZ_CHECK(error.messages.size() == 1 && !error.messages[0].text.empty(), "one reason");
        ZV_FUZZ_CHECK(again.error().messages[0].text == error.messages[0].text, "the same reason again");
        return;
    }
    const FileLoadResult& result = loaded.value();
    // Equal counts together with finding each key in the second load below mean that neither load
    // has an entry the other lacks.
    ZV_FUZZ_CHECK(result.values.size() == again->values.size(), "as many entries again");
    ZV_FUZZ_CHECK(result.warnings.size() == again->warnings.size(), "as many warnings again");
    for (const auto& [key, value] : result.values) {
        ZV_FUZZ_CHECK(key.GetSeparator() == Key::kDefaultSeparator, "entries are '/' keys");
        ZV_FUZZ_CHECK(Key(key.GetPath(), Key::kDefaultSeparator).GetPath() == key.GetPath(), "keys are normal");
        // Looks up a key just met while iterating, so the container's lookup must agree with its
        // contents.
        ZV_FUZZ_CHECK(result.values.count(key) == 1, "one entry per key");
        CheckValue(value);
        if (value.GetType() == ValueType::Key)
            ZV_FUZZ_CHECK(value == Value(key.LeafKey()), "a table's entry holds its own name");
        const auto other = again->values.find(key);
        ZV_FUZZ_CHECK(other != again->values.end() && Same(other->second, value), "the same entries again");
    }
    for (const FileLoadMessage& warning : result.warnings) {
        // Starts false, so with an empty list of texts no warning at all is accepted.
        bool known = false;
        for (const char* text : warningTexts)
            known = known || StartsWith(warning.text, text);
        ZV_FUZZ_CHECK(known, "a warning the loaders share");
    }
}

int FuzzLoader(Loaded (*load)(const std::string&), const std::uint8_t* data, std::size_t size,
               std::initializer_list<const char*> warningTexts) {
    // Built from pointer and size, so zero bytes in the input are kept.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Loaded loaded = LoadWithoutThrowing(load, bytes);
    const Loaded again = LoadWithoutThrowing(load, bytes);
    CheckLoad(loaded, again, warningTexts);
    return 0;
}

// Changes the locale of the whole process, so call it once before the first input rather than
// between loads.
void UseUtf8Locale() {
    std::setlocale(LC_ALL, "C.UTF-8");
}

}  // namespace sarvik::config::fuzz
