#include "src/lib/systemInfo/macos/FirmwareInfoProvider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace {

using telemetry::macos::FirmwareInfoProvider;

// A profiler at a path with a blank in it, answering the JSON and the exit status given.
class Profiler {
public:
    // The answer files carry the link's own path plus ".json" and ".status", so several profilers
    // can share one fixture program. The blank in the folder name makes an unquoted path fail in
    // the shell.
    Profiler(const std::string& json, int status) {
        m_path = m_folder / "with space" / "system_profiler";
        m_folder.Write("with space/system_profiler.json", json);
        m_folder.Write("with space/system_profiler.status", std::to_string(status));
        // create_symlink makes no folders, so the writes above have to come first.
        std::filesystem::create_symlink(PROFILER_FIXTURE, m_path);
    }
    std::string path() const { return m_path.string(); }

private:
    zv::testing::TempFolder m_folder;
    std::filesystem::path m_path;
};

struct FirmwareCase {
    friend void PrintTo(const FirmwareCase& c, std::ostream* out) { *out << c.what; }
    // Serves as both the printed text and the test's name, so it must differ from case to case.
    const char* what;
    std::string json;
    int status;
    const char* version;
};

class FirmwareVersion : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareVersion, FromTheProfilersReport) {
    // Owns the folder the program runs from and must outlive the call below.
    const Profiler profiler(GetParam().json, GetParam().status);
    EXPECT_EQ(FirmwareInfoProvider(profiler.path()).GetFirmwareVersion(), GetParam().version);
}

// The failed profiler prints a perfectly good report, so its exit status alone makes the answer
// "Unknown". The last report is well-formed too and holds a version, but its 510 brackets inside
// three outer levels make 513, and the depth alone rejects it. The remaining "Unknown" cases each
// break one step on the way from the root to the version text.
INSTANTIATE_TEST_SUITE_P(
    Reports, FirmwareVersion,
    ::testing::Values(
        FirmwareCase{"firmware preferred to boot ROM",
                     R"({"SPHardwareDataType":[{"system_firmware_version":"10151.61.4","boot_rom_version":"old"}]})", 0,
                     "10151.61.4"},
        FirmwareCase{"boot ROM alone", R"({"SPHardwareDataType":[{"boot_rom_version":"429.0.0.0.0"}]})", 0,
                     "429.0.0.0.0"},
        FirmwareCase{"profiler failed", R"({"SPHardwareDataType":[{"system_firmware_version":"10151.61.4"}]})", 1,
                     "Unknown"},
        FirmwareCase{"version not text", R"({"SPHardwareDataType":[{"system_firmware_version":42}]})", 0, "Unknown"},
        FirmwareCase{"no version", R"({"SPHardwareDataType":[{"machine_model":"Mac14,2"}]})", 0, "Unknown"},
        FirmwareCase{"no hardware entry", R"({"SPHardwareDataType":[]})", 0, "Unknown"},
        FirmwareCase{"hardware not a list", R"({"SPHardwareDataType":{"system_firmware_version":"1"}})", 0, "Unknown"},
        FirmwareCase{"no hardware section", R"({"SPSoftwareDataType":[]})", 0, "Unknown"},
        FirmwareCase{"not an object", R"([1, 2])", 0, "Unknown"}, FirmwareCase{"not JSON", "not json {", 0, "Unknown"},
        FirmwareCase{"no output", "", 0, "Unknown"},
        // The report, its list and its first entry are three levels.
        FirmwareCase{"nested past the bound",
                     R"({"SPHardwareDataType":[{"system_firmware_version":"10151.61.4","deep":)" +
                         std::string(510, '[') + std::string(510, ']') + "}]}",
                     0, "Unknown"}),
    [](const auto& info) { return zv::testing::TestName(info.param.what); });

// No program is at this path, so there is no report at all; the caller sees the same text as for a
// bad one.
TEST(FirmwareInfoProvider, AMissingProfilerIsUnknown) {
    zv::testing::TempFolder folder;
    EXPECT_EQ(FirmwareInfoProvider((folder / "system_profiler").string()).GetFirmwareVersion(), "Unknown");
}

}  // namespace
