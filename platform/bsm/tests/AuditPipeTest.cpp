/*
 * Feeds streams made by BsmRecordWriter, laid down in a temporary file or written to a fifo, to
 * AuditPipe and to the AuditPipeReader that takes over an open pipe. The AuditPipe tests call
 * readRecord directly and judge the kind of each result before its bytes. The reader tests see
 * records only through a callback, so they wait with Eventually on state that the reader's thread
 * changes. The last test checks the pacing of retries as plain arithmetic, without a pipe.
 */
#include "platform/bsm/AuditPipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/bsm/AuditPipeReader.h"
#include "platform/bsm/BsmRecordWriter.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace platform::bsm {
namespace {

using namespace std::chrono_literals;
using zv::testing::Eventually;

// Copies by range rather than through a C string, so the zero bytes inside a record survive in the
// stream.
std::string bytesOf(const std::vector<std::uint8_t>& record) {
    return std::string(record.begin(), record.end());
}

// A failed open is recorded here but does not stop the caller, which gets null back. Tests that
// dereference the result therefore assert on it first.
std::unique_ptr<AuditPipe> openPipe(const std::filesystem::path& path) {
    std::error_code error;
    auto pipe = AuditPipe::open(path, error);
    EXPECT_TRUE(pipe) << error.message();
    return pipe;
}

TEST(AuditPipe, ReadsWholeRecordsSkipsStrayBytesAndEndsAtTheEnd) {
    zv::testing::TempFolder folder;
    const auto first = BsmRecordWriter(kEventFork).argument(1, 10, "child PID").finish();
    const auto second = BsmRecordWriter(kEventExit).exit(3, 0).finish();
    const auto cut = BsmRecordWriter(kEventExit).exit(4, 0).finish();
    // The last record loses three bytes, which cuts into its trailer while its header still
    // announces the full length.
    const auto file =
        folder.Write("stream.bsm", bytesOf(first) + "\x01" + bytesOf(second) + bytesOf(cut).substr(0, cut.size() - 3));
    auto pipe = openPipe(file);
    ASSERT_TRUE(pipe);

    auto read = pipe->readRecord();
    ASSERT_EQ(read.kind, AuditPipe::Read::record);
    EXPECT_EQ(read.bytes, first);
    // The stray byte costs one malformed result, and the read after it starts at the first byte of
    // the second record, so nothing good is lost with it.
    EXPECT_EQ(pipe->readRecord().kind, AuditPipe::Read::malformed);
    read = pipe->readRecord();
    ASSERT_EQ(read.kind, AuditPipe::Read::record);
    EXPECT_EQ(read.bytes, second);
    // A record that the stream ends inside is reported as the end, neither as a short record nor
    // as malformed.
    EXPECT_EQ(pipe->readRecord().kind, AuditPipe::Read::endOfFile);
}

// Reads take what the stream holds at once; the records come out whole and in order, across
// the ends of those reads and longer than one.
TEST(AuditPipe, RecordsComeWholeWhateverTheReadsTakeAtOnce) {
    zv::testing::TempFolder folder;
    std::string stream;
    std::vector<std::vector<std::uint8_t>> written;
    const auto add = [&](std::vector<std::uint8_t> record) {
        // The bytes are appended before the record is moved from; the other order would append an
        // emptied vector.
        stream += bytesOf(record);
        written.push_back(std::move(record));
    };
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // The loop index goes into each record, so a lost, repeated or swapped one shows up as a
        // difference in bytes.
        add(BsmRecordWriter(kEventFork).argument(1, i, "child PID").finish());
        if (i == 1500) {
            add(BsmRecordWriter(kEventExecve).execArguments({std::string(200000, 'x')}).finish());
        }
    }
    auto pipe = openPipe(folder.Write("stream.bsm", stream));
    ASSERT_TRUE(pipe);
    for (const auto& record : written) {
        const auto read = pipe->readRecord();
        ASSERT_EQ(read.kind, AuditPipe::Read::record);
        ASSERT_EQ(read.bytes, record);
    }
    EXPECT_EQ(pipe->readRecord().kind, AuditPipe::Read::endOfFile);
}

// Records read ahead of a wake are not handed out after it.
TEST(AuditPipe, AWakeEndsTheReadsAlsoOfRecordsReadAhead) {
    zv::testing::TempFolder folder;
    const auto record = BsmRecordWriter(kEventExit).exit(3, 0).finish();
    auto pipe = openPipe(folder.Write("stream.bsm", bytesOf(record) + bytesOf(record) + bytesOf(record)));
    ASSERT_TRUE(pipe);
    ASSERT_EQ(pipe->readRecord().kind, AuditPipe::Read::record);
    pipe->wake();
    EXPECT_EQ(pipe->readRecord().kind, AuditPipe::Read::woken);
    // A wake is not used up by the read that reports it: later reads stay woken too.
    EXPECT_EQ(pipe->readRecord().kind, AuditPipe::Read::woken);
}

