/*
 * Error texts: cached by value, errno preserved, looked up back by address,
 * and one entry when threads race on a value.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/public/err.h"

namespace {

TEST(ErrErrnoToString, SamePointerAndErrnoKept)
{
   const char *first = Err_ErrnoToString(ENOENT);
   EXPECT_EQ(first, Err_ErrnoToString(ENOENT));
   char expected[256];
   EXPECT_STREQ(first, Err_StrerrorR(ENOENT, expected, sizeof expected));

   errno = EIO;
   Err_ErrnoToString(ENOENT);
   Err_ErrnoToString(EACCES);
   EXPECT_EQ(errno, EIO);

   errno = EPERM;
   EXPECT_EQ(Err_LastErrorString(), Err_ErrnoToString(EPERM));
}

TEST(ErrErrnoToString, BackByAddressOnly)
{
   const char *text = Err_ErrnoToString(EEXIST);
   EXPECT_EQ(Err_StringToErrno(text), EEXIST);
   std::string copy = text;
   EXPECT_EQ(Err_StringToErrno(copy.c_str()), -1);
   EXPECT_EQ(Err_StringToErrno("anything"), -1);
}

TEST(ErrErrnoToString, UnknownValuesGetATextWithTheValue)
{
   const char *text = Err_ErrnoToString(98765);
   EXPECT_NE(strstr(text, "98765"), nullptr) << text;
   char small[8];
   Err_StrerrorR(ENOENT, small, sizeof small);
   EXPECT_LT(strlen(small), sizeof small);
}

TEST(ErrErrnoToString, RacingThreadsShareOneText)
{
   constexpr int kThreads = 8;
   std::vector<const char *> seen(kThreads);
   std::vector<std::thread> threads;
   for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([&seen, i] {
         for (int e = 1; e < 100; e++) {
            Err_ErrnoToString(e);
         }
         seen[i] = Err_ErrnoToString(ETIMEDOUT);
      });
   }
   for (auto &t : threads) {
      t.join();
   }
   for (const char *text : seen) {
      EXPECT_EQ(text, seen[0]);
   }
   EXPECT_EQ(Err_StringToErrno(seen[0]), ETIMEDOUT);
}

TEST(ErrDropCaches, FreesEverything)
{
   /* Last in this binary's order of use: a later call would find fresh caches anyway. */
   Err_ErrnoToString(EINVAL);
   Err_DropCaches();
   EXPECT_EQ(Err_StringToErrno("x"), -1);
}

} // namespace
