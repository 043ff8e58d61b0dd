#pragma once
// The registrations of the resource-consumer pipeline's classes, which a host composes:
// AppConsumerConsolidator, TopAppConsumersFilter (number "topCount") and
// ResourceConsumerInfoProvider (objects "consolidator" and "filter", optional text "procRoot").
// ResourceConsumerEvents takes a C callback at creation, which is no class argument: a host
// makes it with ResourceConsumerEvents::initWithSnapshotInterval.

#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

void registerResourceConsumerEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
