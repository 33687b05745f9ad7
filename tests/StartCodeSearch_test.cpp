/*
 * Checks the search for the start code prefix 00 00 01, which returns the prefix's offset from the
 * start of the range or -1. FindPrefixScalar is first tested on fixed cases and then serves as the
 * reference for FindPrefix on random data. A last test places ranges in allocations of their own
 * to catch reads past their ends.
 */
#include "StartCodeSearch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using StartCodeSearch::FindPrefix;
using StartCodeSearch::FindPrefixScalar;

// The range alone on the heap, so that a sanitizer sees any read outside it.
std::int32_t FindInOwnAllocation(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    // Expects from <= to <= bytes.size(). The result counts from the start of the copy, thus from
    // `from`.
    const std::size_t n = to - from;
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n == 0 ? 1 : n]);
    for (std::size_t i = 0; i < n; ++i)
        copy[i] = bytes[from + i];
    return FindPrefix(copy.get(), static_cast<std::int32_t>(n));
}

struct PrefixCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int32_t expected;
};

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t value) {
    return std::vector<std::uint8_t>(n, value);
}

// Works on its own copy, so calls can be nested to place two prefixes. It needs at + 2 to be
// inside the vector.
std::vector<std::uint8_t> WithPrefixAt(std::vector<std::uint8_t> bytes, std::size_t at) {
    bytes[at] = 0;
    bytes[at + 1] = 0;
    bytes[at + 2] = 1;
    return bytes;
}

TEST(StartCodeSearchTest, FindsTheFirstPrefixWhollyInTheRange) {
    // Of four zeros before the 01 only the last two belong to the prefix, hence 2. A prefix that
    // ends a range of n bytes starts at n - 3: 37 of 40, 15 of 18, 30 of 33.
    const PrefixCase cases[] = {
        {"empty", {}, -1},
        {"prefix alone", {0, 0, 1}, 0},
        {"two zeros only", {0, 0}, -1},
        {"cut before its 01", {9, 9, 0, 0}, -1},
        {"extra zeros", {0, 0, 0, 0, 1}, 2},
        {"01 01 00 00 is no prefix", {1, 1, 0, 0, 9, 9}, -1},
        {"at the start of a long range", WithPrefixAt(Filled(40, 9), 0), 0},
        {"ending on the last byte of the first block", WithPrefixAt(Filled(40, 9), 15), 15},
        {"across the first block's end", WithPrefixAt(Filled(40, 9), 16), 16},
        {"ending on the last byte", WithPrefixAt(Filled(40, 9), 37), 37},
        {"ending on the last byte, 18 bytes", WithPrefixAt(Filled(18, 9), 15), 15},
        {"ending on the last byte, 33 bytes", WithPrefixAt(Filled(33, 9), 30), 30},
        {"first of two", WithPrefixAt(WithPrefixAt(Filled(64, 7), 50), 20), 20},
        {"zeros only", Filled(100, 0), -1},
        {"ones only", Filled(100, 1), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindInOwnAllocation(c.bytes, 0, c.bytes.size()), c.expected);
        EXPECT_EQ(FindPrefixScalar(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.expected);
    }
}

// Every range of every cut, at every alignment of its first byte: the vector search agrees with
// the scalar one wherever the range starts and ends.
TEST(StartCodeSearchTest, VectorSearchAgreesWithScalarAtEveryCutAndAlignment) {
    // A fixed seed, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 15);
    constexpr std::size_t Size = 96;
    constexpr std::size_t Alignments = 32;
    int found = 0;
    for (int round = 0; round < 6; ++round) {
        // Dense rounds make prefixes and near misses common; sparse ones leave long runs without.
        const int zeros = round % 2 == 0 ? 8 : 3;
        // The extra bytes leave room for a full 96-byte range at the largest shift, 31.
        std::vector<std::uint8_t> storage(Size + Alignments);
        for (auto& b : storage) {
            const int p = pick(random);
            // Of 16 values, 8 or 3 give a zero and three give a 1. The rest give at least 8, so
            // they cannot add zeros or ones.
            b = p < zeros ? 0 : p < zeros + 3 ? 1 : static_cast<std::uint8_t>(2 + p);
        }
        // 32 shifts in a row meet each remainder modulo 32, wherever the storage itself lies.
        // Later rounds take only 0, 7, 14, 21 and 28 to save time.
        for (std::size_t align = 0; align < Alignments; align += round < 2 ? 1 : 7) {
            const std::uint8_t* base = storage.data() + align;
            for (std::int32_t from = 0; from <= static_cast<std::int32_t>(Size); ++from) {
                for (std::int32_t to = from; to <= static_cast<std::int32_t>(Size); ++to) {
                    const std::int32_t expected = FindPrefixScalar(base + from, to - from);
                    ASSERT_EQ(FindPrefix(base + from, to - from), expected)
                        << "round " << round << " alignment " << align << " range " << from << "-" << to;
                    found += expected >= 0;
                }
            }
        }
    }
    // Guards against agreement on -1 alone: about 400000 ranges are compared, and over a quarter
    // must hold a prefix.
    EXPECT_GT(found, 100000);
}

TEST(StartCodeSearchTest, ReadsNothingOutsideTheRange) {
    std::vector<std::uint8_t> bytes = Filled(70, 0);
    bytes[69] = 1;
    for (std::size_t from = 0; from < bytes.size(); ++from) {
        for (std::size_t to = from; to <= bytes.size(); ++to) {
            // The only prefix is at 67 to 69, so a range must reach the end and start no later
            // than 67. From 60 it is found at 7.
            const std::int32_t expected =
                to == bytes.size() && from <= 67 ? 67 - static_cast<std::int32_t>(from) : -1;
            ASSERT_EQ(FindInOwnAllocation(bytes, from, to), expected) << from << "-" << to;
        }
    }
}

} // namespace
