/*
 * Checks the decoding and reporting side of the stream tools against bytes built by hand. Index
 * records are written little-endian with ByteWriter, decoded by kind, then compared as raw fields,
 * as JSON and as table rows, so the three views of one record must agree. The later tests cover
 * choosing a kind from a path, converting timecodes to frame counts and back, finding packet sync,
 * reading program tables and locating a GOP header time. The table-driven tests name the failing
 * case through SCOPED_TRACE. Where a later line dereferences or indexes a result, an ASSERT
 * usually comes first to stop the test.
 */
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteWriter.h"
#include "GopLedger.h"
#include "IndexRecords.h"
#include "IngestSession.h"
#include "Psi.h"
#include "Records.h"
#include "Report.h"
#include "StreamTables.h"
#include "TsMux.h"

using tsparse::RecordKind;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Lays out a 16-byte entry: two signed offsets, the flags, five reserved zero bytes and a
// little-endian 64-bit offset (1 + 1 + 1 + 5 + 8). The casts keep the two's complement bits, so -2
// is stored as 0xFE and the decoder has to restore the sign.
Bytes FrameIndexEntry(std::int8_t temporal, std::int8_t keyframe, std::uint8_t flags, std::uint64_t offset) {
    return tsptest::ByteWriter()
        .U8(static_cast<std::uint8_t>(temporal))
        .U8(static_cast<std::uint8_t>(keyframe))
        .U8(flags)
        .Fill(0, 5)
        .LE64(offset)
        .Take();
}

// The bar depends on whether any text has been gathered yet, not on the cell's position, so {"7",
// "I"} gives "7|I" and an empty first cell leaves no bar behind it.
std::string Joined(const std::vector<std::string>& cells) {
    std::string text;
    for (const std::string& cell : cells)
        text += (text.empty() ? "" : "|") + cell;
    return text;
}

