#pragma once
// Fixture stand-ins for dscl and launchctl in a temporary folder: one shell program that records
// the argument vector it was given (one file per run, one argument a line) and prints the
// output the test put under "out/" for that call ("dscl.out", "list-<domain>.out",
// "info-<domain>-<label>", the domain being a user id or "system"); a call with no output
// prepared exits 113 with nothing printed. With "gated" present, per-user listings wait for
// "open" and note how many listings ran at once when they began (each note appears whole, moved
// into place once written). Arguments are only ever
// quoted data to the script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace macosnative::fixtures {

inline std::string FixtureText(const std::string& name) {
    return zv::testing::ReadFile(std::filesystem::path(MACOSNATIVE_FIXTURES) / name);
}

class FixtureTools {
public:
    FixtureTools() {
        for (const char* sub : {"out", "argv", "running", "counts"}) {
            std::filesystem::create_directories(folder / sub);
        }
        const std::string dir = folder.path().string();
        folder.Write("bin/tool",
                     "#!/bin/sh\n"
                     "dir='" +
                         dir +
                         "'\n"
                         "record=$(mktemp \"$dir/argv/run.XXXXXX\")\n"
                         "printf '%s\\n' \"$0\" \"$@\" > \"$record\"\n"
                         "case \"$0\" in *dscl) exec cat \"$dir/out/dscl.out\" ;; esac\n"
                         "domain=system\n"
                         "if [ \"$1\" = asuser ]; then domain=$2; shift 3; fi\n"
                         "if [ \"$#\" -eq 1 ]; then file=\"$dir/out/list-$domain.out\"; else "
                         "file=\"$dir/out/info-$domain-$2\"; fi\n"
                         "if [ -e \"$dir/gated\" ] && [ \"$domain\" != system ] && [ \"$#\" -eq 1 ]; then\n"
                         "  mkdir \"$dir/running/$$\"; ls \"$dir/running\" | wc -l > \"$dir/count.$$\"\n"
                         "  mv \"$dir/count.$$\" \"$dir/counts/$$\"\n"
                         "  while [ ! -e \"$dir/open\" ]; do sleep 0.01; done\n"
                         "  rmdir \"$dir/running/$$\"\n"
                         "fi\n"
                         "if [ -f \"$file\" ]; then cat \"$file\"; else exit 113; fi\n");
        chmod((folder / "bin/tool").c_str(), 0755);
        std::filesystem::create_symlink(folder / "bin/tool", folder / "bin/launchctl");
        std::filesystem::create_symlink(folder / "bin/tool", folder / "bin/dscl");
    }

    std::string launchctl() const { return (folder / "bin/launchctl").string(); }
    std::string dscl() const { return (folder / "bin/dscl").string(); }
    void Serve(const std::string& name, const std::string& text) const { folder.Write("out/" + name, text); }

    // Every recorded argument vector (program first), sorted.
    std::vector<std::vector<std::string>> Runs() const {
        std::vector<std::vector<std::string>> runs;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "argv")) {
            std::ifstream in(entry.path());
            std::vector<std::string> run;
            for (std::string line; std::getline(in, line);) {
                run.push_back(line);
            }
            runs.push_back(run);
        }
        std::sort(runs.begin(), runs.end());
        return runs;
    }

    std::vector<int> Counts() const {
        std::vector<int> counts;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "counts")) {
            counts.push_back(std::stoi(zv::testing::ReadFile(entry.path())));
        }
        return counts;
    }

    zv::testing::TempFolder folder;
};

// Log lines through a registered collector, for the lifetime of the object.
class LogLines {
public:
    LogLines() {
        Logger::shared().registerLogsWithCollector(&Collect);
        Clear();
    }
    ~LogLines() { Logger::shared().unregisterLogsCollector(); }
    static void Clear() {
        std::lock_guard guard(mutex());
        lines().clear();
    }
    static std::vector<std::string> Messages() {
        std::lock_guard guard(mutex());
        std::vector<std::string> messages;
        for (const auto& [level, message] : lines()) {
            messages.push_back(message);
        }
        return messages;
    }
    static bool Has(const std::string& message) {
        const auto all = Messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    static std::vector<std::pair<std::uint32_t, std::string>> All() {
        std::lock_guard guard(mutex());
        return lines();
    }

private:
    static std::mutex& mutex() {
        static std::mutex value;
        return value;
    }
    static std::vector<std::pair<std::uint32_t, std::string>>& lines() {
        static std::vector<std::pair<std::uint32_t, std::string>> value;
        return value;
    }
    static void Collect(std::uint32_t level, const char*, const char* message) {
        std::lock_guard guard(mutex());
        lines().emplace_back(level, message);
    }
};

}  // namespace macosnative::fixtures
