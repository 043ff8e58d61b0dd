/*
 * Keeps the current mode under a mutex and sends each real change through a task queue to the
 * signal, so subscribers run on the queue's executor and not inside SetLumoMode.
 */
#include "src/lib/lumoLocalConfig/LumoLocalConfig.h"

#include "sarvik/base/SourceLocation.h"

namespace telemetry {

const std::shared_ptr<sarvik::log::Logger> LocalConfigDiag::s_localConfigLogger =
    sarvik::log::CreateLogger("telemetry::LocalConfig", {});

LumoLocalConfig::LumoLocalConfig(const std::shared_ptr<sarvik::log::LoggerGroup>& loggerGroup) {
    if (loggerGroup)
        loggerGroup->AddLogger(LocalConfigDiag::s_localConfigLogger);
    m_taskQueue = std::make_unique<TaskQueue<LumoMode>>([this](LumoMode mode) { m_changed.Emit(mode); }, nullptr);
}

LumoLocalConfig::~LumoLocalConfig() {
    // The source is disconnected first, because a mode change it brings about needs the queue,
    // which goes next.
    m_sourceConnection.Reset();
    // A delivery under way uses the signal, so the queue goes first.
    m_taskQueue.reset();
}

sarvik::SignalConnection LumoLocalConfig::Subscribe(const std::function<void(LumoMode)>& callback) {
    LocalConfigDiag::s_localConfigLogger->Info(sarvik::SourceLocation::Current(), "Subscribe Lumo Mode change.");
    return m_changed.Connect(callback);
}

LumoMode LumoLocalConfig::GetLumoMode() const {
    std::lock_guard lock(m_mutex);
    return m_mode;
}

void LumoLocalConfig::SetLumoMode(LumoMode mode) {
    std::unique_lock lock(m_mutex);
    if (mode == m_mode) {
        lock.unlock();
        LocalConfigDiag::s_localConfigLogger->Info(sarvik::SourceLocation::Current(), "Lumo Mode is still {}.", mode);
        return;
    }
    m_mode = mode;
    // Queued while m_mutex is still held, so that changes from two threads are delivered in the
    // order in which they were stored.
    m_taskQueue->AddTask(mode);
    lock.unlock();
    LocalConfigDiag::s_localConfigLogger->Info(sarvik::SourceLocation::Current(), "Lumo Mode is changed to {}.", mode);
}

}  // namespace telemetry
