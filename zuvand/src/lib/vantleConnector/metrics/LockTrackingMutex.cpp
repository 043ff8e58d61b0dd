/*
 * Locks a mutex and records the holding thread's id.
 */
#include "src/lib/vantleConnector/metrics/LockTrackingMutex.h"

namespace telemetry {

void LockTrackingMutex::lock() {
    m_mutex.lock();
    m_holder.store(std::this_thread::get_id());
}

void LockTrackingMutex::unlock() {
    // Cleared while still locked; after the unlock it could erase the next holder's id.
    m_holder.store(std::thread::id());
    m_mutex.unlock();
}

bool LockTrackingMutex::try_lock() {
    if (!m_mutex.try_lock())
        return false;
    m_holder.store(std::this_thread::get_id());
    return true;
}

}  // namespace telemetry
