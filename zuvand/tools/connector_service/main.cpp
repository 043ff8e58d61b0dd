// The service-side agent connector on its own, driven from standard input, for
// the demo and the connector's end-to-end tests: installed and signed at the
// telemetry service's path, it serves the compatibility channel that zuvand
// connects to (or opens the agent's socket itself), fetches the device token
// over HTTPS and publishes the agent's status.
//
//   connector_service [--set KEY=VALUE]... [--token-retry-ms MS]
//
// KEY=VALUE pairs are the settings
// ("VantleConnector/VantleConfigPath=/tmp/x.json"); "true" and "false" are
// booleans, whole numbers integers, anything else text.
//
// Standard input, one command a line: "start", "stop", "config" (ask the agent
// for its configuration), "refresh" (refresh the device token), "metric" (print
// the status metric), "quit" (or the end of input). Standard output, one line
// each (flushed): "<command> <status number>", "notify <status>" for every
// status the connector tells its subscribers and "change <status>" when it
// changed, "metric <line>" for each line of the metric text, and every log
// record of the connector and what it made.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/config/MemoryStorage.h"
#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/IoStreamSink.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/vantleConnector/VantleConnector.h"
#include "src/lib/vantleConnector/macos/VantleConnectorMacos.h"
#include "src/lib/vantleConnector/metrics/MetricManager.h"
#include "tools/console/ConsoleLine.h"

namespace {

sarvik::config::Value ValueOf(const std::string& text) {
    if (text == "true" || text == "false")
        return sarvik::config::Value(text == "true");
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10)
        return sarvik::config::Value(static_cast<std::int32_t>(std::stoi(text)));
    return sarvik::config::Value(text.c_str());
}

struct Options {
    sarvik::config::ValueMap settings;
    std::chrono::milliseconds tokenRetryStep = telemetry::macos::VantleConnectorUemClientMacos::kRetryDelayStep;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name(argv[i]);
        if (i + 1 >= argc) {
            std::cerr << "usage: connector_service [--set KEY=VALUE]... "
                         "[--token-retry-ms MS]\n";
            return false;
        }
        const std::string value(argv[++i]);
        if (name == "--set") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                std::cerr << "connector_service: --set needs KEY=VALUE\n";
                return false;
            }
            options.settings.emplace(sarvik::config::Key(value.substr(0, equals), '/'),
                                     ValueOf(value.substr(equals + 1)));
        } else if (name == "--token-retry-ms") {
            options.tokenRetryStep = std::chrono::milliseconds(std::stoi(value));
        } else {
            std::cerr << "connector_service: unknown option " << name << "\n";
            return false;
        }
    }
    return true;
}

void PrintMetrics(telemetry::MetricManager& metrics) {
    for (const auto& family : metrics.Families()) {
        std::istringstream lines(family->ToString(false, true));
        for (std::string line; std::getline(lines, line);)
            tools::PrintLine("metric {}", line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << std::unitbuf;
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    auto console = sarvik::log::CreateStdoutSinkMultibyte<std::mutex>(sarvik::log::CreateDefaultFormatter<char>());
    auto group = sarvik::log::CreateLoggerGroup(sarvik::log::Level::Debug, nullptr, nullptr, {}, {console});
    auto settings = sarvik::config::CreateMemoryStorage(std::move(options.settings), "Settings", {});
    auto metrics = std::make_shared<telemetry::MetricManager>();
    auto connector = std::make_shared<telemetry::macos::VantleConnectorMacos>(settings, group, nullptr, metrics,
                                                                              options.tokenRetryStep);
    auto notifications =
        connector->Subscribe([](EnabledStatusByVantle status) { tools::PrintLine("notify {}", status); }, true);
    auto changes =
        connector->Subscribe([](EnabledStatusByVantle status) { tools::PrintLine("change {}", status); }, false);

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "start") {
            tools::PrintLine("start {}", static_cast<int>(connector->Start()));
        } else if (line == "stop") {
            tools::PrintLine("stop {}", static_cast<int>(connector->Stop()));
        } else if (line == "config") {
            tools::PrintLine(
                "config {}",
                static_cast<int>(connector->RequestVantleCmd(telemetry::VantleConnectorCmdType::RequestConfig)));
        } else if (line == "refresh") {
            tools::PrintLine(
                "refresh {}",
                static_cast<int>(connector->RequestVantleCmd(telemetry::VantleConnectorCmdType::RefreshToken)));
        } else if (line == "metric") {
            PrintMetrics(*metrics);
        } else if (!line.empty()) {
            tools::PrintLine("error unknown command {}", line);
        }
    }
    (void)connector->Stop();
    notifications = sarvik::SignalConnection();
    changes = sarvik::SignalConnection();
    connector.reset();
    return 0;
}
