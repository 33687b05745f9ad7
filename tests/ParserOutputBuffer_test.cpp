/*
 * Exercises the output buffer through its public calls: bits, single bytes and byte runs go in,
 * and the result is read back as raw bytes, as counts and as messages left in a ParserStatus.
 * Unread gives the bytes without consuming them, so a test can look at the content and then go on
 * writing. The fixture supplies sixteen bytes of storage; the other tests build their own buffer,
 * in the tables one per row, so that the first message belongs to that row. A refusing subclass
 * makes a byte fail inside a longer bit write, which shows the state such a write leaves.
 */
#include "ParserOutputBuffer.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/StatusText.h"

using tsptest::FirstMessage;
using tsptest::FirstMessageFile;

namespace {

// The bytes written and not yet read, without moving the read position.
std::vector<std::uint8_t> Unread(ParserOutputBuffer& buffer) {
    const std::uint8_t* p = nullptr;
    // The grant decides the length of the copy, not the count asked for: a request above what is
    // left comes back capped, as 9 becomes 5 in a later test. ReqReadPtr leaves the read position
    // alone, so repeated calls see the same bytes.
    const std::int32_t n = buffer.ReqReadPtr(p, buffer.GetBytesWritten());
    // With a grant of 0 both iterators are equal and the vector comes out empty, without a read
    // through the pointer.
    return std::vector<std::uint8_t>(p, p + n);
}

// The status is declared before the buffer that holds its address, so it is built first and
// destroyed last. Tests that count errors rely on it starting empty, since setting up the buffer
// records nothing.
struct OutputBufferTest : ::testing::Test {
    ParserStatus status;
    ParserOutputBuffer buffer{&status};

    // Replaces the single byte of storage a new buffer starts with. A fatal failure in SetUp keeps
    // the test body from running, so the bodies can rely on 16 free bytes.
    void SetUp() override { ASSERT_TRUE(buffer.Initialize(16)); }
};

// The constructor alone gives usable storage of one byte. The second write is refused as a whole:
// it leaves one error whose text shows the byte in hex, and neither the stored 0x47 nor the total
// of 1 changes.
TEST(ParserOutputBufferTest, NewBufferHoldsExactlyOneByte) {
    ParserStatus status;
    ParserOutputBuffer buffer(&status);
    EXPECT_TRUE(buffer.IsInitialized());
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.BytesAvailable(), 1);

    EXPECT_TRUE(buffer.WriteByte(0x47));
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_FALSE(buffer.WriteByte(0x2A));
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::WriteByte - Not enough space to write a single byte - byte: 0x2a");
    EXPECT_EQ(FirstMessageFile(status), "src/ParserOutputBuffer.cpp");
    EXPECT_EQ(Unread(buffer), std::vector<std::uint8_t>{0x47});
    EXPECT_EQ(buffer.TotalBytesWritten(), 1);
}

// The first value takes the high bits: 5 in three bits is 101, 19 in five bits is 10011, and
// together they form 10110011, which is 0xB3. Until the eighth bit arrives, GetBytesWritten stays
// at 0.
TEST_F(OutputBufferTest, BitsMostSignificantFirstCompleteAByte) {
    EXPECT_TRUE(buffer.WriteBits(3, 5));
    EXPECT_EQ(buffer.GetBytesWritten(), 0);
    EXPECT_TRUE(buffer.WriteBits(5, 19));
    EXPECT_EQ(Unread(buffer), std::vector<std::uint8_t>{0xB3});
    // Bit position back at 0: whole bytes go straight in.
    const std::uint8_t more[] = {0x01, 0x02};
    EXPECT_TRUE(buffer.WriteBytesInto(more, 2));
    EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{0xB3, 0x01, 0x02}));
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Twelve bits of 0xABC complete 0xAB and leave the four bits of 0xC waiting, hence the bit
// position 4 in the message. WriteBytesInto insists on position 0 and drops nothing when it
// refuses, so four bits of 0xD still complete 0xCD.
TEST_F(OutputBufferTest, PendingBitsRefuseWholeBytesUntilCompleted) {
    EXPECT_TRUE(buffer.WriteBits(12, 0xABC));
    EXPECT_EQ(Unread(buffer), std::vector<std::uint8_t>{0xAB});

    const std::uint8_t bytes[] = {0x11};
    EXPECT_FALSE(buffer.WriteBytesInto(bytes, 1));
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::WriteByte - m_pRep->m_ucBitPosition (4) should be 0");
    EXPECT_EQ(status.GetErrorCount(), 1u);

    EXPECT_TRUE(buffer.WriteBits(4, 0xD));
    EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(buffer.TotalBytesWritten(), 2);
}