// Bits 4 and 5 of the flags select the type: 0x00 is I, 0x20 is P, 0x30 is B, and 0x10 has no
// letter and shows as "?". Bit 7 is random access and bit 6 is the sequence header. Flags of 0x80
// alone have type bits 00 as well, yet the expected type is "end" rather than I, which is why 0xC0
// and 0x80 both appear here.
TEST(TsparseRecordsTest, FrameIndexEntriesDecodeTypeFlagsAndOffset) {
    struct Case {
        const char* name;
        Bytes entry;
        const char* type;
        int temporal, keyframe;
        bool randomAccess, sequenceHeader;
        std::uint64_t offset;
        const char* row;
    };
    // The table row's cells joined by '|'.
    const Case cases[] = {
        {"I after a sequence header", FrameIndexEntry(2, 0, 0xC0, 0), "I", 2, 0, true, true, 0,
         "7|I|2|0|0xC0 ra seq|0"},
        {"P", FrameIndexEntry(2, -2, 0x20, 0x1234), "P", 2, -2, false, false, 0x1234, "7|P|2|-2|0x20|4660"},
        {"B shown before", FrameIndexEntry(-4, -4, 0x30, 0x1234), "B", -4, -4, false, false, 0x1234,
         "7|B|-4|-4|0x30|4660"},
        {"I with a GOP header only", FrameIndexEntry(0, 0, 0x00, 0x123456789ABull), "I", 0, 0, false, false,
         0x123456789ABull, "7|I|0|0|0x00|1250999896491"},
        {"type bits 01", FrameIndexEntry(0, -2, 0x10, 16), "?", 0, -2, false, false, 16, "7|?|0|-2|0x10|16"},
        {"end of the stream", FrameIndexEntry(0, 0, 0x80, 5000000000ull), "end", 0, 0, true, false,
         5000000000ull, "7|end|0|0|0x80 ra|5000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // DecodeRecord gets a pointer without a length, so the caller must supply a whole entry.
        // The index 7 is not in the bytes; it is passed in and should come back in the JSON and in
        // the first cell.
        const tsparse::Record record = tsparse::DecodeRecord(RecordKind::FrameIndex, c.entry.data(), 7);
        // This must stop the test on a mismatch, because the std::get that follows throws when the
        // record holds another type.
        ASSERT_EQ(record.Kind(), RecordKind::FrameIndex);
        const auto& e = std::get<tsphost::FrameIndexEntry>(record.fields);
        EXPECT_EQ(e.temporalOffset, c.temporal);
        EXPECT_EQ(e.keyFrameOffset, c.keyframe);
        EXPECT_EQ(e.streamOffset, c.offset);
        const nlohmann::json j = record;
        EXPECT_EQ(j["index"], 7);
        EXPECT_EQ(j["type"], c.type);
        EXPECT_EQ(j["temporal_offset"], c.temporal);
        EXPECT_EQ(j["keyframe_offset"], c.keyframe);
        // The JSON carries the raw flags byte next to the values derived from it, so it is
        // compared with byte 2 of the entry itself.
        EXPECT_EQ(j["flags"], c.entry[2]);
        EXPECT_EQ(j["random_access"], c.randomAccess);
        EXPECT_EQ(j["sequence_header"], c.sequenceHeader);
        EXPECT_EQ(j["offset"], c.offset);
        EXPECT_EQ(Joined(tsparse::TableRow(record)), c.row);
    }
}

TEST(TsparseRecordsTest, OtherRecordsDecodeTheirLittleEndianFields) {
    // Twelve bytes, head first and the frame count after it, while the table row puts the count
    // before the head. The head is stored as 01 02 up to 08, so a wrong byte order or a shifted
    // read changes the value.
    const Bytes meta = tsptest::ByteWriter().LE64(0x0807060504030201ull).LE32(4321).Take();
    tsparse::Record record = tsparse::DecodeRecord(RecordKind::GOPMetadata, meta.data(), 0);
    EXPECT_EQ(record.Kind(), RecordKind::GOPMetadata);
    nlohmann::json j = record;
    EXPECT_EQ(j["frames_before"], 4321);
    EXPECT_EQ(j["head"], 0x0807060504030201ull);
    EXPECT_EQ(tsparse::TableRow(record), (std::vector<std::string>{"0", "4321", "0x0807060504030201"}));

    // The PTS is the largest 33-bit value, which a 32-bit read would cut. Divided by the 90000 Hz
    // clock, 8589934591 gives 95443.717678 seconds. The packet offset is signed: -376 is stored as
    // 0xFFFFFE88 and must not come back as a large positive number.
    const Bytes audio = tsptest::ByteWriter()
                            .LE64(0x1FFFFFFFFull)
                            .LE32(0xA0B0C0D0u)
                            .LE32(static_cast<std::uint32_t>(-376))
                            .Take();
    record = tsparse::DecodeRecord(RecordKind::AudioIndex, audio.data(), 3);
    EXPECT_EQ(record.Kind(), RecordKind::AudioIndex);
    j = record;
    EXPECT_EQ(j["pts"], 0x1FFFFFFFFull);
    EXPECT_EQ(j["info"], 0xA0B0C0D0u);
    EXPECT_EQ(j["packet_offset"], -376);
    EXPECT_DOUBLE_EQ(j["pts_time"].get<double>(), 0x1FFFFFFFFull / 90000.0);
    EXPECT_EQ(tsparse::TableRow(record),
              (std::vector<std::string>{"3", "8589934591", "95443.717678", "0xA0B0C0D0", "-376"}));

    // 900000 ticks at 90000 a second are exactly 10 seconds, and the row still prints six
    // decimals.
    const Bytes inx = tsptest::ByteWriter().LE64(900000).LE32(77).Take();
    record = tsparse::DecodeRecord(RecordKind::SequenceIndex, inx.data(), 1);
    EXPECT_EQ(record.Kind(), RecordKind::SequenceIndex);
    j = record;
    EXPECT_EQ(j["pts"], 900000);
    EXPECT_EQ(j["packet"], 77);
    EXPECT_EQ(tsparse::TableRow(record), (std::vector<std::string>{"1", "900000", "10.000000", "77"}));
}

TEST(IndexRecordsTest, BufferDecodesToWholeRecordsOrNothing) {
    // Two records of 12 bytes each, 24 in total. The second holds the largest 33-bit PTS and the
    // largest packet number, so a sign extension or a narrow field would show.
    const Bytes two =
        tsptest::ByteWriter().LE64(900000).LE32(7).LE64(0x1FFFFFFFFull).LE32(0xFFFFFFFFu).Take();
    const auto records = tsphost::DecodeRecords<tsphost::SequenceIndexRecord>(two);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].pts, 900000u);
    EXPECT_EQ((*records)[0].packetNumber, 7u);
    EXPECT_EQ((*records)[1].pts, 0x1FFFFFFFFull);
    EXPECT_EQ((*records)[1].packetNumber, 0xFFFFFFFFu);

    // 23 bytes hold one whole record and part of another; the result is no value at all rather
    // than the one good record. The same 24 bytes also fail as 16-byte frame entries, since 24 is
    // not a multiple of 16.
    const Bytes partial(two.begin(), two.end() - 1);
    EXPECT_FALSE(tsphost::DecodeRecords<tsphost::SequenceIndexRecord>(partial).has_value());
    EXPECT_FALSE(tsphost::DecodeRecords<tsphost::FrameIndexEntry>(two).has_value());
    // Empty input is a success with no records, which callers can tell apart from the failure
    // above.
    const auto none = tsphost::DecodeRecords<tsphost::AudioIndexEntry>(Bytes{});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(IndexRecordsTest, FrameIndexEntryKeepsItsReservedBytes) {
    // Extreme values for both signed offsets. Flags of 0xF0 set the two type bits, giving B,
    // together with random access and sequence header; with type bits 11 the entry is not a stream
    // end.
    Bytes entry = FrameIndexEntry(-128, 127, 0xF0, 0xFFFFFFFFFFFFFFFFull);
    // Bytes 3 to 7 are the reserved ones. Giving each its own index as value shows that they are
    // kept in order.
    for (std::size_t i = 3; i < 8; ++i)
        entry[i] = static_cast<std::uint8_t>(i);
    const auto e = tsphost::FrameIndexEntry::Decode(entry.data());
    EXPECT_EQ(e.temporalOffset, -128);
    EXPECT_EQ(e.keyFrameOffset, 127);
    EXPECT_EQ(e.reserved, (std::array<std::uint8_t, 5>{3, 4, 5, 6, 7}));
    EXPECT_EQ(e.streamOffset, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(e.PictureType(), tsphost::IndexPictureType::B);
    EXPECT_TRUE(e.RandomAccess());
    EXPECT_TRUE(e.SequenceHeader());
    EXPECT_FALSE(e.IsMpeg2StreamEnd());
}

TEST(TsparseRecordsTest, RecordKindFollowsTheFileName) {
    // The last path component alone decides, and both slash and backslash end a directory, even
    // mixed in one path. So C:\audio.idx\video.m2v has no kind although a directory is called
    // audio.idx, and audio.idx/frames.idx is a frame index.
    const std::pair<const char*, std::optional<RecordKind>> cases[] = {
        {"out/frames.idx", RecordKind::FrameIndex},
        {"audio.idx", RecordKind::AudioIndex},
        {"x/audio.idx", RecordKind::AudioIndex},
        {"clip.meta", RecordKind::GOPMetadata},
        {"sequence.inx", RecordKind::SequenceIndex},
        {"video.m2v", std::nullopt},
        {"/home/me/out/audio.idx", RecordKind::AudioIndex},
        {"C:\\out\\audio.idx", RecordKind::AudioIndex},
        {"C:\\out\\frames.idx", RecordKind::FrameIndex},
        {"C:\\out/clips\\clip.meta", RecordKind::GOPMetadata},
        {"C:/out\\audio.idx", RecordKind::AudioIndex},
        {"\\\\server\\share\\sequence.inx", RecordKind::SequenceIndex},
        {"C:\\audio.idx\\video.m2v", std::nullopt},
        {"audio.idx/frames.idx", RecordKind::FrameIndex},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tsparse::KindFromFileName(name), kind);
    }
}

