#include "RecordJson.h"

#include <cstdio>
#include <mutex>

namespace nativehost {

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
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string jsonText(std::string_view text) {
    return nlohmann::ordered_json(std::string(text))
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nativehost
