// The delay from an address change to the network change watcher's callback, against a bare
// routing-netlink socket receiving the same change in the same iteration (the limit). The
// program moves itself into network and mount namespaces of its own (root), makes a veth pair
// there and adds and removes an address on it by netlink; the goal is a median at most twice
// the bare socket's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "MacOSNative/macOS/NetworkEvents/NetEventWatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Must run before any thread is started: unshare moves only the calling thread, and later threads
// and child processes inherit its namespaces.
bool enterNamespaces() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::perror("netlink_watch_bench: unshare (needs root)");
        return false;
    }
    // A new mount namespace can still propagate mounts to the one it was copied from, so the whole
    // tree is made private first. Sysfs is then mounted afresh because it shows the network
    // devices of the namespace it was mounted in, and the watcher is pointed at /sys/class/net.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("netlink_watch_bench: mount /sys");
        return false;
    }
    // A new network namespace has only a loopback device, which is down. The commands are chained,
    // so the result is 0 only if each of them succeeded.
    return std::system(
               "ip link set lo up && ip link add bench0 type veth peer name bench1 && "
               "ip link set bench1 up && ip link set bench0 up") == 0;
}

// Adds or removes 10.30.0.1/32 on the interface through a netlink request.
class AddressChanger {
public:
    explicit AddressChanger(unsigned index)
        : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)), index_(index) {}
    ~AddressChanger() { ::close(socket_); }

    // Calls must alternate between adding and removing, since adding an address that exists or
    // removing one that does not is refused by the kernel.
    void change(bool add) {
        // Zero-initialized, so padding and unset fields go out as 0. The two attributes take 8
        // bytes each, well within the 64 reserved.
        struct {
            nlmsghdr header;
            ifaddrmsg address;
            char attributes[64];
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
        // The acknowledgement flag makes the kernel answer a successful request too; without it
        // the recv below would block.
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
        request.address.ifa_family = AF_INET;
        request.address.ifa_prefixlen = 32;
        request.address.ifa_index = index_;
        in_addr value;
        ::inet_pton(AF_INET, "10.30.0.1", &value);
        // For an ordinary IPv4 address the local and the interface address are the same, so both
        // attributes carry one value.
        for (const unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
            auto* attribute =
                reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
            attribute->rta_type = type;
            attribute->rta_len = RTA_LENGTH(sizeof value);
            std::memcpy(RTA_DATA(attribute), &value, sizeof value);
            // The length doubles as the write position for the next attribute. It starts at 24 (16
            // for the header, 8 for the address part), becomes 32 after the first attribute and 40
            // after the second.
            request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(sizeof value);
        }
        ::send(socket_, &request, request.header.nlmsg_len, 0);
        // Reading the answer holds the caller until the kernel has dealt with the request, and
        // keeps old answers from piling up on the socket.
        char answer[1024];
        ::recv(socket_, answer, sizeof answer, 0);
    }

private:
    int socket_;
    unsigned index_;
};

// Stamps the arrival of every address message on a socket of its own.
class BareListener {
public:
    // The socket joins the IPv4 address group in the constructor, before the reader thread starts,
    // so changes made after construction are already queued for it.
    BareListener() : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR;
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        thread_ = std::thread([this] {
            char buffer[8192];
            while (::recv(socket_, buffer, sizeof buffer, 0) > 0) {
                // The first message of an iteration counts.
                Clock::rep none = 0;
                // The exchange succeeds only while the value is 0, so later messages leave the
                // first stamp alone until the benchmark resets it.
                arrived_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
            }
        });
    }
    ~BareListener() {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.detach();
    }
    // Raw clock ticks of the first arrival, with 0 meaning nothing has arrived yet. The benchmark
    // writes the 0 before each change.
    std::atomic<Clock::rep> arrived_{0};

private:
    int socket_;
    std::thread thread_;
};

