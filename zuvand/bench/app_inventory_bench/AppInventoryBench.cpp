// One scan of the application inventory over a tree of 10,000 application bundles laid out as an
// applications folder (100 folders of 100 bundles, each bundle with its information list, an
// executable, resources and a signature folder), against walking the same tree bare with nftw
// in the same run (the limit): the scan reads and parses every bundle's information list and
// rewrites the cache, but never enters a bundle; the bare walk visits every entry.
//
// Goal: a scan within twice the bare walk.

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppGenerator.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "testing/bench/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Multiplied with kBundlesPerFolder this gives 10,000 bundles. Each bundle adds ten entries, five
// folders and five files, so the whole tree holds 100 * 100 * 10 + 100 + 1 = 100,101 entries,
// counting the application folder itself.
constexpr int kFolders = 100;
constexpr int kBundlesPerFolder = 100;

// An information list like an application's, about 1.5 KiB.
std::string InfoList(int number) {
    // The number makes the executable, identifier and name of each bundle unique, so no two lists
    // in the tree are equal.
    const std::string n = std::to_string(number);
    // For number 42 the list names App42, com.example.app42, short version 2.2.1 and build 1042.
    // The short version repeats every ten bundles, while the build number does not repeat.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>App" +
           n +
           "</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.app" +
           n +
           "</string>\n"
           "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
           "\t<key>CFBundleName</key>\n\t<string>App " +
           n +
           "</string>\n"
           "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>2." +
           std::to_string(number % 10) +
           ".1</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" +
           std::to_string(1000 + number) +
           "</string>\n"
           "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.0</string>\n"
           "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n"
           "\t<key>NSHumanReadableCopyright</key>\n\t<string>Copyright 2024 Example Ltd. All rights "
           "reserved.</string>\n"
           "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n"
           "\t<key>CFBundleDocumentTypes</key>\n\t<array>\n\t\t<dict>\n"
           "\t\t\t<key>CFBundleTypeName</key>\n\t\t\t<string>Document</string>\n"
           "\t\t\t<key>CFBundleTypeRole</key>\n\t\t\t<string>Editor</string>\n"
           "\t\t\t<key>LSItemContentTypes</key>\n\t\t\t<array>\n\t\t\t\t<string>public.plain-text</string>\n"
           "\t\t\t</array>\n\t\t</dict>\n\t</array>\n"
           "</dict>\n</plist>\n";
}

void Write(const fs::path& file, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is flushed before
    // the caller goes on.
    std::ofstream(file, std::ios::binary) << bytes;
}

// The tree, made once for the whole run and removed at its end.
class Fixture {
public:
    // The tree is built on the first call. Both cases call this before their timed loop, which
    // keeps the writing of the files out of the measured time.
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
    const std::string& applications() const { return m_applications; }
    const std::string& cache() const { return m_cache; }
    const std::string& passwd() const { return m_passwd; }

private:
    Fixture() {
        m_applications = m_root + "/Applications";
        m_cache = m_root + "/cache";
        m_passwd = m_root + "/passwd";
        // A single account in passwd format, so that this input of the scan is the same on every
        // machine.
        std::ofstream(m_passwd) << "root:x:0:0:root:/root:/bin/sh\n";
        // The number runs on across folders instead of starting again in each: bundle 7 of folder
        // 3 is App307.
        int number = 0;
        for (int folder = 0; folder < kFolders; ++folder) {
            const fs::path parent = fs::path(m_applications) / ("Folder" + std::to_string(folder));
            for (int bundle = 0; bundle < kBundlesPerFolder; ++bundle, ++number) {
                const fs::path contents = parent / ("App" + std::to_string(number) + ".app") / "Contents";
                // Missing parents are made as well, so this first call also creates the folder,
                // the bundle and Contents.
                fs::create_directories(contents / "MacOS");
                fs::create_directories(contents / "Resources");
                fs::create_directories(contents / "_CodeSignature");
                Write(contents / "Info.plist", InfoList(number));
                Write(contents / "PkgInfo", "APPL????");
                // The file name has to match the CFBundleExecutable value that InfoList writes for
                // the same number.
                Write(contents / "MacOS" / ("App" + std::to_string(number)), std::string(4096, '\x7f'));
                Write(contents / "Resources" / "AppIcon.icns", std::string(2048, 'i'));
                Write(contents / "_CodeSignature" / "CodeResources", std::string(1024, 's'));
            }
        }
    }

    // Members are initialized in the order they are declared, so the scratch folder must stay
    // ahead of m_root, which takes its path.
    zv::bench::ScratchFolder m_scratch{"app-inventory-bench"};
    std::string m_root = m_scratch.path().string(), m_applications, m_cache, m_passwd;
};

void DropLogLine(std::uint32_t, const char*, const char*) {}

// An nftw callback gets no pointer for the caller's own data, so the count has to live outside it.
std::size_t g_entries = 0;
int CountEntry(const char*, const struct stat*, int, struct FTW*) {
    ++g_entries;
    // Any value other than zero would end the walk early.
    return 0;
}

void BareWalk(benchmark::State& state) {
    const auto& fixture = Fixture::shared();
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the entries of one walk and not the sum of
        // them all.
        g_entries = 0;
        // FTW_PHYS keeps the walk from following symbolic links. The limit of 64 open descriptors
        // is far above the five folder levels of the tree, so nftw need not close and reopen
        // folders on the way.
        nftw(fixture.applications().c_str(), &CountEntry, 64, FTW_PHYS);
        benchmark::DoNotOptimize(g_entries);
    }
    state.counters["entries"] = static_cast<double>(g_entries);
}

void InventoryScan(benchmark::State& state) {
    macosnative::Logger::shared().registerLogsWithCollector(&DropLogLine);
    const auto& fixture = Fixture::shared();
    // One generator serves all passes. The fixture only names the cache path and creates no file
    // there, so the first scan of the run starts without one.
    macosnative::AppGenerator inventory(fixture.cache(), {fixture.applications()}, fixture.passwd());
    std::size_t found = 0;
    for (auto _ : state) {
        found = inventory.genApps().size();
    }
    // Shows whether the scan saw the full tree: 10,000 is expected here.
    state.counters["bundles"] = static_cast<double>(found);
}

// Wall-clock time is what counts, because processor time would leave out any waiting for the disk.
BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InventoryScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
