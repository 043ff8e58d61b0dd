// The gate is a fanotify group with an open-permission mark on the file: the kernel parks each
// open until the group answers it, and lets every parked open through when the group closes.
#include "src/lib/utils/testing/FileOpenGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace telemetry::testing {

std::unique_ptr<FileOpenGate> FileOpenGate::Create(const std::filesystem::path& path) {
    sarvik::unique_fd group(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
    if (!group || fanotify_mark(group.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
        return nullptr;
    }
    return std::make_unique<FileOpenGate>(std::move(group));
}

FileOpenGate::~FileOpenGate() {
    Release();
}

bool FileOpenGate::WaitForOpen(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_group && m_held.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{m_group.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        alignas(fanotify_event_metadata) char buffer[4096];
        auto length = read(m_group.get(), buffer, sizeof buffer);
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, length);
             event = FAN_EVENT_NEXT(event, length)) {
            if (event->vers == FANOTIFY_METADATA_VERSION && event->fd >= 0) {
                m_held.emplace_back(event->fd);
            }
        }
    }
    return !m_held.empty();
}

void FileOpenGate::Release() {
    for (const auto& held : m_held) {
        const fanotify_response allow{held.get(), FAN_ALLOW};
        (void)!write(m_group.get(), &allow, sizeof allow);
    }
    m_held.clear();
    m_group.reset();
}

}  // namespace telemetry::testing
