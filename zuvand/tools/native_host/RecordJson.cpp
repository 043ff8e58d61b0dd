#include "RecordJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace nativehost {
namespace {

std::FILE* jsonOutput = stdout;

}  // namespace

bool keepStandardOutputForJson() {
    // Close-on-exec: a tool the module spawns must not hold the JSON output (nor keep a reader
    // of it waiting for its end after the host has gone).
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        return false;
    }
    // Lives as long as the process: sources and the logger print until it ends, and exit
    // flushes it.
    std::FILE* json = ::fdopen(kept, "w");
    if (json == nullptr) {
        ::close(kept);
        return false;
    }
    std::fflush(stdout);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(json);
        return false;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    jsonOutput = json;
    return true;
}

JsonLine::JsonLine(std::string_view record) {
    m_json["record"] = std::string(record);
}

JsonLine& JsonLine::text(const char* name, const char* heap) {
    return heap ? field(name, std::string(heap)) : field(name, nullptr);
}

JsonLine& JsonLine::field(const char* name, nlohmann::ordered_json value) {
    m_json[name] = std::move(value);
    return *this;
}

void JsonLine::print() const {
    static std::mutex output;
    const std::string line = m_json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::lock_guard lock(output);
    std::fwrite(line.data(), 1, line.size(), jsonOutput);
    std::fputc('\n', jsonOutput);
    std::fflush(jsonOutput);
}

std::string jsonText(std::string_view text) {
    return nlohmann::ordered_json(std::string(text))
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nativehost
