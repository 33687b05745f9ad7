/*
 * Checks a writer that keeps an error flag and a write switch in front of an output buffer. The
 * put methods return the flag: a failure sets it, a later successful put clears it, and as long as
 * it is set WriteBits accepts bits without storing them. Turning the switch off makes the puts
 * write nothing, while a direct WriteByte still gets through. Start codes are built on the same
 * puts, with optional zero padding that is worked out from the running byte count. The tests look
 * at the returned flag, the stored bytes and the messages in the ParserStatus, whose order shows
 * which layer failed first.
 */
#include "ParserOutputBufferWrapper.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/StatusText.h"
#include "support/TestWriter.h"

using tsptest::FirstMessage;
using tsptest::FirstMessageFile;

namespace {

using tsptest::TestWriter;

// Copies out what the buffer holds, from its first unread byte up to the count written.
std::vector<std::uint8_t> Unread(ParserOutputBuffer& buffer) {
    const std::uint8_t* p = nullptr;
    const std::int32_t n = buffer.ReqReadPtr(p, buffer.GetBytesWritten());
    return std::vector<std::uint8_t>(p, p + n);
}

// The status must be declared before the writer, which takes its address when it is constructed.
// Tests start with room for 64 bytes.
struct WrapperTest : ::testing::Test {
    ParserStatus status;
    TestWriter writer{&status};

    void SetUp() override { ASSERT_TRUE(writer.Initialize(64)); }
};

TEST(ParserOutputBufferWrapperTest, StartsOkAndWriteEnabled) {
    ParserStatus status;
    TestWriter writer(&status);
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::Ok);
    EXPECT_TRUE(writer.GetWriteEnabled());
    EXPECT_TRUE(writer.CanWrite());
    // A writer has room for one byte even before Initialize, which is why some tests can use one
    // without calling it.
    EXPECT_EQ(writer.BytesAvailable(), 1);
    EXPECT_EQ(writer.GetReservedValue(), 0);
    EXPECT_EQ(writer.GetOutputAlignment(), 0);
}

TEST_F(WrapperTest, FailedPutSilencesWriteBitsUntilAPutSucceeds) {
    // Makes the next write fail although there is room, so the failure does not depend on the
    // buffer size.
    writer.Refuse(true);
    EXPECT_EQ(writer.PutByte(0x42), kParserOutputBufferWrapper::PutFailed);
    EXPECT_EQ(
        FirstMessage(status),
        "ParserOutputBufferWrapper::PutByte - failed to write a single byte to the output - byte: 0x42");
    EXPECT_EQ(FirstMessageFile(status), "src/ParserOutputBufferWrapper.cpp");
    EXPECT_FALSE(writer.CanWrite());
    writer.Refuse(false);

    // Sticky: accepted, nothing written.
    EXPECT_TRUE(writer.WriteBits(8, 0xAA));
    EXPECT_TRUE(writer.WriteBits(4, 0xB));
    EXPECT_EQ(writer.GetBytesWritten(), 0);
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::PutFailed);

    // A put tries again in spite of the flag, and its success clears it. The output is 11 AA with
    // no trace of the 12 bits offered in between, and the error count stays 1 because dropping
    // them is silent.
    EXPECT_EQ(writer.PutByte(0x11), kParserOutputBufferWrapper::Ok);
    EXPECT_TRUE(writer.WriteBits(8, 0xAA));
    EXPECT_EQ(Unread(writer), (std::vector<std::uint8_t>{0x11, 0xAA}));
    EXPECT_EQ(status.GetErrorCount(), 1u);
}

TEST_F(WrapperTest, ResetClearsTheErrorAndEnablesWriting) {
    // Sets both obstacles, the flag and the switch, so that the successful WriteBits at the end
    // proves that Reset removed the two of them.
    writer.SetError(kParserOutputBufferWrapper::ManagerFailed);
    const bool off = false;
    writer.SetWriteEnabled(off);
    writer.Reset();
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::Ok);
    EXPECT_TRUE(writer.GetWriteEnabled());
    EXPECT_TRUE(writer.WriteBits(8, 0x5A));
    EXPECT_EQ(Unread(writer), std::vector<std::uint8_t>{0x5A});
}