TEST(AuditPipe, RequestsSucceedOnAPipeOrARecordingAndFailOnAnythingElse) {
    zv::testing::TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Opening the fifo for reading and writing does not wait for a peer, and it keeps a write end
    // open for as long as this descriptor lives.
    zv::testing::UniqueFd writer(open((folder / "fifo").c_str(), O_RDWR | O_CLOEXEC));
    const auto recording = folder.Write("recording.bsm", "");
    for (const auto& path : {folder / "fifo", recording}) {
        auto pipe = openPipe(path);
        ASSERT_TRUE(pipe);
        std::uint32_t limit = 0;
        // The requests return an error code, so false means success.
        EXPECT_FALSE(pipe->setPreselectMode(AuditPipe::kPreselectLocal));
        EXPECT_FALSE(pipe->maximumQueueLimit(limit));
        // The limit just fetched is the highest one accepted: it is set here, read back below as
        // kMaximumQueueLimit, and one more than it is refused as an invalid argument.
        EXPECT_FALSE(pipe->setQueueLimit(limit));
        EXPECT_FALSE(pipe->setPreselectFlags({0x3000, 0x3000}));
        EXPECT_FALSE(pipe->setPreselectNonAttributableFlags({0x3000, 0x3000}));
        EXPECT_EQ(pipe->queueLimit(), AuditPipe::kMaximumQueueLimit);
        EXPECT_EQ(pipe->preselectFlags().success, 0x3000u);
        EXPECT_EQ(pipe->setQueueLimit(limit + 1), std::errc::invalid_argument);
        EXPECT_FALSE(pipe->preselectLocal({0x40000080, 0}));
        // The new mask replaces the earlier one. Had it been added to 0x3000, the result would be
        // 0x40003080.
        EXPECT_EQ(pipe->preselectFlags().success, 0x40000080u);
    }
    // A directory and /dev/null both open without error, so it is the requests that must tell them
    // from a pipe or a recording.
    for (const std::filesystem::path& path : {folder.path(), std::filesystem::path("/dev/null")}) {
        auto other = openPipe(path);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->setPreselectMode(AuditPipe::kPreselectLocal), std::errc::inappropriate_io_control_operation);
        EXPECT_EQ(other->preselectLocal({0x80, 0}), std::errc::inappropriate_io_control_operation);
        std::uint32_t limit = 0;
        EXPECT_TRUE(other->maximumQueueLimit(limit));
    }
    std::error_code error;
    // Calls open directly, as openPipe would count the expected failure against the test.
    EXPECT_FALSE(AuditPipe::open(folder / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(AuditPipeReader, HandsOverEveryRecordAndEndsAtTheEndOfTheStream) {
    zv::testing::TempFolder folder;
    std::string stream;
    for (std::uint32_t status = 0; status < 5; ++status) {
        stream += bytesOf(BsmRecordWriter(kEventExit).exit(status, 0).finish());
    }
    // Atomic because the callback runs on the reader's thread, and declared before the reader so
    // that it is destroyed after it.
    std::atomic<int> records{0};
    AuditPipeReader reader(openPipe(folder.Write("stream.bsm", stream)),
                           [&](const std::vector<std::uint8_t>&) { ++records; });
    ASSERT_TRUE(Eventually([&] { return !reader.reading(); }));
    EXPECT_EQ(records, 5);
    // The end of the stream stops the reader without counting as a failed read.
    EXPECT_EQ(reader.failedReads(), 0u);
}

TEST(AuditPipeReader, StopWakesAReadThatWaitsForTheNextRecord) {
    zv::testing::TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // This write end stays open through the test. Without it the reader would meet the end of the
    // stream after the record instead of waiting for another.
    zv::testing::UniqueFd writer(open((folder / "fifo").c_str(), O_RDWR | O_CLOEXEC));
    std::atomic<int> records{0};
    AuditPipeReader reader(openPipe(folder / "fifo"), [&](const std::vector<std::uint8_t>&) { ++records; });
    const auto record = BsmRecordWriter(kEventExit).exit(0, 0).finish();
    ASSERT_EQ(write(writer.get(), record.data(), record.size()), static_cast<ssize_t>(record.size()));
    // Once the record has arrived the fifo is empty, so the stop below meets a reader with nothing
    // left to read.
    ASSERT_TRUE(Eventually([&] { return records == 1; }));
    EXPECT_TRUE(reader.reading());
    reader.stop();  // returns only once the thread has ended
    EXPECT_FALSE(reader.reading());
}

TEST(AuditPipeReader, FailingReadsArePacedNotRetriedAtOnce) {
    zv::testing::TempFolder folder;
    // Reading a directory fails every time with an error that is no end of the stream.
    const auto started = std::chrono::steady_clock::now();
    AuditPipeReader reader(openPipe(folder.path()), [](const std::vector<std::uint8_t>&) {}, {20ms, 40ms});
    ASSERT_TRUE(Eventually([&] { return reader.failedReads() >= 4; }));
    // Pauses of 20, 40 and 40 ms lie between the first failure and the fourth.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_TRUE(reader.reading());
    reader.stop();
    EXPECT_FALSE(reader.reading());
}

TEST(RetryPacing, GrowsFromTheFirstPauseToTheLast) {
    // The pacing holds no state of its own: the caller passes in the previous pause, and zero
    // stands for none yet. Each pause doubles up to the last one, so 800 gives 1000 rather than
    // 1600, and 1000 stays 1000.
    const RetryPacing pacing;
    std::vector<long> pauses;
    std::chrono::milliseconds pause{0};
    for (int i = 0; i < 6; ++i) {
        pause = pacing.next(pause);
        pauses.push_back(pause.count());
    }
    EXPECT_EQ(pauses, (std::vector<long>{100, 200, 400, 800, 1000, 1000}));
}

}  // namespace
}  // namespace platform::bsm
