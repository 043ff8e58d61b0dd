#include "src/lib/systemInfo/macos/OSInfoProvider.h"

#include <fstream>
#include <sstream>

#include "platform/plist/PropertyListCodec.h"
#include "src/lib/systemInfo/macos/IORegistryValues.h"

namespace telemetry::macos {

OSInfoProvider::OSInfoProvider(std::filesystem::path systemVersionFile)
    : m_systemVersionFile(std::move(systemVersionFile)) {}

OSInfo OSInfoProvider::GetOSInfo() const {
    OSInfo info;
    std::ifstream in(m_systemVersionFile, std::ios::binary);
    if (!in)
        return info;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto root = platform::plist::parsePropertyList(bytes.str());
    const platform::plist::PropertyDictionary* dictionary = root ? root->dictionary() : nullptr;
    if (!dictionary)
        return info;
    info.name = GetStringFromCFDictionary(*dictionary, "ProductName");
    if (const std::string* version = dictionary->text("ProductVersion")) {
        info.version = *version;
        const auto firstDot = version->find('.');
        info.majorVersion = version->substr(0, firstDot);
        if (firstDot != std::string::npos) {
            const auto secondDot = version->find('.', firstDot + 1);
            info.minorVersion = version->substr(
                firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
        }
    }
    return info;
}

}  // namespace telemetry::macos
