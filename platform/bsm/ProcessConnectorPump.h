#pragma once
// Process events of the whole machine as an audit pipe: the kernel's process connector (netlink;
// root only) reports every fork, exec and exit, and the pump writes each as the audit record the
// system would (fork: header, argument 1 = child pid, subject of the parent; execve: header,
// exec arguments, path, subject; exit: header, exit status, subject) into a FIFO that a process
// source opens as its audit pipe. Subject ids come from "/proc/PID/status", "loginuid" and
// "sessionid" the first time a process is seen; from then on its ConnectorProcessTable keeps
// them with the kernel's own events (its user and group id changes included), and a source that
// reads the records asks that table for parents and images instead of "/proc". Threads other
// than a process's first are left out.
//
//   std::error_code error;
//   auto pump = platform::bsm::ProcessConnectorPump::start(folder / "auditpipe", error);
//   ProcessEvents source(folder / "auditpipe", notifications, pump->processTable());
//   pump.reset();                                   // stops, closes and removes the FIFO
//
// The connector's exec event names only the process, and a short-lived one is gone before
// "/proc" can be read. So the path of an exec comes from the kernel's exec-opens where this
// process may watch them (ExecOpenWatch: fanotify, with CAP_SYS_ADMIN on Linux 5.0 and later),
// which name the file even after the process ended; the opens of each exec are matched to it by
// the process's id (ExecOpenChains). Where the kernel offers no exec-opens, or for a program on
// a file system that is not watched (FUSE, network), the path is read from "/proc/PID/exe" as
// soon as the exec is reported. One log line at the start says which of the two it is. The
// arguments are read from "/proc/PID/cmdline" at once; a process gone by then has an exec record
// with its path and no arguments. An exec record with neither is a start that a source drops:
// the pump counts those and says so, a line at a user's first in 10 seconds and one with the
// count of the 10 seconds at their end, and the count in all when it stops (DroppedStarts).
//
// An exit status is the process's own (0-255), or 128 plus the signal that ended it. Exec
// arguments past 32 KiB are left out, and a last argument says how many bytes. The pump never waits on a full FIFO:
// records the reader has not taken yet wait in memory (up to 16 MiB, past which the kernel's queue holds the events),
// so the pump keeps reading the kernel and the processes it reports. stop() ends it at once.
// Owns its socket, its exec-open watch, its FIFO and its thread; the observer runs on that
// thread, and so does the log after its first line, which start() writes on the caller's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bsm/ConnectorProcessTable.h"
#include "platform/bsm/DroppedStarts.h"
#include "platform/bsm/ExecOpenChains.h"
#include "platform/bsm/ExecOpenWatch.h"
#include "platform/peers/DescriptorLimitPause.h"
#include "platform/peers/PeerWarningLimit.h"
#include "platform/processlist/ProcessTable.h"

namespace platform::bsm {

class ProcessConnectorPump {
public:
    struct Event {
        enum Kind { fork, exec, exit } kind = fork;
        std::int32_t pid = 0;                 // the child, the exec'ing or the exiting process
        std::uint64_t kernelNanoseconds = 0;  // CLOCK_MONOTONIC of the kernel's event
    };
    using Observer = std::function<void(const Event& event)>;
    // A line for the host's log; without one, lines go to standard error.
    using Log = std::function<void(const std::string& line)>;

    struct Counts {
        std::uint64_t forks = 0;
        std::uint64_t execs = 0;
        std::uint64_t exits = 0;
        // Times the kernel reported that events were dropped before the pump could read them.
        std::uint64_t overruns = 0;
        // Execs whose path came from the kernel's exec-opens.
        std::uint64_t imagesFromExecOpens = 0;
        // Exec records without path or arguments: starts that a source drops.
        std::uint64_t startsWithoutProgram = 0;
        // File systems whose exec-opens the pump watches now.
        std::uint64_t fileSystemsWatched = 0;
        // Times the kernel's queue of exec-opens overflowed.
        std::uint64_t execOpenLosses = 0;
        // Files of users' floods whose exec-opens the kernel reports no more.
        std::uint64_t floodFilesIgnored = 0;
    };

