/*
 * Reads the bytes of one fuzz input as the choices of a fuzz target: small
 * numbers, flags, lengths and byte strings, taken front to back. Once the
 * input runs out every read gives zero or an empty string, so a target never
 * reads past its input and a short input is simply a run of default choices.
 *
 *    FuzzInput in(data, size);
 *    unsigned mode = in.Below(4);               // 0 to 3
 *    std::string text = in.Bytes(in.Below(64)); // at most 63 bytes
 *    std::string rest = in.Rest();
 *
 *    FuzzSplit split = FuzzSplitInput(data, size, 16); // choices first, bytes after
 *
 * Used by the client services library's fuzz targets only; one reader per
 * call of a target, on its thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
 public:
   FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size)
   {
   }

   /* The next byte, 0 when none is left. */
   uint8_t
   Byte()
   {
      return used_ < size_ ? data_[used_++] : 0;
   }

   /* A number in [0, bound) from as many bytes as bound needs; 0 for a bound of 0. */
   uint64_t
   Below(uint64_t bound)
   {
      uint64_t value = 0;

      for (uint64_t range = 1; range < bound && range != 0; range <<= 8) {
         value = (value << 8) | Byte();
      }
      return bound == 0 ? 0 : value % bound;
   }

   /* A whole 64-bit number. */
   uint64_t
   Word()
   {
      uint64_t value = 0;

      for (int i = 0; i < 8; i++) {
         value = (value << 8) | Byte();
      }
      return value;
   }

   bool
   Flag()
   {
      return (Byte() & 1) != 0;
   }

   /* The next length bytes, fewer when the input ends first. */
   std::string
   Bytes(size_t length)
   {
      size_t n = length < size_ - used_ ? length : size_ - used_;
      std::string bytes(reinterpret_cast<const char *>(data_ + used_), n);

      used_ += n;
      return bytes;
   }

   /* Bytes up to the next zero byte (which is consumed) or the end. */
   std::string
   Text()
   {
      std::string text;

      while (used_ < size_ && data_[used_] != 0) {
         text.push_back(static_cast<char>(data_[used_++]));
      }
      if (used_ < size_) {
         used_++;
      }
      return text;
   }

   std::string
   Rest()
   {
      return Bytes(size_ - used_);
   }

   bool
   Empty() const
   {
      return used_ == size_;
   }

 private:
   const uint8_t *data_;
   size_t size_;
   size_t used_ = 0;
};

/* An input cut in two: its first bytes read as choices, the rest the bytes a target works on. */
struct FuzzSplit {
   FuzzInput choices;
   std::string bytes;
};

inline FuzzSplit
FuzzSplitInput(const uint8_t *data, size_t size, size_t head)
{
   size_t n = size < head ? size : head;

   return FuzzSplit{FuzzInput(data, n),
                    std::string(reinterpret_cast<const char *>(data) + n, size - n)};
}
