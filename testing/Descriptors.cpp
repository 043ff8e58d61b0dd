/*
 * Lists the process's open descriptors from the entry names in /proc/self/fd; the count is that
 * list's size, 0 if the folder cannot be opened.
 */
#include "testing/Descriptors.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

namespace zv::testing {

std::vector<int> OpenDescriptors() {
    std::vector<int> open;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return open;
    // Reading the folder takes a descriptor itself, which must not be listed.
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            open.push_back(fd);
    }
    ::closedir(folder);
    std::sort(open.begin(), open.end());
    return open;
}

std::size_t OpenDescriptorCount() {
    return OpenDescriptors().size();
}

}  // namespace zv::testing
