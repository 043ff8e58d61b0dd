#pragma once
// The one translation of a raw utmpx record into the system's shape (LoginRecords.h): record
// types by the system's numbers, local console lines as "console". Shared by the readers of
// login-record files; the logout's user is theirs to fill, since only they know the records
// around it.

#include <utmpx.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/users/LoginRecords.h"

namespace platform::users {

template <std::size_t N>
std::string utmpxFieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The record with its line as the file has it (not yet read as "console").
LoginRecord shapeLoginRecord(const utmpx& entry);

// "console", "ttyN" and ":N" are the machine's own console lines.
bool isConsoleLine(const std::string& line);

}  // namespace platform::users