TEST(TsparseTimecodeTest, TextFramesAndBackAgree) {
    struct Case {
        const char* text;
        int rate;
        std::int32_t frames;
    };
    // Drop frame values as SMPTE 12M counts them: two numbers a minute skipped but every tenth.
    const Case cases[] = {
        {"00:00:00:00", 25, 0},    {"01:00:00:00", 25, 90000}, {"23:59:59:24", 25, 2159999},
        {"00:01:00;02", 30, 1800}, {"00:10:00;00", 30, 17982}, {"01:00:00;00", 30, 107892},
        {"00:00:59;29", 30, 1799}, {"00:01:00:00", 30, 1800},  {"00:01:00;04", 60, 3600},
    };
    // Drop frame counts are the nominal count less the skipped numbers. 00:10:00;00 at 30 is 18000
    // - 9 * 2 = 17982, and an hour is 108000 - 54 * 2 = 107892. At 60 the skip is four a minute:
    // 00:01:00;04 is 3604 - 4 = 3600. The same minute written with a colon, 00:01:00:00 at 30, is
    // a plain 1800.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto tc = tsphost::ParseTimecode(c.text);
        ASSERT_TRUE(tc.has_value());
        EXPECT_EQ(tsphost::TimecodeToFrames(*tc, c.rate), c.frames);
        // The drop flag found by the parser is handed back, because it selects the last separator;
        // without it "00:01:00;02" could not be rebuilt from 1800.
        EXPECT_EQ(tsphost::FramesToTimecode(c.frames, c.rate, tc->dropFrame), c.text);
    }
    // Rejected are a one-digit hour, hours, minutes and seconds past their range, a trailing
    // character, a semicolon in the wrong place, empty text and letters.
    for (const char* bad : {"1:00:00:00", "24:00:00:00", "00:60:00:00", "00:00:60:00", "00:00:00:00x",
                            "00;00:00:00", "", "aa:bb:cc:dd"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tsphost::ParseTimecode(bad).has_value());
    }
}