TEST_F(WrapperTest, PutFailuresReportTheirOwnMessages) {
    // The put to try and the first message it must leave. PutBytes and WriteStartCode both go
    // through WriteBytes, so they report under that name.
    struct Case {
        const char* name;
        std::function<std::uint32_t(TestWriter&)> put;
        const char* message;
    };
    // Static, so that the lambdas can use it without a capture.
    static const std::uint8_t bytes[3] = {1, 2, 3};
    const Case cases[] = {
        {"PutBits", [](TestWriter& w) { return w.PutBits(12, 0xABC); },
         "ParserOutputBufferWrapper::PutBits - failed to write 12 bits to the output - value: 0xabc"},
        {"PutBytes", [](TestWriter& w) { return w.PutBytes(bytes, 3); },
         "ParserOutputBufferWrapper::WriteBytes - failed WriteBytesInto() for 3 bytes"},
        {"WriteStartCode", [](TestWriter& w) { return w.WriteStartCode(0xB3, 4); },
         "ParserOutputBufferWrapper::WriteBytes - failed WriteBytesInto() for 4 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus s;
        TestWriter w(&s);
        ASSERT_TRUE(w.Initialize(1));
        ASSERT_EQ(w.PutByte(0), kParserOutputBufferWrapper::Ok); // now full
        w.Refuse(true);
        EXPECT_EQ(c.put(w), kParserOutputBufferWrapper::PutFailed);
        EXPECT_EQ(w.GetError(), kParserOutputBufferWrapper::PutFailed);
        EXPECT_EQ(FirstMessage(s), c.message);
        // One message per failure: the refusal itself records none, which leaves the text of the
        // wrapper as the first.
        EXPECT_EQ(s.GetErrorCount(), 1u);
    }
}

TEST_F(WrapperTest, WriteBytesReturnsTheCountAndTheErrorFlag) {
    const std::uint8_t bytes[70] = {};
    // Starts with a value that is neither result, to show that the call overwrites it.
    std::uint32_t error = 7;
    // All or nothing: 70 bytes do not fit into 64, so none are stored and the count is 0. The
    // total of 10 after the next call confirms it.
    EXPECT_EQ(writer.WriteBytes(bytes, 70, error), 0);
    EXPECT_EQ(error, kParserOutputBufferWrapper::PutFailed);
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::PutFailed);
    // WriteBytesInto's own message comes first.
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::WriteByte - Not enough space (64) to write 70");
    EXPECT_EQ(status.GetErrorCount(), 2u);

    // Enough room this time, so the same writer recovers without a Reset and the flag returns to
    // Ok.
    EXPECT_EQ(writer.WriteBytes(bytes, 10, error), 10);
    EXPECT_EQ(error, kParserOutputBufferWrapper::Ok);
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::Ok);
    EXPECT_EQ(writer.GetBytesWritten(), 10);
}

TEST_F(WrapperTest, WriteDisabledPutsWriteNothingButWriteByteStillWrites) {
    const bool off = false;
    writer.SetWriteEnabled(off);
    EXPECT_FALSE(writer.GetWriteEnabled());
    const std::uint8_t bytes[] = {9, 9, 9};
    std::uint32_t error = 5;

    EXPECT_EQ(writer.PutByte(1), 0u);
    EXPECT_EQ(writer.PutBits(8, 2), 0u);
    EXPECT_EQ(writer.PutBytes(bytes, 3), 0u);
    EXPECT_EQ(writer.WriteStartCode(0xB3, 4), 0u);
    EXPECT_EQ(writer.WriteAlignedStartCode(0xB3, 4, 16), 0u);
    // A disabled writer reports the full count of 3 as if the bytes had been stored, so the caller
    // goes on undisturbed while GetBytesWritten stays 0.
    EXPECT_EQ(writer.WriteBytes(bytes, 3, error), 3);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(writer.GetBytesWritten(), 0);

    // WriteByte does not look at the switch, so code that relies on it must use the puts.
    EXPECT_TRUE(writer.WriteByte(0x77));
    EXPECT_EQ(Unread(writer), std::vector<std::uint8_t>{0x77});
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(WrapperTest, PutBytesWhileDisabledKeepsTheErrorFlag) {
    writer.SetError(kParserOutputBufferWrapper::PutFailed);
    const bool off = false;
    writer.SetWriteEnabled(off);
    const std::uint8_t bytes[] = {1};
    // When disabled, PutBytes returns the flag as it stands instead of Ok; skipping the write does
    // not count as the success that would clear an earlier failure.
    EXPECT_EQ(writer.PutBytes(bytes, 1), kParserOutputBufferWrapper::PutFailed);
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::PutFailed);
}

