/*
 * Vectored reads and writes on real files in a temporary folder, with and
 * without gathering into a bounce buffer, at the position and at offsets,
 * at the end of the file; the aligned buffer pool.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/public/fileVector.h"
#include "lib/public/preference.h"
#include "testing/ChildProcess.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

using zv::testing::ChildOptions;
using zv::testing::ChildProcess;
using zv::testing::RunCheckedInChild;
using zv::testing::TempFolder;

namespace {

// Each iovec in vector points into the string of the same index in buffers, so the strings must
// keep their size and place while the vector is in use. A copied Parts would still point into the
// strings of the one it was copied from.
struct Parts {
   std::vector<std::string> buffers;
   std::vector<struct iovec> vector;

   Parts(int count, size_t each)
   {
      // All strings exist before the first address is taken. Adding them one at a time could move
      // earlier ones, and a short string may keep its characters inside the string object itself,
      // so its data() would change with the move.
      buffers.assign((size_t)count, std::string(each, '\0'));
      for (auto &b : buffers) {
         vector.push_back({b.data(), b.size()});
      }
   }
   // Joins the buffers at full size, so after a short read the result still ends in the zero bytes
   // the read did not reach.
   std::string
   Joined() const
   {
      std::string all;
      for (const auto &b : buffers) {
         all += b;
      }
      return all;
   }
};

// Byte i is 'a' + i % 26. Since 100 is no multiple of 26, neighbouring 100-byte elements start
// differently (element 1 with 'w', element 2 with 's'), so swapped or repeated elements show up in
// a comparison.
std::string
Pattern(size_t length)
{
   std::string text;
   for (size_t i = 0; i < length; i++) {
      text += (char)('a' + i % 26);
   }
   return text;
}

// The caller closes the handle. A failed open is recorded with EXPECT because ASSERT cannot be
// used in a function that returns a value.
FileIOHandle
OpenFile(const std::string &path, uint32_t extraFlags = 0)
{
   FileIOHandle handle;
   FileIO_Invalidate(&handle);
   EXPECT_EQ(FileIO_Open(&handle, path.c_str(), FileIOFlagRead | FileIOFlagWrite | extraFlags,
                         FileIOActionCreateIfMissing),
             FileIOStatus::Success);
   return handle;
}

TEST(FileVector, ReadsAndWritesWithAndWithoutGathering)
{
   /* 3 elements stay as they are, 6 small ones are gathered, 6 large ones are not. */
   struct Case {
      // The last case, 1500 elements of 3 bytes, has more elements than the 1024 Linux takes in
      // one vectored call, though it moves only 4500 bytes.
      int count;
      size_t each;
   } cases[] = {{3, 100}, {6, 100}, {6, 20000}, {1, 50}, {1500, 3}};
   for (const Case &c : cases) {
      // A new folder for each case gives an empty file. In a shared one, the 50-byte case would
      // find the 120000 bytes of the case before it.
      TempFolder folder;
      std::string expected = Pattern((size_t)c.count * c.each);
      FileIOHandle file = OpenFile((folder / "f").string());
      Parts out(c.count, c.each);
      for (int i = 0; i < c.count; i++) {
         memcpy(out.buffers[(size_t)i].data(), expected.data() + (size_t)i * c.each, c.each);
      }
      size_t done = 0;
      ASSERT_EQ(FileIO_WriteVector(&file, out.vector.data(), c.count, expected.size(), &done),
                FileIOStatus::Success);
      EXPECT_EQ(done, expected.size());
      EXPECT_EQ(folder.Read("f"), expected) << c.count;

      // The write left the position at the end of the file, so the read needs it set back to 0.
      ASSERT_EQ(FileIO_Seek(&file, 0, FileIOSeekBegin), 0);
      Parts in(c.count, c.each);
      ASSERT_EQ(FileIO_ReadVector(&file, in.vector.data(), c.count, expected.size(), &done),
                FileIOStatus::Success);
      EXPECT_EQ(in.Joined(), expected) << c.count;
      /* The caller's vector is left as it was given. */
      EXPECT_EQ(in.vector[0].iov_base, in.buffers[0].data());
      FileIO_Close(&file);
   }
}

