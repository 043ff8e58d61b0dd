// Every kind of file a user can plant where a root process reads, made for real in a temporary
// folder: only regular files within the limit are read, and nothing blocks or grows unbounded.
#include "platform/safefile/SafeFileReader.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "testing/Eventually.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"
#include "testing/UniqueFd.h"

namespace {

namespace fs = std::filesystem;
using platform::safefile::Refusal;
using platform::safefile::SafeFileReader;

constexpr std::size_t kLimit = 64;

// A read that blocks is a failure of the test, not a hang of it: a reader stuck in the open of
// a FIFO is let go by opening the FIFO's other end.
std::error_code ReadWithin(const SafeFileReader& reader, const fs::path& path, std::string& bytes) {
    // The lambda captures by reference, which holds because get() below waits for the read to
    // finish before this function returns.
    auto read = std::async(std::launch::async, [&] { return reader.read(path, bytes); });
    if (read.wait_for(zv::testing::kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the read of " << path << " blocked";
        // Opening a FIFO for both reading and writing does not wait for another end on Linux, so
        // the release cannot block in its turn.
        const zv::testing::UniqueFd release(::open(path.c_str(), O_RDWR | O_NONBLOCK));
    }
    return read.get();
}

// One row of the table below. Planting is a function because the folder exists only once a test
// runs, and each parameterized test plants the row afresh.
struct PlantedFile {
    const char* name;
    // Makes the file in the folder and answers the path to read.
    std::function<fs::path(const zv::testing::TempFolder&)> plant;
    // A default code means success. A Refusal converts implicitly through is_error_code_enum, so a
    // row can name a refusal or a system error.
    std::error_code expected;
    std::string bytes;  // what a read that succeeds answers
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const PlantedFile& file, std::ostream* out) {
    *out << file.name;
}

fs::path Link(const zv::testing::TempFolder& folder, const fs::path& target) {
    fs::create_symlink(target, folder / "report.crash");
    return folder / "report.crash";
}

// With the limit of 64, a 64-byte file gets a 65-byte buffer, and the spare byte lets the next
// read report the end. A 65-byte file is refused by its fstat size before any read. The kernel
// file reports size 0, so its buffer is min(4096, 65) = 65 bytes, and filling that proves it too
// large.
const PlantedFile kPlanted[] = {
    {"a regular file", [](const auto& f) { return f.Write("report.crash", "Path: /x\n"); }, {}, "Path: /x\n"},
    {"an empty file", [](const auto& f) { return f.Write("report.crash", ""); }, {}, ""},
    {"a file of exactly the limit",
     [](const auto& f) { return f.Write("report.crash", std::string(kLimit, 'a')); },
     {},
     std::string(kLimit, 'a')},
    {"a file one byte past the limit",
     [](const auto& f) { return f.Write("report.crash", std::string(kLimit + 1, 'a')); }, Refusal::tooLarge, ""},
    {"a sparse file of one and a half gigabytes",
     [](const auto& f) {
         const auto path = f.Write("report.crash", "");
         // Extending the file leaves a hole, so it takes almost no disk space. The reader must
         // refuse on the reported size, before it sizes a buffer.
         fs::resize_file(path, 1536ull << 20);
         return path;
     },
     Refusal::tooLarge, ""},
    {"a kernel file that reports no size and holds more than the limit",
     [](const auto&) { return fs::path("/proc/self/status"); }, Refusal::tooLarge, ""},
    {"a link to a regular file", [](const auto& f) { return Link(f, f.Write("secret", "root:x:0:0")); },
     Refusal::symbolicLink, ""},
    {"a link to dev zero", [](const auto& f) { return Link(f, "/dev/zero"); }, Refusal::symbolicLink, ""},
    {"a dangling link", [](const auto& f) { return Link(f, f / "nowhere"); }, Refusal::symbolicLink, ""},
    {"a FIFO without a writer",
     [](const auto& f) {
         const auto path = f / "report.crash";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
     },
     Refusal::notRegularFile, ""},
    // The system itself refuses to open a socket.
    {"a socket",
     [](const auto& f) {
         const auto path = f / "report.crash";
         const zv::testing::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // string::copy writes no terminator; the zeroed address and the byte held back supply it.
         path.string().copy(address.sun_path, sizeof address.sun_path - 1);
         // bind creates the socket's file, which stays at the path after the descriptor is closed.
         EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         return path;
     },
     std::make_error_code(std::errc::no_such_device_or_address), ""},
    {"a device", [](const auto&) { return fs::path("/dev/null"); }, Refusal::notRegularFile, ""},
    {"a folder",
     [](const auto& f) {
         fs::create_directories(f / "report.crash");
         return f / "report.crash";
     },
     Refusal::notRegularFile, ""},
    {"nothing at the path", [](const auto& f) { return f / "report.crash"; },
     std::make_error_code(std::errc::no_such_file_or_directory), ""},
    {"a file below a linked folder",
     [](const auto& f) {
         f.Write("real/report.crash", "x");
         // O_NOFOLLOW concerns only the last component, so this link in the middle of the path is
         // followed and the read succeeds.
         fs::create_directory_symlink(f / "real", f / "linked");
         return f / "linked/report.crash";
     },
     {},
     "x"},
};

class SafeFileReaderTest : public ::testing::TestWithParam<PlantedFile> {
protected:
    // GoogleTest builds a new fixture for each case, so rows can reuse the same file name without
    // meeting each other's files.
    zv::testing::TempFolder folder;
};

TEST_P(SafeFileReaderTest, ReadsOnlyRegularFilesWithinTheLimit) {
    const PlantedFile& planted = GetParam();
    const fs::path path = planted.plant(folder);
    // Starts with text in it, so an empty result after a failure shows that read() cleared the
    // string.
    std::string bytes = "left from an earlier read";
    const std::error_code error = ReadWithin(SafeFileReader(kLimit), path, bytes);
    EXPECT_EQ(error, planted.expected) << error.message();
    EXPECT_EQ(bytes, planted.bytes);
    // Error categories are compared by address. A success row carries the default system category,
    // so it counts as no refusal.
    EXPECT_EQ(platform::safefile::isRefusal(error),
              &planted.expected.category() == &platform::safefile::refusalCategory());
}

TEST_P(SafeFileReaderTest, AProbeOpensWhatAReadWouldWithoutTheLimit) {
    const PlantedFile& planted = GetParam();
    const fs::path path = planted.plant(folder);
    // probe() stops after the check of the file's kind, so rows refused only for their size
    // succeed here.
    const std::error_code expected = planted.expected == Refusal::tooLarge ? std::error_code() : planted.expected;
    EXPECT_EQ(SafeFileReader::probe(path), expected);
}

// GoogleTest allows no spaces in parameter names, so the row names go through a conversion.
INSTANTIATE_TEST_SUITE_P(Planted, SafeFileReaderTest, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

TEST(SafeFileReader, RefusalsSayWhatWasRefused) {
    EXPECT_EQ(std::error_code(Refusal::symbolicLink).message(), "a symbolic link");
    EXPECT_EQ(std::error_code(Refusal::notRegularFile).message(), "not a regular file");
    EXPECT_EQ(std::error_code(Refusal::tooLarge).message(), "larger than the size limit");
    EXPECT_FALSE(platform::safefile::isRefusal(std::make_error_code(std::errc::no_such_file_or_directory)));
    // A zero code is no error, whatever its category.
    EXPECT_FALSE(platform::safefile::isRefusal({}));
}

TEST(SafeFileReader, AReadKeepsTheStorageOfTheText) {
    zv::testing::TempFolder folder;
    const SafeFileReader reader(1 << 20);
    std::string bytes;
    ASSERT_FALSE(reader.read(folder.Write("big", std::string(100000, 'b')), bytes));
    const auto capacity = bytes.capacity();
    // The buffer goes from 100000 bytes down to 2 for the read (size 1 plus the spare byte) and
    // then to 1. Shrinking a string with resize keeps its capacity, so nothing is allocated again.
    ASSERT_FALSE(reader.read(folder.Write("small", "s"), bytes));
    EXPECT_EQ(bytes, "s");
    EXPECT_EQ(bytes.capacity(), capacity);
}

}  // namespace
