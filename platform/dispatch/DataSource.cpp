/*
 * Creates sources that differ only in how merged values combine; without a queue to run the
 * handler on, both answer null.
 */
#include "platform/dispatch/DataSource.h"

namespace platform::dispatch {

std::shared_ptr<DataSource> DataSource::createAdd(std::shared_ptr<Queue> queue) {
    if (!queue)
        return nullptr;
    return std::make_shared<DataSource>(Key{}, Merge::Add, std::move(queue));
}

std::shared_ptr<DataSource> DataSource::createOr(std::shared_ptr<Queue> queue) {
    if (!queue)
        return nullptr;
    return std::make_shared<DataSource>(Key{}, Merge::Or, std::move(queue));
}

}  // namespace platform::dispatch
