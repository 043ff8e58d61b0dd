/*
 * The failure message of the copy functions: appended to the calling
 * thread's pending messages with errno kept, so the caller still sees
 * why the copy failed.
 */
#pragma once

#include <cerrno>

#include "lib/public/msg.h"

#define FILE_COPY_MESSAGE(...)                                                                     \
   do {                                                                                            \
      int savedErrno = errno;                                                                      \
      Msg_Append(__VA_ARGS__);                                                                     \
      errno = savedErrno;                                                                          \
   } while (0)
