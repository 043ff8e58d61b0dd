#pragma once
// The promises every configuration file loader keeps, checked on one load of fuzzed content:
// its failure is a content error with its reason; its result is flat entries under normal '/'
// keys (a member named by nothing or only by separators sits at the root) with values that
// carry no source, a table's entry holds its own name as a key, its warnings are the ones the
// loaders share, and loading the same bytes again gives the same.
//
//   auto first = LoadJsonData(text);
//   CheckLoad(first, LoadJsonData(text), {"Key ", "Failed to convert value for key "});
//
// Aborts (through ZV_FUZZ_CHECK) on a broken promise. A loader's target is one call:
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
//       return FuzzLoader(LoadTomlData, data, size, {"Key ", "Failed to convert value for key "});
//   }

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "sarvik/base/Expected.h"
#include "sarvik/config/FileLoad.h"

namespace sarvik::config::fuzz {

using Loaded = expected<FileLoadResult, FileLoadError>;

// `warningTexts` are the texts of the format's warnings, each a prefix or the whole line.
void CheckLoad(const Loaded& loaded, const Loaded& again, std::initializer_list<const char*> warningTexts);

// Loads the bytes twice (an exception escaping the loader fails the check) and checks both
// loads; returns 0 for the engine.
int FuzzLoader(Loaded (*load)(const std::string&), const std::uint8_t* data, std::size_t size,
               std::initializer_list<const char*> warningTexts);

// Text is then kept as UTF-8, as on the system the program runs on.
void UseUtf8Locale();

// Inside a catch block: the exception being handled fails the check.
[[noreturn]] void ReportEscapedException();

// Runs a loader on the bytes and turns an exception escaping it into a failed check.
template <typename Loader>
Loaded LoadWithoutThrowing(Loader&& loader, const std::string& bytes) {
    try {
        return loader(bytes);
    } catch (...) {
        ReportEscapedException();
    }
}

}  // namespace sarvik::config::fuzz
