/*
 * Checks a record's path from the logger's level gate, through formatting, to the attached sinks.
 * Most cases build a logger with CreateLogger, attach one or more RecordingSink objects, log, and
 * compare the copies the sinks kept. The gate under test is the active level, which depends on
 * both the set level and the sink list. Cases share no sink or logger, just the fixed location
 * kHere, so each sets up its own state.
 */
#include "sarvik/log/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <stdexcept>
#include <thread>

#include "sarvik/log/ComponentLogger.h"
#include "sarvik/log/tests/RecordingSink.h"

namespace {

using namespace sarvik::log;
using ::testing::ElementsAre;

const sarvik::SourceLocation kHere("src/lib/aclMgr/AclMgr.cpp", 42, "Check");

// Each level carries its own number, so the received texts show exactly which calls passed: at
// Info they are "error 1", "warn 2" and "info 3".
void LogAtEveryTypedLevel(Logger& logger) {
    logger.Error(kHere, "error {}", 1);
    logger.Warn(kHere, "warn {}", 2);
    logger.Info(kHere, "info {}", 3);
    logger.Debug(kHere, "debug {}", 4);
    logger.Trace(kHere, "trace {}", 5);
}

TEST(Logger, ComponentLoggersAreNewAndKeepTheirPlace) {
    const auto& first = CreateComponentLogger("component::First");
    const Logger* firstAddress = first.get();
    // If the returned reference pointed into a container that moves its elements, a hundred more
    // creations would give it the chance to show.
    for (int i = 0; i < 100; ++i)
        (void)CreateComponentLogger("component::More");
    const auto& again = CreateComponentLogger("component::First");
    EXPECT_EQ(first.get(), firstAddress);
    // Asking for the same name twice yields two loggers; the name is not a lookup key.
    EXPECT_NE(again.get(), first.get());
    EXPECT_EQ(first->GetName(), "component::First");
    EXPECT_EQ(first->GetLevel(), Level::Info);
    EXPECT_TRUE(first->GetSinks().empty());
}

TEST(Logger, WithoutSinksNothingPassesWhateverTheLevel) {
    auto logger = CreateLogger("telemetry::AclMgr", {});
    EXPECT_EQ(logger->GetLevel(), Level::Info);
    // The set level stays at Info while the active level is Disabled, because there is no sink to
    // deliver to.
    EXPECT_EQ(logger->GetActiveLevel(), Level::Disabled);
    EXPECT_FALSE(logger->ShouldLog(Level::Error));
    logger->SetLevel(Level::Trace);
    EXPECT_FALSE(logger->ShouldLog(Level::Error));
}

TEST(Logger, ActiveLevelFollowsTheSinkListAndTheLevel) {
    auto logger = CreateLogger("test", {});
    auto sink = std::make_shared<RecordingSink>();
    logger->AddSink(sink);
    EXPECT_TRUE(logger->ShouldLog(Level::Info));
    EXPECT_FALSE(logger->ShouldLog(Level::Debug));
    LogAtEveryTypedLevel(*logger);
    EXPECT_THAT(sink->Texts(), ElementsAre("error 1", "warn 2", "info 3"));

    logger->SetLevel(Level::Trace);
    EXPECT_TRUE(logger->ShouldLog(Level::Trace));
    logger->SetLevel(Level::Disabled);
    LogAtEveryTypedLevel(*logger);
    // Still the three records of the first round: the five calls made at Disabled added nothing.
    EXPECT_EQ(sink->Messages().size(), 3u);

    // Set back to Info first, so that the refusal below comes from the empty sink list and not
    // from the level.
    logger->SetLevel(Level::Info);
    logger->ClearSinks();
    EXPECT_FALSE(logger->ShouldLog(Level::Info));
    EXPECT_TRUE(logger->GetSinks().empty());
}

TEST(Logger, SinksGivenAtCreationAreActive) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    EXPECT_EQ(logger->GetActiveLevel(), Level::Info);
    logger->Info(kHere, "hello");
    EXPECT_EQ(sink->Messages().size(), 1u);
}

TEST(Logger, SameSinkIsAttachedOnceAndRemovedWhole) {
    auto logger = CreateLogger("test", {});
    auto sink = std::make_shared<RecordingSink>();
    logger->AddSink(sink);
    // A second entry for the same sink would deliver "once" twice.
    logger->AddSink(sink);
    EXPECT_EQ(logger->GetSinks().size(), 1u);
    logger->Info(kHere, "once");
    EXPECT_EQ(sink->Messages().size(), 1u);
    // This sink also has the name "recording" but is another object, so the attached one must
    // stay: removal goes by identity.
    logger->RemoveSink(std::make_shared<RecordingSink>());
    EXPECT_EQ(logger->GetSinks().size(), 1u);
    logger->RemoveSink(sink);
    // One removal is enough even after two adds, and losing the last sink closes the gate again.
    EXPECT_EQ(logger->GetActiveLevel(), Level::Disabled);
}

TEST(Logger, EachSinkFiltersWithItsOwnLevel) {
    auto logger = CreateLogger("test", {});
    auto warnings = std::make_shared<RecordingSink>();
    // The logger itself stays at Info, so "i" passes its gate and is held back from this sink by
    // the sink's own level.
    warnings->SetLevel(Level::Warn);
    auto everything = std::make_shared<RecordingSink>();
    logger->AddSink(warnings);
    logger->AddSink(everything);
    logger->Error(kHere, "e");
    logger->Warn(kHere, "w");
    logger->Info(kHere, "i");
    EXPECT_THAT(warnings->Texts(), ElementsAre("e", "w"));
    EXPECT_THAT(everything->Texts(), ElementsAre("e", "w", "i"));
}

