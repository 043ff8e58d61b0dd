/*
 * Tests expected and unexpected with gtest: conversions into values and errors, access to the
 * wrong alternative, assignment between states, and object lifetimes. A small error enum with its
 * own category exercises the std::error_code path, and Counted, an instance-counting type that can
 * throw on copy, exposes leaks, double destruction and lost state.
 */
#include "sarvik/base/Expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>

namespace {

enum class TestError { None = 0, NotFound = 4 };

class TestCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "test"; }
    std::string message(int) const override { return "test error"; }
};

// error_code equality compares categories by address, so every code must refer to this one
// instance.
const std::error_category& testCategory() {
    static TestCategory category;
    return category;
}

// Found by argument-dependent lookup when a TestError is converted to std::error_code, so it has
// to stay in the enum's namespace.
std::error_code make_error_code(TestError e) {
    return {static_cast<int>(e), testCategory()};
}

}  // namespace

// Enables the implicit conversion from TestError to std::error_code. The unnamed namespace is
// closed around it because a std template cannot be specialised from inside it.
template <>
struct std::is_error_code_enum<TestError> : std::true_type {};

namespace {

using sarvik::bad_expected_access;
using sarvik::expected;
using sarvik::unexpected;

TEST(Expected, ErrorFromEnumBecomesItsErrorCodeAndValueThrowsIt) {
    expected<int, std::error_code> result = unexpected(TestError::NotFound);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_error_code(TestError::NotFound));
    try {
        static_cast<void>(result.value());
        // Reached only when value() returns normally; the handler below checks the exception
        // otherwise.
        FAIL() << "value() of an error must throw";
    } catch (const bad_expected_access<std::error_code>& e) {
        EXPECT_STREQ(e.what(), "bad_expected_access");
        EXPECT_EQ(e.error(), make_error_code(TestError::NotFound));
    }
}

TEST(Expected, VoidValueAndError) {
    expected<void, std::error_code> ok;
    EXPECT_TRUE(ok.has_value());
    EXPECT_NO_THROW(ok.value());

    expected<void, std::error_code> failed = unexpected(std::make_error_code(std::errc::io_error));
    EXPECT_FALSE(failed);
    EXPECT_THROW(failed.value(), bad_expected_access<std::error_code>);
    // EXPECT_THROW matches like a catch clause, so this passes only if the typed exception derives
    // from bad_expected_access<void>, which lets callers catch it without naming the error type.
    EXPECT_THROW(failed.value(), bad_expected_access<void>);

    failed = ok;
    EXPECT_TRUE(failed);
}

TEST(Expected, ConvertsValuesAndLiteralErrors) {
    expected<std::string, std::string> text = "abc";
    EXPECT_EQ(*text, "abc");

    // The source is a tuple of ints, so the value has to be converted element by element: 2
    // becomes 2.0.
    expected<std::tuple<double, double>, std::string> pair = std::tuple<int, int>(1, 2);
    EXPECT_EQ(std::get<1>(*pair), 2.0);

    expected<std::string, std::string> failed = unexpected("no such key");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no such key");
}

TEST(Expected, ValueOrMovesTheValueOrGivesTheDefault) {
    // A hundred characters exceed the usual small-string buffers, so the move involves heap
    // storage.
    expected<std::string, int> present = std::string(100, 'x');
    EXPECT_EQ(std::move(present).value_or("fallback"), std::string(100, 'x'));
    expected<std::string, int> absent = unexpected(3);
    EXPECT_EQ(std::move(absent).value_or("fallback"), "fallback");
}

TEST(Expected, AssignmentCoversAllFourStateCombinations) {
    using E = expected<std::string, std::string>;
    const E value = std::string("value");
    const E error = unexpected(std::string("error"));
    struct Case {
        E target;
        // Refers to the constants above, which outlive the array.
        const E& source;
    };
    // Value over value, value over error, error over value, error over error.
    Case cases[] = {{E("old"), value},
                    {E(unexpected(std::string("old"))), value},
                    {E("old"), error},
                    {E(unexpected(std::string("old"))), error}};
    for (auto& c : cases) {
        // Works on a copy, so that the move assignment below starts from the same old state.
        E copy = c.target;
        copy = c.source;
        ASSERT_EQ(copy.has_value(), c.source.has_value());
        EXPECT_EQ(copy ? *copy : copy.error(), c.source ? *c.source : c.source.error());

        E moved = c.target;
        E source = c.source;
        moved = std::move(source);
        // Compared with c.source, because source has been moved from.
        EXPECT_EQ(moved ? *moved : moved.error(), c.source ? *c.source : c.source.error());
    }
}

// Counts live instances, so each test can see that exactly the live alternative is destroyed.
struct Counted {
    static inline int live = 0;
    static inline bool throwOnCopy = false;
    Counted() { ++live; }
    Counted(const Counted&) {
        // Throws before counting: no destructor runs for an object whose constructor threw, so
        // live stays right.
        if (throwOnCopy)
            throw std::runtime_error("copy failed");
        ++live;
    }
    Counted(Counted&&) noexcept { ++live; }
    // Assignment neither creates nor destroys an instance, so the count is left alone.
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
};

TEST(Expected, ValueAssignedOverErrorKeepsTheErrorWhenTheCopyThrows) {
    expected<Counted, std::string> target = unexpected(std::string("kept error"));
    Counted value;
    Counted::throwOnCopy = true;
    // The copy has to succeed before the old error is destroyed; otherwise target would be left
    // with neither alternative.
    EXPECT_THROW(target = value, std::runtime_error);
    Counted::throwOnCopy = false;
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), "kept error");

    target = value;
    EXPECT_TRUE(target);
}

TEST(Expected, DestroysOnlyTheLiveAlternative) {
    // The counter is static and shared by the tests, so it starts from a known value here.
    Counted::live = 0;
    {
        expected<Counted, Counted> value{std::in_place};
        expected<Counted, Counted> error = unexpected(Counted());
        // One instance in each object; the temporary passed to unexpected is already gone.
        EXPECT_EQ(Counted::live, 2);
        // Switches from value to error: the old value's destruction takes the count to 1, the new
        // error brings it back to 2. A missed destructor would show 3.
        value = error;
        EXPECT_EQ(Counted::live, 2);
        // Both sides hold errors now, so this covers assignment without a change of state.
        error = unexpected(Counted());
        EXPECT_EQ(Counted::live, 2);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(Expected, MoveOnlyValuesMoveButDoNotCopy) {
    // Checked at compile time: copying must be ruled out by the type itself, not fail when
    // instantiated.
    static_assert(!std::is_copy_constructible_v<expected<std::unique_ptr<int>, int>>);
    expected<std::unique_ptr<int>, int> owner = std::make_unique<int>(7);
    auto moved = std::move(owner);
    ASSERT_TRUE(moved);
    // The first star reaches the unique_ptr, the second its int.
    EXPECT_EQ(**moved, 7);
    // Calling value() on an rvalue lets the pointer be moved out, which a move-only type requires.
    std::unique_ptr<int> taken = std::move(moved).value();
    EXPECT_EQ(*taken, 7);
}

}  // namespace
