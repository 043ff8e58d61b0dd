/*
 * Path expansion (environment, user database, set-id rule, chunk limit),
 * address texts and reading lines with every line end.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/util.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

using ::testing::HasSubstr;

// Tests path expansion, the path and address predicates and the line reader. This helper frees the
// expanded C string and returns a copy, with a marker text for null so that it can be printed. The
// expansion tests print bracketed results in a child, and the parent searches the child's output,
// which also holds the warnings. The line tests read temporary streams in the test process.
std::string
Expanded(const char *path)
{
   char *text = Util_ExpandString(path);
   std::string copy = text != NULL ? text : "<null>";
   free(text);
   return copy;
}

/* Each runs in a child: the environment and the tilde directory are process-wide. */
TEST(UtilExpandString, VariablesAndBraces)
{
   ChildOutcome outcome = RunInChild([] {
      setenv("HOME", "/h", 1);
      unsetenv("CS_NOT_DEFINED");
      printf("[%s]", Expanded("$HOME/x").c_str());
      printf("[%s]", Expanded("a$CS_NOT_DEFINED/b").c_str());
      printf("[%s]", Expanded("${HOME}").c_str());
      printf("[%s]", Expanded("plain").c_str());
      printf("[%s]", Expanded("$").c_str());
      printf("[%s]", Expanded("$pid").c_str());
      // Text still in the stdio buffer would be lost if the child ended without flushing it.
      fflush(stdout);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   // An undefined variable expands to nothing and draws a warning, while the brace form and a lone
   // dollar sign stay as written.
   EXPECT_THAT(outcome.output, HasSubstr("[/h/x][a/b][${HOME}][plain][$]["));
   EXPECT_THAT(outcome.output, HasSubstr("Environment variable 'CS_NOT_DEFINED' not defined in "
                                         "'a$CS_NOT_DEFINED/b'.\n"));
   // $pid was printed last and its value is not known beforehand, so only digits at the end are
   // required.
   EXPECT_THAT(outcome.output, ::testing::MatchesRegex(".*\\[[0-9]+\\]$"));
}

TEST(UtilExpandString, TildeForms)
{
   struct passwd *root = getpwuid(0);
   ASSERT_NE(root, nullptr);
   // Copied at once, because getpwuid may reuse its storage. Root's home differs between systems,
   // so it is looked up.
   std::string rootHome = root->pw_dir;
   ChildOutcome outcome = RunInChild([] {
      // Stands in for the home directory of a bare tilde only; "~root" still goes to the user
      // database. An unknown user leaves the text unchanged, and a tilde that is not at the start
      // is plain text.
      setenv("CFFIXED_USER_HOME", "/fixed", 1);
      printf("[%s]", Expanded("~/a").c_str());
      printf("[%s]", Expanded("~root/b").c_str());
      printf("[%s]", Expanded("~no_such_user_here/c").c_str());
      printf("[%s]", Expanded("x/~").c_str());
      // The directory set here wins over the environment variable, which is still set.
      Util_SetTildeDir("/tilde");
      printf("[%s]", Expanded("~/d").c_str());
      fflush(stdout);
   });
   EXPECT_THAT(outcome.output,
               HasSubstr("[/fixed/a][" + rootHome + "/b][~no_such_user_here/c][x/~][/tilde/d]"));
   EXPECT_THAT(outcome.output, HasSubstr("Could not get passwd for user 'no_such_user_here'.\n"));
}

TEST(UtilExpandString, SetIdProcessIgnoresTheFixedHome)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to change the effective user";
   }
   std::string realHome = getpwuid(getuid())->pw_dir;
   ChildOutcome outcome = RunInChild([] {
      setenv("CFFIXED_USER_HOME", "/fixed", 1);
      // Only the effective user changes, so it now differs from the real one as in a set-id
      // program. The tilde must then come from the real user's database entry, not from the
      // environment.
      if (seteuid(65534) != 0) {
         printf("seteuid failed");
      }
      printf("[%s]", Expanded("~").c_str());
      fflush(stdout);
   });
   EXPECT_THAT(outcome.output, HasSubstr("[" + realHome + "]"));
}