// The 250 bytes fill two elements and half of the third. The read must report Eof and still count
// and deliver what it got, both for 3 elements and for 6, where the last three get nothing.
TEST(FileVector, TheEndOfTheFileInsideAnElement)
{
   TempFolder folder;
   folder.Write("f", Pattern(250));
   for (int count : {3, 6}) {
      // Opening the file again for each count starts the read at position 0.
      FileIOHandle file = OpenFile((folder / "f").string());
      Parts in(count, 100);
      size_t done = 0;
      EXPECT_EQ(FileIO_ReadVector(&file, in.vector.data(), count, (size_t)count * 100, &done),
                FileIOStatus::Eof);
      EXPECT_EQ(done, 250u);
      EXPECT_EQ(in.Joined().substr(0, 250), Pattern(250));
      FileIO_Close(&file);
   }
}

TEST(FileVector, AtOffsetsThePositionStays)
{
   TempFolder folder;
   FileIOHandle file = OpenFile((folder / "f").string());
   std::string text = Pattern(300);
   Parts out(3, 100);
   for (int i = 0; i < 3; i++) {
      memcpy(out.buffers[(size_t)i].data(), text.data() + (size_t)i * 100, 100);
   }
   size_t done = 0;
   // Writes 300 bytes from offset 10, which makes the file 310 bytes long.
   ASSERT_EQ(FileIO_WriteVectorAt(&file, out.vector.data(), 3, 10, 300, &done),
             FileIOStatus::Success);
   EXPECT_EQ(done, 300u);
   // A seek by 0 from the current position only reports it: still 0 after the write at an offset.
   EXPECT_EQ(FileIO_Seek(&file, 0, FileIOSeekCurrent), 0);
   // The 10 bytes before the offset were never written, and the system reads such a gap as zeros.
   EXPECT_EQ(folder.Read("f"), std::string(10, '\0') + text);

   // Two elements of 150 read back what three of 100 wrote, so element borders must leave no trace
   // in the file.
   Parts in(2, 150);
   ASSERT_EQ(FileIO_ReadVectorAt(&file, in.vector.data(), 2, 10, 300, &done),
             FileIOStatus::Success);
   EXPECT_EQ(in.Joined(), text);
   char tail[20];
   // Only 10 bytes lie beyond offset 300, fewer than the 20 asked for, hence Eof.
   EXPECT_EQ(FileIO_ReadAt(&file, tail, sizeof tail, 300), FileIOStatus::Eof);
   EXPECT_EQ(FileIO_WriteAt(&file, "xy", 2, 0), FileIOStatus::Success);
   EXPECT_EQ(folder.Read("f").substr(0, 2), "xy");
   FileIO_Close(&file);
}

