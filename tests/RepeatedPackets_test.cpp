/*
 * Checks how RepeatedPackets tells a second copy of a transport packet from a new one. It compares
 * each packet with the last one remembered for the same PID, for a limited number of PIDs. Keep,
 * Restart and Clear govern what it remembers from one call of the host to the next.
 */
#include "RepeatedPackets.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "TsPacket.h"

namespace {

using tsptest::TsPacket;
using Bytes = std::vector<std::uint8_t>;

// Equal arguments give equal bytes, so two calls make a packet and its copy.
Bytes Video(std::uint8_t counter, std::uint8_t fill = 0x11) {
    return TsPacket().Pid(0x810).ContinuityCounter(counter).Payload(Bytes(184, fill)).Bytes();
}

TEST(RepeatedPacketsTest, ASecondCopyOnItsPidIsARepeat) {
    const Bytes withPcr = TsPacket().Pid(0x810).ContinuityCounter(3).Pcr(1000).Payload(Bytes(20, 1)).Bytes();
    // A copy may carry a new PCR and still be a repeat. Without payload the counter does not
    // advance, so an equal counter proves nothing there.
    const struct {
        const char* name;
        Bytes first, second;
        bool repeat;
    } cases[] = {
        {"same bytes, same counter", Video(3), Video(3), true},
        {"next counter", Video(3), Video(4), false},
        {"same counter, other payload", Video(3), Video(3, 0x12), false},
        {"another PCR only", withPcr,
         TsPacket().Pid(0x810).ContinuityCounter(3).Pcr(2000).Payload(Bytes(20, 1)).Bytes(), true},
        {"no payload", TsPacket().Pid(0x810).ContinuityCounter(3).Pcr(1).Bytes(),
         TsPacket().Pid(0x810).ContinuityCounter(3).Pcr(1).Bytes(), false},
        {"another PID", Video(3),
         TsPacket().Pid(0x811).ContinuityCounter(3).Payload(Bytes(184, 0x11)).Bytes(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepeatedPackets r;
        EXPECT_FALSE(r.IsRepeat(c.first.data()));
        EXPECT_EQ(r.IsRepeat(c.second.data()), c.repeat);
    }
}

TEST(RepeatedPacketsTest, PacketsBetweenOnOtherPidsDoNotHideARepeat) {
    const Bytes video = Video(5), audio = TsPacket().Pid(0x814).Payload(Bytes(184, 2)).Bytes();
    RepeatedPackets r;
    EXPECT_FALSE(r.IsRepeat(video.data()));
    EXPECT_FALSE(r.IsRepeat(audio.data()));
    EXPECT_TRUE(r.IsRepeat(video.data()));
}

TEST(RepeatedPacketsTest, KeptPacketsOutliveTheBufferAndRestartGoesBackToThem) {
    RepeatedPackets r;
    Bytes buffer = Video(7);
    EXPECT_FALSE(r.IsRepeat(buffer.data()));
    // From here the memory must not rest on the buffer, which is overwritten next.
    r.Keep();
    // The host reuses its buffer for the next call.
    buffer = Video(8);
    EXPECT_FALSE(r.IsRepeat(buffer.data()));
    // A copy at another address, so the match has to come from the bytes.
    const Bytes again = Video(8);
    EXPECT_TRUE(r.IsRepeat(again.data()));
    // Parsed again from the start of the call: the 8 is new once more.
    r.Restart();
    EXPECT_FALSE(r.IsRepeat(again.data()));
    r.Clear();
    EXPECT_FALSE(r.IsRepeat(Video(7).data()));
}

TEST(RepeatedPacketsTest, MorePidsThanSlotsForgetTheOldest) {
    RepeatedPackets r;
    std::vector<Bytes> packets;
    // Runs up to and including Slots, which makes one PID more than there are slots.
    for (std::uint16_t i = 0; i <= kRepeatedPackets::Slots; ++i)
        packets.push_back(
            TsPacket().Pid(static_cast<std::uint16_t>(0x100 + i)).Payload(Bytes(184, 3)).Bytes());
    for (const Bytes& p : packets)
        EXPECT_FALSE(r.IsRepeat(p.data()));
    // The first PID's slot went to the last one: its copy is not known as a repeat; the newest is.
    EXPECT_FALSE(r.IsRepeat(packets.front().data()));
    // Asking for the first PID again has taken a slot too, but not the newest one's.
    EXPECT_TRUE(r.IsRepeat(packets.back().data()));
}

} // namespace
