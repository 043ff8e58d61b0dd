#pragma once
// The formatted lines of one batch on their way from the logging threads to the files, back to
// back in one block of memory, each with its record's level (which picks the files). Lines that
// follow each other are one contiguous range of bytes, so a run of them bound for the same file
// is written in one call.
//
//   LogLineBatch batch;
//   batch.Reserve(256 * 1024, 4096);
//   batch.Append(Level::Info, "2024-03-05 09:15:02.123+0100 info  ... text\n");
//   fwrite(batch.Bytes(0, batch.Count()).data(), ...);
//   batch.Clear();  // the memory stays for the next batch
//
// A plain value type with no locking.

#include <cstddef>
#include <string_view>
#include <vector>

#include "sarvik/log/Level.h"

namespace telemetry {

class LogLineBatch {
public:
    struct Line {
        sarvik::log::Level level;
        std::string_view bytes;
    };

    // Room for this many bytes in this many lines before the batch has to grow.
    void Reserve(std::size_t bytes, std::size_t lines);
    void Append(sarvik::log::Level level, std::string_view bytes);
    // Forgets the lines and keeps the memory.
    void Clear() noexcept;
    void swap(LogLineBatch& other) noexcept;

    bool Empty() const noexcept { return m_lines.empty(); }
    std::size_t Count() const noexcept { return m_lines.size(); }
    std::size_t Size() const noexcept { return m_bytes.size(); }
    std::size_t Capacity() const noexcept { return m_bytes.capacity(); }

    Line operator[](std::size_t index) const noexcept;
    // The bytes of the lines from `first` up to, not including, `last`.
    std::string_view Bytes(std::size_t first, std::size_t last) const noexcept;

private:
    struct Entry {
        std::size_t end;  // offset just past the line's last byte
        sarvik::log::Level level;
    };

    std::size_t Begin(std::size_t index) const noexcept { return index == 0 ? 0 : m_lines[index - 1].end; }

    std::vector<char> m_bytes;
    std::vector<Entry> m_lines;
};

}  // namespace telemetry
