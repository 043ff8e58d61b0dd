/*
 * Steps through a context's entries, starting with one advance in the constructor; dropping the
 * context on a failed read is what makes the iterator equal end().
 */
#include "sarvik/config/StorageIterator.h"

namespace sarvik::config {

StorageIterator::StorageIterator(std::unique_ptr<StorageIteratorContext> context) : m_context(std::move(context)) {
    ++*this;
}

StorageIterator& StorageIterator::operator++() {
    if (!m_context)
        return *this;
    auto next = m_context->ReadNextValue();
    if (next) {
        m_current = std::move(next).value();
    } else {
        m_context.reset();
    }
    return *this;
}

}  // namespace sarvik::config
