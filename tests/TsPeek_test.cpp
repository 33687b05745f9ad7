/*
 * Runs the transport stream readers on packets, sections and PES data made by the test builders.
 * The free functions each look at one buffer and return an empty optional when they refuse it,
 * except the repair function, which edits the packet in place and reports whether it did. TsPeek
 * keeps state over a whole stream: Feed takes the packets in order, the PAT leads it to the PID of
 * the PMT, and PES data is gathered on request. The tests therefore feed the PAT before the PMT,
 * and set up collection and callback before calling Feed.
 */
#include "TsPeek.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "FramePacks.h"
#include "Pes.h"
#include "Psi.h"
#include "TsPacket.h"

namespace {

using tsphost::TsPeek;
using tsptest::HdvPackData;
using tsptest::PatSection;
using tsptest::PesPacket;
using tsptest::PmtSection;
using tsptest::TsPacket;
using Bytes = std::vector<std::uint8_t>;

// bytes must not be *to itself, since a vector can't insert a range of its own elements.
void Append(Bytes* to, const Bytes& bytes) {
    to->insert(to->end(), bytes.begin(), bytes.end());
}

// A section cut into 184-byte payloads on pid, the first one starting it.
Bytes SectionPackets(std::uint16_t pid, const Bytes& section) {
    // An empty section gives no packets at all.
    Bytes out;
    for (std::size_t at = 0; at < section.size(); at += 184) {
        const std::size_t n = std::min<std::size_t>(184, section.size() - at);
        // The builder fills a short last piece up to the full packet with 0xFF. No continuity
        // counter is set, so all pieces carry the same one, and the sections must still be joined.
        Append(&out, TsPacket()
                         .Pid(pid)
                         .PayloadStart(at == 0)
                         .Payload(Bytes(section.begin() + static_cast<long>(at),
                                        section.begin() + static_cast<long>(at + n)))
                         .Bytes());
    }
    return out;
}

TEST(TsPeekTest, PacketFieldsAndAdaptationField) {
    const Bytes privateData = {1, 2, 3};
    // payloadSize runs to the end of the packet, fill included, so two payload bytes still report
    // 184. In the PCR row, 2 stands for the length and flags bytes, 6 for the PCR, 1 for the
    // private data length and 3 for the data, leaving 172. A field length of 184 plus its own
    // length byte would need 185 bytes and is refused.
    const struct {
        const char* name;
        Bytes packet;
        bool ok;
        std::size_t payloadSize;
        std::size_t privateSize;
    } cases[] = {
        {"payload only", TsPacket().Pid(0x1FF).Payload({9, 9}).Bytes(), true, 184, 0},
        {"empty adaptation field", TsPacket().EmptyAdaptationField().Payload({9}).Bytes(), true, 183, 0},
        {"PCR and private data", TsPacket().Pcr(1234).PrivateData(privateData).Payload({9}).Bytes(), true,
         184 - 2 - 6 - 1 - 3, 3},
        {"adaptation field only", TsPacket().AdaptationFieldControl(2).Pcr(1).Bytes(), true, 0, 0},
        {"adaptation field past the packet", TsPacket().AdaptationFieldLength(184).Payload({9}).Bytes(),
         false, 0, 0},
        {"lost sync", TsPacket().SyncByte(0x46).Bytes(), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = tsphost::ReadPacket(c.packet.data());
        ASSERT_EQ(p.has_value(), c.ok);
        if (!p)
            continue;
        EXPECT_EQ(p->payloadSize, c.payloadSize);
        // A packet without payload must give a null pointer, not one to the packet's end.
        EXPECT_EQ(p->payload != nullptr, c.payloadSize > 0);
        EXPECT_EQ(p->privateDataSize, c.privateSize);
        if (c.privateSize > 0) {
            EXPECT_EQ(Bytes(p->privateData, p->privateData + p->privateDataSize), privateData);
        }
    }
    // The packet is a temporary that is gone after this statement, so just the plain values of p
    // are read below, not its data pointers.
    const auto p = tsphost::ReadPacket(
        TsPacket().Pid(0x1234).PayloadStart().TransportError().ContinuityCounter(11).Bytes().data());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pid, 0x1234);
    EXPECT_TRUE(p->payload_unit_start_indicator);
    EXPECT_TRUE(p->transport_error_indicator);
    EXPECT_EQ(p->continuity_counter, 11);
}

TEST(TsPeekTest, PackDataGivesTheLastTtcPack) {
    // Two time code packs are given so that the later one has to win. The two trailing bytes start
    // like another such pack but are too short for five bytes, and must neither replace the result
    // nor be read past.
    const Bytes data = HdvPackData()
                           .Pack({0x14, 0, 0, 0, 0})
                           .Ttc(1, 2, 3, 4, false)
                           .Ttc(23, 59, 59, 29, true)
                           .Trailing({0x13, 0x11})
                           .Bytes();
    const auto tc = tsphost::ReadPackDataTimecode(data.data(), data.size());
    ASSERT_TRUE(tc);
    // The semicolon before the frames shows that the drop flag came through.
    EXPECT_EQ(tsphost::FormatTimecode(*tc), "23:59:59;29");
    const Bytes none = HdvPackData().Pack({0x14, 0, 0, 0, 0}).Bytes();
    EXPECT_FALSE(tsphost::ReadPackDataTimecode(none.data(), none.size()));
}

TEST(TsPeekTest, PesHeaderTimeStampsAndTrickMode) {
    // The PTS has all 33 bits set, which would show a lost bit in any of the pieces it is split
    // into. The header size is 9 fixed bytes plus 5 for each time stamp, 19 in all.
    const Bytes both = PesPacket(0xE0).Pts(0x1FFFFFFFF).Dts(90000).Payload({1, 2, 3}).Bytes();
    auto h = tsphost::ReadPesHeader(both.data(), both.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->stream_id, 0xE0);
    EXPECT_EQ(h->pts, 0x1FFFFFFFFu);
    EXPECT_EQ(h->dts, 90000u);
    EXPECT_EQ(h->headerSize, 19u);
    EXPECT_FALSE(h->DSM_trick_mode_flag);

    const Bytes trick = PesPacket(0xE0).Pts(3003).TrickMode(0x00).PacketLength(40).Payload({7}).Bytes();
    h = tsphost::ReadPesHeader(trick.data(), trick.size());
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->DSM_trick_mode_flag);
    EXPECT_EQ(h->pts, 3003u);
    EXPECT_FALSE(h->dts);
    // The packet length counts from behind its own field, which ends at byte 6, so the payload is
    // 40 + 6 less the header. It follows the declared length, not the single byte that was
    // supplied.
    EXPECT_EQ(h->PayloadSize(), 40u + 6 - h->headerSize);

