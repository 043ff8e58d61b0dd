#include "MacOSNative/macOS/Common/AccountLookup.h"

#include <pwd.h>
#include <stdio.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace macosnative {
namespace {

struct FileClose {
    void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

AccountLookup::AccountLookup(std::filesystem::path passwordFile) : m_passwordFile(std::move(passwordFile)) {}

bool AccountLookup::forEachEntry(const std::filesystem::path& passwordFile,
                                 const std::function<bool(const passwd&)>& visit) {
    const std::unique_ptr<FILE, FileClose> file(fopen(passwordFile.c_str(), "re"));
    if (!file) {
        return false;
    }
    passwd entry{};
    passwd* read = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        const int failed = fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &read);
        if (failed == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (failed != 0 || read == nullptr || !visit(entry)) {
            return true;
        }
    }
}

bool AccountLookup::find(const std::function<bool(const passwd&)>& visit) const {
    bool found = false;
    forEachEntry(m_passwordFile, [&](const passwd& entry) {
        found = visit(entry);
        return !found;
    });
    return found;
}

std::optional<std::string> AccountLookup::homeDirectoryForUser(const std::string& name) const {
    std::optional<std::string> home;
    find([&](const passwd& entry) {
        if (entry.pw_name == nullptr || name != entry.pw_name) {
            return false;
        }
        if (entry.pw_dir != nullptr && *entry.pw_dir != '\0') {
            home = entry.pw_dir;
        }
        return true;
    });
    return home;
}

std::optional<std::string> AccountLookup::nameForUid(std::uint32_t uid) const {
    std::optional<std::string> name;
    find([&](const passwd& entry) {
        if (entry.pw_uid != uid || entry.pw_name == nullptr || *entry.pw_name == '\0') {
            return false;
        }
        name = entry.pw_name;
        return true;
    });
    return name;
}

std::optional<std::uint32_t> AccountLookup::uidForName(const std::string& name) const {
    std::optional<std::uint32_t> uid;
    find([&](const passwd& entry) {
        if (entry.pw_name == nullptr || name != entry.pw_name) {
            return false;
        }
        uid = entry.pw_uid;
        return true;
    });
    return uid;
}

}  // namespace macosnative
