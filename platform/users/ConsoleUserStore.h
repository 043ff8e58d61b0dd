#pragma once
// Who sits at the machine's console, and word when that may have changed: the stand-in for the
// system configuration store's console-user key. The user is the active user of the seat as
// logind records it when its seat file exists, else the newest live console login of the utmp
// table.
//
//   platform::users::ConsoleUserStore store;                 // or ({seat, utmp}) in a test
//   std::optional<std::string> user = store.consoleUser();
//   std::error_code error;
//   if (store.open(error)) store.run([] { reread(); });      // blocks until stop()
//   store.stop();                                            // from any thread
//
// The change handler runs on the thread that called run(), after any change to the seat file or
// the utmp table (the user may be the same). Owns its inotify and wake descriptors; consoleUser()
// from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace platform::users {

class ConsoleUserStore {
public:
    struct Paths {
        std::filesystem::path seat;
        std::filesystem::path utmp;
    };
    static constexpr const char* kSeatFile = "/run/systemd/seats/seat0";
    static constexpr const char* kUtmpFile = "/run/utmp";

    ConsoleUserStore();
    explicit ConsoleUserStore(Paths paths);
    ~ConsoleUserStore();
    ConsoleUserStore(const ConsoleUserStore&) = delete;
    ConsoleUserStore& operator=(const ConsoleUserStore&) = delete;

    std::optional<std::string> consoleUser() const;

    // Sets up the watches of both files' folders; false with `error` set when none can be made.
    bool open(std::error_code& error);
    // Calls `changed` for each change until stop(); returns at once when not open.
    void run(const std::function<void()>& changed);
    // Ends run(), now or when it starts.
    void stop();

private:
    Paths m_paths;
    int m_inotify = -1;
    int m_wake = -1;
};

}  // namespace platform::users
