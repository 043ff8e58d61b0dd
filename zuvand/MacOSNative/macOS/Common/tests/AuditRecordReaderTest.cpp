// The audit reading of the event sources over a FIFO and a recorded stream: records reach the
// handler until a stop, a stop ends a reader that waits, a start reads again, and one start
// replaces another's reader.
#include "MacOSNative/macOS/Common/AuditRecordReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "platform/bsm/BsmRecordWriter.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace macosnative {
namespace {

namespace bsm = platform::bsm;
using zv::testing::Eventually;

// A whole exit record for the given process, which the reader should hand on as one call of its
// handler.
std::vector<std::uint8_t> ExitRecord(std::uint32_t pid) {
    bsm::Subject subject;
    subject.pid = pid;
    return bsm::BsmRecordWriter(bsm::kEventExit).exit(0, 0).subject(subject).returnToken(0, 0).finish();
}

class AuditRecordReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opened for both reading and writing, so the open does not wait for a reader. As this
        // descriptor stays open for the whole test, a reader that has drained the FIFO waits for
        // more instead of meeting an end of file, and only a stop ends it.
        writer = zv::testing::UniqueFd(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(writer);
    }
    void send(std::uint32_t pid) const {
        const auto record = ExitRecord(pid);
        // A record written only in part would leave the reader waiting for its rest, so a short
        // write fails here rather than as a timeout later.
        ASSERT_EQ(write(writer.get(), record.data(), record.size()), static_cast<ssize_t>(record.size()));
    }
    AuditRecordReader::Handler counting() {
        return [this](const std::vector<std::uint8_t>&) { records.Bump(); };
    }

    zv::testing::TempFolder folder;
    const std::filesystem::path fifo = folder / "auditpipe";
    zv::testing::UniqueFd writer;
    zv::testing::EventCounter records;
};

TEST_F(AuditRecordReaderTest, StopEndsAWaitingReaderAndAStartAfterItReadsAgain) {
    testing::LogCapture log;
    // The reader is a local of the test body, so it is gone before the fixture's counter, which
    // its handler uses.
    AuditRecordReader reader(fifo, {0x80, 0}, "process events");
    ASSERT_TRUE(reader.start(counting()));
    EXPECT_TRUE(log.has("reading off audit pipe for process events"));
    send(1);
    ASSERT_TRUE(records.WaitForAtLeast(1));
    reader.stop();  // nothing more will come: the reader ends anyway
    EXPECT_FALSE(reader.isReading());

    ASSERT_TRUE(reader.start(counting()));
    EXPECT_TRUE(reader.isReading());
    send(2);
    // The counter runs on over both starts: 2 means one record from each.
    ASSERT_TRUE(records.WaitForAtLeast(2));
}

TEST_F(AuditRecordReaderTest, ASecondStartReadsWithOneReaderOnly) {
    AuditRecordReader reader(fifo, {0x80, 0}, "process events");
    zv::testing::EventCounter first;
    ASSERT_TRUE(reader.start([&](const std::vector<std::uint8_t>&) { first.Bump(); }));
    // Nothing has been sent yet, so all 20 records belong to this handler. Had the first reader
    // stayed, the two would share the FIFO and some records would be counted by the first handler.
    ASSERT_TRUE(reader.start(counting()));
    for (std::uint32_t pid = 1; pid <= 20; ++pid) {
        send(pid);
    }
    ASSERT_TRUE(records.WaitForAtLeast(20));
    EXPECT_EQ(first.Count(), 0);
}

TEST_F(AuditRecordReaderTest, AStopFromTheHandlerEndsTheLoopAfterIt) {
    AuditRecordReader reader(fifo, {0x80, 0}, "process events");
    ASSERT_TRUE(reader.start([&](const std::vector<std::uint8_t>&) {
        records.Bump();
        // Called from inside the handler, so stop() must not wait here for the handler to return:
        // neither would ever end.
        reader.stop();
    }));
    send(1);
    send(2);
    ASSERT_TRUE(records.WaitForAtLeast(1));
    // The second record may already lie in the FIFO, so the count is looked at only once the
    // reading has ended and can no longer grow. It must still be 1.
    EXPECT_TRUE(Eventually([&] { return !reader.isReading(); }));
    EXPECT_EQ(records.Count(), 1);
}

TEST(AuditRecordReader, AStreamIsReadToItsEnd) {
    zv::testing::TempFolder folder;
    std::string bytes;
    for (std::uint32_t pid = 1; pid <= 3; ++pid) {
        const auto record = ExitRecord(pid);
        bytes.append(record.begin(), record.end());
    }
    // The three records lie back to back in one regular file, so the reader has to find where each
    // ends. A file, unlike the held FIFO, has an end, and reading finishes there without a stop.
    AuditRecordReader reader(folder.Write("stream.bsm", bytes), {0x80, 0}, "process events");
    zv::testing::EventCounter records;
    ASSERT_TRUE(reader.start([&](const std::vector<std::uint8_t>&) { records.Bump(); }));
    ASSERT_TRUE(Eventually([&] { return !reader.isReading(); }));
    EXPECT_EQ(records.Count(), 3);
}

TEST(AuditRecordReader, APipeThatCannotBeOpenedIsLoggedAndNotRead) {
    testing::LogCapture log;
    zv::testing::TempFolder folder;
    AuditRecordReader reader(folder / "missing", {0x3000, 0x3000}, "user auth events");
    // The failure shows in three ways: start() answers false, no reading is left behind, and
    // exactly one error line names the path.
    EXPECT_FALSE(reader.start([](const std::vector<std::uint8_t>&) {}));
    EXPECT_FALSE(reader.isReading());
    EXPECT_EQ(log.atLevel(Logger::error),
              std::vector<std::string>{"failed to open audit pipe " + (folder / "missing").string()});
}

}  // namespace
}  // namespace macosnative