// Unlike WriteBytesInto, WriteByte accepts a byte at an odd bit position. With 0xA waiting, 0xBC
// sends out 0xAB and leaves 0xC waiting in its place, so the bit position is the same before and
// after.
TEST_F(OutputBufferTest, WriteByteWithPendingBitsShiftsThrough) {
    EXPECT_TRUE(buffer.WriteBits(4, 0xA));
    EXPECT_TRUE(buffer.WriteByte(0xBC));
    EXPECT_TRUE(buffer.WriteBits(4, 0xD));
    EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{0xAB, 0xCD}));
}

// The set bits above the low four of 0xFFFFFFF5 must not leak into the output. The 5 then shifts
// the full 32-bit value by half a byte: 0x51, 0x23, 0x45 and 0x67 go out, the 8 waits, and the 9
// completes 0x89.
TEST_F(OutputBufferTest, WriteBitsKeepsOnlyTheLowBitsOfTheValue) {
    EXPECT_TRUE(buffer.WriteBits(4, 0xFFFFFFF5));
    EXPECT_TRUE(buffer.WriteBits(32, 0x12345678));
    EXPECT_TRUE(buffer.WriteBits(4, 0x9));
    EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{0x51, 0x23, 0x45, 0x67, 0x89}));
}

TEST_F(OutputBufferTest, BitCountsOutsideOneTo32AreRefused) {
    struct Case {
        // Sixteen bits wide and unsigned, so 0xFFFF is the largest count a caller can pass and a
        // negative one shows up as a large count.
        std::uint16_t n;
        const char* message;
    };
    const Case cases[] = {
        {0, "ParserOutputBufferWrapper::WriteBits - n (0) is invalid"},
        {33, "ParserOutputBufferWrapper::WriteBits - n (33) is invalid"},
        {0xFFFF, "ParserOutputBufferWrapper::WriteBits - n (65535) is invalid"},
    };
    // A new status and buffer per row keep FirstMessage and the error count tied to that row. The
    // check comes before a bit is taken, so a refused call leaves both the byte count and the bit
    // position at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        ParserStatus s;
        ParserOutputBuffer b(&s);
        ASSERT_TRUE(b.Initialize(8));
        EXPECT_FALSE(b.WriteBits(c.n, 0xFFFFFFFF));
        EXPECT_EQ(FirstMessage(s), c.message);
        EXPECT_EQ(s.GetErrorCount(), 1u);
        EXPECT_EQ(b.GetBytesWritten(), 0);
        EXPECT_TRUE(b.WriteBytesInto(nullptr, 0)); // still byte-aligned
    }
}

// A sink that refuses one chosen byte, the way a full host FIFO would, and takes the rest.
class RefusingBuffer : public ParserOutputBuffer {
public:
    using ParserOutputBuffer::ParserOutputBuffer;
    // The refusal leaves no message of its own in the status, which is why one row of the table
    // below expects an empty text. The count advances only while a refusal is armed, and the
    // increment carries it past the chosen index, so that byte is refused once and later ones pass
    // through to the base class.
    bool WriteByte(std::uint8_t byte) override {
        if (m_refuseAt >= 0 && m_seen++ == m_refuseAt)
            return false;
        return ParserOutputBuffer::WriteByte(byte);
    }
    // Restarts the count, so the index is relative to the bytes completed after this call: 0
    // refuses the next one.
    void RefuseByte(int index) {
        m_refuseAt = index;
        m_seen = 0;
    }

private:
    // A negative value disarms the refusal, which lets the setup writes through.
    int m_refuseAt = -1;
    int m_seen = 0;
};

