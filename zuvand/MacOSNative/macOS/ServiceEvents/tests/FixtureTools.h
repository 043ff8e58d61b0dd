#pragma once
// Fixture stand-ins for dscl and launchctl in a temporary folder: two fixture programs that record
// the argument vector of every run and print the output the test served for that call (the
// user list for dscl; a domain's job list or one job's information for launchctl, the domain
// being a user id or the system's); a call with nothing served exits 113 with nothing printed.
// With Gate(), per-user listings wait for Open() and note how many listings ran at once when they
// began (each note appears whole, moved into place once written). Arguments are only ever data
// to the programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace macosnative::fixtures {

inline std::string FixtureText(const std::string& name) {
    return zv::testing::ReadFile(std::filesystem::path(MACOSNATIVE_FIXTURES) / name);
}

class FixtureTools {
public:
    // A domain: a user id, or the system's when absent.
    using Domain = std::optional<std::uint32_t>;

    FixtureTools() {
        for (const char* sub : {"running", "counts"}) {
            std::filesystem::create_directories(folder / sub);
        }
        dsclProgram.setExitCode(113);
        launchctlProgram.setExitCode(113);
        const std::string dir = "'" + folder.path().string() + "'";
        launchctlProgram.setPrelude("dir=" + dir +
                                    "\n"
                                    "if [ -e \"$dir/gated\" ] && [ \"$1\" = asuser ] && [ \"$#\" -eq 4 ]; then\n"
                                    "  mkdir \"$dir/running/$$\"; ls \"$dir/running\" | wc -l > \"$dir/count.$$\"\n"
                                    "  mv \"$dir/count.$$\" \"$dir/counts/$$\"\n"
                                    // A test that ends before it opens the gate removes this program;
                                    // the wait is bounded besides, so no listing outlives its test.
                                    "  waited=0\n"
                                    "  while [ ! -e \"$dir/open\" ] && [ -e \"$0\" ] && [ $waited -lt 6000 ]; do\n"
                                    "    sleep 0.01; waited=$((waited + 1))\n"
                                    "  done\n"
                                    "  rmdir \"$dir/running/$$\"\n"
                                    "fi");
    }

    // Gated listings still waiting end with the test.
    ~FixtureTools() { Open(); }

    std::string launchctl() const { return launchctlProgram.path().string(); }
    std::string dscl() const { return dsclProgram.path().string(); }

    void ServeUsers(const std::string& text) {
        dsclProgram.setOutput(text);
        dsclProgram.setExitCode(0);
    }
    void ServeList(Domain domain, const std::string& text) { launchctlProgram.answer(Call(domain, {}), text); }
    void ServeInfo(Domain domain, const std::string& label, const std::string& text) {
        launchctlProgram.answer(Call(domain, label), text);
    }

    // Every recorded argument vector (program first) of both tools, sorted.
    std::vector<std::vector<std::string>> Runs() const {
        std::vector<std::vector<std::string>> runs;
        for (const auto* program : {&dsclProgram, &launchctlProgram}) {
            for (auto run : program->runs()) {
                run.insert(run.begin(), program->path().string());
                runs.push_back(std::move(run));
            }
        }
        std::sort(runs.begin(), runs.end());
        return runs;
    }

    void Gate() const { folder.Write("gated", ""); }
    void Open() const { folder.Write("open", ""); }
    // How many gated listings ran at once when each began.
    std::vector<int> Counts() const {
        std::vector<int> counts;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "counts")) {
            counts.push_back(std::stoi(zv::testing::ReadFile(entry.path())));
        }
        return counts;
    }
    bool NoneRunning() const { return std::filesystem::is_empty(folder / "running"); }

    zv::testing::TempFolder folder;
    testing::FixtureProgram dsclProgram{folder / "bin", "dscl"};
    testing::FixtureProgram launchctlProgram{folder / "bin", "launchctl"};

private:
    testing::FixtureProgram::Arguments Call(Domain domain, const std::optional<std::string>& label) const {
        testing::FixtureProgram::Arguments arguments;
        if (domain) {
            arguments = {"asuser", std::to_string(*domain), launchctl()};
        }
        arguments.push_back("list");
        if (label) {
            arguments.push_back(*label);
        }
        return arguments;
    }
};

}  // namespace macosnative::fixtures
