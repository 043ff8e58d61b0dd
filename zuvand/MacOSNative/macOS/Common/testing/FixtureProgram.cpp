// The program keeps everything it reads in its state folder, each file replaced whole by the
// test: "output", "errors" and "code" for every run; "answers/<size>-<N>.args" (the arguments,
// each ended by a NUL, as a run records its own, <size> bytes in all) with "<size>-<N>.output"
// and "<size>-<N>.code" for one argument vector; "prelude" sourced before answering. A run
// records itself as "runs/<nanoseconds>-<pid>".
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <tuple>

#include "testing/Files.h"

namespace macosnative::testing {
namespace fs = std::filesystem;
namespace {

// {"a", "bc"} becomes 1 + 1 + 2 + 1 = 5 bytes. No arguments give no bytes, while one empty
// argument gives a single NUL, so the two stay distinct.
std::string nulEnded(const FixtureProgram::Arguments& arguments) {
    std::string bytes;
    for (const auto& argument : arguments) {
        bytes += argument;
        bytes += '\0';
    }
    return bytes;
}

// Undoes nulEnded(). Empty bytes give no arguments, and anything after the last NUL is dropped.
FixtureProgram::Arguments splitNulEnded(const std::string& bytes) {
    FixtureProgram::Arguments arguments;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// A record's start time and process id, from its name.
std::tuple<unsigned long long, unsigned long long, std::string> startOf(const std::string& name) {
    const auto dash = name.find('-');
    try {
        // Numbers rather than text, because as text process id "100" would sort before "99". The
        // name comes last to settle ties, and a name that does not parse sorts first with zeros.
        return {std::stoull(name.substr(0, dash)), std::stoull(name.substr(dash + 1)), name};
    } catch (const std::exception&) {
        return {0, 0, name};
    }
}

}  // namespace

FixtureProgram::FixtureProgram(const fs::path& folder, const std::string& name)
    : m_path(folder / name), m_state(folder / (name + ".fixture")) {
    // The script holds this path between single quotes, so a quote within it would end the string
    // early and leave the rest to the shell as code.
    if (m_state.string().find('\'') != std::string::npos) {
        ADD_FAILURE() << "a fixture program's folder may hold no quote: " << m_state;
    }
    // The folders come before the files written into them, and the script comes last, so that by
    // the time it can be run the state files it reads exist.
    fs::create_directories(m_state / "runs");
    fs::create_directories(m_state / "answers");
    setOutput("");
    setErrorOutput("");
    setExitCode(0);
    setPrelude("");
    writeScript();
}

// The argument count is tested before printf because printf with no arguments would still write
// one NUL, which reads back as one empty argument. The size adds one per argument for its NUL, to
// match the size answer() puts in the file names. A matching answer exits at once, so the general
// error output is not printed for it.
void FixtureProgram::writeScript() const {
    // Only answers of the run's record size are compared, so a run starts few programs.
    static constexpr std::string_view kScript = R"sh(#!/bin/sh
state=STATE
record="$state/runs/$(date +%s%N)-$$"
if [ $# -gt 0 ]; then printf '%s\0' "$@"; fi > "$record.part"
mv "$record.part" "$record"
. "$state/prelude"
size=0
for argument in "$@"; do size=$((size + ${#argument} + 1)); done
for answer in "$state"/answers/"$size"-*.args; do
  if [ -f "$answer" ] && cmp -s "$answer" "$record"; then
    cat "${answer%.args}.output"
    read -r code < "${answer%.args}.code"
    exit "$code"
  fi
done
cat "$state/output"
if [ -s "$state/errors" ]; then cat "$state/errors" >&2; fi
read -r code < "$state/code"
exit "$code"
)sh";
    std::string script(kScript);
    // Only the first "STATE" is replaced, the one in the assignment near the top; the rest of the
    // script reads the shell variable. For a folder /tmp/t and the name tool the line becomes
    // state='/tmp/t/tool.fixture'.
    script.replace(script.find("STATE"), 5, "'" + m_state.string() + "'");
    zv::testing::WriteFile(m_path, script);
    fs::permissions(m_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

void FixtureProgram::setOutput(std::string_view bytes) {
    zv::testing::ReplaceFile(m_state / "output", bytes);
}

void FixtureProgram::setOutputFrom(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // The failure does not stop the function: the stream then yields nothing and the output is
        // set to empty.
        ADD_FAILURE() << "no fixture file " << file;
    }
    setOutput(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void FixtureProgram::setErrorOutput(std::string_view bytes) {
    zv::testing::ReplaceFile(m_state / "errors", bytes);
}

void FixtureProgram::setExitCode(int code) {
    // The newline ends the line that the script's `read` takes the code from.
    zv::testing::ReplaceFile(m_state / "code", std::to_string(code) + "\n");
}

// Slot numbers run across all sizes. If {"a", "bc"} is answered first it gets "5-0"; {"-x"} then
// gets "3-1"; answering {"a", "bc"} again finds "5-0" and replaces its output and code.
void FixtureProgram::answer(const Arguments& arguments, std::string_view output, int exitCode) {
    const std::string bytes = nulEnded(arguments);
    const std::string prefix = (m_state / "answers" / std::to_string(bytes.size())).string() + "-";
    std::size_t slot = 0;
    for (; slot < m_answers; ++slot) {
        const fs::path args = prefix + std::to_string(slot) + ".args";
        // A slot taken by an answer of another size has no file under this prefix, so the
        // existence test passes over it.
        if (fs::exists(args) && zv::testing::ReadFile(args) == bytes) {
            break;
        }
    }
    const std::string base = prefix + std::to_string(slot);
    zv::testing::ReplaceFile(base + ".output", output);
    zv::testing::ReplaceFile(base + ".code", std::to_string(exitCode) + "\n");
    if (slot == m_answers) {
        zv::testing::ReplaceFile(base + ".args", bytes);  // last: a run sees the answer whole
        ++m_answers;
    }
}

void FixtureProgram::setPrelude(std::string_view shell) {
    zv::testing::ReplaceFile(m_state / "prelude", std::string(shell) + "\n");
}

std::vector<std::string> FixtureProgram::recordNames() const {
    std::vector<std::tuple<unsigned long long, unsigned long long, std::string>> started;
    for (const auto& name : zv::testing::FileNames(m_state / "runs")) {
        // Finished names hold only the time, a dash and the process id, so a dot marks an
        // unfinished record.
        if (name.find('.') == std::string::npos) {  // "<name>.part" is still being written
            started.push_back(startOf(name));
        }
    }
    std::sort(started.begin(), started.end());
    std::vector<std::string> names;
    for (auto& [time, pid, name] : started) {
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<FixtureProgram::Arguments> FixtureProgram::read(const std::vector<std::string>& names) const {
    std::vector<Arguments> runs;
    for (const auto& name : names) {
        runs.push_back(splitNulEnded(zv::testing::ReadFile(m_state / "runs" / name)));
    }
    return runs;
}

std::vector<FixtureProgram::Arguments> FixtureProgram::runs() const {
    return read(recordNames());
}

std::vector<FixtureProgram::Arguments> FixtureProgram::takeRuns() {
    // The names are listed once and used for both reading and removing. A run recorded in between
    // is neither returned nor deleted, and the next call finds it.
    const auto names = recordNames();
    auto taken = read(names);
    for (const auto& name : names) {
        fs::remove(m_state / "runs" / name);
    }
    return taken;
}

}  // namespace macosnative::testing
