/*
 * Fills an OSInfo from the first source that can be read. GetOSInfo starts from a record of
 * defaults and passes it to ReadSystemVersion; if that answers false, the os-release file is tried
 * on the same record. Both sources split their version text through SetVersion.
 */
#include "src/lib/systemInfo/macos/OSInfoProvider.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/plist/PropertyListCodec.h"
#include "src/lib/systemInfo/macos/IORegistryValues.h"

namespace telemetry::macos {
namespace {

// "14.2.1" gives the major text "14" and the minor "2"; without a dot the minor stays as it is.
void SetVersion(OSInfo& info, const std::string& version) {
    info.version = version;
    const auto firstDot = version.find('.');
    info.majorVersion = version.substr(0, firstDot);
    if (firstDot != std::string::npos) {
        const auto secondDot = version.find('.', firstDot + 1);
        // For "14.2.1" the dots are at 2 and 4, so one character from position 3 is taken: "2".
        // With one dot, as in "10.15", the rest of the text is the minor.
        info.minorVersion =
            version.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
    }
}

}  // namespace

OSInfoProvider::OSInfoProvider(std::filesystem::path systemVersionFile, std::filesystem::path osReleaseFile)
    : m_systemVersionFile(std::move(systemVersionFile)), m_osReleaseFile(std::move(osReleaseFile)) {}

OSInfo OSInfoProvider::GetOSInfo() const {
    OSInfo info;
    if (ReadSystemVersion(info))
        return info;
    if (const auto release = platform::host::readOsRelease(m_osReleaseFile)) {
        info.name = release->name;
        // SetVersion with empty text would replace the major "0" with an empty one.
        if (!release->versionId.empty())
            SetVersion(info, release->versionId);
    }
    return info;
}

bool OSInfoProvider::ReadSystemVersion(OSInfo& info) const {
    std::ifstream in(m_systemVersionFile, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto root = platform::plist::parsePropertyList(bytes.str());
    const platform::plist::PropertyDictionary* dictionary = root ? root->dictionary() : nullptr;
    // Each false return comes before the first write to info, so the fallback starts from
    // untouched defaults.
    if (!dictionary)
        return false;
    info.name = GetStringFromCFDictionary(*dictionary, "ProductName");
    if (const std::string* version = dictionary->text("ProductVersion"))
        SetVersion(info, *version);
    // True even when both keys are missing: a readable dictionary alone keeps os-release from
    // being asked.
    return true;
}

}  // namespace telemetry::macos
