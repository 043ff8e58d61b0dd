// One thread reads the connector socket and the exec-opens and writes records; all of them and
// the FIFO writes wait in poll together with an eventfd, so stop() never waits on the kernel or
// on a reader.
#include "platform/bsm/ProcessConnectorPump.h"

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bsm/BsmRecordWriter.h"
#include "platform/bsm/ThreadPriority.h"

namespace platform::bsm {
namespace {

constexpr std::size_t kExecArgumentsLimit = 32 * 1024;
constexpr std::size_t kReceiveSize = 64 * 1024;
// Events handled before the socket is read again, so a long burst still sees its records soon.
constexpr std::size_t kLargestBatch = 1024;
// Records waiting for the reader; the kernel keeps the events past this.
constexpr std::size_t kLargestBacklog = 16 << 20;
constexpr int kReceiveBuffer = 8 * 1024 * 1024;
constexpr int kFifoSize = 1024 * 1024;
// Exec-opens read before the connector is read again, so a storm of them that no exec follows
// cannot keep the pump from the kernel's events.
constexpr std::size_t kLargestDrain = 4096;
// Before a batch's execs are matched every open queued ahead of them is read: at most as many as
// the kernel queues for a group.
constexpr std::size_t kQueuedOpensBound = 16384;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// One netlink message around one connector message around the operation: 16 + 20 + 4 = 40 bytes.
// The same call starts the events with PROC_CN_MCAST_LISTEN and ends them with
// PROC_CN_MCAST_IGNORE.
bool sendListen(int socket, proc_cn_mcast_op operation) {
    constexpr std::size_t size = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = size;
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = static_cast<__u32>(getpid());
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    std::memcpy(message->data, &operation, sizeof operation);
    return send(socket, request, size, 0) == static_cast<ssize_t>(size);
}

// The connector gives a wait status, turned here into the shell's form: 0x300 is exit code 3, and
// 9 is death by signal 9, given as 137.
std::uint32_t exitStatusOf(std::uint32_t code) {
    const int status = static_cast<int>(code);
    if (WIFSIGNALED(status)) {
        return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// Takes the event's age on the monotonic clock from the wall time now: at wall second 1000 and
// monotonic second 50, an event stamped 48 is placed at 998. The clocks are read one after the
// other, and a change of the wall clock since the event shifts the result.
timespec wallTimeOf(std::uint64_t monotonicNanoseconds) {
    timespec wall{};
    timespec monotonic{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const auto now = static_cast<std::int64_t>(monotonic.tv_sec) * 1000000000 + monotonic.tv_nsec;
    auto at = static_cast<std::int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec -
              (now - static_cast<std::int64_t>(monotonicNanoseconds));
    return {static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
}

Subject subjectOf(std::int32_t pid, const ConnectorProcessTable::Facts& facts) {
    Subject subject;
    subject.pid = static_cast<std::uint32_t>(pid);
    subject.effectiveUserId = facts.ids.effectiveUserId;
    subject.realUserId = facts.ids.realUserId;
    subject.effectiveGroupId = facts.ids.effectiveGroupId;
    subject.realGroupId = facts.ids.realGroupId;
    subject.auditUserId = facts.audit.auditUserId;
    subject.sessionId = facts.audit.sessionId;
    return subject;
}

// Gives a usable function in every case, so the rest of the pump calls m_log without testing it.
ProcessConnectorPump::Log logOrStandardError(ProcessConnectorPump::Log log) {
    if (log) {
        return log;
    }
    return [](const std::string& line) { std::fprintf(stderr, "ProcessConnectorPump: %s\n", line.c_str()); };
}

}  // namespace

// One connector event on its way through a batch: receiveAll() fills the event and round,
// readExecs() adds what an exec needs from "/proc" and the chains, and handle() turns it into a
// record. `matched` is set because matchExecsOf() settles all the execs of a process at its first
// one.
struct ProcessConnectorPump::Pending {
    proc_event event{};
    std::uint64_t round = 0;  // of the exec-open chains, when it was read
    std::string image;
    std::optional<std::string> commandLine;
    std::optional<ExecOpenChains::FileIdentity> runningImage;  // of an exec'd process, when it still ran
    bool matched = false;
};

std::unique_ptr<ProcessConnectorPump> ProcessConnectorPump::start(const std::filesystem::path& fifo,
                                                                  std::error_code& error, Observer observer, Log log) {
    // Until the pump object exists nothing owns these descriptors, so each failure below closes
    // all that was opened before it and, once the FIFO is made, unlinks that too.
    const int sock = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (sock < 0) {
        error = lastError();
        return nullptr;
    }
    // The forced size may pass the system's limit but needs a privilege; without it the plain
    // option asks for as much as the limit allows. A larger buffer puts off the ENOBUFS that
    // receiveAll() handles.
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0) {
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;
    // Bound to the group before the request to listen, so no event that the request sets off comes
    // before the socket can receive it.
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !sendListen(sock, PROC_CN_MCAST_LISTEN)) {
        error = lastError();
        close(sock);
        return nullptr;
    }
    // Fails when the path already exists, so a file or FIFO left there is neither reused nor
    // removed.
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        error = lastError();
        close(sock);
        return nullptr;
    }
    // Opened for reading too, so it opens at once and the reader never sees an end before the pump's.
    const int fifoDescriptor = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fifoDescriptor < 0 || wakeDescriptor < 0) {
        error = lastError();
        if (fifoDescriptor >= 0) {
            close(fifoDescriptor);
        }
        if (wakeDescriptor >= 0) {
            close(wakeDescriptor);
        }
        unlink(fifo.c_str());
        close(sock);
        return nullptr;
    }
    // The result is not checked: with a smaller pipe, records only wait in the backlog sooner.
    fcntl(fifoDescriptor, F_SETPIPE_SZ, kFifoSize);
    std::error_code watchError;
    // A watch that cannot be opened does not fail the start; m_watch stays null, and readExecs()
    // takes the images from "/proc".
    auto watch = ExecOpenWatch::open(watchError);
    log = logOrStandardError(std::move(log));
    if (watch) {
        log("exec images: the kernel's exec-opens (fanotify on " + std::to_string(watch->markedFileSystems()) +
            " file systems)");
    } else {
        log("exec images: /proc after each exec (no fanotify: " + watchError.message() + ")");
    }
    error.clear();
    auto pump = std::unique_ptr<ProcessConnectorPump>(new ProcessConnectorPump(
        fifo, sock, fifoDescriptor, wakeDescriptor, std::move(observer), std::move(log), std::move(watch)));
    // Started last, when every member is set. The raw pointer stays valid because the destructor
    // joins the thread before any member goes.
    pump->m_thread = std::thread([raw = pump.get()] { raw->run(); });
    return pump;
}

// The last initialiser reads m_watch, so m_watch must be declared before m_fileSystemsWatched:
// members are initialised in the order of their declaration.
ProcessConnectorPump::ProcessConnectorPump(std::filesystem::path fifo, int socket, int fifoDescriptor,
                                           int wakeDescriptor, Observer observer, Log log,
                                           std::unique_ptr<ExecOpenWatch> watch)
    : m_fifo(std::move(fifo)),
      m_socket(socket),
      m_fifoDescriptor(fifoDescriptor),
      m_wakeDescriptor(wakeDescriptor),
      m_observer(std::move(observer)),
      m_log(std::move(log)),
      m_watch(std::move(watch)),
      m_fileSystemsWatched(m_watch ? m_watch->markedFileSystems() : 0) {}

// The thread is joined first, since it polls and writes these descriptors; closed under it, their
// numbers could come to mean other files.
ProcessConnectorPump::~ProcessConnectorPump() {
    stop();
    sendListen(m_socket, PROC_CN_MCAST_IGNORE);
    close(m_socket);
    close(m_fifoDescriptor);
    close(m_wakeDescriptor);
    unlink(m_fifo.c_str());
}

// The flag is set before the eventfd is written, so a pump woken by it also finds the flag. A
// second call finds nothing to join. Not to be called from the pump's own thread, as from the
// observer, since a thread cannot join itself.
void ProcessConnectorPump::stop() {
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeDescriptor, &one, sizeof one);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// The values fill Counts by position, so their order must follow its fields. They are read one by
// one while the pump may be adding to them, and so need not belong to one moment.
ProcessConnectorPump::Counts ProcessConnectorPump::counts() const {
    return {m_forks,
            m_execs,
            m_exits,
            m_overruns,
            m_imagesFromExecOpens,
            m_startsWithoutProgram,
            m_fileSystemsWatched,
            m_execOpenLosses,
            m_filesIgnored};
}

// The loop ends at stop() or at a failure it cannot go on after; the lines m_dropped still holds
// are logged in both cases.
void ProcessConnectorPump::run() {
    runAheadOfTheMachine();
    pumpUntilStopped();
    for (const auto& line : m_dropped.stop()) {
        m_log(line);
    }
}

void ProcessConnectorPump::pumpUntilStopped() {
    std::vector<char> buffer(kReceiveSize);
    std::vector<Pending> batch;
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        const bool watching = watchingExecOpens(now);
        // Past the backlog's bound the kernel is not read until the reader has taken records.
        const bool full = m_backlogBytes >= kLargestBacklog;
        // The tests below go by position: socket, wake-up, FIFO, exec-opens, mount table. poll
        // skips a descriptor of -1, which leaves out an absent or paused watch. The FIFO is asked
        // about only when records wait, since an empty pipe is always writable and would turn the
        // loop without rest.
        pollfd watched[5] = {{m_socket, static_cast<short>(full ? 0 : POLLIN), 0},
                             {m_wakeDescriptor, POLLIN, 0},
                             {m_fifoDescriptor, static_cast<short>(m_backlog.empty() ? 0 : POLLOUT), 0},
                             {watching ? m_watch->descriptor() : -1, POLLIN, 0},
                             {m_watch ? m_watch->mountTableDescriptor() : -1, POLLPRI, 0}};
        // The wait ends at the earlier of two times: when m_dropped next has something due, or
        // when the pause of the exec-opens is over. With neither it has no limit.
        std::optional<std::chrono::steady_clock::time_point> until = m_dropped.nextEnd();
        if (m_watch && !watching && (!until || m_watchPausedUntil < *until)) {
            until = m_watchPausedUntil;
        }
        // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the loop spin until the time
        // had passed. A time already past gives 0.
        const int timeout = until ? static_cast<int>(std::max<std::int64_t>(
                                        0, std::chrono::ceil<std::chrono::milliseconds>(*until - now).count()))
                                  : -1;
        if (poll(watched, 5, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The eventfd is never read, so it stays readable. Records still in the backlog are not
        // written after this.
        if (watched[1].revents != 0) {
            return;
        }
        for (const auto& line : m_dropped.spellsEnded(std::chrono::steady_clock::now())) {
            m_log(line);
        }
        // The kernel reports a change of the mount table as POLLPRI together with POLLERR.
        if ((watched[4].revents & (POLLPRI | POLLERR)) != 0) {
            m_watch->followMounts();
            m_fileSystemsWatched = m_watch->markedFileSystems();
        }
        if ((watched[3].revents & POLLIN) != 0) {
            drainExecOpens(kLargestDrain);
        }
        if ((watched[0].revents & POLLIN) != 0) {
            batch.clear();
            if (!receiveAll(buffer, batch)) {
                return;
            }
            // Runs over the whole batch before the first record is made: handle() needs the image
            // and arguments of each exec, and the exec-open chains must see the events in order.
            readExecs(batch);
            for (const auto& pending : batch) {
                handle(pending);
            }
        }
        // Tried on every turn, without waiting for POLLOUT, so new records go out at once; a full
        // pipe leaves the rest for a later turn.
        if (!flush()) {
            return;
        }
    }
}

void ProcessConnectorPump::readExecs(std::vector<Pending>& batch) {
    const auto isExec = [](const Pending& pending) { return pending.event.what == proc_event::PROC_EVENT_EXEC; };
    // A short-lived process is gone soon after its exec: what only the running process shows is
    // read for every exec that arrived before any record is written.
    if (!m_watch) {
        for (auto& pending : batch) {
            if (isExec(pending)) {
                const auto pid = pending.event.event_data.exec.process_tgid;
                // The qualified name calls ProcessTable's own version, even where the table's
                // class overrides it.
                pending.image = m_table->ProcessTable::imagePath(pid);
                pending.commandLine = m_table->commandLine(pid);
            }
        }
        return;
    }
    for (auto& pending : batch) {
        if (isExec(pending)) {
            const auto pid = pending.event.event_data.exec.process_tgid;
            pending.commandLine = m_table->commandLine(pid);
            const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
            // Compared later with the image of each chain. It stays empty when the process is
            // already gone, and programsOfExecs() then goes by the number of chains.
            pending.runningImage = identityOf(AT_FDCWD, exe.c_str());
        }
    }
    // Each exec's opens came before the connector's event of it.
    if (watchingExecOpens(std::chrono::steady_clock::now())) {
        drainExecOpens(kQueuedOpensBound);
    }
    // Walked in the kernel's order, so an end or a fork drops the chains of the earlier process
    // with an id only after its own execs have taken theirs, and before those of the next one are
    // matched.
    for (std::size_t at = 0; at < batch.size(); ++at) {
        auto& pending = batch[at];
        if (isExec(pending) && !pending.matched) {
            matchExecsOf(batch, at);
        } else if (pending.event.what == proc_event::PROC_EVENT_FORK) {
            const auto& fork = pending.event.event_data.fork;
            // A new thread is reported as a fork too: thread 501 of process 500 has child_pid 501
            // and child_tgid 500, and must not drop the chains of 500.
            if (fork.child_pid == fork.child_tgid) {
                m_chains.forked(fork.child_tgid, pending.round);
            }
        } else if (pending.event.what == proc_event::PROC_EVENT_EXIT) {
            const auto& exit = pending.event.event_data.exit;
            // The end of another thread leaves the process running, so its chains stay.
            if (exit.process_pid == exit.process_tgid) {
                m_chains.exited(exit.process_tgid, pending.round);
            }
        }
    }
}

// For exec, exec, exit, fork, exec of one id, the first call settles two execs with execsAfter = 1
// and no image. The last exec gets a call of its own, with execs = 1 and the image it runs, if
// that could be read.
void ProcessConnectorPump::matchExecsOf(std::vector<Pending>& batch, std::size_t first) {
    const auto pid = batch[first].event.event_data.exec.process_tgid;
    // The execs of this process up to its end or the fork of another with its id, and those of
    // the later processes with the id.
    std::vector<Pending*> execs;
    ExecOpenChains::ExecsOfProcess known;
    bool ended = false;
    for (std::size_t at = first; at < batch.size(); ++at) {
        const auto& event = batch[at].event;
        if (event.what == proc_event::PROC_EVENT_EXEC && event.event_data.exec.process_tgid == pid) {
            if (ended) {
                ++known.execsAfter;
            } else {
                execs.push_back(&batch[at]);
            }
        } else if ((event.what == proc_event::PROC_EVENT_EXIT && event.event_data.exit.process_tgid == pid &&
                    event.event_data.exit.process_pid == pid) ||
                   (event.what == proc_event::PROC_EVENT_FORK && event.event_data.fork.child_tgid == pid &&
                    event.event_data.fork.child_pid == pid)) {
            ended = true;
        }
    }
    // At least one: batch[first] is itself an exec of this process and comes before any end, so
    // back() below has an element.
    known.execs = execs.size();
    // What "/proc" shows is of the last process with the id.
    if (known.execsAfter == 0) {
        known.image = execs.back()->runningImage;
    }
    // One entry for each exec, oldest first, the same order as `execs`; the loop pairs them by
    // position.
    auto programs = m_chains.programsOfExecs(pid, known);
    for (std::size_t exec = 0; exec < execs.size(); ++exec) {
        Pending& pending = *execs[exec];
        pending.matched = true;
        // A chain may hold an empty path, when the link of the opened file could not be read; that
        // counts as no program, and "/proc" is asked.
        if (auto& program = programs[exec]; program && !program->empty()) {
            pending.image = std::move(*program);
            ++m_imagesFromExecOpens;
        } else {
            pending.image = m_table->ProcessTable::imagePath(pid);
        }
    }
}

// Needs a watch: the callers come here only when m_watch is set and not paused.
void ProcessConnectorPump::drainExecOpens(std::size_t most) {
    const auto drained = m_watch->drain(
        [this](const ExecOpenWatch::ExecOpen& open) { m_chains.opened(open.pid, open.path, open.kind, open.identity); },
        most);
    if (drained.lost) {
        // The chains are kept: an exec takes one only where no lost open could have been its own.
        ++m_execOpenLosses;
        m_chains.openersLost();
    }
    if (drained.filesIgnored != 0) {
        m_filesIgnored += drained.filesIgnored;
        // The line gives the total so far, so files whose line was held back are included in the
        // next one that is logged.
        if (m_floodLines.allow(0, std::chrono::steady_clock::now()).log) {
            m_log("exec-opens of " + std::to_string(m_filesIgnored.load()) +
                  " files of a user's flood go unreported: their execs take their paths from /proc");
        }
    }
    // A queue overflow is a loss without a read error, so it does not lead to a pause.
    if (drained.error == 0) {
        m_watchPause.accepted();
        return;
    }
    // At the descriptor limit the group stays readable: it is left alone for a moment rather
    // than read again at once.
    const auto verdict = m_watchPause.acceptFailed(drained.error);
    // Until that time watchingExecOpens() is false, so neither the poll nor readExecs() touches
    // the group, and the poll wakes when it is over.
    if (verdict.pause) {
        m_watchPausedUntil = std::chrono::steady_clock::now() + m_watchPause.length();
    }
    if (verdict.startsSpell) {
        m_log("exec-opens unread for now (" + std::error_code(drained.error, std::generic_category()).message() +
              "): their execs take their paths from /proc");
    }
}

bool ProcessConnectorPump::watchingExecOpens(std::chrono::steady_clock::time_point now) const {
    return m_watch && now >= m_watchPausedUntil;
}

// Counts every such start, but logs only when m_dropped returns a line; pumpUntilStopped() and
// run() log what it gives out later.
void ProcessConnectorPump::startWentWithoutProgram(std::int32_t pid, std::uint32_t uid) {
    ++m_startsWithoutProgram;
    if (auto line = m_dropped.dropped(pid, uid, std::chrono::steady_clock::now())) {
        m_log(*line);
    }
}

// False only on an error the pump cannot go on after. A datagram may hold several messages, and
// the bound is checked between datagrams, so a batch may end a little above kLargestBatch.
bool ProcessConnectorPump::receiveAll(std::vector<char>& buffer, std::vector<Pending>& batch) {
    while (batch.size() < kLargestBatch) {
        const ssize_t got = recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == ENOBUFS) {
                // What the lost events changed is unknown: every process is read anew.
                ++m_overruns;
                m_table->forgetAll();
                continue;
            }
            // The round ends only here, where the socket is known to be empty. A batch that stops
            // at its bound leaves events unread, and ending the round then would let an end or
            // fork still in the queue drop chains opened after it.
            if (errno == EAGAIN) {
                m_chains.connectorReadUp();
                return true;
            }
            // An interrupted read returns what was gathered without ending the round; the next
            // poll brings the pump back for the rest.
            return errno == EINTR;
        }
        auto remaining = static_cast<std::size_t>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_NOOP || header->nlmsg_type == NLMSG_ERROR) {
                continue;
            }
            const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
            // Only the fixed part before the union has to be there, as an event may be sent
            // shorter than proc_event. What is missing stays zero from Pending's initialiser.
            if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC ||
                message->len < sizeof(proc_event) - sizeof(proc_event::event_data)) {
                continue;
            }
            Pending pending;
            pending.round = m_chains.round();
            std::memcpy(&pending.event, message->data, std::min<std::size_t>(message->len, sizeof pending.event));
            batch.push_back(std::move(pending));
        }
    }
    return true;
}

