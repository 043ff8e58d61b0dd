// The stop flag is checked before each record is handed on: a record read while a stop is on
// its way reaches no one. A start clears the flag only once the reader it replaces has ended.
#include "MacOSNative/macOS/Common/AuditRecordReader.h"

#include <system_error>
#include <utility>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

AuditRecordReader::AuditRecordReader(std::filesystem::path pipe, platform::bsm::AuditMask classes, std::string events)
    : m_pipe(std::move(pipe)), m_classes(classes), m_events(std::move(events)) {}

AuditRecordReader::~AuditRecordReader() {
    stop();
}

bool AuditRecordReader::start(Handler handler) {
    auto pipe = open();
    endReader();  // a second start without a stop reads with one reader only
    m_stopped = false;
    if (!pipe) {
        return false;
    }
    Logger::shared().logWith(Logger::debug, "reading off audit pipe for " + m_events);
    auto reader = std::make_unique<platform::bsm::AuditPipeReader>(
        std::move(pipe), [this, handler = std::move(handler)](const std::vector<std::uint8_t>& record) {
            if (!m_stopped) {
                handler(record);
            }
        });
    platform::thread::MutexLock lock(m_mutex);
    m_reader = std::move(reader);
    return true;
}

void AuditRecordReader::stop() {
    m_stopped = true;
    endReader();
}

bool AuditRecordReader::isReading() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_reader && m_reader->reading();
}

std::unique_ptr<platform::bsm::AuditPipe> AuditRecordReader::open() const {
    std::error_code openError;
    auto pipe = platform::bsm::AuditPipe::openForSource(m_pipe, m_classes, openError);
    if (openError) {
        Logger::logError("failed to open audit pipe %s", m_pipe.c_str());
    }
    return pipe;
}

void AuditRecordReader::endReader() {
    std::unique_ptr<platform::bsm::AuditPipeReader> reader;
    {
        platform::thread::MutexLock lock(m_mutex);
        reader = std::move(m_reader);
    }
    reader.reset();
}

}  // namespace macosnative