TEST_F(WrapperTest, StartCodesAreTheLastBytesOfTheFour) {
    // The full code is 00 00 01 and the value; a count of n sends its last n bytes. With 3, B8
    // becomes 00 01 B8, and with 1 just the value is left.
    struct Case {
        std::uint8_t value;
        std::uint16_t bytes;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {0xB3, 4, {0x00, 0x00, 0x01, 0xB3}},
        {0xB8, 3, {0x00, 0x01, 0xB8}},
        {0xB7, 2, {0x01, 0xB7}},
        {0x00, 1, {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Also empties the buffer and sets the byte count back, so the checks see this case alone.
        writer.Reset();
        EXPECT_EQ(writer.WriteStartCode(c.value, c.bytes), 0u);
        EXPECT_EQ(Unread(writer), c.expected);
        EXPECT_EQ(writer.BytesWritten(), static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST(ParserOutputBufferWrapperTest, StartCodeOfNoneOrMoreThanFourBytesIsRefused) {
    struct Case {
        std::uint16_t bytes;
        const char* message;
    };
    const Case cases[] = {
        {0, "ParserOutputBufferWrapper::WriteStartCode - numberOfBytes (0) is invalid"},
        {5, "ParserOutputBufferWrapper::WriteStartCode - numberOfBytes (5) is invalid"},
        {0xFFFF, "ParserOutputBufferWrapper::WriteStartCode - numberOfBytes (65535) is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ParserStatus s;
        TestWriter w(&s);
        ASSERT_TRUE(w.Initialize(64));
        EXPECT_EQ(w.WriteStartCode(0xB3, c.bytes), kParserOutputBufferWrapper::PutFailed);
        EXPECT_EQ(w.GetError(), kParserOutputBufferWrapper::PutFailed);
        EXPECT_EQ(FirstMessage(s), c.message);
        // A successful put clears the flag set by the refused code, so the next failure is known
        // to come from the aligned call.
        ASSERT_EQ(w.PutByte(0xFF), 0u);
        EXPECT_EQ(w.WriteAlignedStartCode(0xB3, c.bytes, 16), kParserOutputBufferWrapper::PutFailed);
        // The count still covers just the FF, so the number of bytes is checked before padding
        // starts.
        EXPECT_EQ(w.GetBytesWritten(), 1); // no padding either
        EXPECT_EQ(s.GetErrorCount(), 2u);
    }
}

TEST_F(WrapperTest, AlignedStartCodeEndsOnTheAlignment) {
    const std::uint8_t thirteen[13] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(writer.PutBytes(thirteen, 13), 0u);
    // Three zeros bring 13 up to 16, then the four bytes of the code fill 16 to 19. The start of
    // the code is what lies on the multiple of 16, so the total is 20 and seven bytes follow the
    // FFs.
    EXPECT_EQ(writer.WriteAlignedStartCode(0xB3, 4, 16), 0u);
    EXPECT_EQ(writer.BytesWritten(), 20);
    const std::vector<std::uint8_t> all = Unread(writer);
    EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 13, all.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3}));
}

TEST_F(WrapperTest, AlignedStartCodeCountsTheZerosAlreadyWritten) {
    // The caller has already written the two zeros of the prefix and asks for the last two bytes,
    // so the alignment applies to where the four-byte code begins. With 7 written the zeros start
    // at 5; eleven more zeros bring the count to 18, and 01 B7 ends at 20.
    struct Case {
        const char* name;
        std::int32_t before; // bytes written, the two zeros of the prefix last
        std::uint32_t alignment;
        std::int64_t end;
    };
    const Case cases[] = {
        {"already aligned", 18, 16, 20},
        {"padded to 16", 7, 16, 20},
        {"alignment below the zeros written", 5, 2, 8},
        {"alignment 1", 5, 1, 7},
        {"alignment 0 is none", 5, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer.Reset();
        for (std::int32_t i = 0; i < c.before - 2; ++i)
            ASSERT_EQ(writer.PutByte(0xFF), 0u);
        ASSERT_EQ(writer.PutByte(0), 0u);
        ASSERT_EQ(writer.PutByte(0), 0u);
        EXPECT_EQ(writer.WriteAlignedStartCode(0xB7, 2, c.alignment), 0u);
        EXPECT_EQ(writer.BytesWritten(), c.end);
        const std::vector<std::uint8_t> all = Unread(writer);
        ASSERT_GE(all.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(all.end() - 2, all.end()),
                  (std::vector<std::uint8_t>{0x01, 0xB7}));
        // Alignments 0 and 1 add no padding, and the guard also keeps 0 out of the division.
        if (c.alignment > 1) {
            // Four bytes before the end is the first zero of the code, and that is the aligned
            // place.
            EXPECT_EQ((c.end - 4) % c.alignment, 0);
        }
    }
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(WrapperTest, AlignedStartCodeStopsAtTheFirstFailedPad) {
    ASSERT_TRUE(writer.Initialize(3));
    ASSERT_EQ(writer.PutByte(0xFF), 0u);
    // Reaching 16 from 1 would take fifteen zeros. Two fit, the third fails, and the call gives up
    // there without writing the code. The two zeros stay in the buffer.
    EXPECT_EQ(writer.WriteAlignedStartCode(0xB3, 4, 16), kParserOutputBufferWrapper::PutFailed);
    EXPECT_EQ(writer.GetBytesWritten(), 3);
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::WriteByte - Not enough space to write a single byte - byte: 0x0");
    EXPECT_EQ(status.GetErrorCount(), 2u);
}

TEST_F(WrapperTest, IsAlignedTakesTheByteCountAsUnsigned32Bits) {
    // Raises the count without storing bytes, which allows a total beyond 32 bits.
    writer.AddToByteCount(0x100000013);
    EXPECT_EQ(writer.BytesWritten(), 0x100000013);
    // The low 32 bits are 0x13, or 19, and 19 % 16 is 3. The second argument is that remainder, so
    // 0 does not match.
    EXPECT_TRUE(writer.IsAligned(16, 3));
    EXPECT_FALSE(writer.IsAligned(16, 0));
    // An alignment of 0 gives false whatever the remainder, so nothing is divided by zero.
    EXPECT_FALSE(writer.IsAligned(0, 0));
    EXPECT_FALSE(writer.IsAligned(0, 3));
}

TEST(ParserOutputBufferWrapperTest, BytesWrittenOfAFreedBufferReportsIt) {
    ParserStatus status;
    TestWriter writer(&status);
    // Undoes the one-byte buffer that a new writer starts with, so the count has no buffer behind
    // it: the answer is 0 plus a message.
    writer.FreeBuffer();
    EXPECT_EQ(writer.BytesWritten(), 0);
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputBufferWrapper::BytesWritten - IsInitialized() returned false");
    EXPECT_EQ(status.GetErrorCount(), 1u);
}

TEST_F(WrapperTest, ManagerErrorBlocksBitsLikeAPutFailure) {
    writer.SetError(kParserOutputBufferWrapper::ManagerFailed);
    EXPECT_EQ(writer.GetError(), kParserOutputBufferWrapper::ManagerFailed);
    // The check is for a flag other than Ok, not for PutFailed alone, so these bits are accepted
    // and dropped as well.
    EXPECT_TRUE(writer.WriteBits(8, 1));
    EXPECT_EQ(writer.GetBytesWritten(), 0);
    // Clearing the flag by hand reopens the writer. The count of 1 shows that the dropped byte is
    // not written later.
    writer.SetError(kParserOutputBufferWrapper::Ok);
    EXPECT_TRUE(writer.WriteBits(8, 1));
    EXPECT_EQ(writer.GetBytesWritten(), 1);
}

} // namespace
