/*
 * Builds GOP facts and small transport streams by hand and checks what tsparse makes of them. The
 * first tests decode recording dates from pack bytes. The next feed GOPFacts to a RecordingsTable
 * in stream order and look at where it starts a new recording, then at the JSON, the clip folder
 * names and the terminal text made from its result. The last ones mux video and VAUX packets, run
 * them through a VauxScanner and look packs up by timecode, or by GOP header with the help of
 * GopStarts.
 */
#include "Recordings.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FramePacks.h"
#include "GopStarts.h"
#include "Pes.h"
#include "TsMux.h"
#include "support/Mpeg2Es.h"

using tsparse::BreakReason;
using tsparse::GOPFacts;
using tsparse::RecDateTime;
using tsparse::RecordingsTable;
using tsphost::Timecode;

namespace {

Timecode Tc(int h, int m, int s, int f, bool drop = false) {
    return Timecode{h, m, s, f, drop};
}

// Puts the tens in the high four bits and the units in the low four, so 59 becomes 0x59. It holds
// for 0 to 99 only, which is why Rec is given a two-digit year.
std::uint8_t Bcd(int v) {
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// Rec date and time bytes with the unused bits and the time zone set, as camcorders leave them.
std::array<std::uint8_t, 8> Rec(int year, int month, int day, int h, int m, int s) {
    // Day, month and year come before second, minute and hour, and the bits set here lie above the
    // highest tens digit each field can need. Rec(26, 12, 30, 23, 59, 58) gives FF F0 F2 26 FF D8
    // D9 E3; a decoder that forgets to mask the day would read F0 instead of 30.
    return {0xFF,
            static_cast<std::uint8_t>(0xC0 | Bcd(day)),
            static_cast<std::uint8_t>(0xE0 | Bcd(month)),
            Bcd(year),
            0xFF,
            static_cast<std::uint8_t>(0x80 | Bcd(s)),
            static_cast<std::uint8_t>(0x80 | Bcd(m)),
            static_cast<std::uint8_t>(0xC0 | Bcd(h))};
}

// Takes the full year, such as 2026, where Rec takes its last two digits.
RecDateTime Date(int year, int month, int day, int h, int m, int s) {
    return RecDateTime{year, month, day, h, m, s};
}

// The same date serves as first and last, so the GOP's date does not move within it. A test that
// needs it to move sets recLast afterwards. Without a date both stay empty, and span and
// firstPicture keep their defaults.
GOPFacts Gop(Timecode tc, int frames, std::optional<RecDateTime> rec = std::nullopt) {
    GOPFacts g;
    g.timecode = tc;
    g.frames = frames;
    g.recFirst = rec;
    g.recLast = rec;
    return g;
}

// A GOP of span pictures whose first `first` ones were dropped, as the module drops the leading B
// pictures of the first GOP it captures.
GOPFacts Without(int first, Timecode tc, int span) {
    // The timecode stays that of the GOP's first picture, dropped or not. Without(2, tc, 12) holds
    // 10 frames, spans 12 and starts at picture 2.
    GOPFacts g = Gop(tc, span - first);
    g.span = span;
    g.firstPicture = first;
    return g;
}

} // namespace

TEST(RecDateTimeTest, DecodesTheBcdFieldsPastTheirUnusedBits) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 8> bytes;
        std::optional<std::string> expected;
    };
    // A two-digit year can fall in either century: 98 is read as 1998 and 26 as 2026. The last
    // four cases must give no date at all rather than a partly filled one: a date of all ones, a
    // digit above nine (0x3A), a month 13 and an hour 24.
    const Case cases[] = {
        {"unused bits set", Rec(26, 12, 30, 23, 59, 58), "2026-12-30 23:59:58"},
        {"year before 2000", Rec(98, 1, 9, 0, 0, 0), "1998-01-09 00:00:00"},
        {"as hdvmux writes it", {0xFF, 0x30, 0x12, 0x26, 0xFF, 0x59, 0x59, 0x10}, "2026-12-30 10:59:59"},
        {"unused date", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x59, 0x59, 0x10}, std::nullopt},
        {"not a digit", {0xFF, 0x3A, 0x12, 0x26, 0xFF, 0x59, 0x59, 0x10}, std::nullopt},
        {"month 13", {0xFF, 0x01, 0x13, 0x26, 0xFF, 0x00, 0x00, 0x00}, std::nullopt},
        {"hour 24", {0xFF, 0x01, 0x01, 0x26, 0xFF, 0x00, 0x00, 0x24}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = tsparse::DecodeRecDateTime(c.bytes.data());
        // Ends the test on a mismatch, so that the expected text is not dereferenced below when it
        // is empty.
        ASSERT_EQ(t.has_value(), c.expected.has_value());
        if (t) {
            EXPECT_EQ(tsparse::FormatRecDateTime(*t), *c.expected);
        }
    }
}

