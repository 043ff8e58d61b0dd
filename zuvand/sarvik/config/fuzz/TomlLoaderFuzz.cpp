// TOML documents, as the configuration files of the configuration directory are read: whatever
// the bytes, the load ends in a result or a load error, never an exception or an abort, and
// keeps the promises every loader keeps (LoadResultChecks.h).
#include <cstddef>
#include <cstdint>

#include "sarvik/config/TomlLoader.h"
#include "sarvik/config/fuzz/LoadResultChecks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sarvik::config::fuzz::UseUtf8Locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return sarvik::config::fuzz::FuzzLoader(sarvik::config::LoadTomlData, data, size,
                                            {"Key ", "Failed to convert value for key "});
}
