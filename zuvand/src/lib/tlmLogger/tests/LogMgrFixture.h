#pragma once
// A logging manager of its own for each test: default folders in a temporary folder, a short
// batch interval, and the settings in a memory storage the test writes to, so every option
// change reaches the manager at once on the writing thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/config/MemoryStorage.h"
#include "src/lib/tlmLogger/TlmLogMgr.h"
#include "testing/TempFolder.h"

namespace telemetry::testing {

class TestLogMgr : public TlmLogMgr {
public:
    explicit TestLogMgr(TlmLogMgrEnvironment environment) : TlmLogMgr(std::move(environment)) {}
};

class LogMgrTest : public ::testing::Test {
protected:
    LogMgrTest()
        : settings(sarvik::config::CreateMemoryStorage({}, "Settings", {})),
          loggers(sarvik::config::CreateMemoryStorage({}, "Loggers", {})) {}

    ~LogMgrTest() override {
        if (manager)
            manager->Stop();
    }

    std::string LogFolderPath() const { return (root / "logs").string(); }
    std::string SessionFolderPath() const { return (root / "sessions").string(); }

    TlmLogMgrEnvironment Environment() const {
        TlmLogMgrEnvironment environment;
        environment.serviceLogFolder = LogFolderPath();
        environment.sessionLogFolder = SessionFolderPath();
        environment.batchInterval = std::chrono::milliseconds(10);
        return environment;
    }

    void Set(const char* key, sarvik::config::Value value) {
        ASSERT_TRUE(settings->WriteValue(sarvik::config::Key(key, '/'), value));
    }

    // Never the program's own folders: the environment is the test's unless one is given.
    TlmStatus Start(bool session = false, std::optional<TlmLogMgrEnvironment> environment = std::nullopt) {
        manager = std::make_shared<TestLogMgr>(environment ? std::move(*environment) : Environment());
        return manager->Start(settings, loggers, nullptr, "header line\n", "closing line\n", session);
    }

    zv::testing::TempFolder root;
    std::shared_ptr<sarvik::config::MemoryStorage> settings;
    std::shared_ptr<sarvik::config::MemoryStorage> loggers;
    std::shared_ptr<TestLogMgr> manager;
};

}  // namespace telemetry::testing
