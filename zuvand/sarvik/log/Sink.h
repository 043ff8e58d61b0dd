#pragma once
// Where log records go: a sink receives every record its logger lets through and its own level
// passes, and writes it somewhere (a stream, a rotating file).
//
//   class MemorySink : public sarvik::log::Sink {
//   public:
//       MemorySink() : Sink("memory") {}
//       void Log(const sarvik::log::Message& message) override { ... }
//   };
//   logger->AddSink(std::make_shared<MemorySink>());
//
// Held by std::shared_ptr and shared by several loggers: Log and Flush are called from many
// threads at once, with the calling logger's reader lock held, so a sink must not add or remove
// sinks of that logger from inside them.

#include <atomic>
#include <string>

#include "sarvik/log/Level.h"
#include "sarvik/log/Message.h"

namespace sarvik::log {

class Sink {
public:
    explicit Sink(std::string name);
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    virtual ~Sink();

    virtual void Log(const Message& message) = 0;
    virtual void Flush();

    bool ShouldLog(Level level) const noexcept { return Passes(m_level.load(), level); }
    void SetLevel(Level level) noexcept { m_level.store(level); }
    Level GetLevel() const noexcept { return m_level.load(); }
    const std::string& GetName() const noexcept { return m_name; }

private:
    std::string m_name;
    std::atomic<Level> m_level{Level::Trace};
};

}  // namespace sarvik::log
