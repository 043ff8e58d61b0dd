#pragma once
// Enumerates the entries a storage yields for one parent key. Each storage kind supplies the
// iteration state as a StorageIteratorContext; the iterator owns it and drops it at the end.
//
//   auto it = storage->Iterate(Key("Log", '/'));
//   if (it) for (; *it != storage->end(); ++*it) Use((*it)->first, (*it)->second);
//
// Move-only. An iterator may hold a lock of its storage until it reaches the end or is
// destroyed (see the storage kind).

#include <memory>
#include <system_error>
#include <utility>

#include "sarvik/base/Expected.h"
#include "sarvik/config/Key.h"
#include "sarvik/config/Value.h"

namespace sarvik::config {

class StorageIteratorContext {
public:
    virtual ~StorageIteratorContext() = default;
    // The next entry, or an error when there is none.
    virtual expected<std::pair<Key, Value>, std::error_code> ReadNextValue() = 0;
};

class StorageIterator {
public:
    using Entry = std::pair<Key, Value>;

    // The end iterator.
    StorageIterator() = default;
    // Stands on the context's first entry, or is the end when it has none.
    explicit StorageIterator(std::unique_ptr<StorageIteratorContext> context);

    StorageIterator(StorageIterator&&) noexcept = default;
    StorageIterator& operator=(StorageIterator&&) noexcept = default;
    StorageIterator(const StorageIterator&) = delete;
    StorageIterator& operator=(const StorageIterator&) = delete;

    const Entry& operator*() const noexcept { return m_current; }
    const Entry* operator->() const noexcept { return &m_current; }
    // Moves to the next entry; on any error the context goes and the iterator is the end.
    StorageIterator& operator++();

    bool operator==(const StorageIterator& other) const noexcept { return m_context == other.m_context; }

private:
    std::unique_ptr<StorageIteratorContext> m_context;
    Entry m_current;
};

}  // namespace sarvik::config