// Called in the kernel's order, each event changing m_table as it passes, so a record shows the
// process as it was at that event. Changes of ids only update the table and give no record.
void ProcessConnectorPump::handle(const Pending& pending) {
    const proc_event& event = pending.event;
    const timespec wall = wallTimeOf(event.timestamp_ns);
    const auto seconds = static_cast<std::uint64_t>(wall.tv_sec);
    const auto nanoseconds = static_cast<std::uint64_t>(wall.tv_nsec);
    Event seen;
    std::vector<std::uint8_t> record;
    switch (event.what) {
        case proc_event::PROC_EVENT_FORK: {
            const auto& fork = event.event_data.fork;
            // New threads are reported as forks as well; only a new process gets a record.
            if (fork.child_pid != fork.child_tgid) {
                return;
            }
            seen = {Event::fork, fork.child_tgid, event.timestamp_ns};
            const auto parent = m_table->forked(fork.parent_tgid, fork.child_tgid);
            ++m_forks;
            record = BsmRecordWriter(kEventFork, seconds, nanoseconds)
                         .argument(1, static_cast<std::uint32_t>(seen.pid), "child PID")
                         // The child runs its parent's image until it execs; a child that is gone
                         // before a reader looks still has a path.
                         .path(parent.imagePath)
                         .subject(subjectOf(fork.parent_tgid, parent))
                         .returnToken(0, 0)
                         .finish();
            break;
        }
        case proc_event::PROC_EVENT_EXEC: {
            seen = {Event::exec, event.event_data.exec.process_tgid, event.timestamp_ns};
            const auto process = m_table->execed(seen.pid, pending.image);
            ++m_execs;
            const auto arguments = execArgumentsOf(pending.commandLine);
            // An exec with neither a path nor arguments tells a reader nothing of what started, so
            // it is counted, though its record is still written.
            if (process.imagePath.empty() && arguments.empty()) {
                startWentWithoutProgram(seen.pid, process.ids.effectiveUserId);
            }
            record = BsmRecordWriter(kEventExecve, seconds, nanoseconds)
                         .execArguments(arguments)
                         .path(process.imagePath)
                         .subject(subjectOf(seen.pid, process))
                         .returnToken(0, 0)
                         .finish();
            break;
        }
        case proc_event::PROC_EVENT_EXIT: {
            const auto& exit = event.event_data.exit;
            if (exit.process_pid != exit.process_tgid) {
                return;
            }
            seen = {Event::exit, exit.process_tgid, event.timestamp_ns};
            // Read before the table is told of the end, since the record needs the ids the process
            // had.
            const auto process = m_table->subject(seen.pid);
            m_table->exited(seen.pid);
            ++m_exits;
            record = BsmRecordWriter(kEventExit, seconds, nanoseconds)
                         .exit(exitStatusOf(exit.exit_code), 0)
                         .subject(subjectOf(seen.pid, process))
                         .returnToken(0, 0)
                         .finish();
            break;
        }
        case proc_event::PROC_EVENT_UID: {
            const auto& ids = event.event_data.id;
            // Linux keeps these ids for each thread; the table follows those of the main thread,
            // whose id equals the process's.
            if (ids.process_pid == ids.process_tgid) {
                m_table->userIdsChanged(ids.process_tgid, ids.r.ruid, ids.e.euid);
            }
            return;
        }
        case proc_event::PROC_EVENT_GID: {
            const auto& ids = event.event_data.id;
            if (ids.process_pid == ids.process_tgid) {
                m_table->groupIdsChanged(ids.process_tgid, ids.r.rgid, ids.e.egid);
            }
            return;
        }
        default:
            return;
    }
    // The size is taken before the move below empties the record. flush() takes the same amount
    // off again, and pumpUntilStopped() stops reading the socket while the sum is at its bound.
    m_backlogBytes += record.size();
    m_backlog.push_back({std::move(record), seen});
}

