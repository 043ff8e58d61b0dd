#pragma once
// The registrations of the resource-consumer pipeline's classes, which a host composes:
// AppConsumerConsolidator, TopAppConsumersFilter (number "topCount"),
// ResourceConsumerInfoProvider (objects "consolidator" and "filter", optional text "procRoot")
// and ResourceConsumerEvents (number "snapshotInterval", object "infoProvider", optional
// callback "eventCallback"; like initWithSnapshotInterval it makes no source, with its line,
// for an interval below 2 or without a provider).

#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

void registerResourceConsumerEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
