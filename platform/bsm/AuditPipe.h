#pragma once
// The audit pipe a source reads its records from: opened on a path (the system's pipe by
// default), given the pipe's preselection requests, read one whole record at a time. A read
// blocks until a record, the end of the stream, a failure, or wake() from another thread.
//
//   std::error_code error;
//   auto pipe = platform::bsm::AuditPipe::open(platform::bsm::AuditPipe::kDefaultPath, error);
//   if (!pipe || pipe->setPreselectMode(AuditPipe::kPreselectLocal)) ...;   // failed
//   for (auto read = pipe->readRecord(); read.kind == AuditPipe::Read::record; read = pipe->readRecord())
//       use(read.bytes);
//
// Reads take whatever the stream holds in one system call and hand it out record by record.
// On Linux the pipe is a FIFO (the process-event pump writes one) or a recorded file: the
// requests succeed on those and fail with ENOTTY on any other kind of file, as they do on a
// descriptor that is no audit pipe. The preselection is kept and answered, not applied: what
// feeds the pipe writes only the classes its reader asked for. Owns its descriptor; readRecord
// on one thread at a time, wake() from any thread (it stays in effect: every later read answers
// woken).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace platform::bsm {

struct AuditMask {
    std::uint32_t success = 0;
    std::uint32_t failure = 0;
};

class AuditPipe {
public:
    static constexpr const char* kDefaultPath = "/dev/auditpipe";
    static constexpr int kPreselectLocal = 2;
    // The largest queue a pipe allows, in records.
    static constexpr std::uint32_t kMaximumQueueLimit = 1024;
    // Longer records are refused as malformed.
    static constexpr std::uint32_t kMaximumRecordLength = 1 << 20;

    struct Read {
        enum Kind { record, malformed, endOfFile, woken, failed } kind = failed;
        std::vector<std::uint8_t> bytes;  // a record
        std::error_code error;            // failed
    };

    // Null with `error` set when the path cannot be opened for reading.
    static std::unique_ptr<AuditPipe> open(const std::filesystem::path& path, std::error_code& error);
    // A source's pipe: opened and given preselectLocal(mask). Null with `openError` set when it
    // cannot be opened, null with `openError` clear when a request fails.
    static std::unique_ptr<AuditPipe> openForSource(const std::filesystem::path& path, AuditMask mask,
                                                    std::error_code& openError);
    ~AuditPipe();
    AuditPipe(const AuditPipe&) = delete;
    AuditPipe& operator=(const AuditPipe&) = delete;

    std::error_code setPreselectMode(int mode);
    std::error_code maximumQueueLimit(std::uint32_t& limit) const;
    std::error_code setQueueLimit(std::uint32_t limit);
    std::error_code setPreselectFlags(AuditMask mask);
    std::error_code setPreselectNonAttributableFlags(AuditMask mask);

    // The set-up of a source's pipe: local preselection, the largest queue, and `mask` for
    // attributable and non-attributable events alike; the first failing request's error.
    std::error_code preselectLocal(AuditMask mask);

    AuditMask preselectFlags() const { return m_flags; }
    std::uint32_t queueLimit() const { return m_queueLimit; }

    // The next whole record. A byte that starts no record, or a record longer than the limit, is
    // `malformed` and consumed; a stream that ends inside a record is `endOfFile`.
    Read readRecord();
    // Blocks at most `timeout` for wake(); true when woken.
    bool waitForWake(std::chrono::milliseconds timeout) const;
    void wake();

private:
    AuditPipe(int descriptor, int wakeDescriptor);
    std::error_code request() const;
    // Fills `into` whole; false with `result` set on anything else.
    bool readExactly(std::uint8_t* into, std::size_t size, Read& result);
    // Reads what the stream holds now (at least a byte) into the empty read-ahead.
    bool fillReadAhead(Read& result);

    // One read takes every record that has arrived, so a record costs no system call of its own.
    static constexpr std::size_t kReadAhead = 64 * 1024;

    int m_descriptor;
    int m_wakeDescriptor;
    std::atomic<bool> m_woken{false};
    std::vector<std::uint8_t> m_readAhead = std::vector<std::uint8_t>(kReadAhead);
    std::size_t m_readAheadBegin = 0;
    std::size_t m_readAheadEnd = 0;
    int m_mode = 0;
    std::uint32_t m_queueLimit = 0;
    AuditMask m_flags;
    AuditMask m_nonAttributableFlags;
};

}  // namespace platform::bsm
