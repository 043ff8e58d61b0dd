// Locale: the C locale (all option names and values here are ASCII).
#include "sarvik/config/OptionStorage.h"

#include <thread>

#include <gtest/gtest.h>

#include "sarvik/config/testing/PausingStorage.h"

#include "sarvik/config/Error.h"
#include "sarvik/config/MemoryStorage.h"

namespace sarvik::config {
namespace {

namespace declared {
// Checks typed options laid over another storage. Each declaration carries a key and a default,
// and may add bounds, allowed values and a validator. The tests write raw values into the storage
// below and read them back through the options, which convert and correct them and report
// corrections through an event. An option has to be defined before a typed read, and its result is
// cached until the storage below changes.
inline constexpr options::DeclareOption<int> SessionMaxNumFiles{"SessionLog/MaxNumFiles", 5, 1, 30};
inline constexpr options::DeclareOption<const char*> LogLevel{"Log/LogLevel", "info"};
inline constexpr options::DeclareOption<bool> Enabled{"SessionLog/Enabled", true};
// The minimum 10 is above the maximum 5, so no value can meet both.
inline constexpr options::DeclareOption<int> Inverted{"Inverted", 0, 10, 5};
// The second template argument is the number of allowed values. The default, error, is not one of
// them and is still what a refused value falls back to.
inline constexpr options::DeclareOption<const char*, 2> Level{"Level", "error", std::nullopt, std::nullopt,
                                                              std::array<const char*, 2>{"info", "debug"}};
inline constexpr options::DeclareOption<int, 2> Port{"Port", 80, std::nullopt, std::nullopt,
                                                     std::array<int, 2>{80, 443}};

// Accepts without a message, and its verdict replaces that of the earlier checks, so even a
// clamped value raises no event.
OptionValidationResult AcceptQuietly(Value&) {
    return {true, std::nullopt};
}
// Reads the candidate as Int32, which relies on the value having been converted to the option's
// own type first. The returned text becomes the message of the event.
OptionValidationResult RefuseOdd(Value& candidate) {
    if (candidate.Get<ValueType::Int32>() % 2 == 0)
        return {true, std::nullopt};
    return {false, PlatformString("odd")};
}
inline constexpr options::DeclareOption<int> Quiet{"Quiet", 3, std::nullopt, 9, std::nullopt, &AcceptQuietly};
inline constexpr options::DeclareOption<int> Even{"Even", 2, std::nullopt, std::nullopt, std::nullopt, &RefuseOdd};
}  // namespace declared

struct Validation {
    std::string key;
    Value value;
    std::string message;
};

class OptionStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connected before the test body runs, so the list holds every validation event of the
        // test in order.
        m_connection =
            m_options
                ->ConnectValidationEvent([this](const Key& key, const Value& value, const PlatformString& message) {
                    m_validations.push_back({key.GetPath(), value, message});
                })
                .value();
    }

    // Writes to the storage below and not through the options, so a value goes in unchecked and is
    // corrected only when it is read.
    void Store(const char* key, Value value) { ASSERT_TRUE(m_settings->WriteValue(Key(key, '/'), value).has_value()); }

    std::shared_ptr<MemoryStorage> m_settings = CreateMemoryStorage({}, "Settings", {});
    std::shared_ptr<OptionStorage> m_options = CreateOptionStorage(m_settings, "", {});
    SignalConnection m_connection;
    std::vector<Validation> m_validations;
};

TEST_F(OptionStorageTest, ClampsToTheBoundsWithExactMessages) {
    m_options->Define(declared::SessionMaxNumFiles);
    EXPECT_EQ(m_options->GetName(), "OptionStorage");
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 5);
    EXPECT_TRUE(m_validations.empty());

    Store("SessionLog/MaxNumFiles", Value(0));
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 1);
    ASSERT_EQ(m_validations.size(), 1u);
    EXPECT_EQ(m_validations[0].key, "SessionLog/MaxNumFiles");
    // The event carries the corrected value; the rejected one appears only in the message.
    EXPECT_EQ(m_validations[0].value, Value(1));
    EXPECT_EQ(m_validations[0].message,
              "Option SessionLog/MaxNumFiles set by Settings has invalid value 0, setting to minimum value 1");

    // The stored integer type need not match the option: a 64-bit 31 is converted, then lowered to
    // 30.
    Store("SessionLog/MaxNumFiles", Value(std::int64_t{31}));
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 30);
    ASSERT_EQ(m_validations.size(), 2u);
    EXPECT_EQ(m_validations[1].message,
              "Option SessionLog/MaxNumFiles set by Settings has invalid value 31, setting to maximum value 30");

    // Text that holds a number is converted too, and 12 lies within 1 to 30, so no event follows.
    Store("SessionLog/MaxNumFiles", Value("12"));
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 12);
    EXPECT_EQ(m_validations.size(), 2u);

    // An array cannot become an int, so the default 5 is returned, without an event.
    Store("SessionLog/MaxNumFiles", Value(Array{Value(3)}));
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 5);
    EXPECT_EQ(m_validations.size(), 2u);
}

