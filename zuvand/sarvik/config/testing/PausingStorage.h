#pragma once
// A storage for tests that forwards to another one, and whose next read of one key, once armed,
// fetches the value and then waits until the test resumes it. A test changes the inner storage
// in that gap to show what a reader does with a value read before a change.
//
//   auto pausing = std::make_shared<PausingStorage>(settings, key);
//   auto options = CreateOptionStorage(pausing, "", {});
//   pausing->Arm();
//   std::thread reader([&] { options->ReadValue(key); });   // fetches, then waits
//   pausing->WaitUntilPaused();
//   settings->WriteValue(key, Value("new"));                 // lands after the fetch
//   pausing->Resume();
//   reader.join();
//
// Thread-safe: the reading thread pauses, the test's thread arms, waits and resumes.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "sarvik/config/Storage.h"

namespace sarvik::config::testing {

class PausingStorage final : public Storage {
public:
    PausingStorage(std::shared_ptr<Storage> inner, Key pausingKey);

    expected<Value, std::error_code> ReadValue(const Key& key) override;
    expected<SignalConnection, std::error_code> ConnectStorageEvent(StorageEventCallback callback) override;

    void Arm();
    void WaitUntilPaused();
    void Resume();

private:
    std::shared_ptr<Storage> m_inner;
    Key m_pausingKey;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_paused = false;
};

}  // namespace sarvik::config::testing
