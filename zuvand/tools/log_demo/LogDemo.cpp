// Writes a few records through a Logger with the default formatter to the console: what a
// zuvand log line looks like, which records a level lets through, and how a sink's own level
// and the location-less front ends behave.
#include <mutex>

#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/IoStreamSink.h"
#include "sarvik/log/Logger.h"

using sarvik::SourceLocation;
using sarvik::log::Level;

int main() {
    auto console = sarvik::log::CreateStdoutSinkMultibyte<std::mutex>(sarvik::log::CreateDefaultFormatter<char>());
    auto logger = sarvik::log::CreateLogger("telemetry::LogDemo", {console});

    const _GUID endpoint{0x5e1f0a2b, 0x7c3d, 0x4e8f, {0x9a, 0x01, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07}};
    const sarvik::PlatformString client = "vantleConnectorCompatHelper";

    logger->Info(SourceLocation::Current(), "logger level {}: info and more severe records pass", logger->GetLevel());
    logger->Info(SourceLocation::Current(), "client {} connects to endpoint {}", client, endpoint);
    logger->Warn(SourceLocation::Current(), "no reply within {} ms, retrying", 10000);
    logger->Error(SourceLocation::Current(), "peer check failed: {}", "not signed");
    logger->Debug(SourceLocation::Current(), "this debug record is suppressed at level info");

    logger->SetLevel(Level::Trace);
    logger->Debug(SourceLocation::Current(), "after SetLevel(trace) debug records pass");
    logger->Debug("a record without a source location has no [file:line] field");
    logger->Log(Level::Audit, "audit records are written through Log");

    console->SetLevel(Level::Warn);
    logger->Info(SourceLocation::Current(), "the console sink is at warn now: this info record is dropped");
    logger->Warn(SourceLocation::Current(), "the console sink still shows warnings");
    console->Flush();
    return 0;
}