    // The header takes 9 + 5 + 100 = 114 bytes, but the call below offers 40.
    const Bytes padded = PesPacket(0xC0).Pts(1).Stuffing(100).Bytes();
    EXPECT_FALSE(tsphost::ReadPesHeader(padded.data(), 40)) << "header past the bytes";
    // The third byte is 2 where a start code prefix needs 1.
    const Bytes notPes = {0, 0, 2, 0xE0, 0, 0, 0x80, 0x80, 0};
    EXPECT_FALSE(tsphost::ReadPesHeader(notPes.data(), notPes.size()));
}

// The mended length is the sum of the fields that the flags announce, plus stuffing: 5 + 5 for
// both time stamps, 5 + 4 with stuffing, 5 + 1 + 2 for PTS, trick mode and CRC. It is accepted
// only if a start code follows there. A length that stays inside the packet is left alone, even if
// it doesn't match the fields, and so are headers with an extension, 33 stuffing bytes or an audio
// stream id.
TEST(TsPeekTest, PesHeaderLengthPastThePacketIsMendedOnlyWhereTheFieldsEndAtAStartCode) {
    const Bytes picture = {0, 0, 1, 0x00, 0x12, 0x34};
    const struct {
        const char* name;
        PesPacket pes;
        bool mended;
        // For rows that aren't mended this is the length as it was built.
        std::uint8_t length; // after the mend
    } cases[] = {
        {"PTS and DTS", PesPacket(0xE0).Pts(3003).Dts(0).HeaderDataLength(255).Payload(picture), true, 10},
        {"PTS and stuffing", PesPacket(0xE0).Pts(3003).Stuffing(4).HeaderDataLength(200).Payload(picture),
         true, 9},
        {"trick mode and CRC",
         PesPacket(0xE0).Pts(1).TrickMode(0).PreviousCrc(7).HeaderDataLength(255).Payload(picture), true, 8},
        {"a four-byte start code",
         PesPacket(0xE0).Pts(3003).HeaderDataLength(255).Payload({0, 0, 0, 1, 9, 0xF0}), true, 5},
        {"length inside the packet", PesPacket(0xE0).Pts(3003).HeaderDataLength(6).Payload(picture), false,
         6},
        {"no start code after the fields", PesPacket(0xE0).Pts(3003).HeaderDataLength(255).Payload({1, 2, 3}),
         false, 255},
        {"more stuffing than allowed",
         PesPacket(0xE0).Pts(3003).Stuffing(33).HeaderDataLength(255).Payload(picture), false, 255},
        {"an extension",
         PesPacket(0xE0)
             .Pts(1)
             .Extension(tsptest::PesExtension().PStdBuffer(true, 7))
             .HeaderDataLength(255)
             .Payload(picture),
         false, 255},
        {"audio", PesPacket(0xC0).Pts(3003).HeaderDataLength(255).Payload(picture), false, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packet = TsPacket().Pid(0x810).PayloadStart().Payload(c.pes.Bytes()).Bytes();
        const Bytes before = packet;
        EXPECT_EQ(tsphost::RepairPesHeaderLength(packet.data()), c.mended);
        // Skips the 4-byte transport header, then the 8 PES bytes before the length: start code,
        // stream id, packet length and two flag bytes. This holds because these packets have no
        // adaptation field.
        const std::size_t lengthAt = 4 + 8;
        EXPECT_EQ(packet[lengthAt], c.length);
        // Nothing but the length byte changes.
        packet[lengthAt] = before[lengthAt];
        EXPECT_EQ(packet, before);
        if (c.mended) {
            // The comparison above has put the old length back into packet, so the repair runs
            // again on a fresh copy.
            Bytes mended = before;
            tsphost::RepairPesHeaderLength(mended.data());
            const auto h = tsphost::ReadPesHeader(mended.data() + 4, 184);
            ASSERT_TRUE(h);
            // The header now ends where the payload the PES was made with begins.
            const Bytes pes = c.pes.Bytes();
            // The row with the four-byte start code also has six payload bytes, the size of
            // picture, so the same count fits each mended row.
            EXPECT_EQ(Bytes(mended.begin() + 4 + static_cast<long>(h->headerSize),
                            mended.begin() + 4 + static_cast<long>(h->headerSize + picture.size())),
                      Bytes(pes.end() - static_cast<long>(picture.size()), pes.end()));
        }
    }
    // Only a packet that starts a PES packet.
    Bytes continuation = TsPacket().Pid(0x810).Payload(PesPacket(0xE0).HeaderDataLength(255).Bytes()).Bytes();
    EXPECT_FALSE(tsphost::RepairPesHeaderLength(continuation.data()));
}

TEST(TsPeekTest, VideoFramePackFieldsAndRecordingDate) {
    // Date pack body: time zone, day, month, year; time pack body: frames, seconds, minutes, hours.
    const Bytes bytes = tsptest::VideoFramePack()
                            .NumberOfVideoFrames(2)
                            .Dts(0x123456789)
                            .HorizontalSize(1280)
                            .VerticalSize(720)
                            .FrameRateCode(7)
                            .Timecode(10, 59, 58, 27)
                            .DropFrame(true)
                            .OtherTimecodeBits()
                            .RecordingDateTime({0xFF, 0x30, 0x12, 0x26, 0xFF, 0x59, 0x59, 0x23})
                            .Bytes();
    // Builder and reader must agree on the size, or the reads below would test the wrong bytes.
    ASSERT_EQ(bytes.size(), tsphost::kTs::VideoFramePackSize);
    const auto f = tsphost::ReadVideoFramePack(bytes.data(), bytes.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->numberOfVideoFrames, 2);
    EXPECT_EQ(f->dts, 0x123456789u);
    EXPECT_EQ(f->horizontalSize, 1280);
    EXPECT_EQ(f->verticalSize, 720);
    EXPECT_EQ(f->frameRateCode, 7);
    ASSERT_TRUE(f->timecode);
    EXPECT_EQ(tsphost::FormatTimecode(*f->timecode), "10:59:58;27");
    const auto rec = tsphost::DecodeRecDateTime(f->recDateTime.data());
    ASSERT_TRUE(rec);
    // The date digits are binary-coded decimal: 0x26 is year 26, which is read as 2026. The 0xFF
    // bytes for time zone and frames don't make the date invalid.
    EXPECT_EQ(rec->year, 2026);
    EXPECT_EQ(rec->month, 12);
    EXPECT_EQ(rec->day, 30);
    EXPECT_EQ(rec->hours, 23);

    // NoTimecode has to override the time code set before it. The pack itself still reads, with
    // just that member empty.
    const Bytes trick = tsptest::VideoFramePack().Timecode(1, 0, 0, 0).NoTimecode().Bytes();
    const auto t = tsphost::ReadVideoFramePack(trick.data(), trick.size());
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->timecode);
    // One byte short of a full pack is refused as a whole, not read in part.
    EXPECT_FALSE(tsphost::ReadVideoFramePack(bytes.data(), bytes.size() - 1));
    // An unused date (all ones) is no date.
    const std::uint8_t unused[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(tsphost::DecodeRecDateTime(unused));
}

// Each stream entry takes 5 bytes plus a 12-byte descriptor, so twelve of them make 204 bytes,
// more than one 184-byte payload. The first is video on PID 0x810, and the other eleven share the
// VAUX type on 0x811 to 0x81B.
Bytes ProgramMap() {
    PmtSection pmt;
    pmt.PointerField().PcrPid(0x810).ProgramInfo(tsptest::Descriptor(0x05, {'T', 'S', 'H', 'V'}));
    // Enough streams with descriptors to need a second packet.
    for (std::uint16_t i = 0; i < 12; ++i)
        pmt.Stream(i == 0 ? tsphost::kTs::StreamTypeMpeg2Video : tsphost::kTs::StreamTypeVaux,
                   static_cast<std::uint16_t>(0x810 + i), tsptest::Descriptor(0x52, Bytes(10, 0xAB)));
    return pmt.Bytes();
}

TEST(TsPeekTest, ProgramMapAcrossPacketsWithItsDescriptors) {
    // Program number 0 in a PAT gives the network PID, not a program, so the reader has to pass
    // over it and take program 1.
    Bytes stream = SectionPackets(0, PatSection().PointerField().Program(0, 0x10).Program(1, 0x100).Bytes());
    const Bytes pmt = ProgramMap();
    // Guards the test itself: a smaller section would fit in one packet and the joining would go
    // untested.
    ASSERT_GT(pmt.size(), 184u);
    Append(&stream, SectionPackets(0x100, pmt));
    TsPeek peek;
    peek.Feed(stream.data(), stream.size());
    const tsphost::ProgramTables& t = peek.Tables();
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.programNumber, 1);
    EXPECT_EQ(t.pmtPid, 0x100);
    EXPECT_EQ(t.pcrPid, 0x810);
    EXPECT_EQ(t.programInfo, tsptest::Descriptor(0x05, {'T', 'S', 'H', 'V'}));
    ASSERT_EQ(t.streams.size(), 12u);
    EXPECT_EQ(t.streams[11].pid, 0x81B);
    EXPECT_EQ(t.streams[11].descriptors, tsptest::Descriptor(0x52, Bytes(10, 0xAB)));
    // Eleven streams have this type, and the first in table order is given. A type that isn't
    // there gives 0, as the next line shows.
    EXPECT_EQ(t.PidOfType(tsphost::kTs::StreamTypeVaux), 0x811);
    EXPECT_EQ(t.PidOfType(tsphost::kTs::StreamTypeAc3Audio), 0);
}

