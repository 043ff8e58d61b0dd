// Events are read without waiting: the queue already holds every open that returned. Closes are
// watched too, though not counted: the kernel folds an event into the one before it when both are
// alike and unread, so opens of one file one after another would count as one.
#include "testing/FileOpens.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zv::testing {

FileOpens::FileOpens(const std::vector<std::filesystem::path>& folders)
    : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(m_inotify.get(), 0) << std::strerror(errno);
    for (const auto& folder : folders) {
        const int watch = ::inotify_add_watch(m_inotify.get(), folder.c_str(), IN_OPEN | IN_CLOSE);
        EXPECT_GE(watch, 0) << folder << ": " << std::strerror(errno);
        m_folders[watch] = folder;
    }
}

void FileOpens::drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const auto folder = m_folders.find(event->wd);
            if (folder != m_folders.end() && (event->mask & IN_OPEN) != 0) {
                const auto name = event->len > 0 ? std::string(event->name) : std::string();
                ++m_pending[name.empty() ? folder->second : folder->second / name];
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::map<std::filesystem::path, int> FileOpens::take() {
    drain();
    return std::exchange(m_pending, {});
}

int FileOpens::takeIn(const std::filesystem::path& folder) {
    drain();
    int count = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->first == folder || it->first.parent_path() == folder) {
            count += it->second;
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return count;
}

}  // namespace zv::testing
