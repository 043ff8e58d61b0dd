// Configuration keys. The input holds two key texts with their separators: byte 0 and byte 1
// are the separators, byte 2 a third separator to convert to, and the rest splits at its first
// 0xFF byte into the two texts. Every key must be in the normal form (no empty segment, the
// path its segments joined), iterate the same segments both ways in as many steps, compare
// symmetrically, hash alike when equal, keep its identity through a conversion that splits no
// segment, and agree with its leaf, its join and the parent test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sarvik/config/Key.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

using sarvik::PlatformString;
using sarvik::config::Key;

// Copies the segments into strings, so the lists can be compared and reversed without depending on
// the key's iterators.
std::vector<std::string> Forward(const Key& key) {
    std::vector<std::string> segments;
    for (std::string_view segment : key)
        segments.emplace_back(segment);
    return segments;
}

// Stops after limit + 1 segments: with a limit of 2 the loop ends at the third. An iterator that
// misses the beginning then gives a list too long to match, instead of running on without end.
std::vector<std::string> Backward(const Key& key, std::size_t limit) {
    std::vector<std::string> segments;
    // The loop steps back before it tests, so a key without segments must leave first.
    if (key.Begin() == key.End())
        return segments;
    auto it = key.End();
    do {
        --it;
        segments.emplace_back(*it);
    } while (it != key.Begin() && segments.size() <= limit);
    return segments;
}

// Reduces a comparison to -1, 0 or 1, since only the sign of Compare is being checked and not its
// size.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

void CheckNormalForm(const Key& key) {
    const std::vector<std::string> segments = Forward(key);
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        ZV_FUZZ_CHECK(!segments[i].empty(), "no empty segment");
        ZV_FUZZ_CHECK(segments[i].find(key.GetSeparator()) == std::string::npos, "a segment holds no separator");
        if (i > 0)
            joined.push_back(key.GetSeparator());
        joined += segments[i];
    }
    ZV_FUZZ_CHECK(joined == key.GetPath(), "the path is the segments joined");
    ZV_FUZZ_CHECK(key.IsRoot() == segments.empty(), "the root has no segment");

    // Passing the forward count as the limit lets a correct key finish and gives a faulty walk
    // just one segment too many.
    std::vector<std::string> backward = Backward(key, segments.size());
    std::reverse(backward.begin(), backward.end());
    ZV_FUZZ_CHECK(backward == segments, "backwards in as many steps, the same segments");

    const Key again(key.GetPath(), key.GetSeparator());
    ZV_FUZZ_CHECK(again.GetPath() == key.GetPath(), "normalising a normal key changes nothing");
    ZV_FUZZ_CHECK(fmt::format("{}", key) == key.GetPath(), "a key formats as its path");

    if (!segments.empty()) {
        ZV_FUZZ_CHECK(key.LeafKey().GetPath() == segments.back(), "the leaf is the last segment");
        // Rebuilds the parent one join at a time from a default key: for a/b/c the loop adds a and
        // b and leaves c out. The separator is set before each join and once more after the loop,
        // because with a single segment the loop does not run at all.
        Key parent;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i)
            parent = parent.Converted(key.GetSeparator()) / PlatformString(segments[i]);
        parent = parent.Converted(key.GetSeparator());
        ZV_FUZZ_CHECK(parent.IsParentKeyOf(key), "the key less its leaf is its parent");
        ZV_FUZZ_CHECK((parent / PlatformString(segments.back())).GetPath() == key.GetPath(),
                      "the parent joined with the leaf is the key");
        ZV_FUZZ_CHECK(!key.IsParentKeyOf(key), "no key is its own parent");
    }
}

// Checks relations that must hold for whatever two keys come in, equal or not and with the same
// separator or different ones, so no expected answer is needed.
void CheckPair(const Key& a, const Key& b) {
    const bool equal = a == b;
    ZV_FUZZ_CHECK(equal == (b == a), "equality is symmetric");
    ZV_FUZZ_CHECK(Sign(a.Compare(b)) == -Sign(b.Compare(a)), "the order is antisymmetric");
    ZV_FUZZ_CHECK(equal == (a.Compare(b) == 0), "equal exactly when the comparison is 0");
    if (equal) {
        ZV_FUZZ_CHECK(std::hash<Key>()(a) == std::hash<Key>()(b), "equal keys hash alike");
        ZV_FUZZ_CHECK(Forward(a).size() == Forward(b).size(), "equal keys have as many segments");
    }
    // Tested in one direction only: one segment less does not make a key a parent, as x and a/b
    // show.
    if (a.IsParentKeyOf(b))
        ZV_FUZZ_CHECK(Forward(a).size() + 1 == Forward(b).size(), "a parent has one segment less");
}

void CheckConversion(const Key& key, char separator) {
    const Key converted = key.Converted(separator);
    ZV_FUZZ_CHECK(converted.GetSeparator() == separator, "a conversion adopts the separator");
    // The normal form must hold even where the new separator cuts a segment in two.
    CheckNormalForm(converted);
    const std::vector<std::string> segments = Forward(key);
    // With '/' as separator the key a.b/c has two segments, but converted to '.' the path a.b.c
    // reads as three, so identity is demanded only when no segment contains the new separator.
    const bool splits = separator != key.GetSeparator() &&
                        std::any_of(segments.begin(), segments.end(), [separator](const std::string& segment) {
                            return segment.find(separator) != std::string::npos;
                        });
    if (!splits) {
        ZV_FUZZ_CHECK(converted == key && key == converted, "a conversion keeps the key");
        ZV_FUZZ_CHECK(Forward(converted) == segments, "a conversion keeps the segments");
    }
    // Holds for split keys too, since these checks do not assume that the two are equal.
    CheckPair(key, converted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The three separator bytes must be there; exactly three bytes give two keys made from empty
    // text.
    if (size < 3)
        return 0;
    const auto first = static_cast<char>(data[0]);
    const auto second = static_cast<char>(data[1]);
    const auto third = static_cast<char>(data[2]);
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    // Only the first 0xFF divides the input; later ones stay in the second text.
    const std::size_t split = rest.find('\xFF');
    const Key a(PlatformString(rest.substr(0, split)), first);
    // Without a 0xFF both keys get the whole text, which tries one text under two separators. With
    // '/' and '.', the texts a/b and a.b give keys of the same segments.
    const Key b(PlatformString(split == std::string::npos ? rest : rest.substr(split + 1)), second);

    CheckNormalForm(a);
    CheckNormalForm(b);
    CheckPair(a, b);
    // With one key on both sides, 0 is the only sign equal to its own negative, so this also
    // proves that a key equals itself.
    CheckPair(a, a);
    CheckConversion(a, third);
    CheckConversion(b, third);
    CheckConversion(a, second);
    // Gives a third key that often equals the second, so that the condition below is met often
    // enough to test transitivity.
    const Key c = b.Converted(first);
    if (a == b && b == c)
        ZV_FUZZ_CHECK(a == c, "equality is transitive");
    return 0;
}