TEST_F(OptionStorageTest, MinimumAboveMaximumEndsAtTheMaximum) {
    m_options->Define(declared::Inverted);
    // The bounds apply in turn: 7 is raised to 10, and 10 is then lowered to 5. There is one
    // event, for the last step, so its message names 10 and an unknown source instead of 7 and
    // Settings.
    Store("Inverted", Value(7));
    EXPECT_EQ(m_options->ReadValue(declared::Inverted), 5);
    ASSERT_EQ(m_validations.size(), 1u);
    EXPECT_EQ(m_validations[0].message,
              "Option Inverted set by <unknown> has invalid value 10, setting to maximum value 5");
}

TEST_F(OptionStorageTest, AllowedValuesCompareTextWithoutCase) {
    m_options->Define(declared::Level);
    m_options->Define(declared::Port);
    // Matches info without regard to case, and the stored spelling is what the read returns.
    Store("Level", Value("INFO"));
    EXPECT_EQ(m_options->ReadValue(declared::Level), "INFO");
    EXPECT_TRUE(m_validations.empty());

    // A value outside the list is replaced by the default. The message puts quotes around text but
    // not around numbers, as the Port case below shows.
    Store("Level", Value("verbose"));
    EXPECT_EQ(m_options->ReadValue(declared::Level), "error");
    ASSERT_EQ(m_validations.size(), 1u);
    EXPECT_EQ(m_validations[0].value, Value("error"));
    EXPECT_EQ(m_validations[0].message,
              "Option Level set by Settings has invalid value \"verbose\", expected one of \"info\", \"debug\"");

    // Converted to a number before it is compared with the list.
    Store("Port", Value("443"));
    EXPECT_EQ(m_options->ReadValue(declared::Port), 443);
    Store("Port", Value(8080));
    EXPECT_EQ(m_options->ReadValue(declared::Port), 80);
    EXPECT_EQ(m_validations.back().message,
              "Option Port set by Settings has invalid value 8080, expected one of 80, 443");
}

TEST_F(OptionStorageTest, ValidatorHasTheLastWord) {
    m_options->Define(declared::Quiet);
    m_options->Define(declared::Even);
    Store("Quiet", Value(12));
    EXPECT_EQ(m_options->ReadValue(declared::Quiet), 9);  // clamped, then accepted silently
    EXPECT_TRUE(m_validations.empty());

    Store("Even", Value(7));
    // Unlike a bound, which moves a value to the nearest limit, a refusal by the validator gives
    // the default, here 2.
    EXPECT_EQ(m_options->ReadValue(declared::Even), 2);
    ASSERT_EQ(m_validations.size(), 1u);
    EXPECT_EQ(m_validations[0].message, "odd");
    EXPECT_EQ(m_validations[0].value, Value(2));
}

TEST_F(OptionStorageTest, CachesUntilTheUnderlyingStorageChanges) {
    m_options->Define(declared::SessionMaxNumFiles);
    m_options->Define(declared::Enabled);
    // The stored 0 is invalid, so each fresh check raises one event. The number of events thus
    // tells how often the value was worked out: the second read adds none.
    Store("SessionLog/MaxNumFiles", Value(0));
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 1);
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 1);
    EXPECT_EQ(m_validations.size(), 1u);

    Store("Unrelated", Value(1));  // any event drops every cache
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 1);
    EXPECT_EQ(m_validations.size(), 2u);

    // The text no converts to false. The new value is seen because this write dropped the cached
    // results as well.
    Store("SessionLog/Enabled", Value("no"));
    EXPECT_FALSE(m_options->ReadValue(declared::Enabled));
}

