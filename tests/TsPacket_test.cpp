/*
 * Pins the exact bytes that the transport packet builder and the HDV pack builders produce, by
 * comparing them with literals worked out by hand. The setters chain on a temporary and Bytes()
 * lays out the result, so the checks look at the finished packet and not at the builder's state.
 * The TsPeek tests build their input with the same classes and rest on this layout.
 */
#include "TsPacket.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using tsptest::HdvPackData;
using tsptest::TsPacket;

// n must not exceed the size, as the range isn't checked.
Bytes Head(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(TsPacketTest, HeaderFieldsLandWhereTheStandardPutsThem) {
    const Bytes plain = TsPacket().Pid(0).PayloadStart().Bytes();
    ASSERT_EQ(plain.size(), 188u);
    EXPECT_EQ(Head(plain, 4), (Bytes{0x47, 0x40, 0x00, 0x10}));
    EXPECT_EQ(Bytes(plain.begin() + 4, plain.end()), Bytes(184, 0xFF));

    const Bytes busy = TsPacket()
                           .SyncByte(0x46)
                           .TransportError()
                           .Priority()
                           .Pid(0x1ABC)
                           .Scrambling(2)
                           .ContinuityCounter(15)
                           .Bytes();
    // 0xBA is the error bit 0x80, the priority bit 0x20 and the top five PID bits 0x1A. 0x9F is
    // scrambling 2 in the top two bits, 0x10 for payload and counter 15.
    EXPECT_EQ(Head(busy, 4), (Bytes{0x46, 0xBA, 0xBC, 0x9F}));
}

TEST(TsPacketTest, AdaptationFieldHoldsTheFlaggedFieldsInOrder) {
    const Bytes packet = TsPacket()
                             .Pid(0x100)
                             .Pcr(0x123456789, 0x1FF)
                             .SpliceCountdown(0x05)
                             .PrivateData({0xAA, 0xBB})
                             .AdaptationFlags(0x40)
                             .Payload({0xE0})
                             .Bytes();
    // Length 11 counts the flags byte, 6 PCR bytes, the countdown, the private length and 2
    // private bytes. The flags 0x56 combine the 0x40 passed in with 0x10, 0x04 and 0x02 set by the
    // fields themselves.
    EXPECT_EQ(Head(packet, 18), (Bytes{0x47, 0x01, 0x00, 0x30, 11, 0x56, 0x91, 0xA2, 0xB3, 0xC4, 0xFF, 0xFF,
                                       0x05, 0x02, 0xAA, 0xBB, 0xE0, 0xFF}));

    // An explicit length replaces the computed one, so the field can announce an OPCR that its
    // length leaves no room for.
    const Bytes lying = TsPacket().Pid(0x100).Opcr(0).AdaptationFieldLength(1).Bytes();
    EXPECT_EQ(Head(lying, 6), (Bytes{0x47, 0x01, 0x00, 0x20, 1, 0x08}));
}

TEST(TsPacketTest, StuffingInTheAdaptationFieldEndsThePayloadAtThePacketEnd) {
    struct Case {
        std::size_t payload;
        std::uint8_t control;
        Bytes head;
    };
    // The length byte doesn't count itself. With 180 bytes, 4 are left: length 3, flags and two
    // stuffing bytes. With 183 there is room for the length byte alone, so it is 0.
    const Case cases[] = {
        {180, 0x30, {3, 0x00, 0xFF, 0xFF}},
        {182, 0x30, {1, 0x00}},
        {183, 0x30, {0}},
        {184, 0x10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const Bytes payload(c.payload, 0x5A);
        const Bytes packet = TsPacket().Pid(0x100).StuffInAdaptationField().Payload(payload).Bytes();
        ASSERT_EQ(packet.size(), 188u);
        EXPECT_EQ(packet[3], c.control);
        EXPECT_EQ(Bytes(packet.begin() + 4, packet.begin() + 4 + static_cast<std::ptrdiff_t>(c.head.size())),
                  c.head);
        EXPECT_EQ(Bytes(packet.end() - static_cast<std::ptrdiff_t>(c.payload), packet.end()), payload);
    }
}

TEST(TsPacketTest, PrefixMakesA192BytePacket) {
    const Bytes packet = TsPacket().Prefix(0x01020304).Pid(0x100).Bytes();
    ASSERT_EQ(packet.size(), 192u);
    EXPECT_EQ(Head(packet, 5), (Bytes{0x01, 0x02, 0x03, 0x04, 0x47}));
}

TEST(TsPacketTest, TooMuchForOnePacketThrows) {
    // 188 bytes less the 4-byte header leave 184 for the payload.
    EXPECT_THROW(TsPacket().Payload(Bytes(185, 0)).Bytes(), std::length_error);
}

TEST(TsPacketTest, TtcPackIsBinaryCodedDecimal) {
    EXPECT_EQ(tsptest::TtcPack(23, 59, 59, 25, false),
              (std::array<std::uint8_t, 5>{0x13, 0x25, 0x59, 0x59, 0x23}));
    // Frames come first and hours last. The drop flag is 0x40 in the frames byte, so frame 4
    // becomes 0x44.
    EXPECT_EQ(tsptest::TtcPack(1, 2, 3, 4, true),
              (std::array<std::uint8_t, 5>{0x13, 0x44, 0x03, 0x02, 0x01}));
    EXPECT_EQ(
        HdvPackData().IdentificationString(0x11223344).PackDataInfo(0x40).Ttc(1, 2, 3, 4, false).Bytes(),
        (Bytes{0x11, 0x22, 0x33, 0x44, 0x40, 0x13, 0x04, 0x03, 0x02, 0x01}));
}

} // namespace
