// Folders are watched rather than the files, since logind replaces its seat file by renaming
// and either file may not exist yet.
#include "platform/users/ConsoleUserStore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/users/LoginRecords.h"
#include "platform/users/UserLookup.h"

namespace platform::users {
namespace {

std::optional<std::string> nameOfUid(uid_t uid) {
    if (auto user = userById(uid)) {
        return std::move(user->name);
    }
    return std::nullopt;
}

}  // namespace

ConsoleUserStore::ConsoleUserStore() : ConsoleUserStore(Paths{kSeatFile, kUtmpFile}) {}

ConsoleUserStore::ConsoleUserStore(Paths paths) : m_paths(std::move(paths)) {}

ConsoleUserStore::~ConsoleUserStore() {
    if (m_inotify >= 0) {
        close(m_inotify);
    }
    if (m_wake >= 0) {
        close(m_wake);
    }
}

// A seat file that opens decides alone, even when it names nobody; the login records are asked
// only when it cannot be opened.
std::optional<std::string> ConsoleUserStore::consoleUser() const {
    std::ifstream seat(m_paths.seat);
    if (seat) {
        for (std::string line; std::getline(seat, line);) {
            if (line.rfind("ACTIVE_UID=", 0) == 0) {
                try {
                    // The prefix is 11 characters long, so "ACTIVE_UID=1000" leaves "1000". stoul
                    // throws on text that is no number, which counts as no user.
                    return nameOfUid(static_cast<uid_t>(std::stoul(line.substr(11))));
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }
    return LoginRecords(m_paths.utmp).consoleUser();
}

// Must succeed before run(), which returns at once without the inotify descriptor.
bool ConsoleUserStore::open(std::error_code& error) {
    m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotify < 0 || m_wake < 0) {
        error = {errno, std::generic_category()};
        if (m_inotify >= 0) {
            close(m_inotify);
            m_inotify = -1;
        }
        return false;
    }
    int watches = 0;
    const auto mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY;
    for (const auto* file : {&m_paths.seat, &m_paths.utmp}) {
        // One watched folder is enough to go on; only when neither can be watched does opening
        // fail, with the last error.
        if (inotify_add_watch(m_inotify, file->parent_path().c_str(), mask) >= 0) {
            ++watches;
        } else {
            error = {errno, std::generic_category()};
        }
    }
    if (watches == 0) {
        close(m_inotify);
        m_inotify = -1;
        return false;
    }
    error.clear();
    return true;
}

// Blocks the calling thread and calls changed on it, until stop() is called or poll fails.
void ConsoleUserStore::run(const std::function<void()>& changed) {
    if (m_inotify < 0) {
        return;
    }
    alignas(inotify_event) char buffer[8192];
    while (true) {
        // Built anew each turn with revents at zero, so after an EINTR the checks below see no
        // stale events.
        pollfd watched[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        bool relevant = false;
        ssize_t got = 0;
        // The descriptor does not block, so this drains the queue until read fails; a burst of
        // events leads to one call of changed.
        while ((got = read(m_inotify, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len > 0 ? event->name : "";
                // An overflow means that events were lost and carries no name, so it counts as a
                // change.
                relevant = relevant || name == m_paths.seat.filename() || name == m_paths.utmp.filename() ||
                           (event->mask & IN_Q_OVERFLOW) != 0;
                // Events vary in length: len counts the name with its padding.
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (relevant) {
            changed();
        }
    }
}

// Nothing reads the counter back, so it stays readable: a stop() between open() and run() still
// ends run() at once.
void ConsoleUserStore::stop() {
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    }
}

}  // namespace platform::users
