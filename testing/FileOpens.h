// Counts the opens of the files in some folders (inotify), to show which files a reader opens
// and how often: the kernel queues an open's event before the open returns, so what the test's
// own thread opened is there to take at once.
//
//   zv::testing::FileOpens opens({disk, pciDevice});
//   reader.read();
//   EXPECT_EQ(opens.take()[disk / "stat"], 1);     // the file read once
//   EXPECT_EQ(opens.takeIn(pciDevice), 0);         // nothing of that folder opened
//
// A folder that cannot be watched fails the test at the constructor. One thread at a time.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/UniqueFd.h"

namespace zv::testing {

class FileOpens {
public:
    explicit FileOpens(const std::vector<std::filesystem::path>& folders);

    // The files opened since the last take (or since the start), with how often; a folder
    // opened for listing counts under its own path.
    std::map<std::filesystem::path, int> take();
    // How many opens of the folder and of the files in it came since the last take of them.
    int takeIn(const std::filesystem::path& folder);

private:
    void drain();

    UniqueFd m_inotify;
    std::map<int, std::filesystem::path> m_folders;
    std::map<std::filesystem::path, int> m_pending;
};

}  // namespace zv::testing
