/*
 * Runs a piece of test code in a forked child whose standard output (the
 * library's log descriptor until a log file is opened) goes to a pipe, so a
 * test can check what the code logged and how it ended (Panic exits with 1)
 * without touching the test process's own log descriptor.
 *
 *    ChildOutcome outcome = RunInChild([] { Warning("%s: x\n", "Tag"); });
 *    EXPECT_EQ(outcome.exitCode, 0);
 *    EXPECT_THAT(outcome.output, HasSubstr("Warning: Tag: x\n"));
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

struct ChildOutcome {
   int exitCode; // -1 when the child did not exit normally
   std::string output;
};

inline ChildOutcome
RunInChild(const std::function<void()> &body)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return {-1, "pipe failed"};
   }
   fflush(stdout);
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], 1);
      close(fds[1]);
      body();
      fflush(stdout);
      _exit(0);
   }
   close(fds[1]);
   ChildOutcome outcome{-1, ""};
   char chunk[4096];
   ssize_t n;
   while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
      outcome.output.append(chunk, static_cast<size_t>(n));
   }
   close(fds[0]);
   int status = 0;
   if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      outcome.exitCode = WEXITSTATUS(status);
   }
   return outcome;
}
