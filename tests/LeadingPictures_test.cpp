/*
 * Tests the removal of leading B pictures from an open GOP in three separate steps. The first
 * finds their byte range in a built MPEG-2 stream, the second rewrites the GOP header and temporal
 * references of a unit already without them, and the third drops and renumbers the matching index
 * entries. The last step gets a hand-filled cut, so it does not depend on the search.
 */
#include "LeadingPictures.h"

#include <gtest/gtest.h>

#include "GopLedger.h"
#include "support/Mpeg2Es.h"

namespace {

using tsphost::FrameIndexEntry;

// Two entries, one per field, as the module writes a picture's.
void Picture(std::vector<FrameIndexEntry>* entries, std::uint8_t flags, int temporal, int keyFrame,
             std::uint64_t offset) {
    for (int field = 0; field < 2; ++field)
        entries->push_back(FrameIndexEntry{
            static_cast<std::int8_t>(temporal), static_cast<std::int8_t>(keyFrame), flags, {}, offset});
}

TEST(LeadingPicturesTest, AreTheBPicturesAfterAnOpenGOPsIPictureBeforeItsNextReference) {
    struct Case {
        const char* name;
        bool closed;
        std::vector<std::pair<int, tsptest::PictureType>> pictures;
        int dropped; // 0: nothing to drop
    };
    using P = tsptest::PictureType;
    const Case cases[] = {
        {"open, two leading B pictures", false, {{2, P::I}, {0, P::B}, {1, P::B}, {5, P::P}, {3, P::B}}, 2},
        {"closed", true, {{2, P::I}, {0, P::B}, {1, P::B}, {5, P::P}}, 0},
        {"open, a P picture first after the I", false, {{0, P::I}, {3, P::P}, {1, P::B}, {2, P::B}}, 0},
        {"open, nothing after the B pictures", false, {{2, P::I}, {0, P::B}, {1, P::B}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsptest::Mpeg2Es es;
        es.Seq().Gop(tsptest::GopHeader(10, 0, 0, 0).Closed(c.closed));
        for (const auto& p : c.pictures)
            es.Picture(static_cast<std::uint16_t>(p.first), p.second);
        const auto cut = tsparse::FindLeadingPictures(es.Data().data(), es.Size());
        if (c.dropped == 0) {
            EXPECT_FALSE(cut);
            continue;
        }
        ASSERT_TRUE(cut);
        const std::vector<std::size_t> starts = es.Offsets(0x00);
        EXPECT_EQ(cut->pictures, c.dropped);
        EXPECT_EQ(cut->from, starts[1]);
        const std::size_t end = starts.size() > 3 ? starts[3] : es.Size();
        EXPECT_EQ(cut->bytes, end - starts[1]);
    }
}

TEST(LeadingPicturesTest, ACutGOPIsClosedAndCountsFromItsIPicture) {
    using P = tsptest::PictureType;
    tsptest::Mpeg2Es es;
    es.Seq().Gop(tsptest::GopHeader(9, 59, 59, 28).DropFrame());
    for (const auto& p : {std::pair{2, P::I}, {5, P::P}, {3, P::B}, {4, P::B}})
        es.Picture(static_cast<std::uint16_t>(p.first), p.second);
    std::vector<std::uint8_t> unit = es.Data();
    const tsphost::Timecode iPicture{10, 0, 0, 0, true}; // 09:59:59;28 two frames on
    // Two pictures are gone from the front, so each temporal reference falls by 2: 2, 5, 3, 4
    // becomes 0, 3, 1, 2.
    tsparse::CloseCutGOP(unit.data(), unit.size(), 2, iPicture);
    const auto header = tsparse::FindGOPHeaderTime(unit.data(), unit.size());
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->closedGOP);
    EXPECT_EQ(header->Text(), "10:00:00;00");
    std::vector<int> references;
    for (const auto& p : tsparse::CodedPicturesOfUnit(unit.data(), unit.size()))
        references.push_back(p.temporalReference);
    EXPECT_EQ(references, (std::vector<int>{0, 3, 1, 2}));
    // Nothing else moved: the picture types and the rest of the bytes.
    const std::vector<std::uint8_t> before = es.Data();
    ASSERT_EQ(unit.size(), before.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < unit.size(); ++i)
        changed += unit[i] != before[i] ? 1 : 0;
    // The time code and closed flag lie in 4 header bytes; a 10-bit temporal reference touches 2
    // bytes in each of the four pictures, so at most 12 bytes differ.
    EXPECT_LE(changed, 4u + 2u * 4u);
    // Byte 5 from the start code holds the low two bits of the temporal reference next to the
    // picture type, which the mask picks out.
    for (std::size_t at : es.Offsets(0x00))
        EXPECT_EQ(unit[at + 5] & 0x38, before[at + 5] & 0x38);
}

TEST(LeadingPicturesTest, TheEntriesLeftAreThoseOfAGOPCapturedWithoutThem) {
    // Coded I B B P B B of a GOP at 1000 in the video; the two leading B pictures lie at 1300 to 1500.
    std::vector<FrameIndexEntry> entries;
    Picture(&entries, 0xC0, 2, 0, 1000);
    Picture(&entries, 0x30, 2, -2, 1300);
    Picture(&entries, 0x30, -4, -4, 1400);
    Picture(&entries, 0x20, 2, -6, 1500);
    Picture(&entries, 0x30, 2, -8, 1600);
    Picture(&entries, 0x30, -4, -10, 1700);
    Picture(&entries, 0x00, 2, 0, 1800); // a second I picture counts from itself
    Picture(&entries, 0x30, 2, -2, 1900);
    tsparse::LeadingCut cut;
    // Counted from the GOP's start at 1000, so the cut covers 1300 up to but not including 1500.
    cut.from = 300;
    cut.bytes = 200;
    cut.pictures = 2;

    const auto kept = tsparse::WithoutLeadingEntries(entries, 1000, cut);
    std::vector<FrameIndexEntry> expected;
    // The I picture is shown first; the pictures after it are two pictures nearer to it.
    Picture(&expected, 0xC0, 0, 0, 1000);
    // Four entries are gone, so the key frame offset goes from -6 to -2, while the stream offset
    // keeps its old value of 1500.
    Picture(&expected, 0x20, 2, -2, 1500);
    Picture(&expected, 0x30, 2, -4, 1600);
    Picture(&expected, 0x30, -4, -6, 1700);
    Picture(&expected, 0x00, 2, 0, 1800);
    Picture(&expected, 0x30, 2, -2, 1900);
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].temporalOffset, expected[i].temporalOffset);
        EXPECT_EQ(kept[i].keyFrameOffset, expected[i].keyFrameOffset);
        EXPECT_EQ(kept[i].flags, expected[i].flags);
        EXPECT_EQ(kept[i].streamOffset, expected[i].streamOffset);
    }
}

} // namespace
