// The text form of TLM stream names: type#name#id, optionally #index.
#include <string>
#include <vector>

#include "src/lib/tlmProtocol/TlmProtocol.h"

namespace telemetry {

const sarvik::PlatformString TlmProtocol::s_internalType = "internal";

sarvik::PlatformString TlmProtocol::EncodeStreamName(const sarvik::PlatformString& type,
                                                     const sarvik::PlatformString& name,
                                                     const sarvik::PlatformString& id, int32_t index) {
    sarvik::PlatformString text = type + "#" + name + "#" + id;
    if (index >= 0) {
        text += "#" + std::to_string(index);
    }
    return text;
}

sarvik::expected<TlmProtocol::StreamNameParts, TlmStatus> TlmProtocol::DecodeStreamName(
    const sarvik::PlatformString& name) {
    // The text before the first "#" is a piece even when empty; an empty text after the last is not.
    std::vector<std::string> pieces;
    std::string::size_type begin = 0;
    while (begin < name.size()) {
        const auto end = name.find('#', begin);
        if (end == std::string::npos) {
            pieces.push_back(name.substr(begin));
            break;
        }
        pieces.push_back(name.substr(begin, end - begin));
        begin = end + 1;
    }
    if (pieces.size() < 3) {
        return sarvik::unexpected(TlmStatus::InvalidFormat);
    }
    return StreamNameParts{pieces[0], pieces[1], pieces[2]};
}

}  // namespace telemetry
