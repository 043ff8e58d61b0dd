// A benchmark's scratch folder under the system's temporary folder (or a parent of its choice),
// gone when the program is gone, however it ends.
//
// A benchmark that fails halfway (an uncaught exception, an abort, a signal, a peer's _Exit)
// never runs the destructors that would clean up after it, and /tmp fills with sockets and
// fixture trees. So each folder has a sweeper: a small process in a session of its own that
// waits for the end of a pipe only this process holds, and removes the folder when that pipe
// closes, which the kernel does on every exit. The destructor removes the folder itself first,
// so a clean run leaves nothing for the sweeper to do.
//
//   zv::bench::ScratchFolder folder("ipc-bench");         // /tmp/ipc-bench-XXXXXX, mode 0700
//   const std::string address = (folder / "zmq").string();
//
// At the program's end (std::exit, or a return from main) a check prints how many folders were
// made, and ends the program with status 1 when one of them is still there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zv::bench {

class ScratchFolder {
public:
    // Makes "<parent>/<name>-XXXXXX"; throws std::system_error when it cannot make the folder or
    // start its sweeper.
    explicit ScratchFolder(std::string_view name);
    ScratchFolder(std::string_view name, const std::filesystem::path& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }
    // "<path>-<suffix>", beside the folder rather than in it, for what must be made in the
    // parent itself (a library that wants its sockets' folder in a sticky root-owned folder):
    // whatever begins with the folder's name and a '-' is removed with it.
    std::filesystem::path Sibling(std::string_view suffix) const;

private:
    std::filesystem::path m_path;
    pid_t m_sweeper = -1;
    int m_sweeperPipe = -1;  // the end whose close starts the sweeper
};

// How many scratch folders this process made, and those of them that are still there.
std::size_t ScratchFoldersMade();
std::vector<std::filesystem::path> ScratchFoldersLeft();

}  // namespace zv::bench