// Splits at the nul after each argument and keeps empty ones: "a", nul, nul, "b", nul gives "a",
// "" and "b". A last argument without its nul is taken to the end of the text.
std::vector<std::string> ProcessConnectorPump::execArgumentsOf(const std::optional<std::string>& commandLine) {
    std::vector<std::string> arguments;
    if (!commandLine) {
        return arguments;
    }
    std::size_t total = 0;
    for (std::size_t at = 0; at < commandLine->size();) {
        const char* start = commandLine->data() + at;
        const void* nul = std::memchr(start, '\0', commandLine->size() - at);
        const std::size_t length =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : commandLine->size() - at;
        // Each argument counts with its nul, so a single one of 32,767 bytes just fits and one of
        // 32,768 does not. The argument that would pass the limit is left out whole, with all that
        // follow it.
        if (total + length + 1 > kExecArgumentsLimit) {
            // The cut is said, in an argument of its own after those kept.
            arguments.push_back("(" + std::to_string(commandLine->size() - at) + " bytes of arguments past " +
                                std::to_string(kExecArgumentsLimit / 1024) + " KiB left out)");
            break;
        }
        arguments.emplace_back(start, length);
        total += length + 1;
        at += length + 1;
    }
    return arguments;
}

// Writes each record to its end before the next begins. m_frontWritten keeps the position between
// calls: if 100 of 300 bytes went in before the pipe was full, the next call goes on at byte 100.
bool ProcessConnectorPump::flush() {
    while (!m_backlog.empty()) {
        const auto& front = m_backlog.front().record;
        const ssize_t put = ::write(m_fifoDescriptor, front.data() + m_frontWritten, front.size() - m_frontWritten);
        if (put < 0) {
            // A full pipe is no failure: the record stays at the front, and the poll waits for
            // POLLOUT.
            return errno == EAGAIN || errno == EINTR;
        }
        m_frontWritten += static_cast<std::size_t>(put);
        if (m_frontWritten < front.size()) {
            continue;
        }
        // `front` refers into the first element, so its size and event are taken before
        // pop_front() destroys it.
        m_backlogBytes -= front.size();
        m_frontWritten = 0;
        const Event written = m_backlog.front().event;
        m_backlog.pop_front();
        // Called on the pump's thread once the whole record is in the FIFO, so a slow observer
        // holds up the reading of events.
        if (m_observer) {
            m_observer(written);
        }
    }
    return true;
}

}  // namespace platform::bsm
