/*
 * Checks the cursor of the plain input buffer: a byte position within a range owned by the caller,
 * plus a bit offset used by GetBits. Byte reads, skips and bit reads share the position, while the
 * bit offset is kept apart and outlives Initialize. The central rule is that a failed read leaves
 * the position, the bit offset and the caller's value as they were and records its reason in the
 * attached ParserStatus. The tests therefore attach known bytes, make a call and then compare the
 * result, the cursor and the first recorded message.
 */
#include "ParserInputBuffer.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/StatusText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tsptest::FirstMessage;
using tsptest::FirstMessageFile;

// Source path expected next to each message, so that the same text recorded from elsewhere would
// not pass.
constexpr const char* kFile = "src/ParserInputBuffer.cpp";

// Holds the buffer by pointer so that a test can replace it, which gives it a bit offset of 0
// again.
class ParserInputBufferTest : public ::testing::Test {
protected:
    // A new buffer over these bytes: the bit offset outlives Initialize.
    void Attach(const Bytes& bytes) {
        m_pInput = std::make_unique<ParserInputBuffer>();
        Reattach(bytes);
    }
    // Points the existing buffer at new bytes and so keeps its bit offset. The bytes are copied to
    // the fixture first because the buffer reads them in place.
    void Reattach(const Bytes& bytes) {
        m_bytes = bytes;
        m_bytes.reserve(1); // a null buffer is refused even for size 0
        ASSERT_TRUE(Input().Initialize(m_bytes.data(), static_cast<std::int32_t>(m_bytes.size()), &m_status));
    }
    std::int32_t Position() const {
        return static_cast<std::int32_t>(Input().GetCurrentPointer() - m_bytes.data());
    }
    // Demands a total of exactly one error. Tests that have already provoked a failure must reset
    // m_status before they use this.
    void ExpectOneMessage(const std::string& text) {
        EXPECT_EQ(m_status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(m_status), text);
        EXPECT_EQ(FirstMessageFile(m_status), kFile);
    }

    // Gives a changeable buffer even from a const method, which lets Position use it as well.
    ParserInputBuffer& Input() const { return *m_pInput; }

    Bytes m_bytes;
    ParserStatus m_status;
    // Declared last and therefore destroyed first, before the bytes and the status it points to.
    // The initial object allows Input to be used before the first Attach.
    std::unique_ptr<ParserInputBuffer> m_pInput = std::make_unique<ParserInputBuffer>();
};

TEST_F(ParserInputBufferTest, SizeZeroIsAnEmptyRange) {
    Attach({});
    EXPECT_TRUE(Input().IsEmpty());
    EXPECT_EQ(Input().BytesAvailable(), 0);
    std::uint8_t byte = 0;
    // Zero bytes make a valid, initialised range: the message is about being empty, not about a
    // missing Initialize.
    EXPECT_FALSE(Input().ReadByte(byte));
    ExpectOneMessage("ParserInputBuffer::ReadByte - IsEmpty() returned true - cannot read any bytes");
}

TEST_F(ParserInputBufferTest, FailedInitializeKeepsThePreviousRange) {
    Attach({0x11, 0x22, 0x33});
    // Moves off the start, so the checks at the end can tell a kept position from one that was set
    // back to 0.
    ASSERT_TRUE(Input().SkipBytes(1));
    const Bytes other = {0x44};

    EXPECT_FALSE(Input().Initialize(nullptr, 4, &m_status));
    ExpectOneMessage("ParserInputBuffer::Initialize - invalid input parameters - buffer: 0x0, bufferSize: 4");

    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(other.data());
    // FirstMessage would still return the text of the null buffer here, so the same call is
    // repeated after a Reset to read its own message.
    EXPECT_FALSE(Input().Initialize(other.data(), -1, &m_status));
    EXPECT_EQ(m_status.GetErrorCount(), 2u);
    m_status.Reset();
    EXPECT_FALSE(Input().Initialize(other.data(), -1, &m_status));
    char expected[128];
    // The message shows the low 32 bits of the address, so the expected text is masked in the same
    // way; on a 64-bit platform the full pointer would not match.
    std::snprintf(expected, sizeof expected,
                  "ParserInputBuffer::Initialize - invalid input parameters - buffer: 0x%x, bufferSize: -1",
                  static_cast<unsigned>(address & 0xFFFFFFFFu));
    ExpectOneMessage(expected);

    EXPECT_EQ(Input().GetBufferStart(), m_bytes.data());
    // Start, position and remaining count are those from before the refused calls: one of three
    // bytes skipped, two left, and 0x22 is next.
    EXPECT_EQ(Position(), 1);
    EXPECT_EQ(Input().BytesAvailable(), 2);
    std::uint8_t byte = 0;
    EXPECT_TRUE(Input().ReadByte(byte));
    EXPECT_EQ(byte, 0x22);
}

