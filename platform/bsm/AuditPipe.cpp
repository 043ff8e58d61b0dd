// Reads wait in poll on the stream and an eventfd together, so wake() ends a read that no record
// will ever end; the stream is non-blocking and a read takes what has arrived, which the
// following records are carved from. wake() also sets a flag, so records already read ahead
// are not handed out after it.
#include "platform/bsm/AuditPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bsm/BsmToken.h"

namespace platform::bsm {

std::unique_ptr<AuditPipe> AuditPipe::open(const std::filesystem::path& path, std::error_code& error) {
    // With O_NONBLOCK, opening a FIFO does not wait for a writer, and a read on an empty one gives
    // EAGAIN instead of blocking where wake() could not reach it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    const int wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0) {
        error = std::error_code(errno, std::generic_category());
        ::close(descriptor);
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<AuditPipe>(new AuditPipe(descriptor, wakeDescriptor));
}

std::unique_ptr<AuditPipe> AuditPipe::openForSource(const std::filesystem::path& path, AuditMask mask,
                                                    std::error_code& openError) {
    auto pipe = open(path, openError);
    // A failed request leaves openError clear, because open() cleared it on success; that is how a
    // caller tells the two nulls apart. Returning here destroys the pipe and closes both
    // descriptors.
    if (pipe && pipe->preselectLocal(mask)) {
        return nullptr;
    }
    return pipe;
}

AuditPipe::AuditPipe(int descriptor, int wakeDescriptor) : m_descriptor(descriptor), m_wakeDescriptor(wakeDescriptor) {}

AuditPipe::~AuditPipe() {
    ::close(m_descriptor);
    ::close(m_wakeDescriptor);
}

std::error_code AuditPipe::request() const {
    struct stat facts {};
    if (fstat(m_descriptor, &facts) != 0) {
        return {errno, std::generic_category()};
    }
    // Each setter and query passes through here first, so on a file of another kind they fail
    // before they change any state.
    if (!S_ISFIFO(facts.st_mode) && !S_ISREG(facts.st_mode)) {
        return std::make_error_code(std::errc::inappropriate_io_control_operation);
    }
    return {};
}

std::error_code AuditPipe::setPreselectMode(int mode) {
    if (auto error = request()) {
        return error;
    }
    if (mode != 1 && mode != kPreselectLocal) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    m_mode = mode;
    return {};
}

std::error_code AuditPipe::maximumQueueLimit(std::uint32_t& limit) const {
    if (auto error = request()) {
        return error;
    }
    limit = kMaximumQueueLimit;
    return {};
}

std::error_code AuditPipe::setQueueLimit(std::uint32_t limit) {
    if (auto error = request()) {
        return error;
    }
    // Zero is refused, so the accepted range is 1 to 1024, and a refused limit leaves the former
    // one in place.
    if (limit == 0 || limit > kMaximumQueueLimit) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    m_queueLimit = limit;
    return {};
}

std::error_code AuditPipe::setPreselectFlags(AuditMask mask) {
    if (auto error = request()) {
        return error;
    }
    m_flags = mask;
    return {};
}

std::error_code AuditPipe::setPreselectNonAttributableFlags(AuditMask mask) {
    if (auto error = request()) {
        return error;
    }
    m_nonAttributableFlags = mask;
    return {};
}

// The limit is asked for before it is set, so the queue gets the largest size the pipe answers.
// The first failure ends the sequence, and the settings made before it stay.
std::error_code AuditPipe::preselectLocal(AuditMask mask) {
    std::uint32_t limit = 0;
    if (auto error = setPreselectMode(kPreselectLocal)) {
        return error;
    }
    if (auto error = maximumQueueLimit(limit)) {
        return error;
    }
    if (auto error = setQueueLimit(limit)) {
        return error;
    }
    if (auto error = setPreselectFlags(mask)) {
        return error;
    }
    return setPreselectNonAttributableFlags(mask);
}

// Copies from the read-ahead and refills it whenever it runs empty, so a field may span several
// reads. With 1 byte buffered and 4 wanted, the first pass takes 1, the refill follows, and the
// second takes 3. Bytes taken before a failure are not put back.
bool AuditPipe::readExactly(std::uint8_t* into, std::size_t size, Read& result) {
    std::size_t done = 0;
    while (done < size) {
        if (m_woken) {
            result = {Read::woken, {}, {}};
            return false;
        }
        if (m_readAheadBegin == m_readAheadEnd && !fillReadAhead(result)) {
            return false;
        }
        const std::size_t taken = std::min(size - done, m_readAheadEnd - m_readAheadBegin);
        std::memcpy(into + done, m_readAhead.data() + m_readAheadBegin, taken);
        m_readAheadBegin += taken;
        done += taken;
    }
    return true;
}

// Call it with the read-ahead used up: new bytes overwrite the buffer from its start.
bool AuditPipe::fillReadAhead(Read& result) {
    for (;;) {
        pollfd watched[2] = {{m_descriptor, POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = {Read::failed, {}, {errno, std::generic_category()}};
            return false;
        }
        // The wake descriptor is looked at before the stream, so a stream that is always readable
        // cannot hold off a wake. Its counter is never read back, which keeps it readable for
        // later calls.
        if (watched[1].revents != 0) {
            result = {Read::woken, {}, {}};
            return false;
        }
        if ((watched[0].revents & POLLNVAL) != 0) {
            result = {Read::failed, {}, std::make_error_code(std::errc::bad_file_descriptor)};
            return false;
        }
        // A hang-up also gets here: bytes still in the stream are read first, and a read of 0 then
        // reports the end.
        const ssize_t got = ::read(m_descriptor, m_readAhead.data(), m_readAhead.size());
        if (got > 0) {
            m_readAheadBegin = 0;
            m_readAheadEnd = static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            result = {Read::endOfFile, {}, {}};
            return false;
        }
        // EAGAIN and EINTR mean nothing was taken, so the loop goes back to poll.
        if (errno != EAGAIN && errno != EINTR) {
            result = {Read::failed, {}, {errno, std::generic_category()}};
            return false;
        }
    }
}

AuditPipe::Read AuditPipe::readRecord() {
    Read result;
    std::uint8_t start[5];
    // One byte is read and tested before the length, so a byte that starts no record costs just
    // itself and the next call tries the byte after it.
    if (!readExactly(start, 1, result)) {
        return result;
    }
    if (start[0] != kHeader32 && start[0] != kHeader64 && start[0] != kHeader32Ex && start[0] != kHeader64Ex) {
        return {Read::malformed, {}, {}};
    }
    if (!readExactly(start + 1, 4, result)) {
        return result;
    }
    // The result can be dereferenced: five bytes are present and the id was checked above, which
    // are the two things recordLengthOf() asks for.
    const std::uint32_t length = *recordLengthOf(start, sizeof start);
    // The length counts the five bytes already read; a smaller one would wrap the subtraction
    // below. The upper bound holds before the buffer is sized from it.
    if (length < sizeof start || length > kMaximumRecordLength) {
        return {Read::malformed, {}, {}};
    }
    result.bytes.assign(start, start + sizeof start);
    result.bytes.resize(length);
    // A separate result keeps a half-filled record from being returned with a failure.
    Read failure;
    if (!readExactly(result.bytes.data() + sizeof start, length - sizeof start, failure)) {
        return failure;
    }
    result.kind = Read::record;
    return result;
}

bool AuditPipe::waitForWake(std::chrono::milliseconds timeout) const {
    pollfd watched{m_wakeDescriptor, POLLIN, 0};
    // Polls without reading the counter, so a wake seen here still ends the next readRecord().
    const int ready = poll(&watched, 1, static_cast<int>(timeout.count()));
    return ready > 0;
}

void AuditPipe::wake() {
    // The flag stops a reader that still has buffered bytes, and the write ends one waiting in
    // poll; neither does the other's work.
    m_woken = true;
    const std::uint64_t one = 1;
    // The result can be ignored: when the counter is too full to add to, the descriptor is already
    // readable.
    [[maybe_unused]] const auto written = ::write(m_wakeDescriptor, &one, sizeof one);
}

}  // namespace platform::bsm