// Differences in seconds are what a gap between two dates is measured in, so a wrong month length
// or leap day would show up as a false jump. 2024 is a leap year: from 28 February to 1 March are
// two days, not one.
TEST(RecDateTimeTest, SecondsRunOnAcrossMonthYearAndLeapDay) {
    EXPECT_EQ(tsparse::SecondsOf(Date(2027, 1, 1, 0, 0, 0)) -
                  tsparse::SecondsOf(Date(2026, 12, 31, 23, 59, 59)),
              1);
    EXPECT_EQ(tsparse::SecondsOf(Date(2024, 3, 1, 0, 0, 0)) - tsparse::SecondsOf(Date(2024, 2, 28, 0, 0, 0)),
              2 * 86400);
    // Fixes the zero point too: one day and one second after the start of 1970 is 86400 + 1.
    EXPECT_EQ(tsparse::SecondsOf(Date(1970, 1, 2, 0, 0, 1)), 86401);
}

struct BreakCase {
    const char* name;
    // Pictures a second, in whole numbers: the drop-frame cases use 30.
    int rate;
    // The largest step in seconds between recording dates that still counts as running on; 0 turns
    // the date check off.
    double gap;
    std::vector<GOPFacts> gops;
    // The first is StartOfStream in each case, as the first GOP opens a recording without anything
    // to compare it with.
    std::vector<BreakReason> reasons; // of the recordings, in order
};