TEST_F(ParserInputBufferTest, NullStatusChangesNothingAndRecordsNothing) {
    Attach({0x11, 0x22});
    const Bytes other = {0x44};
    // Even a usable range is refused without a status, and the old status stays attached. This
    // differs from a bad range with a valid status, where the new status is taken over.
    EXPECT_FALSE(Input().Initialize(other.data(), 1, nullptr));
    EXPECT_FALSE(Input().Initialize(nullptr, -1, nullptr));
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
    EXPECT_EQ(Input().GetParserStatus(), &m_status);
    EXPECT_EQ(Input().GetBufferStart(), m_bytes.data());
    EXPECT_EQ(Input().BytesAvailable(), 2);
}

TEST(ParserInputBufferNotInitializedTest, EveryReadFailsWithItsMessage) {
    // The call must yield false on a buffer that is not initialised. BytesAvailable and IsEmpty
    // are compared inside their lambdas so that their answers, 0 and true, come out as false too.
    struct Case {
        const char* message;
        bool (*call)(ParserInputBuffer&);
    };
    const Case cases[] = {
        {"ParserInputBuffer::ReadByte - Not initialized",
         [](ParserInputBuffer& in) {
             std::uint8_t b = 0;
             return in.ReadByte(b);
         }},
        {"ParserInputBuffer::ReadBigEndianData - Not initialized",
         [](ParserInputBuffer& in) {
             std::uint32_t v = 0;
             return in.ReadBigEndianData(&v, 4);
         }},
        {"ParserInputBuffer::ReadLittleEndianData - Not initialized",
         [](ParserInputBuffer& in) {
             std::uint8_t d[2] = {};
             return in.ReadLittleEndianData(d, 2);
         }},
        {"ParserInputBuffer::ReadBytes - Not initialized",
         [](ParserInputBuffer& in) {
             std::uint8_t d[2] = {};
             return in.ReadBytes(d, 2);
         }},
        {"ParserInputBuffer::SkipBytes - Not initialized",
         [](ParserInputBuffer& in) { return in.SkipBytes(1); }},
        {"ParserInputBuffer::BytesAvailable - Not initialized",
         [](ParserInputBuffer& in) { return in.BytesAvailable() != 0; }},
        {"ParserInputBuffer::IsEmpty - Not initialized", [](ParserInputBuffer& in) { return !in.IsEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ParserStatus status;
        ParserInputBuffer input;
        // A refused range attaches the status but leaves the buffer uninitialised.
        ASSERT_FALSE(input.Initialize(nullptr, 0, &status));
        // Drops the message of the refused Initialize, so that the one counted below belongs to
        // the read.
        status.Reset();
        EXPECT_FALSE(c.call(input));
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(status), c.message);
    }
}

TEST_F(ParserInputBufferTest, BigEndianReadsFillTheLowBytesOnly) {
    Attach({0x47, 0x40, 0x11, 0x10, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    std::uint32_t header = 0;
    // The first byte becomes the most significant: 47 40 11 10 gives 0x47401110.
    ASSERT_TRUE(Input().ReadBigEndianData(&header, 4));
    EXPECT_EQ(header, 0x47401110u);

    // Must be cleared beforehand: six bytes go into the low end of the eight, and the upper two
    // keep whatever they held.
    std::uint64_t clock = 0;
    ASSERT_TRUE(Input().ReadBigEndianData(&clock, 6));
    EXPECT_EQ(clock, 0x123456789ABCull);

    std::uint32_t wide = 0xAABBCCDDu;
    // Two bytes, DE F0, replace the low half of 0xAABBCCDD and leave AABB, giving 0xAABBDEF0.
    ASSERT_TRUE(Input().ReadBigEndianData(&wide, 2));
    EXPECT_EQ(wide, 0xAABBDEF0u);
    EXPECT_TRUE(Input().IsEmpty());

    // A count of 0 succeeds even at the end of the range and leaves the value alone.
    ASSERT_TRUE(Input().ReadBigEndianData(&wide, 0));
    EXPECT_EQ(wide, 0xAABBDEF0u);
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(ParserInputBufferTest, LittleEndianAndByteReadsCopyUnchanged) {
    Attach({0x01, 0x02, 0x03, 0x04, 0x05});
    std::uint8_t copied[3] = {};
    // In spite of its name the little-endian read reorders nothing; it copies like ReadBytes and
    // advances the same position.
    ASSERT_TRUE(Input().ReadLittleEndianData(copied, 2));
    ASSERT_TRUE(Input().ReadBytes(copied + 2, 1));
    EXPECT_EQ(Bytes(copied, copied + 3), (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(Input().BytesAvailable(), 2);
}

TEST_F(ParserInputBufferTest, TakenBytesAreWhereTheyLieAndATooLongTakeMovesNothing) {
    Attach({0x01, 0x02, 0x03, 0x04, 0x05});
    // TakeBytes returns a pointer into the attached range instead of a copy, so it is valid for as
    // long as the caller's bytes are.
    const std::uint8_t* taken = Input().TakeBytes(2);
    ASSERT_EQ(taken, m_bytes.data());
    EXPECT_EQ(Position(), 2);
    // Three bytes are left, so 4 is too many. The answer is a null pointer and, unlike the other
    // reads, no error is recorded, so the caller has to check the pointer.
    EXPECT_EQ(Input().TakeBytes(4), nullptr);
    EXPECT_EQ(Input().TakeBytes(-1), nullptr);
    EXPECT_EQ(Position(), 2);
    EXPECT_EQ(Input().TakeBytes(3), m_bytes.data() + 2);
    EXPECT_TRUE(Input().IsEmpty());
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

// Reads exactly what is left, then one byte more.
TEST(ParserInputBufferEndTest, ReadOfWhatIsLeftEmptiesThenOneMoreFailsWithoutMoving) {
    // Wraps reads of different signatures as one that takes a byte count and tells whether it
    // succeeded.
    struct Case {
        const char* name;
        bool (*read)(ParserInputBuffer&, std::int32_t);
        const char* message;
    };
    const Case cases[] = {
        {"ReadBigEndianData",
         [](ParserInputBuffer& in, std::int32_t n) {
             std::uint64_t v = 0;
             return in.ReadBigEndianData(&v, n);
         },
         "ParserInputBuffer::ReadBigEndianData - bytesToMove (1) requested bytes is greater than the "
         "available "
         "bytes (0)"},
        {"ReadLittleEndianData",
         [](ParserInputBuffer& in, std::int32_t n) {
             std::uint8_t d[8] = {};
             return in.ReadLittleEndianData(d, n);
         },
         "ParserInputBuffer::ReadLittleEndianData - bytesToMove (1) requested bytes is greater than the "
         "available "
         "bytes (0)"},
        {"ReadBytes",
         [](ParserInputBuffer& in, std::int32_t n) {
             std::uint8_t d[8] = {};
             return in.ReadBytes(d, n);
         },
         "ParserInputBuffer::ReadBytes - bytesToMove (1) requested bytes is greater than the available bytes "
         "(0)"},
        {"SkipBytes", [](ParserInputBuffer& in, std::int32_t n) { return in.SkipBytes(n); },
         "ParserInputBuffer::SkipBytes - bytesToMove (1) requested bytesToSkip is greater than the available "
         "bytes (0)"},
        {"ReadByte",
         [](ParserInputBuffer& in, std::int32_t n) {
             std::uint8_t b = 0;
             // ReadByte takes one byte per call, so a count is played by repeating it and stopping
             // at the first failure.
             for (std::int32_t i = 0; i < n; ++i)
                 if (!in.ReadByte(b))
                     return false;
             return true;
         },
         "ParserInputBuffer::ReadByte - IsEmpty() returned true - cannot read any bytes"},
    };
    const Bytes bytes = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus status;
        ParserInputBuffer input;
        ASSERT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
        // Leaves 5 of 6 bytes, so the full read starts inside the range and its count differs from
        // the size.
        ASSERT_TRUE(input.SkipBytes(1));
        EXPECT_TRUE(c.read(input, 5));
        EXPECT_TRUE(input.IsEmpty());
        EXPECT_FALSE(c.read(input, 1));
        // One past the last byte is where the successful read left the cursor, and the failed one
        // must not move it.
        EXPECT_EQ(input.GetCurrentPointer(), bytes.data() + bytes.size());
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(status), c.message);
    }
}

TEST_F(ParserInputBufferTest, TooLongOrNegativeCountReadsNothing) {
    // A count beyond the 3 bytes left, and a negative one, must both be refused; taken as
    // unsigned, -1 would be a huge length.
    struct Case {
        std::int32_t n;
        const char* message;
    };
    const Case cases[] = {
        {4, "ParserInputBuffer::ReadBigEndianData - bytesToMove (4) requested bytes is greater than the "
            "available "
            "bytes (3)"},
        {-1, "ParserInputBuffer::ReadBigEndianData - bytesToMove (-1) requested bytes is greater than the "
             "available bytes (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Attach({0x01, 0x02, 0x03, 0x04});
        ASSERT_TRUE(Input().SkipBytes(1));
        // m_status is shared by the cases, so the failure of the previous one has to go before one
        // message is expected.
        m_status.Reset();
        std::uint32_t value = 0xDEADBEEFu;
        EXPECT_FALSE(Input().ReadBigEndianData(&value, c.n));
        EXPECT_EQ(value, 0xDEADBEEFu);
        EXPECT_EQ(Position(), 1);
        ExpectOneMessage(c.message);
    }

    Attach({0x01, 0x02});
    m_status.Reset();
    std::uint8_t copied[2] = {0xEE, 0xEE};
    // The copying reads refuse negative counts as well. Two errors are recorded, and the first is
    // from ReadBytes because it is called first.
    EXPECT_FALSE(Input().ReadBytes(copied, -2));
    EXPECT_FALSE(Input().ReadLittleEndianData(copied, -2));
    EXPECT_EQ(copied[0], 0xEE);
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(m_status.GetErrorCount(), 2u);
    EXPECT_EQ(
        FirstMessage(m_status),
        "ParserInputBuffer::ReadBytes - bytesToMove (-2) requested bytes is greater than the available bytes "
        "(2)");
}

TEST_F(ParserInputBufferTest, SkipPastEndFailsUnlessShuttling) {
    Attach({0x01, 0x02, 0x03});
    ASSERT_TRUE(Input().SkipBytes(1));
    // Two bytes are left, so a skip of 3 is refused as a whole rather than cut down.
    EXPECT_FALSE(Input().SkipBytes(3));
    EXPECT_EQ(Position(), 1);
    ExpectOneMessage(
        "ParserInputBuffer::SkipBytes - bytesToMove (3) requested bytesToSkip is greater than the "
        "available bytes (2)");

    m_status.Reset();
    // Both settings are made here, and GetShuttling confirms the mode before the skip relies on
    // it.
    m_status.SetShuttlingMode(1);
    m_status.SetShuttling(kParserStatus::SourceGOPOutput, true);
    ASSERT_TRUE(m_status.GetShuttling());
    // In this mode the same kind of overlong skip succeeds: it stops at the end of the range and
    // records nothing.
    EXPECT_TRUE(Input().SkipBytes(100));
    EXPECT_TRUE(Input().IsEmpty());
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(ParserInputBufferTest, NegativeSkipMovesBackButNeverBeforeTheStart) {
    Attach({0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(Input().SkipBytes(3));
    // From position 3 back to 1. Going too far back, as with -100 next, is no error but stops at
    // the start.
    EXPECT_TRUE(Input().SkipBytes(-2));
    EXPECT_EQ(Position(), 1);
    EXPECT_TRUE(Input().SkipBytes(-100));
    EXPECT_EQ(Position(), 0);
    ASSERT_TRUE(Input().SkipBytes(4));
    // The lowest 32-bit value has no positive counterpart, so code that negates the count in 32
    // bits would overflow on it.
    EXPECT_TRUE(Input().SkipBytes(INT32_MIN));
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(ParserInputBufferTest, SmallBitReadsStraddleOneByteBoundary) {
    Attach({0xB5, 0xC0});
    std::uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(Input().GetBits(3, a));
    ASSERT_TRUE(Input().GetBits(3, b));
    // B5 C0 is 10110101 11000000. After 101 and 101 the third read takes 01 from the first byte
    // and 11 from the second, which gives 0111, or 7.
    ASSERT_TRUE(Input().GetBits(4, c));
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(c, 7u);
    EXPECT_EQ(Position(), 1);
    EXPECT_EQ(Input().GetBitOffset(), 2);
}

TEST_F(ParserInputBufferTest, WideBitReadsFromAnyBitPosition) {
    // Reads skip bits first and then n. The expected cursor is (skip + n) / 8 bytes and (skip + n)
    // % 8 bits: 3 and 8 make 11 bits, so position 1 and offset 3.
    struct Case {
        std::uint16_t skip, n;
        std::uint32_t value;
        std::int32_t position;
        std::uint8_t offset;
    };
    // 10110101 11000011 01011010 10010110 00001111 11110000
    const Case cases[] = {
        {0, 8, 0xB5, 1, 0},        {0, 12, 0xB5C, 1, 4},      {0, 16, 0xB5C3, 2, 0},
        {0, 32, 0xB5C35A96, 4, 0}, {3, 8, 0xAE, 1, 3},        {5, 3, 0x5, 1, 0},
        {1, 7, 0x35, 1, 0},        {3, 32, 0xAE1AD4B0, 4, 3}, {7, 17, 0x1C35A, 3, 0},
        {4, 28, 0x05C35A96, 4, 0}, {0, 40, 0xC35A960F, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.skip << " then " << c.n);
        // A new buffer for each case, because the offset left by the previous one would shift the
        // bits.
        Attach({0xB5, 0xC3, 0x5A, 0x96, 0x0F, 0xF0});
        std::uint32_t ignored = 0, value = 0;
        if (c.skip > 0) {
            ASSERT_TRUE(Input().GetBits(c.skip, ignored));
        }
        ASSERT_TRUE(Input().GetBits(c.n, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(Position(), c.position);
        EXPECT_EQ(Input().GetBitOffset(), c.offset);
    }
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(ParserInputBufferTest, FailedBitReadLeavesTheCursor) {
    // The number at the end of the GetBits message depends on the request: in the cases here it is
    // 1 for 6 bits and 2 for 16 bits and more.
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint16_t skip, n;
        const char* message;
    };
    // Some cases have whole bytes available before the data runs out, such as 20 bits from two
    // bytes. What was read up to that point must be undone.
    const Case cases[] = {
        {"past the last byte from inside it",
         {0xB5},
         3,
         6,
         "ParserInputBuffer::GetBits - ReadByte() failed 1"},
        {"whole bytes past the end", {0xB5, 0xC3}, 0, 24, "ParserInputBuffer::GetBits - ReadByte() failed 2"},
        {"tail bits past the end", {0xB5, 0xC3}, 0, 20, "ParserInputBuffer::GetBits - ReadByte() failed 2"},
        {"unaligned past the end", {0xB5, 0xC3}, 4, 16, "ParserInputBuffer::GetBits - ReadByte() failed 2"},
        {"empty", {}, 0, 1, "ParserInputBuffer::GetBits - IsEmpty() returned true - cannot read any bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(c.bytes);
        std::uint32_t value = 0xDEADBEEFu;
        if (c.skip > 0) {
            ASSERT_TRUE(Input().GetBits(c.skip, value));
        }
        m_status.Reset();
        // Set again because the skipping read above has overwritten it.
        value = 0xDEADBEEFu;
        EXPECT_FALSE(Input().GetBits(c.n, value));
        EXPECT_EQ(value, 0xDEADBEEFu);
        // The skips are shorter than a byte, so the position before the failed read is 0 and the
        // offset equals the skip.
        EXPECT_EQ(Position(), 0);
        EXPECT_EQ(Input().GetBitOffset(), c.skip);
        ExpectOneMessage(c.message);
    }
}

TEST_F(ParserInputBufferTest, OnlyReadByteRealignsTheBitOffset) {
    Attach({0xB5, 0xC3, 0x5A, 0x96});
    std::uint32_t bits = 0;
    ASSERT_TRUE(Input().GetBits(3, bits));
    std::uint8_t byte = 0;
    // Three bits of B5 are used, yet this read takes that whole byte: byte reads start at the
    // current byte and ignore the bit offset.
    ASSERT_TRUE(Input().ReadBigEndianData(&byte, 1));
    ASSERT_TRUE(Input().SkipBytes(1));
    EXPECT_EQ(Input().GetBitOffset(), 3);
    // Returns 5A, the third byte, and sets the offset to 0. After the other byte reads GetBits
    // would go on at bit 3 of the new byte.
    ASSERT_TRUE(Input().ReadByte(byte));
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(Input().GetBitOffset(), 0);
}

TEST_F(ParserInputBufferTest, InitializeKeepsTheBitOffset) {
    Attach({0xB5});
    std::uint32_t bits = 0;
    ASSERT_TRUE(Input().GetBits(2, bits));
    // Attach would create a new buffer and hide the effect, so the same one is given new bytes
    // here.
    Reattach({0xB5});
    EXPECT_EQ(Input().GetBitOffset(), 2);
    // B5 starts with 10 11, and the read continues at bit 2, so it yields 11, or 3, instead of 2.
    ASSERT_TRUE(Input().GetBits(2, bits));
    EXPECT_EQ(bits, 3u);
}

} // namespace
