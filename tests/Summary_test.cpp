/*
 * Checks that WrapPieces joins the pieces of a summary with commas and starts an indented new line
 * before a piece that would pass the column limit.
 */
#include "Summary.h"

#include <gtest/gtest.h>

namespace {

struct WrapCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string expected;
};

TEST(SummaryTest, PiecesWrapBeforeTheColumnLimitWithAnIndent) {
    const std::string longName(70, 'x');
    // 70 characters and ", 4 GOPs," make 79, so " 43 frames" no longer fits in 80. A piece is not
    // split, even if it passes the limit alone.
    const WrapCase cases[] = {
        {"fits one line",
         {"a: 1 GOPs", "2 frames", "0 errors -> out"},
         "a: 1 GOPs, 2 frames, 0 errors -> out\n"},
        {"breaks before the piece that passes the limit",
         {longName, "4 GOPs", "43 frames"},
         longName + ", 4 GOPs,\n  43 frames\n"},
        {"a piece longer than a line stays whole",
         {longName + longName, "1 GOPs"},
         longName + longName + ",\n  1 GOPs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = tsparse::WrapPieces(c.pieces, 80);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(SummaryTest, NoLineOfAWrappedSummaryPassesTheLimit) {
    const std::vector<std::string> pieces = {
        "tsparse: samples/hdv1080i30.ts: 850512 bytes in 0.00 s (244.0 MB/s)",
        "4 GOPs",
        "43 frames",
        "first timecode 01:00:00;00",
        "0 errors",
        "188 bytes skipped",
        "1 packet missing",
        "2 clips -> out/x"};
    const std::string text = tsparse::WrapPieces(pieces, 80);
    std::size_t start = 0, lines = 0;
    // Works from one line end to the next, so the last line is checked only because the text ends
    // with one.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        EXPECT_LE(end - start, 80u) << text;
        start = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 3u) << text;
}

} // namespace