TEST(TsPeekTest, ASectionWithABadCrcIsNotTaken) {
    Bytes pat = PatSection().PointerField().Program(1, 0x100).Bytes();
    // Flips one bit in the last byte of the section, which belongs to its CRC, so the contents
    // stay readable and only the checksum can give it away.
    pat.back() ^= 0x01;
    Bytes stream = SectionPackets(0, pat);
    // The next, sound PAT is taken.
    Append(&stream, SectionPackets(0, PatSection().PointerField().Program(2, 0x200).Bytes()));
    Append(&stream,
           SectionPackets(0x200, PmtSection().PointerField().ProgramNumber(2).Stream(0x1B, 0x300).Bytes()));
    TsPeek peek;
    peek.Feed(stream.data(), stream.size());
    ASSERT_TRUE(peek.Tables().found);
    // 0x200 comes from the second PAT; had the damaged one been taken, its PID 0x100 would stand
    // here.
    EXPECT_EQ(peek.Tables().pmtPid, 0x200);
    EXPECT_EQ(peek.Tables().PidOfType(tsphost::kTs::StreamTypeAvcVideo), 0x300);
}

TEST(TsPeekTest, PrefixedPacketsGiveTheirOffsetsPrefixesAndWholePes) {
    // The header is 9 + 5 = 14 bytes, so the PES has 314: 184 in the first packet and 130 in the
    // second. The second is stuffed in its adaptation field, because 0xFF fill behind the payload
    // would end up in the collected PES.
    const Bytes pes = PesPacket(0xE0).Pts(900).Payload(Bytes(300, 0x5A)).Bytes();
    Bytes stream;
    Append(&stream, TsPacket().SyncByte(0x00).Prefix(1).Bytes()); // lost sync: counted, not handed on
    Append(&stream, TsPacket()
                        .Pid(0x810)
                        .PayloadStart()
                        .Payload(Bytes(pes.begin(), pes.begin() + 184))
                        .Prefix(2)
                        .Bytes());
    Append(&stream, TsPacket()
                        .Pid(0x810)
                        .Payload(Bytes(pes.begin() + 184, pes.end()))
                        .StuffInAdaptationField()
                        .Prefix(3)
                        .Bytes());
    TsPeek peek(192);
    // Asked for before Feed, so that the PES is gathered as its packets pass.
    peek.CollectPes(0x810);
    std::vector<std::int64_t> offsets;
    std::vector<std::uint32_t> prefixes;
    std::vector<bool> starts;
    // The callback fills these vectors by reference, so they must outlive the Feed call. e.pes is
    // set just for the packet that starts a PES, and then e.size leaves out the PES header: 184 -
    // 14 = 170.
    peek.OnPacket([&](const tsphost::PacketEvent& e) {
        offsets.push_back(e.inputOffset);
        prefixes.push_back(e.prefix);
        starts.push_back(e.pes != nullptr);
        if (e.pes != nullptr) {
            EXPECT_EQ(e.pes->pts, 900u);
            EXPECT_EQ(e.size, 184 - e.pes->headerSize);
        }
    });
    // 1000 is the input position of the first byte. The packets lie at 1000, 1192 and 1384; the
    // bad one gets no callback but still takes up its 192 bytes, so the later offsets stay right.
    peek.Feed(stream.data(), stream.size(), 1000);
    EXPECT_EQ(peek.BadPackets(), 1u);
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{1192, 1384}));
    EXPECT_EQ(prefixes, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(starts, (std::vector<bool>{true, false}));
    ASSERT_EQ(peek.Pes(0x810).size(), 1u);
    // The collected PES includes its header, and it is available although no later packet starts
    // another one.
    EXPECT_EQ(peek.Pes(0x810)[0], pes);
    EXPECT_EQ(peek.PacketCount(0x810), 2u);
}

} // namespace
