/*
 * Registers one factory per class name, so a host can build the pipeline from named arguments. The
 * objects depend on each other in order: a consolidator and a filter go into the info provider,
 * and the provider goes into the event source. A factory that cannot build its object returns
 * null; the reason goes to the optional error string or, for checks made by the event source
 * itself, to the log.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventsClasses.h"

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"

namespace macosnative {

void registerResourceConsumerEventsClasses(ClassRegistry& registry) {
    registry.registerClass("AppConsumerConsolidator", [](const ClassArguments&, std::string*) {
        return std::make_shared<AppConsumerConsolidator>();
    });
    registry.registerClass("TopAppConsumersFilter",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               // A pointer tells an absent number from a given 0. The error string
                               // may be null, so it is tested before it is written.
                               const double* topCount = arguments.number("topCount");
                               if (topCount == nullptr) {
                                   if (error) {
                                       *error = "no number \"topCount\"";
                                   }
                                   return nullptr;
                               }
                               // The cast drops the fraction: 10.9 selects 10.
                               return std::make_shared<TopAppConsumersFilter>(static_cast<std::int64_t>(*topCount));
                           });
    registry.registerClass("ResourceConsumerInfoProvider",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               // Both lookups receive `error`, so this factory adds no text of its
                               // own when one of them gives null.
                               auto consolidator = arguments.object<IAppConsumerConsolidator>("consolidator", error);
                               auto filter = arguments.object<IAppConsumerFilter>("filter", error);
                               if (!consolidator || !filter) {
                                   return nullptr;
                               }
                               // Optional: without it the provider reads the system's own process
                               // root. The window capacity is not an argument here and keeps its
                               // default of 10,000 records.
                               const std::string* procRoot = arguments.text("procRoot");
                               return ResourceConsumerInfoProvider::createWithAppConsumersConsolidator(
                                   consolidator, filter,
                                   procRoot ? std::filesystem::path(*procRoot) : platform::procstat::kSystemRoot,
                                   arguments.clockOrSystem());
                           });
    registry.registerClass("ResourceConsumerEvents",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               // An interval that cannot be read stops here. One that is readable
                               // but below 2 passes, and initWithSnapshotInterval refuses it.
                               const auto snapshotInterval = arguments.intervalSeconds("snapshotInterval", error);
                               if (!snapshotInterval) {
                                   return nullptr;
                               }
                               // The callback is optional, so a null one is no proof of a mistake;
                               // only a filled `wrongKind` is. A local string is used because
                               // `error` may be null, and the failure must be noticed in that case
                               // too.
                               std::string wrongKind;
                               const auto callback = arguments.callback<eventCallback>("eventCallback", &wrongKind);
                               if (!wrongKind.empty()) {
                                   if (error) {
                                       *error = wrongKind;
                                   }
                                   return nullptr;
                               }
                               // No error string goes with the "infoProvider" lookup: a null
                               // provider is left to initWithSnapshotInterval, which logs it and
                               // returns null.
                               return ResourceConsumerEvents::initWithSnapshotInterval(
                                   *snapshotInterval, arguments.object<IResourceConsumerInfoProvider>("infoProvider"),
                                   callback, arguments.clockOrSystem());
                           });
}

}  // namespace macosnative
