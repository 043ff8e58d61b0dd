#pragma once
// Picks a window's top applications: ranked by average processor, memory and disk use, the
// leaders of each ranking are kept (topCount / 3 looked at per ranking, a record taken once).
//
//   auto filter = std::make_shared<TopAppConsumersFilter>(10);
//   auto top = filter->selectWithTop(AppConsumersSelectionCriteria::all, apps);   // at most 9
//
// A criterion outside 0-4 selects nothing. Not for concurrent selections (one caller: the
// provider's snapshot queue).

#include <cstdint>
#include <unordered_set>

#include "MacOSNative/macOS/ResourceConsumerEvents/IResourceConsumerInfoProvider.h"

namespace macosnative {

namespace AppConsumersSelectionCriteria {
inline constexpr std::int64_t cpu = 0;
inline constexpr std::int64_t memory = 1;
inline constexpr std::int64_t disk = 2;
inline constexpr std::int64_t network = 3;
inline constexpr std::int64_t all = 4;
}  // namespace AppConsumersSelectionCriteria

class TopAppConsumersFilter final : public IAppConsumerFilter {
public:
    explicit TopAppConsumersFilter(std::int64_t topCount);

    std::int64_t topCount() const override;
    void setTopCount(std::int64_t count) override;
    std::vector<AppConsumerInfo> selectWithTop(std::int64_t criterion,
                                               const std::vector<AppConsumerInfo>& consumers) override;

private:
    std::vector<AppConsumerInfo> ranking(std::int64_t criterion, const std::vector<AppConsumerInfo>& consumers) const;
    void add(const std::vector<AppConsumerInfo>& ranked, std::int64_t k, std::vector<AppConsumerInfo>& result);

    std::int64_t topCount_ = 10;
    std::unordered_set<AppConsumerInfo, AppConsumerInfoHash> addedElements_;
};

}  // namespace macosnative
