#pragma once
// The account facts the event sources need of the password database: a user's home directory by
// name, the name of a user id, the id of a name. The database file is a constructor argument so
// tests bring their own; each call reads it anew, record by record (no process-wide state).
//
//   AccountLookup accounts;                        // "/etc/passwd"
//   if (auto home = accounts.homeDirectoryForUser("ada")) search(*home + "/Applications");
//   std::optional<std::string> name = accounts.nameForUid(501);
//
// Immutable; any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct passwd;

namespace macosnative {

class AccountLookup {
public:
    explicit AccountLookup(std::filesystem::path passwordFile = "/etc/passwd");

    // Absent for an unknown name or an empty home field.
    std::optional<std::string> homeDirectoryForUser(const std::string& name) const;
    std::optional<std::string> nameForUid(std::uint32_t uid) const;
    std::optional<std::uint32_t> uidForName(const std::string& name) const;

    const std::filesystem::path& passwordFile() const { return m_passwordFile; }

    // Visits the file's records in order until `visit` answers false; false when the file cannot
    // be opened.
    static bool forEachEntry(const std::filesystem::path& passwordFile,
                             const std::function<bool(const passwd&)>& visit);

private:
    // Calls `visit` per record until it answers true; false when no record did.
    bool find(const std::function<bool(const passwd&)>& visit) const;

    std::filesystem::path m_passwordFile;
};

}  // namespace macosnative