TEST(RecordingsTableTest, BreaksWhereTimecodeOrDateDoNotRunOn) {
    // Dates that differ in their second alone, so a case shows its date step in seconds.
    const auto d = [](int s) { return Date(2026, 12, 30, 10, 0, s); };
    // A GOP runs on if its timecode is the one before plus that GOP's pictures: 12 pictures from
    // frame 0 make 12 due, and 11 is a jump. In drop-frame, 8 pictures from 00:00:59;22 end at ;29
    // and 00:01:00;02 is due, but minute ten keeps its ;00. At 50 or 60 a second the label may
    // count pictures or pairs: 12 pictures move it by 12 or by 6. After a GOP that lost 2 of 12
    // pictures, frame 12 is still due, not 10.
    const BreakCase cases[] = {
        {"continuous",
         25,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 12), 12), Gop(Tc(10, 0, 0, 24), 12)},
         {BreakReason::StartOfStream}},
        {"timecode jump",
         25,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 12), 12), Gop(Tc(11, 0, 0, 0), 12)},
         {BreakReason::StartOfStream, BreakReason::TimecodeJump}},
        {"one frame short",
         25,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 11), 12)},
         {BreakReason::StartOfStream, BreakReason::TimecodeJump}},
        {"day wrap",
         25,
         1,
         {Gop(Tc(23, 59, 59, 13), 12), Gop(Tc(0, 0, 0, 0), 12)},
         {BreakReason::StartOfStream}},
        {"drop-frame minute",
         30,
         1,
         {Gop(Tc(0, 0, 59, 22, true), 8), Gop(Tc(0, 1, 0, 2, true), 15)},
         {BreakReason::StartOfStream}},
        {"drop-frame tenth minute",
         30,
         1,
         {Gop(Tc(0, 9, 59, 28, true), 2), Gop(Tc(0, 10, 0, 0, true), 15)},
         {BreakReason::StartOfStream}},
        {"drop-frame label that is skipped",
         30,
         1,
         {Gop(Tc(0, 0, 59, 28, true), 2), Gop(Tc(0, 1, 0, 0, true), 15)},
         {BreakReason::StartOfStream, BreakReason::TimecodeJump}},
        {"50 pictures a second counted at 25",
         50,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 6), 12)},
         {BreakReason::StartOfStream}},
        {"50 pictures a second counted at 50",
         50,
         1,
         {Gop(Tc(10, 0, 0, 40), 12), Gop(Tc(10, 0, 1, 2), 12)},
         {BreakReason::StartOfStream}},
        {"50 pictures a second counted at 50, jump",
         50,
         1,
         {Gop(Tc(10, 0, 0, 40), 12), Gop(Tc(10, 0, 0, 46), 12)},
         {BreakReason::StartOfStream, BreakReason::TimecodeJump}},
        {"60 pictures a second counted at 60 below frame 30",
         60,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 12), 12), Gop(Tc(10, 0, 0, 24), 12),
          Gop(Tc(10, 0, 0, 36), 12)},
         {BreakReason::StartOfStream}},
        {"60 pictures a second counted at 30",
         60,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 6), 12), Gop(Tc(10, 0, 0, 12), 12)},
         {BreakReason::StartOfStream}},
        {"the way of counting once known stays",
         60,
         1,
         {Gop(Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 6), 12), Gop(Tc(10, 0, 0, 24), 12)},
         {BreakReason::StartOfStream, BreakReason::TimecodeJump}},
        {"a first GOP without its leading B pictures",
         25,
         1,
         {Without(2, Tc(10, 0, 0, 0), 12), Gop(Tc(10, 0, 0, 12), 12)},
         {BreakReason::StartOfStream}},
        {"date jump on continuous timecode",
         25,
         1,
         {Gop(Tc(10, 0, 0, 0), 25, d(0)), Gop(Tc(10, 0, 1, 0), 25, d(1)), Gop(Tc(10, 0, 2, 0), 25, d(9))},
         {BreakReason::StartOfStream, BreakReason::DateJump}},
        {"date going back",
         25,
         1,
         {Gop(Tc(10, 0, 0, 0), 25, d(5)), Gop(Tc(10, 0, 1, 0), 25, d(4))},
         {BreakReason::StartOfStream, BreakReason::DateJump}},
        {"date step within the gap",
         25,
         10,
         {Gop(Tc(10, 0, 0, 0), 25, d(0)), Gop(Tc(10, 0, 1, 0), 25, d(9))},
         {BreakReason::StartOfStream}},
        {"gap 0 is timecode only",
         25,
         0,
         {Gop(Tc(10, 0, 0, 0), 25, d(0)), Gop(Tc(10, 0, 1, 0), 25, d(59))},
         {BreakReason::StartOfStream}},
        {"date across midnight",
         25,
         1,
         {Gop(Tc(23, 59, 59, 0), 25, Date(2026, 12, 31, 23, 59, 59)),
          Gop(Tc(0, 0, 0, 0), 25, Date(2027, 1, 1, 0, 0, 0))},
         {BreakReason::StartOfStream}},
        {"timecode wins over date",
         25,
         1,
         {Gop(Tc(10, 0, 0, 0), 25, d(0)), Gop(Tc(12, 0, 0, 0), 25, d(30))},
         {BreakReason::StartOfStream, BreakReason::TimecodeJump}},
        {"no timecode, no date: one recording",
         25,
         1,
         {GOPFacts{}, GOPFacts{}},
         {BreakReason::StartOfStream}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case, because it remembers the last GOP and the way of counting it
        // has found.
        RecordingsTable table(c.rate, c.gap);
        for (const auto& g : c.gops)
            table.Add(g);
        std::vector<BreakReason> reasons;
        for (const auto& r : table.Recordings())
            reasons.push_back(r.reason);
        // Comparing the whole list checks the number of recordings along with their reasons.
        EXPECT_EQ(reasons, c.reasons);
    }
}

TEST(RecordingsTableTest, ARecordingStartsAtTheFirstPictureItsFirstGOPHolds) {
    struct Case {
        const char* name;
        int rate;
        GOPFacts gop;
        const char* first;
        const char* last;
    };
    // Both labels are counted from the GOP's timecode over its full span. At 25 the first picture
    // held is number 2 and the last number 11, giving :02 and :11. At 50 two pictures share a
    // label, so these become 2 / 2 = 1 and 11 / 2 = 5.
    const Case cases[] = {
        {"every picture", 25, Without(2, Tc(10, 0, 0, 0), 12), "10:00:00:02", "10:00:00:11"},
        {"frame pairs", 50, Without(2, Tc(10, 0, 0, 0), 12), "10:00:00:01", "10:00:00:05"},
        {"nothing dropped", 25, Gop(Tc(10, 0, 0, 0), 12), "10:00:00:00", "10:00:00:11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingsTable table(c.rate, 1);
        table.Add(c.gop);
        const auto json = tsparse::RecordingsJson(table.Recordings());
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["first_timecode"], c.first);
        EXPECT_EQ(json[0]["last_timecode"], c.last);
        // Counts the pictures held, 10 where two were dropped, and not the span of 12.
        EXPECT_EQ(json[0]["frames"], c.gop.frames);
    }
}

