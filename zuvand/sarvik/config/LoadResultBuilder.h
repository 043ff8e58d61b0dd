#pragma once
// Collects the entries and warnings of one file load while a format's loader walks its
// document: names are converted to platform text, entries replace earlier equal keys (which
// keep their first spelling), and skipped items leave the warnings the formats share.
//
//   LoadResultBuilder builder;
//   if (auto name = builder.ConvertName(utf8Name)) builder.Enter(parent / *name, value);
//   return std::move(builder).Finish();
//
// Used by one loading thread at a time.

#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

#include "sarvik/base/Expected.h"
#include "sarvik/config/FileLoad.h"

namespace sarvik::config {

class LoadResultBuilder {
public:
    LoadResultBuilder();

    // Text of the document in the platform encoding (strict). The locale is looked at once, when
    // the builder is made: in a UTF-8 locale the bytes stay as they are.
    expected<PlatformString, std::error_code> ConvertText(std::string_view utf8Text) const;
    // The name in the platform encoding (strict), or nothing after the warning
    // "Key {} is not valid utf-8".
    std::optional<PlatformString> ConvertName(std::string_view utf8Name);

    // Room for this many entries, so the map is not rebuilt while it fills.
    void Reserve(std::size_t entries);
    void Enter(Key key, Value value);
    // A table or object: an entry holding its own name as a key.
    void EnterTable(const Key& key);
    // The warning "Failed to convert value for key {}".
    void WarnUnconvertible(const Key& key);
    void Warn(PlatformString text);

    FileLoadResult Finish() &&;

private:
    FileLoadResult m_result;
    bool m_utf8Locale;
};

}  // namespace sarvik::config
