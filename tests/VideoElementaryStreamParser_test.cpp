#include "VideoElementaryStreamParser.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/StatusText.h"

namespace {

using tsptest::FirstMessage;

// The search as a 4-byte window that moves one byte at a time and takes its bytes from 32-bit word
// loads: the model the fast search must agree with, start code for start code and carry for carry.
struct ScanResult {
    std::vector<std::int32_t> positions;
    std::vector<std::uint8_t> carry;
};

ScanResult WindowScan(const std::vector<std::uint8_t>& d) {
    ScanResult result;
    const auto n = static_cast<std::int32_t>(d.size());
    auto word = [&](std::int32_t at) {
        return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 |
               d[at + 3];
    };
    std::int32_t base = 0;
    while (n - base >= 8) {
        std::uint32_t window = word(base);
        std::uint32_t lookahead = word(base + 4);
        std::int32_t read = base + 8;
        std::int32_t used = 0;
        std::int32_t position = base;
        bool found = false;
        for (;;) {
            if ((window & 0xFFFFFF00u) == 0x00000100u) {
                found = true;
                break;
            }
            if (used == 32) {
                // The lookahead could not be reloaded: the window is done.
                break;
            }
            window = window << 8 | lookahead >> 24;
            lookahead <<= 8;
            used += 8;
            ++position;
            if (used == 32 && n - read >= 4) {
                lookahead = word(read);
                read += 4;
                used = 0;
            }
        }
        if (!found) {
            result.carry.assign(d.begin() + position + 1, d.end());
            return result;
        }
        result.positions.push_back(position);
        base = position + 4;
    }
    result.carry.assign(d.begin() + base, d.end());
    return result;
}

ScanResult FastScan(const std::vector<std::uint8_t>& d, ParserStatus* status) {
    ScanResult result;
    BufferScanner scanner;
    EXPECT_TRUE(scanner.Initialize(d.data(), static_cast<std::int32_t>(d.size()), status));
    for (bool found = scanner.FindMarker(false); found; found = scanner.FindMarker(true)) {
        result.positions.push_back(scanner.Position());
        EXPECT_EQ(scanner.StartCodeValue(), d[scanner.Position() + 3]);
    }
    result.carry.assign(d.begin() + scanner.CarryStart(), d.end());
    return result;
}

TEST(BufferScannerTest, FindsWhatTheByteWindowFindsAndCarriesTheSame) {
    // Odd rounds draw mostly 00 and 01, so that prefixes, overlaps and near misses are common; even
    // rounds mostly larger bytes, so that long runs are stepped over a word at a time.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> rare(0, 63);
    ParserStatus status;
    int startCodes = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t size = 8 + static_cast<std::size_t>(round % 189);
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) {
            const int p =
                round % 2 == 1 ? pick(random) : 6 + rare(random) / 16 + (rare(random) < 2 ? -5 : 0);
            b = p < 4 ? 0 : p < 6 ? 1 : p < 8 ? static_cast<std::uint8_t>(2 + pick(random)) : 0xB3;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const ScanResult expected = WindowScan(bytes);
        const ScanResult actual = FastScan(bytes, &status);
        ASSERT_EQ(actual.positions, expected.positions);
        ASSERT_EQ(actual.carry, expected.carry);
        startCodes += static_cast<int>(expected.positions.size());
    }
    EXPECT_GT(startCodes, 1000);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

struct ScanCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> positions;
    std::size_t carryLength;
};

TEST(BufferScannerTest, PositionsAndCarryAtTheEdgesOfTheCache) {
    const ScanCase cases[] = {
        // The last window tested starts at the first byte of the last 4-byte word loaded.
        {"8 bytes, nothing", {9, 9, 9, 9, 9, 9, 9, 9}, {}, 3},
        {"11 bytes, nothing", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {}, 6},
        {"12 bytes, nothing", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {}, 3},
        {"prefix in the last window", {9, 9, 9, 9, 0, 0, 1, 0xB3}, {4}, 0},
        {"prefix one byte too late", {9, 9, 9, 9, 9, 0, 0, 1, 0xB3}, {}, 4},
        {"two zeros at the end", {9, 9, 9, 9, 9, 9, 0, 0}, {}, 3},
        {"code at 0, fewer than 8 after it", {0, 0, 1, 0xB3, 1, 2, 3, 4, 5, 6, 7}, {0}, 7},
        {"code at 0, 8 after it", {0, 0, 1, 0xB3, 9, 9, 9, 9, 0, 0, 1, 0xB5}, {0, 8}, 0},
        // The search goes on behind the value byte, so a prefix that overlaps it is not seen.
        {"overlapping prefix", {0, 0, 1, 0, 0, 1, 0xB3, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {0}, 3},
        {"extra zeros before the prefix", {0, 0, 0, 0, 0, 1, 0xB8, 9, 9, 9, 9, 9}, {3}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus status;
        const ScanResult actual = FastScan(c.bytes, &status);
        EXPECT_EQ(actual.positions, c.positions);
        EXPECT_EQ(actual.carry.size(), c.carryLength);
        EXPECT_EQ(actual.carry, WindowScan(c.bytes).carry);
    }
}

TEST(BufferScannerTest, RefusesACacheItCannotLoad) {
    ParserStatus status;
    BufferScanner scanner;
    const std::uint8_t bytes[8] = {};
    EXPECT_FALSE(scanner.Initialize(nullptr, 8, &status));
    EXPECT_FALSE(scanner.Initialize(bytes, -1, &status));
    EXPECT_EQ(status.GetErrorCount(), 2u);
    EXPECT_EQ(FirstMessage(status), "BufferScanner::Initialize - invalid buffer");
}

TEST(BufferScannerTest, FlushWithoutAStartCodeIsRecordedAndSearches) {
    ParserStatus status;
    BufferScanner scanner;
    const std::vector<std::uint8_t> bytes = {9, 9, 9, 9, 0, 0, 1, 0xB8, 9, 9, 9, 9};
    ASSERT_TRUE(scanner.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
    ASSERT_TRUE(scanner.FindMarker(true));
    EXPECT_EQ(scanner.Position(), 4);
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "ideoElementaryStreamParserRep::FindMarker - Flush Current Start Code but "
              "current pointer does not point to start code");
}

} // namespace
