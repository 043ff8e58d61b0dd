// Configuration files that someone else may have put at a configuration path: each loader reads
// through the safe reader, so a link, a FIFO, a device or a file past the size bound is a file
// that cannot be opened, found out at once; only a plain file within the bound is loaded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>

#include "sarvik/config/ConfigFileRead.h"
#include "sarvik/config/JsonLoader.h"
#include "sarvik/config/PlistLoader.h"
#include "sarvik/config/TomlLoader.h"
#include "sarvik/config/tests/TestSupport.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace sarvik::config {
namespace {

using Load = expected<FileLoadResult, FileLoadError> (*)(const std::filesystem::path&);

struct Format {
    const char* name;
    Load load;
    std::string document;  // one entry, "Log/Level"
    // The document grown to `size` bytes with what the format skips.
    std::string (*padded)(const std::string& document, std::size_t size);

    friend void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }
};

std::string PaddedAtTheEnd(const std::string& document, std::size_t size) {
    return document + std::string(size - document.size(), '\n');
}

std::string PaddedInAComment(const std::string& document, std::size_t size) {
    const std::string open = "<!--";
    const std::string close = "-->";
    const auto at = document.find("<plist");
    return document.substr(0, at) + open + std::string(size - document.size() - open.size() - close.size(), ' ') +
           close + document.substr(at);
}

const Format kFormats[] = {
    {"toml", &LoadTomlFile, "[Log]\nLevel = \"debug\"\n", &PaddedAtTheEnd},
    {"json", &LoadJsonFile, R"({"Log":{"Level":"debug"}})", &PaddedAtTheEnd},
    {"plist", &LoadPlistFile,
     R"(<?xml version="1.0" encoding="UTF-8"?>)"
     "\n<plist version=\"1.0\"><dict><key>Log</key><dict><key>Level</key><string>debug</string></dict></dict>"
     "</plist>\n",
     &PaddedInAComment},
};

class PlantedConfigFileTest : public ::testing::TestWithParam<Format> {
protected:
    bool Loads(const std::filesystem::path& path) const {
        const auto loaded = GetParam().load(path);
        return loaded && loaded->values.contains(testing::K("Log/Level"));
    }

    // True when the load answers that the file cannot be opened.
    bool CannotOpen(const std::filesystem::path& path) const {
        const auto loaded = GetParam().load(path);
        return !loaded && loaded.error().code == std::make_error_code(std::errc::file_exists) &&
               loaded.error().messages.empty();
    }

    zv::testing::LocaleScope m_locale{zv::testing::kUtf8Locale};
    zv::testing::TempFolder m_folder;
};

TEST_P(PlantedConfigFileTest, APlainFileIsLoadedAndALinkToOneIsNot) {
    const auto file = m_folder / "config";
    zv::testing::WriteFile(file, GetParam().document);
    EXPECT_TRUE(Loads(file));
    const auto link = m_folder / "link";
    std::filesystem::create_symlink(file, link);
    EXPECT_TRUE(CannotOpen(link));
}

// A link anywhere on the way, not only at the file's own name, leaves the file unread.
TEST_P(PlantedConfigFileTest, AFileBehindALinkedFolderIsNotRead) {
    zv::testing::WriteFile(m_folder / "real/config", GetParam().document);
    std::filesystem::create_symlink(m_folder / "real", m_folder / "linked");
    EXPECT_TRUE(Loads(m_folder / "real/config"));
    EXPECT_TRUE(CannotOpen(m_folder / "linked/config"));
}

TEST_P(PlantedConfigFileTest, DevicesAndALinkToDevZeroAreNotRead) {
    const auto zero = m_folder / "zero";
    std::filesystem::create_symlink("/dev/zero", zero);
    // In a child that may not grow by more than the bound: a read of /dev/zero never ends.
    const auto outcome =
        zv::testing::RunCheckedInChildWithin(kMaxConfigFileSize * 16, [&] { EXPECT_TRUE(CannotOpen(zero)); });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_TRUE(CannotOpen("/dev/null"));
    EXPECT_TRUE(CannotOpen(m_folder.path())) << "a folder";
}

TEST_P(PlantedConfigFileTest, AFifoWithoutAWriterIsNotWaitedFor) {
    const auto fifo = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto refused = std::async(std::launch::async, [&] { return CannotOpen(fifo); });
    if (refused.wait_for(zv::testing::kPatience) != std::future_status::ready) {
        // A writer that comes and goes lets the blocked open go, so the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the load waited for a writer of the FIFO";
        refused.wait();
        return;
    }
    EXPECT_TRUE(refused.get());
}

TEST_P(PlantedConfigFileTest, AFileIsReadUpToTheBoundAndNotPastIt) {
    const auto atTheBound = m_folder / "at-the-bound";
    zv::testing::WriteFile(atTheBound, GetParam().padded(GetParam().document, kMaxConfigFileSize));
    ASSERT_EQ(std::filesystem::file_size(atTheBound), kMaxConfigFileSize);
    EXPECT_TRUE(Loads(atTheBound));
    const auto pastTheBound = m_folder / "past-the-bound";
    zv::testing::WriteFile(pastTheBound, GetParam().padded(GetParam().document, kMaxConfigFileSize + 1));
    EXPECT_TRUE(CannotOpen(pastTheBound));
}

INSTANTIATE_TEST_SUITE_P(Formats, PlantedConfigFileTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

}  // namespace
}  // namespace sarvik::config