TEST(RecordingsTableTest, RecordingsCountTheirGOPsFramesTimecodesAndBytes) {
    RecordingsTable table(25, 1);
    // The first two GOPs run on from each other, 12 pictures from frame 0 and then frame 12. The
    // other two each jump, which makes three recordings. The last is added with 0 frames, to be
    // filled in later.
    std::vector<GOPFacts> gops = {Gop(Tc(10, 0, 0, 0), 12, Date(2026, 12, 30, 10, 0, 0)),
                                  Gop(Tc(10, 0, 0, 12), 13, Date(2026, 12, 30, 10, 0, 0)),
                                  Gop(Tc(20, 0, 0, 0), 12), Gop(Tc(5, 0, 0, 0), 0)};
    std::int64_t offset = 0;
    // Sizes of 1000, 1001, 1002 and 1003 bytes put the GOPs at video offsets 0, 1000, 2001 and
    // 3003. Input offsets are ten times those, so that a mix-up of the two kinds of offset shows
    // in the results.
    for (std::size_t i = 0; i < gops.size(); ++i) {
        gops[i].unit = static_cast<std::int32_t>(i);
        gops[i].videoOffset = offset;
        gops[i].videoBytes = 1000 + static_cast<std::int64_t>(i);
        gops[i].inputOffset = 10 * offset;
        offset += gops[i].videoBytes;
    }
    // Lets the date move on inside the second GOP, so the recording's last date must come from
    // recLast and not from recFirst.
    gops[1].recLast = Date(2026, 12, 30, 10, 0, 1);
    for (const auto& g : gops)
        table.Add(g);
    // The last GOP's pictures are known only once its index has come.
    table.SetLastFrames(7);
    // The last recording has no following GOP to mark its end, so the end of the input has to be
    // told.
    table.SetInputEnd(99999);

    const auto json = tsparse::RecordingsJson(table.Recordings());
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["first_gop"], 0);
    EXPECT_EQ(json[0]["last_gop"], 1);
    EXPECT_EQ(json[0]["frames"], 25);
    EXPECT_EQ(json[0]["first_timecode"], "10:00:00:00");
    // 12 + 13 = 25 pictures from frame 0, so the last one is frame 24.
    EXPECT_EQ(json[0]["last_timecode"], "10:00:00:24");
    EXPECT_EQ(json[0]["first_rec_date"], "2026-12-30 10:00:00");
    EXPECT_EQ(json[0]["last_rec_date"], "2026-12-30 10:00:01");
    EXPECT_EQ(json[0]["video_offset"], 0);
    // The sizes of its two GOPs, 1000 + 1001.
    EXPECT_EQ(json[0]["video_end"], 2001);
    EXPECT_EQ(json[0]["input_offset"], 0);
    // A recording ends in the input where the next one begins: the third GOP's input offset, 10 *
    // 2001.
    EXPECT_EQ(json[0]["input_end"], 20010);
    EXPECT_EQ(json[1]["began_by"], "timecode jump");
    EXPECT_EQ(json[1]["frames"], 12);
    EXPECT_TRUE(json[1]["first_rec_date"].is_null());
    EXPECT_EQ(json[1]["input_end"], 30030);
    EXPECT_EQ(json[2]["number"], 3);
    EXPECT_EQ(json[2]["frames"], 7);
    // Comes from the 7 frames set afterwards: frames 0 to 6.
    EXPECT_EQ(json[2]["last_timecode"], "05:00:00:06");
    EXPECT_EQ(json[2]["input_end"], 99999);

    const auto& r = table.Recordings();
    // The number is padded to three digits and colons become dashes. Without a recording date that
    // part is left out along with its underscore, and a drop-frame timecode looks the same as any
    // other.
    EXPECT_EQ(tsparse::ClipFolderName(1, r[0].firstTimecode, r[0].recFirst),
              "001_20261230-100000_10-00-00-00");
    EXPECT_EQ(tsparse::ClipFolderName(2, r[1].firstTimecode, r[1].recFirst), "002_20-00-00-00");
    EXPECT_EQ(tsparse::ClipFolderName(12, Tc(1, 2, 3, 4, true), std::nullopt), "012_01-02-03-04");
}

