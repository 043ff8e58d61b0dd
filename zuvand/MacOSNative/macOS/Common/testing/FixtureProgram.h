#pragma once
// A stand-in for a system tool (system_profiler, launchctl, powermetrics, ...) in a test: a
// `#!/bin/sh` program written into a folder of the test that notes the argument vector of every
// run, then prints the output the test gave it and exits with the code it gave. The code under
// test runs it through its real command runner at the path the test hands it.
//
//   zv::testing::TempFolder folder;
//   macosnative::testing::FixtureProgram profiler(folder.path(), "system_profiler");
//   profiler.setOutputFrom(fixtures / "tools/system_profiler/two-gpus.out");
//   SystemProfiler search(std::make_shared<CommandRunner>(), profiler.path().string());
//   ...
//   EXPECT_EQ(profiler.runs(), (std::vector<FixtureProgram::Arguments>{{"SPDisplaysDataType", "-json"}}));
//
// A run answers what answer() set for its exact arguments, else the output, error output and exit
// code set for every run (nothing and 0 at first). A prelude (shell lines the test writes) runs
// after the run is noted and before it answers, for a tool that must hang, wait for a file or
// exec something else. Arguments reach the program as data only: none is evaluated.
//
// Each run's record is written whole (to a temporary name, then renamed), so runs() never sees
// half of one; runs() lists them in the order they began. The answers may change between runs
// and while runs go on (each is replaced whole too). The program and its records live in
// "<name>" and "<name>.fixture/" in the folder, which must outlive the object's use.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace macosnative::testing {

class FixtureProgram {
public:
    using Arguments = std::vector<std::string>;

    FixtureProgram(const std::filesystem::path& folder, const std::string& name);
    FixtureProgram(const FixtureProgram&) = delete;
    FixtureProgram& operator=(const FixtureProgram&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // What every run prints and how it exits, unless an answer() fits its arguments.
    void setOutput(std::string_view bytes);
    void setOutputFrom(const std::filesystem::path& file);  // a fixture file's bytes
    void setErrorOutput(std::string_view bytes);
    void setExitCode(int code);
    // What a run with exactly these arguments prints and how it exits.
    void answer(const Arguments& arguments, std::string_view output, int exitCode = 0);
    void setPrelude(std::string_view shell);

    // The arguments (without the program's own name) of each run so far, in the order they began.
    std::vector<Arguments> runs() const;
    std::size_t runCount() const { return runs().size(); }
    // The same, forgotten.
    std::vector<Arguments> takeRuns();

private:
    void writeScript() const;
    std::vector<std::string> recordNames() const;
    std::vector<Arguments> read(const std::vector<std::string>& names) const;

    const std::filesystem::path m_path;
    const std::filesystem::path m_state;
    std::size_t m_answers = 0;
};

}  // namespace macosnative::testing
