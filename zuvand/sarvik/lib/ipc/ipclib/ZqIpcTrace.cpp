/*
 * Builds one set of five loggers for the process and applies sink and level changes to them. The
 * overloads without an id loop over all the loggers; those with an id check it first and then
 * change a single logger. All library objects reach the same set through processTrace, so a change
 * made for one shows in the records of the others.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"

#include "platform/base/NoDestructor.h"

namespace sarvik::ipc {

namespace {

// Listed in the order of ZqIpcTraceLoggerId, whose value is the index: Link is 2 and gets
// "ipc::link". Being constexpr, the table is ready even when the trace is built during static
// initialisation.
constexpr std::array<const char*, 5> kLoggerNames = {
    "ipc::lib", "ipc::listener", "ipc::link", "ipc::stream", "ipc::msg",
};

// The id's type is unsigned, so one comparison is enough: 4 passes, 5 does not.
bool isKnown(ZqIpcTraceLoggerId id) {
    return static_cast<uint32_t>(id) < kLoggerNames.size();
}

}  // namespace

// Never destroyed: an IPC thread may still trace while the exit handlers run.
const std::shared_ptr<ZqIpcTrace>& ZqIpcTrace::processTrace() {
    static platform::base::NoDestructor<const std::shared_ptr<ZqIpcTrace>> trace(std::make_shared<ZqIpcTrace>());
    return *trace;
}

namespace {
// Made before main, as every library object expects to find it.
[[maybe_unused]] const bool kTraceMadeAtStartUp = ZqIpcTrace::get() != nullptr;
}  // namespace

ZqIpcTrace::ZqIpcTrace() {
    for (std::size_t i = 0; i < LoggerCount; ++i) {
        m_loggers[i] = sarvik::log::CreateLogger(kLoggerNames[i], {});
    }
}

std::shared_ptr<sarvik::log::Logger> ZqIpcTrace::getLogger(ZqIpcTraceLoggerId id) const {
    return isKnown(id) ? m_loggers[static_cast<uint32_t>(id)] : nullptr;
}

ZqIpcStatusCode ZqIpcTrace::addSink(std::shared_ptr<sarvik::log::Sink> sink) {
    for (auto& logger : m_loggers) {
        logger->AddSink(sink);
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpcTrace::addSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink) {
    // logger(id) indexes the array without a check, so an unknown id has to be turned away here.
    if (!isKnown(id)) {
        return ZqIpcStatusCode::NotFound;
    }
    logger(id).AddSink(std::move(sink));
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpcTrace::removeSink(std::shared_ptr<sarvik::log::Sink> sink) {
    for (auto& logger : m_loggers) {
        logger->RemoveSink(sink);
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpcTrace::removeSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink) {
    if (!isKnown(id)) {
        return ZqIpcStatusCode::NotFound;
    }
    logger(id).RemoveSink(std::move(sink));
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpcTrace::setLevel(sarvik::log::Level level) {
    for (auto& logger : m_loggers) {
        logger->SetLevel(level);
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpcTrace::setLevel(ZqIpcTraceLoggerId id, sarvik::log::Level level) {
    if (!isKnown(id)) {
        return ZqIpcStatusCode::NotFound;
    }
    logger(id).SetLevel(level);
    return ZqIpcStatusCode::Success;
}

// Levels stay as they were; only the sinks go.
void ZqIpcTrace::clearSinks() {
    for (auto& logger : m_loggers) {
        logger->ClearSinks();
    }
}

}  // namespace sarvik::ipc
