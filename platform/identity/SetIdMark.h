#pragma once
// Whether the running program was started with raised privileges (a set-user-id or
// set-group-id program, or one the kernel treats as such): the mark that makes a program
// distrust its environment.
//
//   if (issetugid()) { ... ignore environment overrides ... }
//
// Answers from the kernel's secure-execution flag of the program's start; any thread.

// 1 when the process is marked set-id by the system, else 0.
int issetugid(void);
