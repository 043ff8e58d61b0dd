// TOML documents, as the configuration files of the configuration directory are read: whatever
// the bytes, the load ends in a result or a load error, never an exception or an abort, and
// keeps the promises every loader keeps (LoadResultChecks.h). A document the nesting count lets
// through builds no tree deeper than the bound: the count never stops short of the parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "sarvik/config/TomlLoader.h"
#include "sarvik/config/TomlNesting.h"
#include "sarvik/config/fuzz/LoadResultChecks.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

// The deepest level of the tree below the root (a table's members and an array's elements one
// level below it), walked without recursion.
std::size_t TreeDepth(const toml::table& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const toml::node*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        if (const toml::table* table = node->as_table()) {
            for (const auto& [name, member] : *table)
                pending.emplace_back(&member, level + 1);
        } else if (const toml::array* array = node->as_array()) {
            for (const toml::node& element : *array)
                pending.emplace_back(&element, level + 1);
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sarvik::config::fuzz::UseUtf8Locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (sarvik::config::TomlNestsWithin(text)) {
        try {
            const toml::table root = toml::parse(text);
            ZV_FUZZ_CHECK(TreeDepth(root) <= sarvik::config::kMaxTomlNesting,
                          "a document the count let through builds a tree past the bound");
        } catch (const toml::parse_error&) {
        }
    }
    return sarvik::config::fuzz::FuzzLoader(sarvik::config::LoadTomlData, data, size,
                                            {"Key ", "Failed to convert value for key "});
}
