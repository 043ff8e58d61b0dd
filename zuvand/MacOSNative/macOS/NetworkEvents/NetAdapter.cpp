// The adapter model's constructor and its one compare-then-store operation.

#include "MacOSNative/macOS/NetworkEvents/NetAdapter.h"

#include <utility>

namespace macosnative {
namespace {
// One capacity serves all six ValueCounter members; the two RateCounter members take only the
// clock.
constexpr long counterCapacity = 11;
}

NetAdapter::NetAdapter(std::string bsdName, std::shared_ptr<platform::clock::Clock> clock)
    : dot11SignalQuality(counterCapacity, clock),
      dot11SignalRssi(counterCapacity, clock),
      rxRateBps(counterCapacity, clock),
      txRateBps(counterCapacity, clock),
      dot11RxRateBps(counterCapacity, clock),
      dot11TxRateBps(counterCapacity, clock),
      recvBps(clock),
      sentBps(clock),
      bsdName_(std::move(bsdName)) {}

// A type once learned survives a failed lookup: Ethernet followed by Unknown stays Ethernet. Each
// call returns one flag, which updateAdapterInfo ORs into its device result.
AdapterUpdateFlag NetAdapter::putAdapterType(NetAdapterType type) {
    if (type == NetAdapterType::Unknown)
        return AdapterUpdateFlag::Unavailable;
    if (type == adapterType)
        return AdapterUpdateFlag::Unchanged;
    adapterType = type;
    return AdapterUpdateFlag::Changed;
}

}  // namespace macosnative
