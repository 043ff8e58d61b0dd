#pragma once
// The module's record of one process: its ids, user ids, executable path, arguments and the chain
// of its ancestors, filled from the kernel's process table. Event sources build one per event
// they describe; -1 and 0xFFFFFFFF mean "unset" in every numeric field.
//
//   auto process = macosnative::Process::withPid(pid);     // absent when the process has no path
//   if (process) log(process->description());
//
// A Process belongs to one thread at a time and locks nothing. The process table is a
// constructor argument so tests can read a prepared one.

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processlist/ProcessTable.h"

namespace macosnative {

class Process {
public:
    explicit Process(std::shared_ptr<const platform::processlist::ProcessTable> table = systemTable());

    // The filled record of a running process, or absent when no executable path can be found.
    static std::optional<Process> withPid(
        std::int32_t pid, std::shared_ptr<const platform::processlist::ProcessTable> table = systemTable());
    // The parent's id from the process table, or -1.
    static std::int32_t getParentID(std::int32_t pid, const platform::processlist::ProcessTable& table);

    void getUser();
    void pathFromPid();
    void getArgs();
    void enumerateAncestors();
    // True unless signalling the process with signal 0 fails with "no such process".
    bool isProcessAlive() const;
    std::string description() const;

    static std::shared_ptr<const platform::processlist::ProcessTable> systemTable();

    std::uint16_t type = 0;
    std::int32_t pid = -1;
    std::uint32_t exit = 0xFFFFFFFF;
    std::int32_t ppid = -1;
    std::uint32_t uid = 0xFFFFFFFF;
    std::uint32_t ruid = 0xFFFFFFFF;
    std::uint32_t sid = 0xFFFFFFFF;
    std::optional<std::string> path;
    std::vector<std::int32_t> ancestors;
    std::vector<std::string> arguments;
    timeval timestamp{};

private:
    std::shared_ptr<const platform::processlist::ProcessTable> m_table;
};

// The executable path recorded in an argument block (the text after its 4-byte count), bounded by
// the block: absent when the block is too short or holds no terminating NUL.
std::optional<std::string> recordedExecutablePath(const std::vector<char>& block);
// Up to the block's argument count of arguments; texts that are not valid UTF-8 are skipped.
std::vector<std::string> argumentsOfBlock(const std::vector<char>& block);

}  // namespace macosnative
