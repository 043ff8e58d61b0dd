// One thread reads the connector socket and writes records; both it and the FIFO writes wait in
// poll together with an eventfd, so stop() never waits on the kernel or on a reader.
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

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/bsm/BsmRecordWriter.h"

namespace platform::bsm {
namespace {

constexpr std::size_t kExecArgumentsLimit = 32 * 1024;
constexpr int kReceiveBuffer = 8 * 1024 * 1024;
constexpr int kFifoSize = 1024 * 1024;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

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

std::uint32_t exitStatusOf(std::uint32_t code) {
    const int status = static_cast<int>(code);
    if (WIFSIGNALED(status)) {
        return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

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

}  // namespace

std::unique_ptr<ProcessConnectorPump> ProcessConnectorPump::start(const std::filesystem::path& fifo,
                                                                  std::error_code& error, Observer observer) {
    const int sock = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (sock < 0) {
        error = lastError();
        return nullptr;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0) {
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !sendListen(sock, PROC_CN_MCAST_LISTEN)) {
        error = lastError();
        close(sock);
        return nullptr;
    }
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
    fcntl(fifoDescriptor, F_SETPIPE_SZ, kFifoSize);
    error.clear();
    auto pump = std::unique_ptr<ProcessConnectorPump>(
        new ProcessConnectorPump(fifo, sock, fifoDescriptor, wakeDescriptor, std::move(observer)));
    pump->m_thread = std::thread([raw = pump.get()] { raw->run(); });
    return pump;
}

ProcessConnectorPump::ProcessConnectorPump(std::filesystem::path fifo, int socket, int fifoDescriptor,
                                           int wakeDescriptor, Observer observer)
    : m_fifo(std::move(fifo)),
      m_socket(socket),
      m_fifoDescriptor(fifoDescriptor),
      m_wakeDescriptor(wakeDescriptor),
      m_observer(std::move(observer)) {}

ProcessConnectorPump::~ProcessConnectorPump() {
    stop();
    sendListen(m_socket, PROC_CN_MCAST_IGNORE);
    close(m_socket);
    close(m_fifoDescriptor);
    close(m_wakeDescriptor);
    unlink(m_fifo.c_str());
}

void ProcessConnectorPump::stop() {
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeDescriptor, &one, sizeof one);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

ProcessConnectorPump::Counts ProcessConnectorPump::counts() const {
    return {m_forks, m_execs, m_exits, m_overruns};
}

void ProcessConnectorPump::run() {
    alignas(nlmsghdr) char buffer[64 * 1024];
    while (!m_stopping) {
        pollfd watched[2] = {{m_socket, POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        const ssize_t got = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == ENOBUFS) {
                ++m_overruns;
            } else if (errno != EAGAIN && errno != EINTR) {
                return;
            }
            continue;
        }
        auto remaining = static_cast<std::size_t>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_NOOP || header->nlmsg_type == NLMSG_ERROR) {
                continue;
            }
            const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
            if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC ||
                message->len < sizeof(proc_event) - sizeof(proc_event::event_data)) {
                continue;
            }
            handle(message->data);
        }
    }
}

void ProcessConnectorPump::handle(const void* data) {
    proc_event event{};
    std::memcpy(&event, data, sizeof event);
    Event seen;
    seen.kernelNanoseconds = event.timestamp_ns;
    std::int32_t subjectPid = 0;
    if (event.what == proc_event::PROC_EVENT_FORK) {
        if (event.event_data.fork.child_pid != event.event_data.fork.child_tgid) {
            return;
        }
        seen = {Event::fork, event.event_data.fork.child_tgid, event.timestamp_ns};
        subjectPid = event.event_data.fork.parent_tgid;
    } else if (event.what == proc_event::PROC_EVENT_EXEC) {
        seen = {Event::exec, event.event_data.exec.process_tgid, event.timestamp_ns};
        subjectPid = seen.pid;
    } else if (event.what == proc_event::PROC_EVENT_EXIT) {
        if (event.event_data.exit.process_pid != event.event_data.exit.process_tgid) {
            return;
        }
        seen = {Event::exit, event.event_data.exit.process_tgid, event.timestamp_ns};
        subjectPid = seen.pid;
    } else {
        return;
    }

    Subject subject;
    subject.pid = static_cast<std::uint32_t>(subjectPid);
    subject.auditUserId = subject.effectiveUserId = subject.effectiveGroupId = 0xFFFFFFFF;
    subject.realUserId = subject.realGroupId = subject.sessionId = 0xFFFFFFFF;
    if (const auto entry = m_table.entry(subjectPid)) {
        subject.effectiveUserId = entry->effectiveUserId;
        subject.realUserId = entry->realUserId;
        subject.effectiveGroupId = entry->effectiveGroupId;
        subject.realGroupId = entry->realGroupId;
    }
    if (const auto identity = m_table.auditIdentity(subjectPid)) {
        subject.auditUserId = identity->auditUserId;
        subject.sessionId = identity->sessionId;
    }

    const timespec wall = wallTimeOf(event.timestamp_ns);
    const auto seconds = static_cast<std::uint64_t>(wall.tv_sec);
    const auto nanoseconds = static_cast<std::uint64_t>(wall.tv_nsec);
    std::vector<std::uint8_t> record;
    if (seen.kind == Event::fork) {
        ++m_forks;
        record = BsmRecordWriter(kEventFork, seconds, nanoseconds)
                     .argument(1, static_cast<std::uint32_t>(seen.pid), "child PID")
                     // The child runs its parent's image until it execs; a child that is gone
                     // before a reader looks still has a path.
                     .path(m_table.imagePath(subjectPid))
                     .subject(subject)
                     .returnToken(0, 0)
                     .finish();
    } else if (seen.kind == Event::exec) {
        ++m_execs;
        std::vector<std::string> arguments;
        std::size_t total = 0;
        if (const auto block = m_table.argumentBlock(seen.pid)) {
            // The block's arguments follow the recorded path and its padding.
            std::size_t at = 4;
            while (at < block->size() && (*block)[at] != '\0') {
                ++at;
            }
            while (at < block->size() && (*block)[at] == '\0') {
                ++at;
            }
            while (at < block->size()) {
                const char* start = block->data() + at;
                const void* nul = std::memchr(start, '\0', block->size() - at);
                const std::size_t length =
                    nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : block->size() - at;
                if (total + length + 1 > kExecArgumentsLimit) {
                    break;
                }
                arguments.emplace_back(start, length);
                total += length + 1;
                at += length + 1;
            }
        }
        record = BsmRecordWriter(kEventExecve, seconds, nanoseconds)
                     .execArguments(arguments)
                     .path(m_table.imagePath(seen.pid))
                     .subject(subject)
                     .returnToken(0, 0)
                     .finish();
    } else {
        ++m_exits;
        record = BsmRecordWriter(kEventExit, seconds, nanoseconds)
                     .exit(exitStatusOf(event.event_data.exit.exit_code), 0)
                     .subject(subject)
                     .returnToken(0, 0)
                     .finish();
    }
    if (write(record) && m_observer) {
        m_observer(seen);
    }
}

bool ProcessConnectorPump::write(const std::vector<std::uint8_t>& record) {
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t put = ::write(m_fifoDescriptor, record.data() + done, record.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd watched[2] = {{m_fifoDescriptor, POLLOUT, 0}, {m_wakeDescriptor, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (watched[1].revents != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::bsm