TEST(RecordingsTableTest, TerminalTableHasAHeaderAndALinePerRecording) {
    RecordingsTable table(30, 1);
    table.Add(Gop(Tc(1, 0, 0, 0, true), 15, Date(2026, 1, 2, 3, 4, 5)));
    table.Add(Gop(Tc(2, 0, 0, 0, true), 15));
    const std::string text = tsparse::RecordingsTableText(table.Recordings());
    // One line end for the header and one for each of the two recordings.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    // Drop-frame timecodes are printed with a semicolon before the frames, and 15 pictures from
    // ;00 end at ;14.
    EXPECT_NE(text.find("01:00:00;00  01:00:00;14  2026-01-02 03:04:05"), std::string::npos) << text;
    EXPECT_NE(text.find("timecode jump"), std::string::npos) << text;
}

namespace {

// Each pack travels in a private stream PES with the same PTS, so only the timecode and the date
// tell the packs of this test apart.
std::vector<std::uint8_t> VauxPes(int h, int m, int s, int f, const std::array<std::uint8_t, 8>& rec) {
    return tsptest::PesPacket(0xBD)
        .Pts(90000)
        .Payload(tsptest::VideoFramePack().Timecode(h, m, s, f).RecordingDateTime(rec).Bytes())
        .Bytes();
}

} // namespace

TEST(VauxScannerTest, FindsEachPackByItsTimecodeInStreamOrder) {
    // The second round puts four bytes before each packet. The same packs must be found, and
    // offsets must then count in steps of 192.
    for (const bool prefixed : {false, true}) {
        SCOPED_TRACE(prefixed ? "192-byte packets" : "188-byte packets");
        tsptest::TsMux mux;
        if (prefixed)
            mux.Prefix(0x12345678);
        mux.Pes(tsptest::kHdvPid::Video, std::vector<std::uint8_t>(9, 0)); // another PID: not a pack
        mux.Pes(tsptest::kHdvPid::VAUX, VauxPes(10, 0, 0, 0, Rec(26, 12, 30, 10, 0, 0)));
        mux.Pes(tsptest::kHdvPid::VAUX, VauxPes(10, 0, 0, 1, Rec(26, 12, 30, 10, 0, 1)));
        // The same timecode later in the stream, as a new recording may bring it.
        mux.Pes(tsptest::kHdvPid::VAUX, VauxPes(10, 0, 0, 0, Rec(27, 1, 1, 8, 0, 0)));
        const std::vector<std::uint8_t> bytes = mux.Bytes();
        const std::uint32_t size = static_cast<std::uint32_t>(mux.PacketSize());

        tsparse::VauxScanner scanner;
        scanner.SetPid(tsptest::kHdvPid::VAUX);
        scanner.Scan(bytes.data(), size, size, 0); // one packet at a time, as buffers of any size
        // The last argument is where this buffer starts in the whole input, so that the offsets of
        // the packs run on from one call to the next.
        scanner.Scan(bytes.data() + size, bytes.size() - size, size, size);
        ASSERT_EQ(scanner.PackCount(), 3u);

        // With true, the match becomes the place where later searches start; with false, the place
        // stays as it was. This is what lets a timecode that occurs twice be matched to the right
        // recording.
        auto first = scanner.Find(Tc(10, 0, 0, 0), true);
        ASSERT_TRUE(first && first->rec);
        EXPECT_EQ(tsparse::FormatRecDateTime(*first->rec), "2026-12-30 10:00:00");
        // The video packet fills the first place, so the first pack's packet starts one packet
        // size in, counted from its prefix if it has one.
        EXPECT_EQ(first->inputOffset, static_cast<std::int64_t>(size));
        auto next = scanner.Find(Tc(10, 0, 0, 1), false);
        ASSERT_TRUE(next && next->rec);
        EXPECT_EQ(tsparse::FormatRecDateTime(*next->rec), "2026-12-30 10:00:01");
        // Searching on from the first match finds that match again, then the later pack once passed.
        EXPECT_EQ(scanner.Find(Tc(10, 0, 0, 0), false)->inputOffset, first->inputOffset);
        // Moves the starting place to the second pack. The first is then behind it, and the same
        // timecode finds the third.
        EXPECT_TRUE(scanner.Find(Tc(10, 0, 0, 1), true));
        auto later = scanner.Find(Tc(10, 0, 0, 0), true);
        ASSERT_TRUE(later && later->rec);
        EXPECT_EQ(tsparse::FormatRecDateTime(*later->rec), "2027-01-01 08:00:00");
        EXPECT_FALSE(scanner.Find(Tc(9, 0, 0, 0), false));
    }
}

