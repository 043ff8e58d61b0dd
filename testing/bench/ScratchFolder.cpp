// The sweeper is /bin/sh waiting on its standard input with cat; only after that pipe's last
// writer is gone does it remove the folder and its siblings. It starts in a session of its own,
// so the ^C or the hang-up that ends the benchmark does not end it too, and with no descriptor of
// the benchmark but that pipe, so it keeps nothing of the benchmark's (a peer's pipe, a socket)
// open.
#include "testing/bench/ScratchFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

extern char** environ;

namespace zv::bench {
namespace {

// Made before main, so it outlives every folder and the check at the program's end.
struct Registry {
    std::mutex lock;
    std::vector<std::filesystem::path> made;
};
Registry registry;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class SpawnSettings {
public:
    explicit SpawnSettings(int input) {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_adddup2(&m_actions, input, STDIN_FILENO);
        posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

// Starts the sweeper of `folder`; returns its pid and the pipe's end to hold.
std::pair<pid_t, int> startSweeper(const std::filesystem::path& folder) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail(errno, "no pipe for the sweeper of " + folder.string());
    std::string shell = "/bin/sh";
    std::string name = "sh";
    std::string dashC = "-c";
    std::string script = "cat; exec rm -rf -- \"$1\" \"$1\"-*";
    std::string argument0 = "scratch-sweeper";
    std::string target = folder.string();
    char* argv[] = {name.data(), dashC.data(), script.data(), argument0.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int error = [&] {
        SpawnSettings settings(ends[0]);
        return ::posix_spawn(&pid, shell.c_str(), settings.actions(), settings.attributes(), argv, environ);
    }();
    ::close(ends[0]);
    if (error != 0) {
        ::close(ends[1]);
        fail(error, "cannot start the sweeper of " + folder.string());
    }
    return {pid, ends[1]};
}

// Runs after the destructors of every object made since the first folder, the fixtures a
// benchmark keeps for the whole program among them: a folder still there now was left by the
// program, and only its sweeper would remove it.
void checkAtExit() {
    const std::size_t made = ScratchFoldersMade();
    const std::vector<std::filesystem::path> left = ScratchFoldersLeft();
    if (left.empty()) {
        std::printf("scratch folders: %zu made, none left\n", made);
        return;
    }
    std::printf("scratch folders: %zu made, %zu left by the program:\n", made, left.size());
    for (const auto& folder : left)
        std::printf("  %s\n", folder.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// The folder and what was made beside it under its name (ScratchFolder::Sibling).
std::vector<std::filesystem::path> withSiblings(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> all{folder};
    const std::string prefix = folder.filename().string() + "-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix))
            all.push_back(entry.path());
    }
    return all;
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view name) : ScratchFolder(name, std::filesystem::temp_directory_path()) {}

ScratchFolder::ScratchFolder(std::string_view name, const std::filesystem::path& parent) {
    std::string pattern = (parent / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail(errno, "cannot make a scratch folder in " + parent.string());
    m_path = pattern;
    try {
        std::tie(m_sweeper, m_sweeperPipe) = startSweeper(m_path);
    } catch (...) {
        ::rmdir(m_path.c_str());
        throw;
    }
    static const bool checked = std::atexit(checkAtExit) == 0;
    (void)checked;
    std::lock_guard guard(registry.lock);
    registry.made.push_back(m_path);
}

std::filesystem::path ScratchFolder::Sibling(std::string_view suffix) const {
    return m_path.string() + "-" + std::string(suffix);
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    for (const auto& made : withSiblings(m_path)) {
        std::error_code failed;
        std::filesystem::remove_all(made, failed);
        if (failed)
            error = failed;
    }
    // Gone: the sweeper has nothing left to do. Otherwise it tries in its turn; a child that was
    // forked meanwhile and holds the pipe delays it until that child ends.
    if (!error)
        ::kill(m_sweeper, SIGKILL);
    ::close(m_sweeperPipe);
    reap(m_sweeper);
}

std::size_t ScratchFoldersMade() {
    std::lock_guard guard(registry.lock);
    return registry.made.size();
}

std::vector<std::filesystem::path> ScratchFoldersLeft() {
    std::lock_guard guard(registry.lock);
    std::vector<std::filesystem::path> left;
    for (const auto& folder : registry.made) {
        for (const auto& made : withSiblings(folder)) {
            std::error_code error;
            if (std::filesystem::symlink_status(made, error).type() != std::filesystem::file_type::not_found)
                left.push_back(made);
        }
    }
    return left;
}

}  // namespace zv::bench
