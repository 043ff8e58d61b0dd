// The image path of real child processes whose program file was removed or replaced while they
// ran, as the kernel names it in "exe".
#include "platform/procfs/ImageLink.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/procfs/KernelFile.h"
#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace platform::procfs {
namespace {

namespace fs = std::filesystem;

struct ImageCase {
    const char* name;
    const char* programName;
    // What happens to the program file once the child runs it.
    std::function<void(const fs::path& program)> then;
};

void PrintTo(const ImageCase& image, std::ostream* out) {
    *out << image.name;
}

const ImageCase kImageCases[] = {
    {"LeftInPlace", "worker", [](const fs::path&) {}},
    {"Removed", "worker", [](const fs::path& program) { fs::remove(program); }},
    // An update in place: the new file is written beside and renamed over the old one.
    {"ReplacedByANewFile", "worker",
     [](const fs::path& program) {
         fs::copy_file("/bin/true", program.string() + ".new");
         fs::rename(program.string() + ".new", program);
     }},
    {"NamedWithTheMarkAndInPlace", "odd (deleted)", [](const fs::path&) {}},
    {"NamedWithTheMarkAndRemoved", "odd (deleted)", [](const fs::path& program) { fs::remove(program); }},
};

class ImageLinkTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageLinkTest, IsThePathTheProgramWasStartedFrom) {
    zv::testing::TempFolder folder;
    const fs::path program = folder / GetParam().programName;
    fs::copy_file("/bin/sleep", program);
    auto running = zv::testing::ChildProcess::Start(program, {"worker", "1000"});
    ASSERT_TRUE(running);
    GetParam().then(program);
    std::error_code ec;
    EXPECT_EQ(readImageLink(processFilePath("/proc", running->pid(), "exe"), ec), program.string());
    EXPECT_FALSE(ec) << ec.message();
}

INSTANTIATE_TEST_SUITE_P(EveryFateOfTheFile, ImageLinkTest, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST(ImageLink, AMissingLinkSaysWhy) {
    zv::testing::TempFolder folder;
    std::error_code ec;
    EXPECT_FALSE(readImageLink(folder / "exe", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform::procfs