TEST(Logger, RecordCarriesItsFieldsAndZeroTerminatedText) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("ipc::link", {sink});
    // The same clock is read on both sides of the call. The comparisons below allow equality
    // because the clock need not advance between two reads.
    const uint64_t before = PlatformGetTimestamp();
    logger->Warn(kHere, "{} and {}", "text", 7);
    const uint64_t after = PlatformGetTimestamp();
    const auto messages = sink->Messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto& m = messages[0];
    EXPECT_EQ(m.level, Level::Warn);
    EXPECT_EQ(m.loggerName, "ipc::link");
    EXPECT_EQ(m.text, "text and 7");
    // "text and 7" has 4 + 1 + 3 + 1 + 1 = 10 characters; the terminating zero is not counted.
    EXPECT_EQ(m.size, 10u);
    EXPECT_TRUE(m.terminated);
    EXPECT_STREQ(m.file, kHere.File());
    EXPECT_EQ(m.line, 42u);
    EXPECT_STREQ(m.function, "Check");
    EXPECT_GE(m.timestamp, before);
    EXPECT_LE(m.timestamp, after);
    EXPECT_EQ(m.threadId, static_cast<uint64_t>(::gettid()));
}

TEST(Logger, LongTextArrivesWhole) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    // Long enough to outgrow an inline buffer of a few hundred bytes, where a cut text or a lost
    // terminator would show up.
    const std::string text(600, 'x');
    logger->Info(kHere, "{}", text);
    const auto messages = sink->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].size, 600u);
    EXPECT_TRUE(messages[0].terminated);
}

TEST(Logger, LiteralFormatEndsAtAnEmbeddedZero) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    // The array holds a, b, zero, c, d and the final zero; just the two characters before the
    // first zero may arrive.
    logger->Info(kHere, "ab\0cd");
    EXPECT_THAT(sink->Texts(), ElementsAre("ab"));
}

TEST(Logger, LocationLessFrontEndsCarryAnEmptyLocation) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    // Debug lets the first two calls through and still drops the Trace one, hence two messages
    // below.
    logger->SetLevel(Level::Debug);
    logger->Debug("plain {}", 1);
    logger->Log(Level::Audit, "audit {}", 2);
    logger->Log(Level::Trace, "dropped");
    const auto messages = sink->Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.file, nullptr);
        EXPECT_EQ(m.line, 0u);
        EXPECT_EQ(m.function, nullptr);
    }
    EXPECT_EQ(messages[1].level, Level::Audit);
}

TEST(Logger, NoFlushWhileTheFlushLevelIsDisabled) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    logger->SetLevel(Level::Trace);
    EXPECT_EQ(logger->GetFlushLevel(), Level::Disabled);
    // All seven values must be delivered, otherwise a flush count of zero could simply mean that
    // records were dropped.
    for (int level = 0; level <= 6; ++level)
        logger->Log(static_cast<Level>(level), "r");
    EXPECT_EQ(sink->Messages().size(), 7u);
    EXPECT_EQ(sink->flushes, 0);
}

TEST(Logger, RuntimeFormatMismatchThrowsAndNoSinkSeesTheRecord) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    // Wrapping the format in fmt::runtime skips the compile-time check, so the missing second
    // argument is noticed when the text is formatted, before delivery.
    const std::string format = "{} {}";
    EXPECT_THROW(logger->Info(kHere, fmt::runtime(format), 1), fmt::format_error);
    EXPECT_TRUE(sink->Messages().empty());
    logger->Info(kHere, fmt::runtime(format), 1, 2);
    EXPECT_THAT(sink->Texts(), ElementsAre("1 2"));
}

// A sink whose Log throws, to show that delivery stops there and the logger stays usable.
class ThrowingSink : public sarvik::log::Sink {
public:
    ThrowingSink() : Sink("throwing") {}
    void Log(const Message&) override { throw std::runtime_error("disk full"); }
};

TEST(Logger, SinkExceptionEndsDeliveryAndReleasesTheLock) {
    auto throwing = std::make_shared<ThrowingSink>();
    auto later = std::make_shared<RecordingSink>();
    // The throwing sink must come first; in the other order the recording sink would already have
    // its copy when the exception starts.
    auto logger = CreateLogger("test", {throwing, later});
    EXPECT_THROW(logger->Info(kHere, "lost"), std::runtime_error);
    EXPECT_TRUE(later->Messages().empty());
    // Changing the sink list after the throw would hang here if the logger's lock were still held.
    logger->RemoveSink(throwing);
    logger->Info(kHere, "kept");
    EXPECT_THAT(later->Texts(), ElementsAre("kept"));
}

TEST(Logger, RecordsOfConcurrentThreadsAllArriveWhole) {
    auto sink = std::make_shared<RecordingSink>();
    auto logger = CreateLogger("test", {sink});
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The 80 trailing characters make a cut or mixed text visible at its end.
            for (int i = 0; i < kPerThread; ++i)
                logger->Info(kHere, "thread {} record {} {}", t, i, std::string(80, 'p'));
        });
    // Sinks come and go while records are delivered.
    auto transient = std::make_shared<RecordingSink>();
    // The recording sink stays attached throughout, so it must get all 4 * 250 = 1000 records
    // however many the transient one sees.
    for (int i = 0; i < 100; ++i) {
        logger->AddSink(transient);
        logger->RemoveSink(transient);
    }
    // Joined before the messages are read, so that every record has been delivered by then.
    for (auto& thread : threads)
        thread.join();
    const auto messages = sink->Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (const auto& m : messages) {
        EXPECT_EQ(m.size, m.text.size());
        EXPECT_TRUE(m.text.ends_with(std::string(80, 'p'))) << m.text;
    }
}

}  // namespace
