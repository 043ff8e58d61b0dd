#pragma once
// The analytics mode as configured locally, with change notification: subscribers are told of
// each change, in order, on a default-executor thread.
//
//   class FileLumoConfig : public telemetry::LumoLocalConfig { ... };   // supplies the mode
//   auto connection = config->Subscribe([](LumoMode mode) { ... });
//   config->SetLumoMode(LumoMode::UEM);        // subscribers receive UEM soon after
//
// Abstract: a concrete configuration says where the mode comes from (Load, Watch, Source).
// Every operation may be called from any thread. Subscribers run with no lock of this object
// held, so they may call GetLumoMode or SetLumoMode. The destructor waits for a delivery under
// way; connections must not outlive the object they subscribed to.

#include <functional>
#include <memory>
#include <mutex>

#include "sarvik/base/PlatformString.h"
#include "sarvik/base/Signal.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/lumoLocalConfig/LumoMode.h"
#include "src/lib/lumoLocalConfig/TaskQueue.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

class LocalConfigDiag {
public:
    // "telemetry::LocalConfig", made with no sinks at start-up.
    static const std::shared_ptr<sarvik::log::Logger> s_localConfigLogger;
};

class LumoLocalConfig {
public:
    // The logger joins the group when one is given.
    explicit LumoLocalConfig(const std::shared_ptr<sarvik::log::LoggerGroup>& loggerGroup);
    virtual ~LumoLocalConfig();
    LumoLocalConfig(const LumoLocalConfig&) = delete;
    LumoLocalConfig& operator=(const LumoLocalConfig&) = delete;

    [[nodiscard]] sarvik::SignalConnection Subscribe(const std::function<void(LumoMode)>& callback);

    virtual LumoMode GetLumoMode() const;
    virtual void SetLumoMode(LumoMode mode);

    // Reads the mode from the concrete configuration's source and sets it.
    virtual TlmStatus Load() = 0;
    // Starts following the source, setting the mode on each change.
    virtual TlmStatus Watch() = 0;
    // Where the mode comes from, for log lines.
    virtual sarvik::PlatformString Source() const = 0;

protected:
    // Kept for the concrete class: what it follows and its connection to it.
    std::shared_ptr<void> m_source;
    sarvik::SignalConnection m_sourceConnection;

private:
    mutable std::mutex m_mutex;
    LumoMode m_mode = LumoMode::NotConfigured;
    sarvik::Signal<LumoMode> m_changed;
    std::unique_ptr<TaskQueue<LumoMode>> m_taskQueue;
};

}  // namespace telemetry