TEST(UtilExpandString, TooManyChunks)
{
   std::string path;
   // Fifty repeats are still accepted; the one variable appended further down goes over the limit,
   // and the whole expansion then returns null rather than a shortened path.
   for (int i = 0; i < 50; i++) {
      path += "$A/";
   }
   ChildOutcome ok = RunInChild([&path] {
      setenv("A", "a", 1);
      printf("[%s]", Expanded(path.c_str()).c_str());
      fflush(stdout);
   });
   std::string expected;
   for (int i = 0; i < 50; i++) {
      expected += "a/";
   }
   EXPECT_THAT(ok.output, HasSubstr("[" + expected + "]"));

   path += "$A";
   ChildOutcome tooMany = RunInChild([&path] {
      setenv("A", "a", 1);
      printf("[%s]", Expanded(path.c_str()).c_str());
      fflush(stdout);
   });
   EXPECT_THAT(tooMany.output,
               HasSubstr("Util_ExpandString: Filename \"" + path + "\" has too many chunks.\n"));
   EXPECT_THAT(tooMany.output, HasSubstr("[<null>]"));
}

TEST(UtilText, PathsAndAddresses)
{
   char *canonical = Util_GetCanonicalPath("/tmp/../tmp/.");
   ASSERT_NE(canonical, nullptr);
   // The expected path is computed, because /tmp is a symbolic link on macOS.
   char *expected = realpath("/tmp", NULL);
   EXPECT_STREQ(canonical, expected);
   free(canonical);
   free(expected);
   // A path that does not exist has no canonical form and gives null.
   EXPECT_EQ(Util_GetCanonicalPath("/no/such/path/here"), nullptr);
   EXPECT_TRUE(Util_IsAbsolutePath("/a"));
   EXPECT_FALSE(Util_IsAbsolutePath("a/b"));
   EXPECT_FALSE(Util_IsAbsolutePath(NULL));
   EXPECT_TRUE(Util_IsIPv4Text("192.168.1.20"));
   EXPECT_FALSE(Util_IsIPv4Text("192.168.1"));
   // A zone after the percent sign is accepted as part of an IPv6 address.
   EXPECT_TRUE(Util_IsIPv6Text("fe80::1%en0"));
   EXPECT_TRUE(Util_IsIPv6Text("::1"));
   EXPECT_FALSE(Util_IsIPv6Text("1.2.3.4"));
   EXPECT_TRUE(Util_IsIPText("1.2.3.4"));
   EXPECT_TRUE(Util_IsIPText("2001:db8::2"));
   EXPECT_FALSE(Util_IsIPText("host.example"));
}

FILE *
StreamOf(const std::string &contents)
{
   // tmpfile opens in binary mode, so the line ends reach the reader unchanged, and the file
   // disappears when closed.
   FILE *stream = tmpfile();
   fwrite(contents.data(), 1, contents.size(), stream);
   // A stream must be repositioned between writing and reading.
   rewind(stream);
   return stream;
}

TEST(UtilReadLine, EveryLineEnd)
{
   // "\r\n" counts as one line end, while "\r" or "\n" alone also ends a line. The doubled newline
   // yields an empty line, and the last text is delivered without any line end.
   FILE *stream = StreamOf(std::string("a\r\nb\rc\n\nlast"));
   std::string lines;
   char *line;
   size_t length;
   int result;
   // The reader returns 2 for a line, which the caller must free, 1 at the end of the file and 0
   // on an error.
   while ((result = Util_ReadLineFromStream(stream, &line, 100, &length)) == 2) {
      lines += "[" + std::string(line) + "]";
      EXPECT_EQ(length, strlen(line));
      free(line);
   }
   EXPECT_EQ(result, 1);
   EXPECT_EQ(lines, "[a][b][c][][last]");
   fclose(stream);
}

TEST(UtilReadLine, LimitAndEndOfFile)
{
   FILE *stream = StreamOf("abcd\nabcde\n");
   char *line = NULL;
   // With a limit of 5, four characters pass and five fail, so the limit includes one place beyond
   // the text.
   EXPECT_EQ(Util_ReadLineFromStream(stream, &line, 5, NULL), 2);
   EXPECT_STREQ(line, "abcd");
   free(line);
   // Cleared first, so that E2BIG can only come from the next call.
   errno = 0;
   EXPECT_EQ(Util_ReadLineFromStream(stream, &line, 5, NULL), 0);
   EXPECT_EQ(errno, E2BIG);
   fclose(stream);

   FILE *empty = StreamOf("");
   EXPECT_EQ(Util_ReadLineFromStream(empty, &line, 5, NULL), 1);
   fclose(empty);

   // After "\r" the reader has to see whether "\n" follows, and here it meets the end of the file
   // instead. That must neither spoil the line nor add an empty one.
   FILE *crAtEnd = StreamOf("x\r");
   EXPECT_EQ(Util_ReadLineFromStream(crAtEnd, &line, 5, NULL), 2);
   EXPECT_STREQ(line, "x");
   free(line);
   EXPECT_EQ(Util_ReadLineFromStream(crAtEnd, &line, 5, NULL), 1);
   fclose(crAtEnd);
}

} // namespace
