// Property lists as large as a user may plant them, read and written by the module against
// libplist doing the same bare in the same run (the limit):
//   - an application's information list of 10,000, 40,000 and 150,000 keys (the last near the
//     8 MiB the readers take), every tenth key given twice, read for its three keys as the
//     inventory reads it, in XML and in binary form, against libplist's parse of the same bytes
//     (the binary form is read straight into the module's values, the XML form into the
//     platform's objects and then values);
//   - a seen list of 10,000, 40,000 and 160,000 paths written in binary form against libplist's
//     writer.
// The items per second of each case tell whether its time grows with the size alone: they stay
// level across the sizes when it does.
//
// Goals: a binary read within three times libplist's bare parse at each size, an XML read within
// its time; a write at most the time of libplist's, whose time grows with the square of the paths.

#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/plist/PropertyListCodec.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using platform::plist::PropertyArray;
using platform::plist::PropertyListFormat;
using platform::plist::PropertyValue;

const std::vector<std::string> kWantedKeys = {"CFBundleShortVersionString", "CFBundleVersion",
                                              "NSHumanReadableCopyright"};

std::string InfoListXml(int keys) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    const auto entry = [&](const std::string& key, const std::string& value) {
        xml += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    };
    entry("CFBundleShortVersionString", "2.1");
    for (int key = 0; key < keys; ++key) {
        entry("k" + std::to_string(key), "v" + std::to_string(key));
    }
    for (int key = 0; key < keys; key += 10) {
        entry("k" + std::to_string(key), "again");
    }
    entry("CFBundleVersion", "1000");
    return xml + "</dict>\n</plist>\n";
}

PropertyValue SeenList(int paths) {
    PropertyArray list;
    for (int path = 0; path < paths; ++path) {
        list.emplace_back("/Users/ann/Library/Logs/DiagnosticReports/Report_" + std::to_string(path) + ".crash");
    }
    return PropertyValue(std::move(list));
}

// The information lists in both forms, made once for the run and removed at its end.
class Fixture {
public:
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
    const fs::path& file(int keys, PropertyListFormat format) {
        auto& path = m_files[{keys, format}];
        if (path.empty()) {
            std::string bytes = InfoListXml(keys);
            if (format == PropertyListFormat::Binary) {
                bytes = *platform::plist::serializePropertyList(*platform::plist::parsePropertyList(bytes), format);
            }
            path = m_root / ((format == PropertyListFormat::Binary ? "binary-" : "xml-") + std::to_string(keys));
            std::ofstream(path, std::ios::binary) << bytes;
        }
        return path;
    }

private:
    Fixture() = default;

    zv::bench::ScratchFolder m_scratch{"property-list-bench"};
    fs::path m_root = m_scratch.path();
    std::map<std::pair<int, PropertyListFormat>, fs::path> m_files;
};

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void DropLogLine(std::uint32_t, const char*, const char*) {}

void Read(benchmark::State& state, PropertyListFormat format) {
    macosnative::Logger::shared().registerLogsWithCollector(&DropLogLine);
    const auto keys = static_cast<int>(state.range(0));
    const fs::path& file = Fixture::shared().file(keys, format);
    std::size_t found = 0;
    for (auto _ : state) {
        found = macosnative::CommonUtils::getPlistAttributes(kWantedKeys, file).size();
    }
    state.counters["keys_found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * keys);
}

void BareParse(benchmark::State& state, PropertyListFormat format) {
    const auto keys = static_cast<int>(state.range(0));
    const fs::path& file = Fixture::shared().file(keys, format);
    for (auto _ : state) {
        const std::string bytes = ReadWhole(file);
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetItemsProcessed(state.iterations() * keys);
}

void ReadXml(benchmark::State& state) {
    Read(state, PropertyListFormat::Xml);
}
void ReadBinary(benchmark::State& state) {
    Read(state, PropertyListFormat::Binary);
}
void BareXml(benchmark::State& state) {
    BareParse(state, PropertyListFormat::Xml);
}
void BareBinary(benchmark::State& state) {
    BareParse(state, PropertyListFormat::Binary);
}

void WriteSeenList(benchmark::State& state) {
    const auto paths = static_cast<int>(state.range(0));
    const PropertyValue list = SeenList(paths);
    std::size_t size = 0;
    for (auto _ : state) {
        size = platform::plist::serializePropertyList(list, PropertyListFormat::Binary)->size();
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations() * paths);
}

void BareWriteSeenList(benchmark::State& state) {
    const auto paths = static_cast<int>(state.range(0));
    plist_t list = plist_new_array();
    const PropertyValue seen = SeenList(paths);
    for (const auto& path : *seen.array()) {
        plist_array_append_item(list, plist_new_string(path.text()->c_str()));
    }
    for (auto _ : state) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(list, &bytes, &length);
        benchmark::DoNotOptimize(bytes);
        plist_to_bin_free(bytes);
    }
    plist_free(list);
    state.SetItemsProcessed(state.iterations() * paths);
}

constexpr int kSizes[] = {10000, 40000, 150000};
constexpr int kPaths[] = {10000, 40000, 160000};

void Sizes(benchmark::internal::Benchmark* bench) {
    for (const int keys : kSizes) {
        bench->Arg(keys);
    }
}

void PathCounts(benchmark::internal::Benchmark* bench) {
    for (const int paths : kPaths) {
        bench->Arg(paths);
    }
}

BENCHMARK(ReadXml)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
// libplist's XML parse grows faster than the square of the keys (2 s at 40,000, three minutes at
// 150,000 here): its largest size runs once, or five repetitions would hold the program a quarter
// of an hour for a ratio three orders of magnitude from its goal.
BENCHMARK(BareXml)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareXml)->Arg(kSizes[2])->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBinary)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareBinary)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteSeenList)->Apply(PathCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareWriteSeenList)->Apply(PathCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<zv::bench::Pair> Pairs() {
    std::vector<zv::bench::Pair> pairs;
    for (const int keys : kSizes) {
        const std::string n = std::to_string(keys);
        const std::string bareXml =
            keys == kSizes[2] ? "BareXml/" + n + "/repeats:1/real_time" : "BareXml/" + n + "/real_time";
        pairs.emplace_back("XML list of " + n + " keys / libplist parse", "ReadXml/" + n + "/real_time", bareXml,
                           zv::bench::AtMost(1.0));
        pairs.emplace_back("binary list of " + n + " keys / libplist parse", "ReadBinary/" + n + "/real_time",
                           "BareBinary/" + n + "/real_time", zv::bench::AtMost(3.0));
    }
    for (const int paths : kPaths) {
        const std::string n = std::to_string(paths);
        pairs.emplace_back("seen list of " + n + " paths written / libplist", "WriteSeenList/" + n + "/real_time",
                           "BareWriteSeenList/" + n + "/real_time", zv::bench::AtMost(1.0));
    }
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::RunPaired(argc, argv, Pairs());
}