// Shared by the watcher's callback and the benchmark loop, with the mutex guarding both last and
// count. A running count lets the loop wait for "more than before" without having to clear a flag.
struct WatcherArrivals {
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point last{};
    long count = 0;
};

// Takes a copy because it sorts. For an even number of values it returns the upper of the two
// middle ones: with 500 values, index 250. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_AddressChangeToCallback(benchmark::State& state) {
    const unsigned index = ::if_nametoindex("bench0");
    AddressChanger changer(index);
    BareListener bare;
    WatcherArrivals arrivals;
    auto watcher = std::make_shared<macosnative::NetEventWatcher>(
        "/sys/class/net", platform::netconfig::NetworkPreferences(platform::netconfig::NetworkInterfaceList()));
    // The callback refers to arrivals, which is declared before the watcher and therefore outlives
    // it. Events for other interfaces, such as lo or bench1, are dropped.
    watcher->startWatch([&arrivals](const std::string& name, macosnative::NetNotifTypeFlag) {
        if (name != "bench0") {
            return;
        }
        std::lock_guard lock(arrivals.mutex);
        arrivals.last = Clock::now();
        ++arrivals.count;
        arrivals.changed.notify_all();
    });
    // Until the watch has subscribed, changes go unseen.
    bool add = true;
    // Toggles the address about every 100 ms until a callback gets through. The add flag carries
    // over into the measured loop, so its first change is again the opposite of the last one made
    // here.
    for (;;) {
        changer.change(add);
        add = !add;
        std::unique_lock lock(arrivals.mutex);
        if (arrivals.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return arrivals.count > 0; })) {
            break;
        }
    }
    std::vector<double> watcherDelays;
    std::vector<double> bareDelays;
    for (auto _ : state) {
        long before;
        {
            std::lock_guard lock(arrivals.mutex);
            // Sampled before the change, so a callback that arrives while change() is still
            // waiting for its answer is counted as new.
            before = arrivals.count;
        }
        // Has to be cleared before the change is sent, or the previous iteration's stamp would
        // block the new one.
        bare.arrived_ = 0;
        const auto start = Clock::now();
        changer.change(add);
        add = !add;
        std::unique_lock lock(arrivals.mutex);
        // The predicate is checked before sleeping, so a callback that came before this wait ends
        // it at once.
        arrivals.changed.wait_for(lock, std::chrono::seconds(5), [&] { return arrivals.count > before; });
        const double watched = std::chrono::duration<double, std::micro>(arrivals.last - start).count();
        lock.unlock();
        // Polling starts only after the watcher's delay has been computed, so it does not add to
        // that figure.
        while (bare.arrived_.load() == 0) {
            std::this_thread::yield();
        }
        // The ticks came from the same steady clock, so they can be turned back into a time point
        // and compared with start.
        const double bared =
            std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(bare.arrived_.load())) - start)
                .count();
        watcherDelays.push_back(watched);
        bareDelays.push_back(bared);
        // The library expects seconds: 120 microseconds are passed as 0.00012.
        state.SetIterationTime(watched / 1e6);
    }
    // Stops the watch before the locals its callback uses go away.
    watcher->stopWatch();
    const double watcherMedian = median(watcherDelays);
    const double bareMedian = median(bareDelays);
    state.counters["watcher_median_us"] = watcherMedian;
    state.counters["bare_median_us"] = bareMedian;
    // A watcher median of 150 against 100 for the bare socket gives 1.5. The check avoids dividing
    // by zero.
    state.counters["median_ratio"] = bareMedian > 0 ? watcherMedian / bareMedian : 0;
}
// Manual time reports the watcher's delay alone, without the waiting and bookkeeping of the loop.
// The 500 alternating iterations make 250 additions and 250 removals.
BENCHMARK(BM_AddressChangeToCallback)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Comes first, so that the threads the benchmark starts later belong to the new namespaces.
    if (!enterNamespaces()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
