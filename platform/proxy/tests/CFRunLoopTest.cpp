#include "platform/proxy/CFRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "testing/Eventually.h"

namespace platform::proxy {
namespace {

// A source that counts its schedule, cancel and perform calls, and may stop its loop.
struct Counts {
    std::atomic<int> scheduled{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> performed{0};
    std::atomic<bool> stopOnPerform{false};
    std::thread::id performedOn;
    CFRunLoopRef loop = nullptr;
};

CFRunLoopSourceRef MakeSource(Counts& counts) {
    CFRunLoopSourceContext context{};
    context.info = &counts;
    context.schedule = [](void* info, CFRunLoopRef loop, CFStringRef) {
        auto* c = static_cast<Counts*>(info);
        c->loop = loop;
        ++c->scheduled;
    };
    context.cancel = [](void* info, CFRunLoopRef, CFStringRef) { ++static_cast<Counts*>(info)->cancelled; };
    context.perform = [](void* info) {
        auto* c = static_cast<Counts*>(info);
        c->performedOn = std::this_thread::get_id();
        ++c->performed;
        if (c->stopOnPerform)
            CFRunLoopStop(CFRunLoopGetCurrent());
    };
    return CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
}

TEST(CFRunLoopTest, EachThreadHasItsOwnLoop) {
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    EXPECT_EQ(CFRunLoopGetCurrent(), mine);
    CFRunLoopRef other = nullptr;
    std::thread([&] { other = CFRunLoopGetCurrent(); }).join();
    EXPECT_NE(other, mine);
}

TEST(CFRunLoopTest, AStopBeforeTheRunEndsTheNextRun) {
    Counts counts;
    CFRunLoopSourceRef source = MakeSource(counts);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    EXPECT_EQ(counts.scheduled, 1);
    EXPECT_EQ(counts.loop, loop);
    CFRunLoopStop(loop);
    CFRunLoopRun();  // returns at once
    CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    EXPECT_EQ(counts.cancelled, 1);
    EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
    CFRelease(source);
    CFRunLoopRun();  // no source: returns at once
}

TEST(CFRunLoopTest, SignalledSourcePerformsOnTheLoopsThread) {
    Counts counts;
    counts.stopOnPerform = true;
    CFRunLoopSourceRef source = MakeSource(counts);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    std::thread signaller([&] {
        CFRunLoopSourceSignal(source);
        CFRunLoopWakeUp(loop);
    });
    CFRunLoopRun();
    signaller.join();
    EXPECT_EQ(counts.performed, 1);
    EXPECT_EQ(counts.performedOn, std::this_thread::get_id());
    CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    CFRelease(source);
}

TEST(CFRunLoopTest, StopFromAnotherThreadEndsTheRun) {
    Counts counts;
    CFRunLoopSourceRef source = MakeSource(counts);
    std::promise<CFRunLoopRef> started;
    std::thread runner([&] {
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        started.set_value(loop);
        CFRunLoopRun();
        CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    });
    CFRunLoopRef loop = started.get_future().get();
    CFRunLoopWakeUp(loop);  // a wake-up alone does not end the run
    CFRunLoopStop(loop);
    runner.join();
    EXPECT_EQ(counts.performed, 0);
    EXPECT_EQ(counts.cancelled, 1);
    CFRelease(source);
}

}  // namespace
}  // namespace platform::proxy