TEST(TsparseStreamTest, SyncNeedsARunOfSyncBytesAtOnePacketSize) {
    struct Case {
        const char* name;
        std::vector<std::size_t> syncAt;
        std::size_t size;
        std::optional<std::size_t> found;
        std::uint32_t packetSize;
    };
    // In 400 bytes only three sync bytes fit at either spacing, so three are enough there. In 1200
    // bytes the start at 0 has a follower at 188 but none at 376, so the search moves on to 200,
    // which has five in a row. With 188 bytes the follower would lie outside the data, and a
    // single sync byte is not accepted.
    const Case cases[] = {
        {"188 from the start", {0, 188, 376}, 400, 0, 188},
        {"192 after junk", {3, 195, 387}, 400, 3, 192},
        {"both spacings take 188", {0, 188, 192, 376, 384}, 400, 0, 188},
        {"a lone sync byte first", {1, 10, 198, 386}, 400, 10, 188},
        {"follower just past the end", {0, 188}, 188, std::nullopt, 0},
        {"none", {}, 400, std::nullopt, 0},
        // Five in a row where the bytes hold them.
        {"a false start two packets long", {0, 188, 200, 388, 576, 764, 952}, 1200, 200, 188},
        {"a false 192 start", {0, 192, 384, 400, 588, 776, 964, 1152}, 1300, 400, 188},
        {"five at 192", {4, 196, 388, 580, 772}, 1000, 4, 192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every packet payload only (adaptation_field_control 01).
        Bytes data(c.size, 0x10);
        // Positions past the end are left out, which the case with a follower at 188 in 188 bytes
        // relies on.
        for (std::size_t at : c.syncAt)
            if (at < data.size())
                data[at] = 0x47;
        const auto sync = tsphost::FindSync(data.data(), data.size());
        ASSERT_EQ(sync.has_value(), c.found.has_value());
        if (sync) {
            EXPECT_EQ(sync->offset, *c.found);
            EXPECT_EQ(sync->packetSize, c.packetSize);
        }
    }
    // A text file of "G" characters has sync bytes everywhere, but headers that announce nothing.
    const Bytes g(2000, 'G');
    // 'G' is 0x47, the sync byte itself. Its bits 4 and 5 are 0, the reserved
    // adaptation_field_control value, so such a packet header is refused.
    EXPECT_FALSE(tsphost::FindSync(g.data(), g.size()));
    // More bytes to come: a run the end cuts short is not taken.
    Bytes cut(500, 0x10);
    // Three sync bytes in 500, with the fourth due at 564. The same bytes are accepted as a
    // complete buffer and refused when the last argument is true.
    cut[0] = cut[188] = cut[376] = 0x47;
    EXPECT_TRUE(tsphost::FindSync(cut.data(), cut.size()));
    EXPECT_FALSE(tsphost::FindSync(cut.data(), cut.size(), true));
}

TEST(TsparseStreamTest, ProgramTablesListTheStreamsOfTheFirstProgram) {
    // The audio stream carries a six-byte descriptor. The reader must take its length into
    // account, or those bytes would be read as a further stream and the count of three would be
    // wrong.
    const tsptest::PmtSection pmt =
        tsptest::PmtSection()
            .PointerField()
            .ProgramNumber(1)
            .PcrPid(tsptest::kHdvPid::Video)
            .Stream(0x02, tsptest::kHdvPid::Video)
            .Stream(0xA1, tsptest::kHdvPid::VAUX)
            .Stream(0x03, tsptest::kHdvPid::Audio, {0x0A, 0x04, 'e', 'n', 'g', 0});
    // The same tables are read from both packet sizes; the four-byte prefix must not change what
    // is found.
    for (bool prefixed : {false, true}) {
        SCOPED_TRACE(prefixed ? "192-byte packets" : "188-byte packets");
        tsptest::TsMux mux;
        if (prefixed)
            mux.Prefix(0x00012345);
        mux.Map(pmt).Tables();
        const Bytes stream = mux.Bytes();
        const auto t = tsparse::ReadProgramTables(stream.data(), stream.size());
        ASSERT_TRUE(t.found);
        EXPECT_EQ(t.pmtPid, tsptest::kHdvPid::ProgramMap);
        ASSERT_EQ(t.streams.size(), 3u);
        EXPECT_EQ(t.streams[1].pid, tsptest::kHdvPid::VAUX);
        EXPECT_EQ(t.streams[1].streamType, 0xA1);
        EXPECT_EQ(t.streams[2].pid, tsptest::kHdvPid::Audio);
        EXPECT_EQ(t.streams[2].streamType, 0x03);
    }
}

TEST(TsparseReportTest, GOPHeaderTimecodeIsReadAfterTheSequenceHeader) {
    // The fields after the GOP start code add up to 32 bits, so the writer ends on a whole byte.
    // The sequence header in front makes the search step over another start code first.
    tsptest::ByteWriter w;
    w.Bytes({0x00, 0x00, 0x01, 0xB3, 0x5A, 0x04, 0x38, 0x13}); // sequence header start
    w.Bytes({0x00, 0x00, 0x01, 0xB8});
    // drop_frame_flag, hours, minutes, marker, seconds, pictures, closed_gop, broken_link, 5 zero bits
    w.Bits(1, 1).Bits(5, 10).Bits(6, 20).Bits(1, 1).Bits(6, 30).Bits(6, 15).Bits(1, 1).Bits(1, 0).Bits(5, 0);
    const Bytes bytes = w.Take();
    const auto t = tsparse::FindGOPHeaderTime(bytes.data(), bytes.size());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Text(), "10:20:30;15");
    EXPECT_TRUE(t->closedGOP);
    // The first 8 bytes hold only the sequence header, so there is no time to return.
    EXPECT_FALSE(tsparse::FindGOPHeaderTime(bytes.data(), 8));
}

} // namespace
