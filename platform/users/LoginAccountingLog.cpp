// Reads whole records only, from the last complete one down; a block is at most 64 records so a
// walk that stops early reads little of a long history.
#include "platform/users/LoginAccountingLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/users/LoginRecordShape.h"

namespace platform::users {
namespace {

// next() copies file bytes straight into a utmpx, so a C library whose record had another size
// would misplace each field; the build stops instead.
static_assert(sizeof(utmpx) == LoginAccountingLog::kRecordSize, "the log's record is the C library's utmpx");

constexpr std::size_t kRecordsPerBlock = 64;

// Reads at an explicit offset and leaves the handle's file position alone. Short reads go on from
// where they ended.
bool readFully(int fd, char* buffer, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = pread(fd, buffer, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file, as when the log shrank after it was measured; looping on would
        // never finish.
        if (got <= 0) {
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

}  // namespace

LoginAccountingLog::LoginAccountingLog(std::filesystem::path file) : m_file(std::move(file)) {}

LoginAccountingLog::Reader LoginAccountingLog::newestFirst() const {
    return Reader(open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
}

LoginAccountingLog::Reader::Reader(int fd) : m_fd(fd) {
    struct stat facts {};
    if (m_fd >= 0 && fstat(m_fd, &facts) == 0 && facts.st_size > 0) {
        // Integer division drops a partial tail: 1000 bytes give 1000 / 384 * 384 = 768, two
        // records. The size is taken once, so records appended later are not seen by this reader.
        m_unread = static_cast<std::uint64_t>(facts.st_size) / kRecordSize * kRecordSize;
    }
}

// The source is left with handle -1 and zero counts, so its destructor closes nothing and its
// next() yields nothing.
LoginAccountingLog::Reader::Reader(Reader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_unread(std::exchange(other.m_unread, 0)),
      m_block(std::move(other.m_block)),
      m_inBlock(std::exchange(other.m_inBlock, 0)) {}

LoginAccountingLog::Reader& LoginAccountingLog::Reader::operator=(Reader&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_unread = std::exchange(other.m_unread, 0);
        m_block = std::move(other.m_block);
        m_inBlock = std::exchange(other.m_inBlock, 0);
    }
    return *this;
}

LoginAccountingLog::Reader::~Reader() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool LoginAccountingLog::Reader::fillBlock() {
    if (m_fd < 0 || m_unread == 0) {
        return false;
    }
    // A log of 150 records is read as blocks of 64, 64 and 22, starting at records 86, 22 and 0.
    const std::uint64_t records = std::min<std::uint64_t>(m_unread / kRecordSize, kRecordsPerBlock);
    const std::uint64_t bytes = records * kRecordSize;
    m_block.resize(bytes);
    if (!readFully(m_fd, m_block.data(), bytes, static_cast<off_t>(m_unread - bytes))) {
        // A failed read ends the walk for good: later calls find nothing unread and do not try
        // again.
        m_unread = 0;
        return false;
    }
    m_unread -= bytes;
    m_inBlock = records;
    return true;
}

std::optional<LoginRecord> LoginAccountingLog::Reader::next() {
    if (m_inBlock == 0 && !fillBlock()) {
        return std::nullopt;
    }
    // The block keeps file order, oldest first, so counting down serves the newest record first.
    --m_inBlock;
    utmpx entry;
    std::memcpy(&entry, m_block.data() + m_inBlock * kRecordSize, sizeof entry);
    LoginRecord record = shapeLoginRecord(entry);
    if (isConsoleLine(record.line)) {
        record.line = kConsoleLine;
    }
    return record;
}

}  // namespace platform::users
