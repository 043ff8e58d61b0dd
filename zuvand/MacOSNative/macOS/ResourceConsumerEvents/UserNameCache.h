#pragma once
// The login names of user ids, looked up in the password database once per id for as long as
// the holder keeps them: a snapshot of a thousand processes of a few users asks the database a
// few times, not a thousand (each lookup reads the whole database).
//
//   UserNameCache names;
//   names.clear();                                    // at the start of each snapshot
//   if (auto name = names.nameOf(uid)) ...
//
// A plain value; one caller at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace macosnative {

class UserNameCache {
public:
    // The id's login name; absent (and remembered as absent) when the database has none.
    std::optional<std::string> nameOf(std::uint32_t uid);
    // Forgets every name, so the next lookups follow changes of the database.
    void clear() { names_.clear(); }

private:
    std::unordered_map<std::uint32_t, std::optional<std::string>> names_;
};

}  // namespace macosnative