TEST_F(OptionStorageTest, StorageInterfaceChecksDeclaredKeysOnly) {
    m_options->Define(declared::SessionMaxNumFiles);
    Store("SessionLog/MaxNumFiles", Value(99));
    Store("Other", Value("raw"));

    EXPECT_EQ(m_options->ReadValue(Key("SessionLog/MaxNumFiles", '/')).value(), Value(30));
    // The dotted key finds the declaration made with slashes, so it gets the corrected 30 and not
    // the raw 99.
    EXPECT_EQ(m_options->ReadValue(Key("SessionLog.MaxNumFiles", '.')).value(), Value(30));
    // A different spelling misses the declaration and reads the raw value.
    EXPECT_EQ(m_options->ReadValue(Key("sessionlog/maxnumfiles", '/')).value(), Value(99));
    EXPECT_EQ(m_options->ReadValue(Key("Other", '/')).value(), Value("raw"));
    EXPECT_EQ(m_options->ReadValue(Key("Absent", '/')).error(), make_error_code(Error::NotFound));

    // The write goes through to the storage below, and its change makes the next typed read return
    // 4 in place of the corrected 30.
    ASSERT_TRUE(m_options->WriteValue(declared::SessionMaxNumFiles, Value(4)).has_value());
    EXPECT_EQ(m_options->ReadValue(declared::SessionMaxNumFiles), 4);
    EXPECT_EQ(m_settings->ReadValue(Key("SessionLog/MaxNumFiles", '/')).value(), Value(4));
}

TEST_F(OptionStorageTest, IteratesTheRootOnly) {
    // With nothing defined the iteration is empty but still succeeds.
    EXPECT_EQ(m_options->Iterate(Key()).value(), m_options->end());
    m_options->Define(declared::SessionMaxNumFiles);
    m_options->Define(declared::LogLevel);
    Store("Log/LogLevel", Value("debug"));
    std::map<std::string, Value> seen;
    for (auto it = m_options->Iterate(Key()).value(); it != m_options->end(); ++it)
        seen.emplace(it->first.GetPath(), it->second);
    // Iteration follows the declarations: the option that was never stored appears with its
    // default 5. Both come with their full path, although the root was asked for.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.at("SessionLog/MaxNumFiles"), Value(5));
    EXPECT_EQ(seen.at("Log/LogLevel"), Value("debug"));
    EXPECT_EQ(m_options->Iterate(Key("Log", '/')).error(), make_error_code(Error::UnsupportedStorageOperation));
}

// Defining a key twice and reading an undeclared option by its type are programming errors and
// throw, while reading an unknown plain key returns an error.
TEST_F(OptionStorageTest, MisuseThrows) {
    m_options->Define(declared::LogLevel);
    EXPECT_THROW(m_options->Define(declared::LogLevel), std::logic_error);
    EXPECT_THROW(m_options->ReadValue(declared::Enabled), std::logic_error);
}

TEST_F(OptionStorageTest, ReadOnlyUnderlyingStorageKeepsTheCache) {
    auto frozen = CreateMemoryStorage({{Key("Log/LogLevel", '/'), Value("debug")}}, "", StorageFlag::ReadOnly);
    auto options = CreateOptionStorage(frozen, "Frozen", {});
    options->Define(declared::LogLevel);
    EXPECT_EQ(options->ReadValue(declared::LogLevel), "debug");
    // The refusal comes from the storage below, and the failed write must not disturb the value
    // read before it.
    EXPECT_EQ(options->WriteValue(declared::LogLevel, Value("trace")).error(), make_error_code(Error::ReadOnly));
    EXPECT_EQ(options->ReadValue(declared::LogLevel), "debug");
}

// Puts a change between reading the raw value and caching it. The paused reader may still return
// old, but it must not store it: the change has already dropped the caches, so nothing would
// remove the stale entry later.
TEST(OptionStorageCacheTest, ValueReadBeforeAChangeIsNotCachedAfterIt) {
    auto settings = CreateMemoryStorage({{Key("Log/LogLevel", '/'), Value("old")}}, "", {});
    auto pausing = std::make_shared<testing::PausingStorage>(settings, Key("Log/LogLevel", '/'));
    auto options = CreateOptionStorage(pausing, "", {});
    options->Define(declared::LogLevel);

    // Armed before the thread starts, so the reader cannot pass the pause point unnoticed.
    pausing->Arm();
    std::thread reader([&] { EXPECT_EQ(options->ReadValue(declared::LogLevel), "old"); });
    pausing->WaitUntilPaused();
    ASSERT_TRUE(settings->WriteValue(Key("Log/LogLevel", '/'), Value("new")).has_value());
    pausing->Resume();
    reader.join();

    // Runs after the join, so the first read has finished with its caching decision; new shows
    // that the value was read again.
    EXPECT_EQ(options->ReadValue(declared::LogLevel), "new");
}

}  // namespace
}  // namespace sarvik::config
