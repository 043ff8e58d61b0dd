/*
 * Gives the refusals an error category of their own, so that they travel as std::error_code beside
 * the system's errors and are told apart by category, not by number.
 */
#include "platform/userfiles/Refusal.h"

#include <string>

namespace platform::userfiles {
namespace {

class RefusalCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "userfiles"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
            case Refusal::symbolicLink:
                return "a symbolic link";
            case Refusal::notRegularFile:
                return "not a regular file";
            case Refusal::notFolder:
                return "not a folder";
            case Refusal::tooLarge:
                return "larger than the size limit";
            case Refusal::otherMount:
                return "another file system is mounted there";
            case Refusal::waitingFileSystem:
                return "a file system that may not answer (FUSE, network or automount)";
            case Refusal::outsideFolder:
                return "a name outside its folder";
            case Refusal::moved:
                return "moved while it was walked";
        }
        // Reached by a value that is no enumerator, such as 0.
        return "refused";
    }
};

}  // namespace

const std::error_category& refusalCategory() {
    // Categories compare by address, so this one object has to serve every caller.
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(Refusal refusal) {
    return {static_cast<int>(refusal), refusalCategory()};
}

bool isRefusal(const std::error_code& error) {
    return error && &error.category() == &refusalCategory();
}

// Comparing with std::errc goes through the code's category, so a Refusal does not match here even
// where its number equals an errno value.
bool isMissing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace platform::userfiles