TEST(FileVector, UncachedHandlesTakeAlignedBuffers)
{
   // The preference and the pool belong to the whole process, so they are changed in a child and
   // the other tests keep theirs.
   auto outcome = RunCheckedInChild([] {
      TempFolder folder;
      Preference_OpenWithoutUser();
      Preference_SetFromString("filePosix.coalesce.aligned=TRUE", TRUE);
      FileIOHandle file = OpenFile((folder / "f").string());
      Parts out(8, 10);
      size_t done = 0;
      ASSERT_EQ(FileIO_WriteVector(&file, out.vector.data(), 8, 80, &done), FileIOStatus::Success);
      FileIO_Close(&file);
      /* The write's bounce buffer came from the pool and went back to it. */
      void *buffer = FileIOAligned_PoolMalloc(80);
      ASSERT_NE(buffer, nullptr);
      // With 4096-byte pages, for example, the address must be a multiple of 4096.
      EXPECT_EQ((uintptr_t)buffer % (uintptr_t)sysconf(_SC_PAGESIZE), 0u);
      EXPECT_TRUE(FileIOAligned_PoolFree(buffer));
      FileIOAligned_PoolExit();
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

constexpr char kFreshProcessVariable[] = "CS_FILE_VECTOR_FRESH_PROCESS";

/* The pool of a process that has made no vectored call yet. */
TEST(FileVectorFreshProcess, ThePoolHoldsThirtyBuffers)
{
   // Only the variable's presence counts, not its value. In an ordinary run of all tests it is
   // missing and the test skips itself.
   if (getenv(kFreshProcessVariable) == NULL) {
      GTEST_SKIP() << "run by FileVector.ThePoolHoldsThirtyBuffers in a process of its own";
   }
   /* Before any vectored call there is no pool lock, so no pool. */
   EXPECT_EQ(FileIOAligned_PoolMalloc(16), nullptr);
   TempFolder folder;
   FileIOHandle file = OpenFile((folder / "f").string());
   // This one-byte write makes the pool usable: the same kind of request that returned null above
   // succeeds after it.
   FileIO_WriteAt(&file, "x", 1, 0);
   FileIO_Close(&file);

   std::vector<void *> buffers;
   for (int i = 0; i < 30; i++) {
      buffers.push_back(FileIOAligned_PoolMalloc(0x100000));
      ASSERT_NE(buffers.back(), nullptr);
   }
   // The limit is on the number of buffers, not on bytes: with 30 handed out, even 16 bytes are
   // refused.
   EXPECT_EQ(FileIOAligned_PoolMalloc(16), nullptr);
   EXPECT_EQ(FileIOAligned_PoolMalloc(0x100001), nullptr);
   int local = 0;
   // An address the pool did not hand out is refused with FALSE.
   EXPECT_FALSE(FileIOAligned_PoolFree(&local));
   EXPECT_TRUE(FileIOAligned_PoolFree(buffers[3]));
   // The buffer just returned is the only free one, so the next request must get that address. It
   // thereby stays a live entry of buffers, and the loop below frees each of the 30 once.
   EXPECT_EQ(FileIOAligned_PoolMalloc(16), buffers[3]);
   for (void *b : buffers) {
      EXPECT_TRUE(FileIOAligned_PoolFree(b));
   }
   FileIOAligned_PoolExit();
}

/*
 * The pool's lock is made once a process, by its first vectored call, so a forked copy of a test
 * process that made one already has it: the test runs in a new run of this program.
 */
TEST(FileVector, ThePoolHoldsThirtyBuffers)
{
   ChildOptions options;
   options.environment = {std::string(kFreshProcessVariable) + "=1"};
   // /proc/self/exe is the running program itself, so the new process holds the same tests without
   // having made any file call.
   auto child = ChildProcess::Start(
      "/proc/self/exe",
      {"cs_file_vector_tests", "--gtest_filter=FileVectorFreshProcess.ThePoolHoldsThirtyBuffers"},
      options);
   ASSERT_TRUE(child);
   EXPECT_EQ(child->WaitForExit(), 0) << child->Output();
   // A skipped test also exits with 0, so the exit code alone would not show that the test ran.
   // The summary line counts it only if it passed.
   EXPECT_NE(child->Output().find("[  PASSED  ] 1 test."), std::string::npos) << child->Output();
}

// Numbers must be compared as numbers: as text, "9.8.0" would sort after "10.0.0". The table also
// fixes the border among suffixes of 10.0.0 (d5 fails, d6 passes) and refuses a release without a
// third number, an empty one and NULL.
TEST(FileVector, KernelReleasesWithWorkingVectoredIO)
{
   struct Case {
      const char *release;
      Bool ok;
   } cases[] = {
      {"23.1.0", TRUE},   {"10.1.0", TRUE},          {"10.0.1", TRUE},   {"10.0.0", TRUE},
      {"10.0.0d6", TRUE}, {"10.0.0d5", FALSE},       {"10.0.0a", FALSE}, {"10.0.0b7", TRUE},
      {"9.8.0", FALSE},   {"6.1.0-13-amd64", FALSE}, {"10.2", FALSE},    {"", FALSE},
      {NULL, FALSE},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(FileIOKernelReleaseOk(c.release), c.ok) << (c.release == NULL ? "NULL" : c.release);
   }
}

// Both calls must agree with the check of the release uname reports, but only one may log it.
TEST(FileVector, TheKernelReleaseCheckAsksOnceForThisKernel)
{
   struct utsname names;
   ASSERT_EQ(uname(&names), 0);
   auto outcome = RunCheckedInChild([&] {
      EXPECT_EQ(FileIOKernelVersionOk(), FileIOKernelReleaseOk(names.release));
      EXPECT_EQ(FileIOKernelVersionOk(), FileIOKernelReleaseOk(names.release));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   // The newline ends the match at the full release, so a longer release that merely starts the
   // same is not taken for it.
   std::string logged = std::string("Current OS Release is ") + names.release + "\n";
   size_t first = outcome.output.find(logged);
   ASSERT_NE(first, std::string::npos) << outcome.output;
   // Searching from one past the first match finds a second line if there is one.
   EXPECT_EQ(outcome.output.find(logged, first + 1), std::string::npos) << "logged once";
}

} // namespace