TEST(VauxScannerTest, FindsAGOPsPackByTheDtsOfItsFirstPicture) {
    tsptest::TsMux mux;
    // The PTS lies one picture, 3003 ticks, after the DTS. The packs carry the DTS, so a match by
    // PTS would miss them.
    const auto gop = [&mux](int frames, std::uint64_t dts) {
        tsptest::Mpeg2Es es;
        // The GOP headers count ten seconds ahead of the tape.
        es.Seq().Gop(tsptest::GopHeader(10, 0, 10, frames)).I(2);
        mux.Pes(tsptest::kHdvPid::Video,
                tsptest::PesPacket(0xE0).Pts(dts + 3003).Dts(dts).Payload(es.Data()).Bytes());
    };
    const auto pack = [&mux](int frames, std::uint64_t dts, int second) {
        const auto bytes = tsptest::VideoFramePack()
                               .Dts(dts)
                               .Timecode(10, 0, 0, frames)
                               .RecordingDateTime(Rec(26, 12, 30, 10, 0, second))
                               .Bytes();
        mux.Pes(tsptest::kHdvPid::VAUX, tsptest::PesPacket(0xBD).Pts(dts).Payload(bytes).Bytes());
    };
    // GOPs are 12 pictures apart: 12 * 3003 = 36036 ticks, hence 90000, 126036 and 162072. The
    // late pack's 123033 is one picture before the second GOP, so taking simply the first pack
    // that follows a GOP would give frame 11 instead of 12.
    gop(0, 90000);
    pack(0, 90000, 0);
    gop(12, 126036);
    pack(11, 123033, 0); // a picture of the GOP before, sent late
    pack(12, 126036, 1);
    gop(24, 162072); // its pack never comes
    const std::vector<std::uint8_t> bytes = mux.Bytes();

    tsparse::VauxScanner scanner;
    tsparse::GopStarts starts;
    scanner.SetPid(tsptest::kHdvPid::VAUX);
    starts.SetPid(tsptest::kHdvPid::Video);
    scanner.SetGopStarts(&starts);
    tsphost::PacketScan packets;
    // One pass over the packets serves both: the scanner gathers the packs and starts gathers the
    // GOPs, and FindGOP is asked only when both have seen the whole stream.
    packets.Feed(bytes.data(), bytes.size(), 188, 0, [&](const tsphost::PacketEvent& e) {
        scanner.TakePack(e);
        starts.Take(e);
    });

    struct Case {
        const char* gopHeader;
        std::optional<std::string> timecode, rec;
    };
    // Keys are the GOP headers' own labels, ten seconds ahead; the timecodes found are the tape's.
    // The third GOP has no pack with its DTS and must give nothing rather than the nearest pack.
    const Case cases[] = {
        {"10:00:10:00", "10:00:00:00", "2026-12-30 10:00:00"},
        {"10:00:10:12", "10:00:00:12", "2026-12-30 10:00:01"},
        {"10:00:10:24", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gopHeader);
        const auto found = scanner.FindGOP(c.gopHeader);
        ASSERT_EQ(found.has_value(), c.timecode.has_value());
        if (!found)
            continue;
        ASSERT_TRUE(found->timecode && found->rec);
        EXPECT_EQ(tsphost::FormatTimecode(*found->timecode), *c.timecode);
        EXPECT_EQ(tsparse::FormatRecDateTime(*found->rec), *c.rec);
    }
}
