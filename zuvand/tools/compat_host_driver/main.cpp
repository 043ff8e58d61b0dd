// The compatibility helper host of zuvand on its own, driven from standard input, for the
// host's tests: installed and signed at zuvand's path, it connects to the telemetry service as
// zuvand does, while the test decides when the host starts and stops.
//
//   compat_host_driver [--retries N] [--interval MS]     (the agent socket's connection attempts)
//
// Standard input, one command a line: "start", "stop", "quit" (or the end of input).
// Standard output, one line each (flushed): "start <status>", "stop <status>", "stream closed"
// when the host merges into its stop source, and every log record of the host and the objects
// it made, at trace level.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/Queue.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/IoStreamSink.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/macos/vantleConnectorCompatHelperHost/VantleConnectorCompatHelperHost.h"
#include "tools/console/ConsoleLine.h"

namespace {

std::shared_ptr<sarvik::config::Storage> Settings(int argc, char** argv) {
    using sarvik::config::Key;
    using sarvik::config::Value;
    int retries = 4;
    int interval = 4000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name(argv[i]);
        if (name == "--retries")
            retries = std::stoi(argv[i + 1]);
        else if (name == "--interval")
            interval = std::stoi(argv[i + 1]);
    }
    return sarvik::config::CreateMemoryStorage(
        {{Key("VantleConnector/MaxRetryNumber", '/'), Value(retries)},
         {Key("VantleConnector/ConnectionRetryIntervalInMilliseconds", '/'), Value(interval)}},
        "Settings", {});
}

}  // namespace

int main(int argc, char** argv) {
    // The test reads log records as they come; the console sink leaves flushing to its stream.
    std::cout << std::unitbuf;
    auto console = sarvik::log::CreateStdoutSinkMultibyte<std::mutex>(sarvik::log::CreateDefaultFormatter<char>());
    auto group = sarvik::log::CreateLoggerGroup(sarvik::log::Level::Trace, nullptr, nullptr, {}, {console});
    auto host = std::make_shared<telemetry::VantleConnectorCompatHelperHost>(Settings(argc, argv), group);

    auto stopSource = platform::dispatch::DataSource::createOr(platform::dispatch::makeSerialQueue("stop source"));
    stopSource->setEventHandler([] { tools::PrintLine("stream closed"); });
    stopSource->resume();

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "start") {
            tools::PrintLine("start {}", host->Start(stopSource));
        } else if (line == "stop") {
            tools::PrintLine("stop {}", host->Stop());
        } else if (!line.empty()) {
            tools::PrintLine("error unknown command {}", line);
        }
    }
    stopSource->cancel();
    host.reset();
    return 0;
}
