/*
 * Checks the object model through its C functions, using two small kinds defined here. One kind
 * increments a counter owned by the test when it is destroyed, which shows exactly when the last
 * release frees an object. The other claims equality with everything, which exposes whether the
 * type check runs before the kind's own comparison.
 */
#include "platform/cf/CFObject.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A kind made only for these tests, which counts its own destructions.
class Probe final : public platform::cf::Object {
public:
    // The counter is held by reference, so it must outlive every Probe that points at it.
    explicit Probe(int value, int& destroyed) : m_value(value), m_destroyed(destroyed) {}
    ~Probe() override { ++m_destroyed; }
    static CFTypeID TypeID() {
        static const CFTypeID id = platform::cf::RegisterTypeID("Probe");
        return id;
    }
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override { return m_value == static_cast<const Probe&>(other).m_value; }

private:
    int m_value;
    int& m_destroyed;
};

class Other final : public platform::cf::Object {
public:
    static CFTypeID TypeID() {
        static const CFTypeID id = platform::cf::RegisterTypeID("Other");
        return id;
    }
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    // Answers true so that a false result from CFEqual can only come from the differing type ids.
    bool Equals(const Object&) const override { return true; }
};

TEST(CFObject, LastReleaseFreesTheObject) {
    int destroyed = 0;
    CFTypeRef probe = platform::cf::Object::Create<Probe>(1, destroyed);
    EXPECT_EQ(CFGetRetainCount(probe), 1);
    EXPECT_EQ(CFRetain(probe), probe);
    EXPECT_EQ(CFGetRetainCount(probe), 2);
    CFRelease(probe);
    EXPECT_EQ(destroyed, 0);
    CFRelease(probe);
    EXPECT_EQ(destroyed, 1);
}

TEST(CFObject, CountsAreSafeAcrossThreads) {
    int destroyed = 0;
    CFTypeRef probe = platform::cf::Object::Create<Probe>(1, destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([probe] {
            // The test keeps its own count throughout, so these pairs never bring the count to
            // zero. A lost update among the 40000 pairs would leave a count other than 1.
            for (int i = 0; i < 10000; ++i) {
                CFRetain(probe);
                CFRelease(probe);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(CFGetRetainCount(probe), 1);
    CFRelease(probe);
    EXPECT_EQ(destroyed, 1);
}

TEST(CFObject, KindsHaveDistinctNamedIdsAndCompareOnlyWithinAKind) {
    int destroyed = 0;
    CFTypeRef a = platform::cf::Object::Create<Probe>(1, destroyed);
    CFTypeRef b = platform::cf::Object::Create<Probe>(1, destroyed);
    CFTypeRef c = platform::cf::Object::Create<Probe>(2, destroyed);
    CFTypeRef other = platform::cf::Object::Create<Other>();
    EXPECT_NE(CFGetTypeID(a), CFGetTypeID(other));
    EXPECT_STREQ(platform::cf::TypeIDName(CFGetTypeID(a)), "Probe");
    EXPECT_STREQ(platform::cf::TypeIDName(0), "");
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_FALSE(CFEqual(a, c));
    // Other goes first because CFEqual asks the left object; its Equals would say true if it were
    // reached.
    EXPECT_FALSE(CFEqual(other, a));
    EXPECT_NE(platform::cf::CastRef<Probe>(a), nullptr);
    EXPECT_EQ(platform::cf::CastRef<Probe>(other), nullptr);
    for (CFTypeRef ref : {a, b, c, other})
        CFRelease(ref);
    // Only the three Probes count their destruction; the Other object does not.
    EXPECT_EQ(destroyed, 3);
}

TEST(CFObjectDeathTest, ReleasingNullAborts) {
    // The call runs in a child process, whose error output must match the message.
    EXPECT_DEATH(CFRelease(nullptr), "CFRelease: null reference");
}

}  // namespace