    // Creates the FIFO (which must not exist) and starts listening; null with `error` set when
    // the FIFO cannot be made or the connector refuses (EPERM without root). The observer, when
    // set, sees each event after its record is written.
    static std::unique_ptr<ProcessConnectorPump> start(const std::filesystem::path& fifo, std::error_code& error,
                                                       Observer observer = {}, Log log = {});
    ~ProcessConnectorPump();
    ProcessConnectorPump(const ProcessConnectorPump&) = delete;
    ProcessConnectorPump& operator=(const ProcessConnectorPump&) = delete;

    void stop();
    Counts counts() const;
    // The processes as the kernel's events keep them, "/proc" for the rest; it outlives the pump
    // (and then knows only what it knew).
    std::shared_ptr<const processlist::ProcessTable> processTable() const { return m_table; }

private:
    ProcessConnectorPump(std::filesystem::path fifo, int socket, int fifoDescriptor, int wakeDescriptor,
                         Observer observer, Log log, std::unique_ptr<ExecOpenWatch> watch);
    // One event of the kernel, with what was read of an exec'd process as soon as it arrived.
    struct Pending;

    // The pump thread: pumps, then says what went without its program.
    void run();
    void pumpUntilStopped();
    // Every event that has arrived, up to a batch; false when the socket fails.
    bool receiveAll(std::vector<char>& buffer, std::vector<Pending>& batch);
    // What only the running process shows, and the path of each exec of the batch.
    void readExecs(std::vector<Pending>& batch);
    // The paths of the execs of the process of batch[first], from its exec-opens or "/proc".
    void matchExecsOf(std::vector<Pending>& batch, std::size_t first);
    // The exec-opens that have arrived, up to `most`, into their chains.
    void drainExecOpens(std::size_t most);
    bool watchingExecOpens(std::chrono::steady_clock::time_point now) const;
    void startWentWithoutProgram(std::int32_t pid, std::uint32_t uid);
    // Turns the event into its record, queued for the FIFO.
    void handle(const Pending& pending);
    // Writes queued records while the FIFO takes them; false when it fails.
    bool flush();
    // The exec'd arguments, past kExecArgumentsLimit bytes left out with an argument that says so.
    static std::vector<std::string> execArgumentsOf(const std::optional<std::string>& commandLine);

    std::filesystem::path m_fifo;
    int m_socket;
    int m_fifoDescriptor;
    int m_wakeDescriptor;
    Observer m_observer;
    Log m_log;
    // The pump thread's own, as are the rest up to the counts.
    std::unique_ptr<ExecOpenWatch> m_watch;
    ExecOpenChains m_chains;
    peers::DescriptorLimitPause m_watchPause{std::chrono::milliseconds(250)};
    std::chrono::steady_clock::time_point m_watchPausedUntil;
    DroppedStarts m_dropped;
    peers::PeerWarningLimit m_floodLines{1, std::chrono::seconds(10)};
    struct Outgoing {
        std::vector<std::uint8_t> record;
        Event event;
    };
    // Records the reader has not taken yet, the first one maybe in part.
    std::deque<Outgoing> m_backlog;
    std::size_t m_backlogBytes = 0;
    std::size_t m_frontWritten = 0;
    const std::shared_ptr<ConnectorProcessTable> m_table = std::make_shared<ConnectorProcessTable>();
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_forks{0};
    std::atomic<std::uint64_t> m_execs{0};
    std::atomic<std::uint64_t> m_exits{0};
    std::atomic<std::uint64_t> m_overruns{0};
    std::atomic<std::uint64_t> m_imagesFromExecOpens{0};
    std::atomic<std::uint64_t> m_startsWithoutProgram{0};
    std::atomic<std::uint64_t> m_fileSystemsWatched{0};
    std::atomic<std::uint64_t> m_execOpenLosses{0};
    std::atomic<std::uint64_t> m_filesIgnored{0};
    std::thread m_thread;
};

}  // namespace platform::bsm
