// Costs of the configuration layer against its floor: loading a 2,000-key TOML file into a file
// storage versus toml++ parsing the same file alone, and key lookups through a proxy storage
// (with the heap allocations each lookup makes, counted by this program's operator new).
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include "sarvik/config/MemoryStorage.h"
#include "sarvik/config/MutableProxyStorage.h"
#include "sarvik/config/TomlFileStorage.h"
#include "sarvik/config/TomlLoader.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

// The counting operator new below hands out malloc'd blocks, so its delete frees them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Covers every allocation in the program, the benchmark library's included, so a case must take
// the difference between two readings. Relaxed order is enough for a plain count.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replaces the global operator for the whole program. The default array form calls this one, so
// arrays are counted too.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, but operator new must return a usable pointer even for size zero,
    // hence the one byte.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
// The compiler may choose this sized form, so it has to release blocks the same way as the plain
// one.
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using namespace sarvik::config;

constexpr int kTables = 100;
constexpr int kKeysPerTable = 20;  // 2,000 keys in all, plus the 100 tables

// Cycles through integer, string, boolean and float values, five of each per table. In table 3,
// Setting4 is 148, Setting5 is "value-3-5", Setting6 is true and Setting7 is 7.5.
std::string Document() {
    std::ostringstream toml;
    for (int table = 0; table < kTables; ++table) {
        toml << "[Component" << table << "]\n";
        for (int key = 0; key < kKeysPerTable; ++key) {
            toml << "Setting" << key << " = ";
            switch (key % 4) {
                case 0:
                    toml << key * 37 << "\n";
                    break;
                case 1:
                    toml << "\"value-" << table << "-" << key << "\"\n";
                    break;
                case 2:
                    // Only keys 2, 6, 10, 14 and 18 get here; 6 and 18 become true, the others
                    // false.
                    toml << (key % 3 == 0 ? "true" : "false") << "\n";
                    break;
                default:
                    toml << key << ".5\n";
                    break;
            }
        }
    }
    return toml.str();
}

const std::filesystem::path& DocumentPath() {
    // Declared before the path, which is built from it, and therefore destroyed after it at exit.
    static const zv::bench::ScratchFolder folder("config-bench");
    static const std::filesystem::path path = [] {
        auto file = folder / "config.ini";
        // The temporary stream closes here, so the document is complete on disk before the path is
        // handed out.
        std::ofstream(file) << Document();
        return file;
    }();
    return path;
}

void BM_TomlParseAlone(benchmark::State& state) {
    for (auto _ : state) {
        // Parsing consumes the stream, so each pass opens the file again. Opening is thus part of
        // the floor, as it is part of the loads compared with it.
        std::ifstream stream(DocumentPath());
        toml::table table = toml::parse(stream);
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(state.iterations() * kTables * kKeysPerTable);
}
BENCHMARK(BM_TomlParseAlone)->Unit(benchmark::kMicrosecond);

void BM_LoadTomlFile(benchmark::State& state) {
    for (auto _ : state) {
        // The result is destroyed at the end of each pass, so the time includes tearing it down.
        auto loaded = LoadTomlFile(DocumentPath());
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * kTables * kKeysPerTable);
}
BENCHMARK(BM_LoadTomlFile)->Unit(benchmark::kMicrosecond);

void BM_OpenTomlFileStorage(benchmark::State& state) {
    for (auto _ : state) {
        auto storage = OpenTomlFileStorage(DocumentPath(), nullptr, nullptr, nullptr, "", StorageFlag::ReadOnly);
        benchmark::DoNotOptimize(storage);
    }
    state.SetItemsProcessed(state.iterations() * kTables * kKeysPerTable);
}
BENCHMARK(BM_OpenTomlFileStorage)->Unit(benchmark::kMicrosecond);

// Lookups of integer settings through a proxy over a snapshot of `state.range(0)` entries.
void BM_ProxyLookup(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    ValueMap values;
    std::vector<Key> keys;
    for (int i = 0; i < entries; ++i) {
        // Twenty settings per component, as in the TOML document: entry 45 becomes
        // Component2/Setting5.
        keys.emplace_back(
            sarvik::PlatformString("Component" + std::to_string(i / 20) + "/Setting" + std::to_string(i % 20)), '/');
        // The key is copied, because the loop needs its own list of ready-made keys. Building keys
        // there would add allocations that are not the lookup's.
        values.emplace(keys.back(), Value(std::int64_t{i}));
    }
    auto proxy = CreateMutableProxyStorage(CreateMemoryStorage(std::move(values), "", StorageFlag::ReadOnly), "", {});
    std::size_t next = 0;
    // Read after the map, the keys and the proxy exist, so their allocations stay out of the
    // average.
    const std::uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        auto value = proxy->ReadValue(keys[next]);
        benchmark::DoNotOptimize(value);
        // Goes through the keys in turn and wraps at the end, so lookups spread over the whole
        // snapshot instead of repeating one entry.
        if (++next == keys.size())
            next = 0;
    }
    state.counters["allocs/lookup"] = benchmark::Counter(static_cast<double>(g_allocations.load() - allocationsBefore) /
                                                         static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
// The middle size equals the key count of the document; the sizes around it show how the cost
// grows with the snapshot.
BENCHMARK(BM_ProxyLookup)->Arg(100)->Arg(2000)->Arg(20000);

}  // namespace

int main(int argc, char** argv) {
    // If this locale is not installed, setlocale returns null and the program stays in its current
    // one.
    std::setlocale(LC_ALL, "en_US.UTF-8");
    // The names must match the registered functions exactly. The proxy lookup is in no pair, so no
    // limit is set for it here.
    const int status = zv::bench::RunPaired(
        argc, argv,
        {{"loading a TOML file / toml++ parse", "BM_LoadTomlFile", "BM_TomlParseAlone", zv::bench::AtMost(1.5)},
         {"opening a TOML file storage / toml++ parse", "BM_OpenTomlFileStorage", "BM_TomlParseAlone",
          zv::bench::AtMost(1.5)}});
    // If the cases that ran never asked for the document, this call first writes it and then
    // removes it.
    std::filesystem::remove(DocumentPath());
    return status;
}