// The second write turns the waiting 0xA and 0xBCDEF into the bytes 0xAB, 0xCD and 0xEF. WriteBits
// hands them to the virtual WriteByte, so the override can refuse one. If 0xCD is refused, 0xAB
// has already gone out and stays, yet the 0xA is put back as waiting bits. A caller that retries
// the whole value would therefore repeat the bytes already kept.
TEST(ParserOutputBufferTest, FailedWriteBitsRestoresThePendingBits) {
    struct Case {
        const char* name;
        int refuse;                     // which byte of the second write is refused
        std::vector<std::uint8_t> kept; // bytes completed before the refusal stay
        const char* message;            // first message, or empty
    };
    const Case cases[] = {
        {"first completed byte",
         0,
         {},
         "ParserOutputBufferWrapper::WriteBits - Failed to write byte to output - byte: 0xab"},
        {"a later whole byte", 1, {0xAB}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus status;
        RefusingBuffer buffer(&status);
        ASSERT_TRUE(buffer.Initialize(16));
        ASSERT_TRUE(buffer.WriteBits(4, 0xA));
        buffer.RefuseByte(c.refuse);
        EXPECT_FALSE(buffer.WriteBits(20, 0xBCDEF));
        EXPECT_EQ(Unread(buffer), c.kept);
        EXPECT_EQ(FirstMessage(status), c.message);

        // The four bits pending at entry are pending again: four more bits complete 0xA5.
        EXPECT_TRUE(buffer.WriteBits(4, 0x5));
        // Following the kept bytes with 0xA5 proves the restored bits: for the second row the
        // buffer ends as 0xAB, 0xA5, with the 0xA present in both.
        std::vector<std::uint8_t> expected = c.kept;
        expected.push_back(0xA5);
        EXPECT_EQ(Unread(buffer), expected);
    }
}

// The same rollback with real lack of space: four waiting bits and 24 more need three bytes, but
// two are there. WriteByte reports the third, 0xef, and WriteBits adds no second message for it.
// The final empty write serves as a probe, because even a count of 0 is refused while bits are
// waiting.
TEST(ParserOutputBufferTest, WriteBitsFailsWhenTheBufferFillsMidValue) {
    ParserStatus status;
    ParserOutputBuffer buffer(&status);
    ASSERT_TRUE(buffer.Initialize(2));
    ASSERT_TRUE(buffer.WriteBits(4, 0xA));
    EXPECT_FALSE(buffer.WriteBits(24, 0xBCDEF1));
    // Two bytes fit and stay; the third found no space.
    EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::WriteByte - Not enough space to write a single byte - byte: 0xef");
    EXPECT_EQ(status.GetErrorCount(), 1u);
    // Back to the four bits pending at entry.
    EXPECT_FALSE(buffer.WriteBytesInto(nullptr, 0));
    EXPECT_EQ(status.GetErrorCount(), 2u);
}

TEST_F(OutputBufferTest, WriteBytesIntoChecksSpaceAndCount) {
    // Twenty bytes, so that the refused request for 17 would still lie inside the source array.
    const std::uint8_t bytes[20] = {};
    EXPECT_FALSE(buffer.WriteBytesInto(bytes, 17));
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::WriteByte - Not enough space (16) to write 17");
    // Succeeds with exactly the full capacity, which shows that the refused call took no part of
    // its 17 bytes.
    EXPECT_TRUE(buffer.WriteBytesInto(bytes, 16));
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_EQ(status.GetErrorCount(), 1u);
}

// One stored run of three bytes is the state to protect: after a refused call the counts, the free
// space and the content must be as before, with one error added.
TEST(ParserOutputBufferTest, NegativeCountsMoveNothing) {
    struct Case {
        const char* message;
        std::function<bool(ParserOutputBuffer&)> call; // true when the result is the failure one
    };
    // Static storage lets the lambdas below use the array without capturing it.
    static const std::uint8_t bytes[] = {1, 2, 3};
    const Case cases[] = {
        {"ParserOutputBufferWrapper::WriteBytesInto - count (-1) is invalid",
         [](ParserOutputBuffer& b) { return !b.WriteBytesInto(bytes, -1); }},
        {"ParserOutputBufferWrapper::ReadBytesOutOf - count (-2) is invalid",
         [](ParserOutputBuffer& b) {
             std::uint8_t out[4] = {};
             return !b.ReadBytesOutOf(out, -2);
         }},
        {"ParserOutputBufferWrapper::AckGivePtr - length (-3) is invalid",
         [](ParserOutputBuffer& b) {
             // The call gives no result to judge, so the lambda reports success and the checks
             // after it in the loop do the work.
             b.AckGivePtr(-3);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ParserStatus status;
        ParserOutputBuffer buffer(&status);
        ASSERT_TRUE(buffer.Initialize(16));
        ASSERT_TRUE(buffer.WriteBytesInto(bytes, 3));
        EXPECT_TRUE(c.call(buffer));
        EXPECT_EQ(FirstMessage(status), c.message);
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(buffer.GetBytesWritten(), 3);
        EXPECT_EQ(buffer.BytesAvailable(), 13);
        EXPECT_EQ(buffer.TotalBytesWritten(), 3);
        EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

// Covers direct writing into the storage: ask for a pointer, fill what was granted, then
// acknowledge. With 3 of 8 bytes used, a request for 10 is granted 5, and the bytes count as
// written only after AckGivePtr.
TEST_F(OutputBufferTest, GrantIsCappedToTheFreeSpaceAndAckMovesOnlyTheWritePosition) {
    const std::uint8_t head[] = {0xA0, 0xA1, 0xA2};
    ASSERT_TRUE(buffer.Initialize(8));
    ASSERT_TRUE(buffer.WriteBytesInto(head, 3));

    std::uint8_t* p = nullptr;
    const std::int32_t requested = 10;
    EXPECT_EQ(buffer.ReqGivePtr(p, requested), 5);
    EXPECT_EQ(requested, 10);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xEE, 5);

    // An acknowledgement beyond the free space is refused whole, not cut to 5, so the write
    // position stays at 3 and the right length can still be given.
    buffer.AckGivePtr(6);
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::AckGivePtr - length (6) is greater than ByteAvailable (5)");
    EXPECT_EQ(buffer.GetBytesWritten(), 3);

    buffer.AckGivePtr(5);
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_EQ(buffer.GetBytesWritten(), 8);
    // Acknowledged bytes raise GetBytesWritten to 8 but not the running total, which still holds
    // the 3 from WriteBytesInto.
    EXPECT_EQ(buffer.TotalBytesWritten(), 3);
    EXPECT_EQ(Unread(buffer), (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(status.GetErrorCount(), 1u);

    // A full buffer answers 0 without an error, whereas a negative request records one. Together
    // with the refused acknowledgement that makes two.
    EXPECT_EQ(buffer.ReqGivePtr(p, 4), 0);
    EXPECT_EQ(buffer.ReqGivePtr(p, -1), 0);
    EXPECT_EQ(status.GetErrorCount(), 2u);
}

// A refused request must leave the caller's pointer as it was, so that a null pointer stays null.
TEST_F(OutputBufferTest, NegativeRequestsAreRefused) {
    std::uint8_t* w = nullptr;
    const std::uint8_t* r = nullptr;
    EXPECT_EQ(buffer.ReqGivePtr(w, -1), 0);
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::ReqGivePtr - localBytesToWrite (-1) is invalid");
    EXPECT_EQ(buffer.ReqReadPtr(r, -4), 0);
    EXPECT_EQ(status.GetErrorCount(), 2u);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(r, nullptr);
}

TEST_F(OutputBufferTest, ReadingOutNeverLowersTheByteCount) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(buffer.WriteBytesInto(bytes, 5));

    const std::uint8_t* p = nullptr;
    // Asking for a read pointer caps the count and consumes nothing: the second request starts at
    // the first byte again. ReadBytesOutOf is the call that moves on.
    EXPECT_EQ(buffer.ReqReadPtr(p, 9), 5);
    EXPECT_EQ(buffer.ReqReadPtr(p, 2), 2);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(buffer.GetBytesWritten(), 5);

    std::uint8_t out[5] = {};
    EXPECT_TRUE(buffer.ReadBytesOutOf(out, 2));
    EXPECT_EQ(out[1], 2);
    // A read for more than is left fails whole: 3 bytes remain after the first two, and the next
    // call still gets them.
    EXPECT_FALSE(buffer.ReadBytesOutOf(out, 4));
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::ReadBytesOutOf - Not enough bytes (3) to read 4");
    EXPECT_TRUE(buffer.ReadBytesOutOf(out, 3));
    EXPECT_EQ(out[2], 5);

    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.TotalBytesWritten(), 5);
    // Space freed by reading is not reused before Reset.
    EXPECT_EQ(buffer.BytesAvailable(), 11);
    buffer.Reset();
    EXPECT_EQ(buffer.BytesAvailable(), 16);
    EXPECT_EQ(buffer.TotalBytesWritten(), 0);
    EXPECT_TRUE(buffer.IsEmpty());
}

// If the three set bits survived the Reset, the eight bits of 0x12 would come out behind them as
// 11100010, or 0xE2.
TEST_F(OutputBufferTest, ResetDropsPendingBits) {
    ASSERT_TRUE(buffer.WriteBits(3, 7));
    buffer.Reset();
    EXPECT_TRUE(buffer.WriteBits(8, 0x12));
    EXPECT_EQ(Unread(buffer), std::vector<std::uint8_t>{0x12});
}

// ClearBitPosition throws the waiting 0xA away, so the whole byte is accepted. AddToByteCount
// changes the running total by itself, in both directions and beyond the 16 bytes of storage: 1 +
// 1500 - 1000 = 501.
TEST_F(OutputBufferTest, ByteCountAndBitPositionAdjustments) {
    ASSERT_TRUE(buffer.WriteBits(4, 0xA));
    buffer.ClearBitPosition();
    const std::uint8_t byte[] = {0x77};
    EXPECT_TRUE(buffer.WriteBytesInto(byte, 1));
    buffer.AddToByteCount(1500);
    buffer.AddToByteCount(-1000);
    EXPECT_EQ(buffer.TotalBytesWritten(), 501);
    EXPECT_EQ(buffer.GetParserStatus(), &status);
}

// A second Initialize discards content and total. A size of 0 is valid: the buffer counts as
// initialized but full, so a write fails for lack of space.
TEST_F(OutputBufferTest, InitializeGivesNewEmptyStorage) {
    const std::uint8_t bytes[] = {1, 2};
    ASSERT_TRUE(buffer.WriteBytesInto(bytes, 2));
    EXPECT_TRUE(buffer.Initialize(2500));
    EXPECT_EQ(buffer.BytesAvailable(), 2500);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.TotalBytesWritten(), 0);

    EXPECT_TRUE(buffer.Initialize(0));
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_FALSE(buffer.WriteByte(1));
    EXPECT_EQ(status.GetErrorCount(), 1u);
}

// A failed Initialize does not fall back to the 16 bytes the fixture had allocated. The buffer is
// left without storage and later writes fail with their own error.
TEST_F(OutputBufferTest, FailedAllocationLeavesTheBufferNotInitialized) {
    EXPECT_FALSE(buffer.Initialize(-1));
    EXPECT_EQ(FirstMessage(status), "ParserOutputBufferWrapper::BytesWritten - failed to allocate buffer");
    EXPECT_EQ(FirstMessageFile(status), "src/ParserOutputBuffer.cpp");
    EXPECT_FALSE(buffer.IsInitialized());
    EXPECT_FALSE(buffer.WriteByte(1));
    EXPECT_EQ(status.GetErrorCount(), 2u);
}

// FreeBuffer is needed to reach this state, since a new buffer already has storage. IsEmpty and
// IsFull both answer false here, so neither can be taken as the opposite of the other. The count
// of 1 shows that an operation stops at its first check and does not report again from calls it
// makes.
TEST(ParserOutputBufferTest, EveryOperationOfAFreedBufferReportsIt) {
    struct Case {
        const char* message;
        std::function<bool(ParserOutputBuffer&)> call; // true when the result is the "nothing" one
    };
    std::uint8_t bytes[4] = {};
    const Case cases[] = {
        {"ParserOutputBufferWrapper::IsEmpty - IsInitialized() returned false",
         [](ParserOutputBuffer& b) { return !b.IsEmpty(); }},
        {"ParserOutputBufferWrapper::IsFull - IsInitialized() returned false",
         [](ParserOutputBuffer& b) { return !b.IsFull(); }},
        {"ParserOutputBufferWrapper::BytesAvailable - IsInitialized() returned false",
         [](ParserOutputBuffer& b) { return b.BytesAvailable() == 0; }},
        {"ParserOutputBufferWrapper::GetBytesWritten - IsInitialized() returned false",
         [](ParserOutputBuffer& b) { return b.GetBytesWritten() == 0; }},
        {"ParserOutputBufferWrapper::WriteByte - IsInitialized() returned false",
         [](ParserOutputBuffer& b) { return !b.WriteByte(1); }},
        {"ParserOutputBufferWrapper::WriteBytesInto - IsInitialized() returned false",
         [&bytes](ParserOutputBuffer& b) { return !b.WriteBytesInto(bytes, 1); }},
        {"ParserOutputBufferWrapper::WriteBits - IsInitialized() returned false",
         [](ParserOutputBuffer& b) { return !b.WriteBits(3, 1); }},
        {"ParserOutputBufferWrapper::ReadBytesOutOf - IsInitialized() returned false",
         [&bytes](ParserOutputBuffer& b) { return !b.ReadBytesOutOf(bytes, 1); }},
        {"ParserOutputBufferWrapper::ReqGivePtr - IsInitialized() returned false",
         [](ParserOutputBuffer& b) {
             std::uint8_t* p = nullptr;
             return b.ReqGivePtr(p, 1) == 0 && p == nullptr;
         }},
        {"ParserOutputBufferWrapper::ReqGivePtr - IsInitialized() returned false",
         [](ParserOutputBuffer& b) {
             const std::uint8_t* p = nullptr;
             return b.ReqReadPtr(p, 1) == 0 && p == nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ParserStatus status;
        ParserOutputBuffer buffer(&status);
        buffer.FreeBuffer();
        EXPECT_FALSE(buffer.IsInitialized());
        EXPECT_TRUE(c.call(buffer));
        EXPECT_EQ(FirstMessage(status), c.message);
        EXPECT_EQ(status.GetErrorCount(), 1u);
    }
}

// The status pointer may be null. Failures then show up only in the return values, for lack of
// space as well as for a bad bit count.
TEST(ParserOutputBufferTest, WithoutStatusFailuresAreOnlyResults) {
    ParserOutputBuffer buffer(nullptr);
    EXPECT_TRUE(buffer.WriteByte(1));
    EXPECT_FALSE(buffer.WriteByte(2));
    EXPECT_FALSE(buffer.WriteBits(0, 0));
}

} // namespace
