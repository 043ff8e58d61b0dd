#include "MacOSNative/macOS/Common/UntrustedFile.h"

#include <optional>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"
#include "platform/userfiles/Refusal.h"

namespace macosnative {
namespace {

namespace userfiles = platform::userfiles;

// The file's folder through the look in scope, or a look of the call's own; `error` when refused.
template <typename Use>
std::error_code WithFolderOf(const std::filesystem::path& path, Use use) {
    if (!path.is_absolute() || path.filename().empty()) {
        return make_error_code(userfiles::Refusal::outsideFolder);
    }
    std::optional<UserFolderLook> own;
    UserFolderLook* look = &UserFolderLook::currentOr(own);
    const std::string folderPath = path.parent_path().string();
    const userfiles::Folder* folder = look->folder(folderPath);
    if (folder == nullptr) {
        return look->folderError(folderPath);
    }
    return use(*folder, path.filename().string());
}

}  // namespace

std::error_code UntrustedFile::read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes) {
    // A refused folder has its own line, once a look. The bytes are not cleared before: the read
    // overwrites the storage they hold, without zeroing it first.
    const auto error = WithFolderOf(path, [&](const userfiles::Folder& folder, const std::string& name) {
        return read(folder, name, path.string(), sizeLimit, bytes);
    });
    if (error) {
        bytes.clear();
    }
    return error;
}

std::error_code UntrustedFile::read(const platform::userfiles::Folder& folder, std::string_view relative,
                                    const std::string& path, std::size_t sizeLimit, std::string& bytes) {
    const auto error = UserFolderLook::readAsOwner(folder, relative, sizeLimit, bytes);
    if (userfiles::isRefusal(error)) {
        std::string reason = error.message();
        if (error == userfiles::Refusal::tooLarge) {
            reason += " of " + std::to_string(sizeLimit) + " bytes";
        }
        Logger::shared().logWith(Logger::warning, "Skipped " + path + ": " + reason + ".");
    }
    return error;
}

std::error_code UntrustedFile::probe(const std::filesystem::path& path) {
    return WithFolderOf(path, [](const userfiles::Folder& folder, const std::string& name) {
        return UserFolderLook::asOwner(folder, [&] {
            std::error_code error;
            folder.openFile(name, userfiles::FileAccess::read, error);
            return error;
        });
    });
}

bool UntrustedFile::isMissing(const std::error_code& error) {
    return userfiles::isMissing(error);
}

}  // namespace macosnative
