// zuvand, the compatibility helper host of the telemetry service: it loads its configuration
// and logging, connects to the service, answers its commands with the device agent's
// configuration, and runs until SIGINT or SIGTERM or until the service closes the stream.
//
//   zuvand [-c DIR | -configDir DIR]
//
// Exit status: 0 after a normal end (a stop signal during the start included), 1 when the stop
// signals cannot be taken or the helper host does not start (with why on standard error), the
// failing status when the configuration or the logging does not start. Everything here runs on
// the main thread, but the stop signals' handler, which ends a start in progress.

#include <iostream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/runloop/RunLoop.h"
#include "src/apps/zuvand/macos/ZuvandCmdLine.h"
#include "src/apps/zuvand/macos/ZuvandStopSignals.h"
#include "src/lib/macos/vantleConnectorCompatHelperHost/VantleConnectorCompatHelperHost.h"
#include "src/lib/tlmConfig/TlmConfig.h"
#include "src/lib/tlmConnection/TlmConnectionClient.h"
#include "src/lib/tlmLogger/TlmLogMgr.h"

namespace {

constexpr const char* kHeaderLine = "## Starting zuvand vantle agent compatibility helper host log\n";
constexpr const char* kClosingLine = "## Closing zuvand vantle agent compatibility helper host log\n";

int Run(int argc, char** argv) {
    // The start may block the main thread in its handshake: a stop signal ends it there.
    std::error_code signalsError;
    const auto stopSignals =
        zuvand::SetSignalHandlers([] { telemetry::TlmConnectionClient::InterruptStarts(); }, signalsError);
    if (!stopSignals) {
        std::cout << "zuvand error: Failed to take the stop signals: " << signalsError.message() << std::endl;
        return 1;
    }

    sarvik::PlatformString configDirectory = zuvand::kDefaultConfigDirectory;
    zuvand::ParseCmdLine(argc, argv, configDirectory);

    auto config = telemetry::TlmConfig::GetInstance();
    if (const TlmStatus status = config->Init(configDirectory, nullptr); !TlmSuccess(status)) {
        std::cout << "error: Failed to initialize config" << std::endl;
        return static_cast<int>(status);
    }
    auto settings = config->GetSettingsStorage();
    auto loggers = config->GetLoggersStorage();

    auto logMgr = telemetry::TlmLogMgr::GetInstance();
    if (const TlmStatus status = logMgr->Start(settings, loggers, nullptr, kHeaderLine, kClosingLine, false);
        !TlmSuccess(status)) {
        std::cout << "zuvand error: Failed to start logging" << std::endl;
        return static_cast<int>(status);
    }
    auto loggerGroup = logMgr->GetLoggerGroup();

    auto host = std::make_shared<telemetry::VantleConnectorCompatHelperHost>(settings, loggerGroup, false);
    if (const auto members = loggerGroup->GetLoggers(); !members.empty())
        config->SetLogger(members.front());

    auto stopSource = platform::dispatch::DataSource::createOr(platform::dispatch::mainQueue());
    stopSource->setEventHandler([] { platform::runloop::RunLoop::main().stop(); });
    stopSource->resume();

    int exitStatus = 1;
    const TlmStatus started = host->Start(stopSource);
    if (TlmSuccess(started)) {
        platform::runloop::RunLoop::main().run();
        // The process is ending: a stop that fails has logged why.
        (void)host->Stop();
        exitStatus = 0;
    } else if (stopSignals->Arrived()) {
        exitStatus = 0;  // asked to stop while starting: the start ended for it
    } else {
        // The log may be where nobody looks: the console says why the start cannot go on.
        const std::string why = host->GetStartFailure();
        std::cerr << "zuvand error: Failed to start: " << (why.empty() ? fmt::format("status {}", started) : why)
                  << std::endl;
    }

    stopSource->cancel();
    stopSource.reset();
    host.reset();
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
