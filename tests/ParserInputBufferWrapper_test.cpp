/*
 * Checks a reader that puts a status word and a start code scanner on top of the plain input
 * buffer. The tests compare what a read returns, what the status word then holds and what was
 * recorded in the ParserStatus, because these can differ: running out of data is reported but not
 * recorded as an error. A new Initialize returns the word to StatusOk yet leaves the scanner's
 * history alone, so a start code may be split between two attached ranges. CopyToNextStartCode
 * joins both halves: it pulls bytes through GetByte, scans them and hands those before the code to
 * an optional writer.
 */
#include "ParserInputBufferWrapper.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/StatusText.h"
#include "support/TestWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tsptest::FirstMessage;
using tsptest::FirstMessageFile;
using namespace kParserInputBufferWrapper;

// Keeps the bytes, the status and the reader together, because the reader works on pointers to the
// other two.
class ParserInputBufferWrapperTest : public ::testing::Test {
protected:
    // Copies the bytes into the fixture first, so that the attached range outlives the caller's
    // temporary vector. A second call within a test plays the next packet; it does not touch the
    // scanner.
    void Attach(const Bytes& bytes) {
        m_bytes = bytes;
        m_bytes.reserve(1); // a null buffer is refused even for size 0
        ASSERT_TRUE(m_input.Initialize(m_bytes.data(), static_cast<std::int32_t>(m_bytes.size()), &m_status));
    }
    // Number of bytes consumed so far, taken as the distance from the start of m_bytes. It is
    // meaningful only after an Attach, as both pointers must lie in the same vector.
    std::int32_t Position() const {
        return static_cast<std::int32_t>(m_input.GetCurrentPointer() - m_bytes.data());
    }

    Bytes m_bytes;
    ParserStatus m_status;
    ParserInputBufferWrapper m_input;
};

TEST_F(ParserInputBufferWrapperTest, StatusWordStopsGetByteUntilTheNextInitialize) {
    Attach({0x5A});
    std::uint8_t byte = 0;
    EXPECT_EQ(m_input.GetByte(byte), StatusOk);
    EXPECT_EQ(byte, 0x5A);

    // The range held one byte, so this is an ordinary end: the result and the status word both
    // become StatusNoMoreData and no error is recorded.
    EXPECT_EQ(m_input.GetByte(byte), StatusNoMoreData);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusNoMoreData);
    EXPECT_EQ(m_status.GetErrorCount(), 0u);

    // The word is no longer StatusOk, so GetByte refuses. The caller gets StatusFailed and a
    // message is recorded, but the word itself keeps StatusNoMoreData, which is the 0x1 in the
    // text.
    EXPECT_EQ(m_input.GetByte(byte), StatusFailed);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusNoMoreData);
    EXPECT_EQ(m_status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(m_status), "ParserInputBufferWrapper::GetByte - status is not okay: 0x1");
    EXPECT_EQ(FirstMessageFile(m_status), "src/ParserInputBufferWrapper.cpp");

    // Without this new Initialize the sticky word would refuse the next byte too.
    Attach({0x6B});
    EXPECT_EQ(m_input.GetBufferStatus(), StatusOk);
    EXPECT_EQ(m_input.GetByte(byte), StatusOk);
    EXPECT_EQ(byte, 0x6B);
}

TEST_F(ParserInputBufferWrapperTest, FailedInitializeMarksTheStatusWordFailed) {
    Attach({0x01, 0x02});
    EXPECT_FALSE(m_input.Initialize(nullptr, 2, &m_status));
    // The base records its own message first, then the wrapper its own.
    EXPECT_EQ(m_status.GetErrorCount(), 2u);
    EXPECT_EQ(FirstMessage(m_status),
              "ParserInputBuffer::Initialize - invalid input parameters - buffer: 0x0, bufferSize: 2");
    // The word is marked failed although the range from Attach is still in place, which is why two
    // bytes remain available.
    EXPECT_EQ(m_input.GetBufferStatus(), StatusFailed);
    EXPECT_EQ(m_input.BytesAvailable(), 2);

    ParserStatus second;
    std::uint8_t byte = 0;
    // A refused range still switches the reader to the new status, as the GetByte message further
    // down shows. The Reset drops what this call recorded, so that the later message is the first
    // one.
    EXPECT_FALSE(m_input.Initialize(nullptr, 2, &second));
    second.Reset();
    EXPECT_EQ(m_input.GetByte(byte), StatusFailed);
    EXPECT_EQ(FirstMessage(second), "ParserInputBufferWrapper::GetByte - status is not okay: 0xffff");

    // With a null status the word turns to StatusFailed as well, but nothing is recorded: second
    // still holds just the message from GetByte.
    EXPECT_FALSE(m_input.Initialize(m_bytes.data(), 2, nullptr));
    EXPECT_EQ(m_input.GetBufferStatus(), StatusFailed);
    EXPECT_EQ(second.GetErrorCount(), 1u);
}

TEST_F(ParserInputBufferWrapperTest, GetBitsReportsThroughTheStatusWord) {
    Attach({0xB5});
    std::uint32_t value = 0;
    // 0xB5 is 10110101, so the first three bits are 101, which is 5. Five bits are left, too few
    // for the request of 8 that follows.
    EXPECT_EQ(m_input.GetBits(3, value), StatusOk);
    EXPECT_EQ(value, 5u);

    EXPECT_EQ(m_input.GetBits(8, value), StatusFailed);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusFailed);
    // Two errors for one failed read: the base records why it failed, then the wrapper adds its
    // own message.
    EXPECT_EQ(m_status.GetErrorCount(), 2u);
    EXPECT_EQ(FirstMessage(m_status), "ParserInputBuffer::GetBits - ReadByte() failed 1");

    // An empty range gives StatusNoMoreData without a message, whereas the base GetBits records an
    // error for it. The Reset removes the two messages of the failed read above, so the count
    // speaks for this read alone.
    Attach({});
    m_status.Reset();
    EXPECT_EQ(m_input.GetBits(1, value), StatusNoMoreData);
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(ParserInputBufferWrapperTest, BaseReadsStayCallableBesideTheStatusReads) {
    Attach({0xB5, 0x01, 0x02});
    ParserInputBuffer& base = m_input;
    std::uint32_t value = 0;
    // Through a base reference, or with the qualified name below, the call reaches the base
    // GetBits, which answers true or false instead of a status value.
    EXPECT_TRUE(base.GetBits(3, value));
    EXPECT_EQ(value, 5u);
    // The remaining bits of 0xB5 are 10101, or 0x15. They finish the byte, so the two-argument
    // ReadBytes starts cleanly at 0x01.
    EXPECT_TRUE(m_input.ParserInputBuffer::GetBits(5, value));
    EXPECT_EQ(value, 0x15u);
    std::uint8_t two[2] = {};
    EXPECT_TRUE(m_input.ReadBytes(two, 2));
    EXPECT_EQ(two[1], 0x02);
}

TEST_F(ParserInputBufferWrapperTest, ReadBytesCopiesWhatIsThereAndClearsTheStatusWord) {
    Attach({0x01, 0x02, 0x03});
    std::uint8_t copied[8] = {};
    // The third argument is mandatory: without it nothing is copied, the word fails and one
    // message is recorded.
    EXPECT_EQ(m_input.ReadBytes(copied, 2, nullptr), 0);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusFailed);
    EXPECT_EQ(m_status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(m_status), "ParserInputBufferWrapper::ReadBytes - bstatus is NULL");

    std::uint32_t bstatus = 0x1234;
    // Unlike GetByte, ReadBytes goes ahead although the word is StatusFailed. It cuts the request
    // for 5 down to the 3 bytes left, returns that count and sets both the word and bstatus to
    // StatusOk.
    EXPECT_EQ(m_input.ReadBytes(copied, 5, &bstatus), 3);
    EXPECT_EQ(Bytes(copied, copied + 3), (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(bstatus, StatusOk);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusOk);

    bstatus = 0x1234;
    // At the end of the data the caller's bstatus is left as it was, so a caller must look at the
    // returned 0 or at GetBufferStatus. No error is added.
    EXPECT_EQ(m_input.ReadBytes(copied, 1, &bstatus), 0);
    EXPECT_EQ(bstatus, 0x1234u);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusNoMoreData);
    EXPECT_EQ(m_status.GetErrorCount(), 1u);
}

TEST_F(ParserInputBufferWrapperTest, ReadBytesWithNegativeCountFails) {
    Attach({0x01, 0x02});
    std::uint8_t copied[2] = {0xEE, 0xEE};
    std::uint32_t bstatus = 0;
    // A negative count is not cut down like a count that is too large. It fails in the base, so
    // nothing is copied, the position stays and both the base and the wrapper record a message.
    EXPECT_EQ(m_input.ReadBytes(copied, -1, &bstatus), 0);
    EXPECT_EQ(bstatus, StatusFailed);
    EXPECT_EQ(m_input.GetBufferStatus(), StatusFailed);
    EXPECT_EQ(copied[0], 0xEE);
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(m_status.GetErrorCount(), 2u);
    EXPECT_EQ(
        FirstMessage(m_status),
        "ParserInputBuffer::ReadBytes - bytesToMove (-1) requested bytes is greater than the available bytes "
        "(2)");
}

// The base is re-attached to a status of its own, so that the wrapper's message is the first of its
// status and not hidden behind the one of the failing base read.
TEST_F(ParserInputBufferWrapperTest, FailedStatusReadsRecordTheWrapperMessage) {
    // One failing read with the two messages it must leave, one per status.
    struct Case {
        const char* name;
        std::uint32_t (*read)(ParserInputBufferWrapper&);
        const char* wrapperMessage;
        const char* baseMessage;
    };
    const Case cases[] = {
        {"GetBits past the end",
         [](ParserInputBufferWrapper& in) {
             std::uint32_t value = 0;
             // Asks for 12 bits where the single byte has 8.
             return in.GetBits(12, value);
         },
         "ParserInputBufferWrapper::GetBits - failed to get 12 bits - may not be an error since this could "
         "be at the end of a TS packet",
         "ParserInputBuffer::GetBits - ReadByte() failed 2"},
        {"ReadBytes with a negative count",
         [](ParserInputBufferWrapper& in) {
             std::uint8_t copied[2] = {};
             std::uint32_t bstatus = 0;
             return static_cast<std::uint32_t>(in.ReadBytes(copied, -3, &bstatus));
         },
         "ParserInputBufferWrapper::ReadBytes - failed ReadBytes for -3 bytes - may not be an error since "
         "this could be at the end of a TS packet",
         "ParserInputBuffer::ReadBytes - bytesToMove (-3) requested bytes is greater than the available "
         "bytes (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus wrapperStatus, baseStatus;
        ParserInputBufferWrapper input;
        const Bytes bytes = {0xB5};
        ASSERT_TRUE(input.Initialize(bytes.data(), 1, &wrapperStatus));
        // The order matters: the wrapper's Initialize sets the status word and the wrapper's
        // status, then the qualified base call replaces just the status that the base reports to.
        ASSERT_TRUE(input.ParserInputBuffer::Initialize(bytes.data(), 1, &baseStatus));
        // The result is dropped on purpose, since GetBits returns a status and ReadBytes a byte
        // count; the status word below covers both.
        c.read(input);
        EXPECT_EQ(input.GetBufferStatus(), StatusFailed);
        EXPECT_EQ(wrapperStatus.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(wrapperStatus), c.wrapperMessage);
        EXPECT_EQ(FirstMessageFile(wrapperStatus), "src/ParserInputBufferWrapper.cpp");
        EXPECT_EQ(baseStatus.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(baseStatus), c.baseMessage);
    }
}

TEST_F(ParserInputBufferWrapperTest, ScannerFindsThePrefixAndKeepsTheValueByte) {
    // One byte fed to the scanner and the state expected right after it.
    struct Step {
        std::uint8_t byte;
        std::uint32_t state;
    };
    // The scanner needs no attached buffer. 00 00 01 completes the prefix, the next byte, B3, is
    // taken as the value, and 14 starts a new search.
    const Step steps[] = {{0x00, ScanSearching},
                          {0x00, ScanSearching},
                          {0x01, ScanPrefixFound},
                          {0xB3, ScanValueRead},
                          {0x14, ScanSearching}};
    for (const Step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.byte));
        EXPECT_EQ(m_input.ScanByte(s.byte), s.state);
        EXPECT_EQ(m_input.GetScanState(), s.state);
    }
    // Still B3 although 14 has been scanned since, so the value can be read after the search has
    // moved on.
    EXPECT_EQ(m_input.GetStartCodeValue(), 0xB3);
}

TEST_F(ParserInputBufferWrapperTest, ScannerNeedsThreeRealBytesAfterAReset) {
    EXPECT_EQ(m_input.ScanByte(0x00), ScanSearching);
    EXPECT_EQ(m_input.ScanByte(0x00), ScanSearching);
    // Two zeros were seen before this Reset and must not count. Only 00 01 follows, so no prefix
    // is found; a history cleared to zeros that counted as real bytes would match here.
    m_input.Reset();
    EXPECT_EQ(m_input.ScanByte(0x00), ScanSearching);
    EXPECT_EQ(m_input.ScanByte(0x01), ScanSearching);

    m_input.ResetStartCodeScan();
    // Three zeros before the 01 also match, because the last three bytes are what counts.
    EXPECT_EQ(m_input.ScanByte(0x00), ScanSearching);
    EXPECT_EQ(m_input.ScanByte(0x00), ScanSearching);
    EXPECT_EQ(m_input.ScanByte(0x00), ScanSearching);
    EXPECT_EQ(m_input.ScanByte(0x01), ScanPrefixFound);
}

TEST_F(ParserInputBufferWrapperTest, CopyToNextStartCodeWithoutWriterWalksFromCodeToCode) {
    Attach({0xAA, 0x00, 0x00, 0x01, 0xB3, 0xCC, 0x00, 0x00, 0x01, 0xB8, 0xDD});
    std::uint8_t byte = 0;
    // Starts with a value that is no expected state, so the checks show that the call writes it.
    std::uint32_t state = 99;

    // The pair holds the reader's status and the writer's error, which is 0 without a writer. The
    // call passes AA, the prefix and B3, so 5 bytes are consumed.
    EXPECT_EQ(m_input.CopyToNextStartCode(nullptr, byte, state), std::make_pair(StatusOk, 0u));
    EXPECT_EQ(state, ScanValueRead);
    EXPECT_EQ(byte, 0xB3);
    EXPECT_EQ(m_input.GetStartCodeValue(), 0xB3);
    EXPECT_EQ(Position(), 5);

    EXPECT_EQ(m_input.CopyToNextStartCode(nullptr, byte, state), std::make_pair(StatusOk, 0u));
    EXPECT_EQ(state, ScanValueRead);
    EXPECT_EQ(m_input.GetStartCodeValue(), 0xB8);
    EXPECT_EQ(Position(), 10);

    // DD is the last byte and belongs to no start code, so the search runs dry in the
    // ScanSearching state.
    EXPECT_EQ(m_input.CopyToNextStartCode(nullptr, byte, state), std::make_pair(StatusNoMoreData, 0u));
    EXPECT_EQ(state, ScanSearching);
    EXPECT_TRUE(m_input.IsEmpty());
    EXPECT_EQ(m_status.GetErrorCount(), 0u);

    // Calling again without a new Initialize is an error, and the message comes from GetByte
    // because the status word is still StatusNoMoreData.
    EXPECT_EQ(m_input.CopyToNextStartCode(nullptr, byte, state), std::make_pair(StatusFailed, 0u));
    EXPECT_EQ(FirstMessage(m_status), "ParserInputBufferWrapper::GetByte - status is not okay: 0x1");
}

TEST_F(ParserInputBufferWrapperTest, StartCodeSplitAcrossPacketsIsFoundInTheNext) {
    // Two packets with the cut at a different place in the start code. The position is the count
    // of bytes used from the second packet.
    struct Case {
        const char* name;
        Bytes first, second;
        std::uint32_t stateAfterFirst;
        std::int32_t positionAfterSecond;
    };
    const Case cases[] = {
        {"inside the prefix", {0x11, 0x00, 0x00}, {0x01, 0xB5, 0x22}, ScanSearching, 2},
        {"before the value byte", {0x11, 0x00, 0x00, 0x01}, {0xB5, 0x22}, ScanPrefixFound, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Attach keeps the scan history, so without this the bytes of the previous case would leak
        // into the next one.
        m_input.Reset();
        std::uint8_t byte = 0;
        std::uint32_t state = 99;
        Attach(c.first);
        EXPECT_EQ(m_input.CopyToNextStartCode(nullptr, byte, state).first, StatusNoMoreData);
        EXPECT_EQ(state, c.stateAfterFirst);

        // The scan resumes where the first packet ended. With the cut inside the prefix it takes
        // 01 and B5, so the position is 2; with the cut before the value it takes just B5.
        Attach(c.second);
        EXPECT_EQ(m_input.CopyToNextStartCode(nullptr, byte, state).first, StatusOk);
        EXPECT_EQ(state, ScanValueRead);
        EXPECT_EQ(m_input.GetStartCodeValue(), 0xB5);
        EXPECT_EQ(Position(), c.positionAfterSecond);
    }
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

// Returns what the writer holds without consuming it, so later calls show the earlier bytes again
// with the new ones behind them.
std::vector<std::uint8_t> Written(ParserOutputBuffer& writer) {
    const std::uint8_t* p = nullptr;
    const std::int32_t n = writer.ReqReadPtr(p, writer.GetBytesWritten());
    return std::vector<std::uint8_t>(p, p + n);
}

TEST_F(ParserInputBufferWrapperTest, CopyToNextStartCodeHandsTheBytesBeforeEachCodeToTheWriter) {
    Attach({0xAA, 0x00, 0x00, 0x01, 0xB3, 0xCC, 0x00, 0x00, 0x01, 0xB8, 0xDD});
    tsptest::TestWriter writer(&m_status);
    ASSERT_TRUE(writer.Initialize(64));
    std::uint8_t byte = 0;
    std::uint32_t state = 0;

    EXPECT_EQ(m_input.CopyToNextStartCode(&writer, byte, state), std::make_pair(StatusOk, 0u));
    EXPECT_EQ(state, ScanValueRead);
    // The prefix's zeros reach the writer; its 01 and the value byte do not.
    EXPECT_EQ(Written(writer), (Bytes{0xAA, 0x00, 0x00}));

    EXPECT_EQ(m_input.CopyToNextStartCode(&writer, byte, state), std::make_pair(StatusOk, 0u));
    EXPECT_EQ(m_input.GetStartCodeValue(), 0xB8);
    EXPECT_EQ(Written(writer), (Bytes{0xAA, 0x00, 0x00, 0xCC, 0x00, 0x00}));

    // No further code follows, so DD goes to the writer before the data ends. The next packet
    // could thus continue the same output.
    EXPECT_EQ(m_input.CopyToNextStartCode(&writer, byte, state), std::make_pair(StatusNoMoreData, 0u));
    EXPECT_EQ(Written(writer), (Bytes{0xAA, 0x00, 0x00, 0xCC, 0x00, 0x00, 0xDD}));
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(ParserInputBufferWrapperTest, CopyToNextStartCodeStopsAfterTheWriterFails) {
    Attach({0xAA, 0xBB, 0xCC, 0xDD});
    // Separate from m_status, so the checks can show that a writer failure adds no error to the
    // reader's status.
    ParserStatus writerStatus;
    tsptest::TestWriter writer(&writerStatus); // a new writer holds one byte
    std::uint8_t byte = 0;
    std::uint32_t state = 0;

    // The byte after the failed put is read and then dropped: the scan stops on the writer's status.
    EXPECT_EQ(m_input.CopyToNextStartCode(&writer, byte, state),
              std::make_pair(StatusOk, kParserOutputBufferWrapper::PutFailed));
    // AA is stored, BB is refused and CC is the byte that is read and dropped. The reader's own
    // status stays StatusOk, so callers must check the second half of the pair.
    EXPECT_EQ(Position(), 3);
    EXPECT_EQ(state, ScanSearching);
    EXPECT_EQ(Written(writer), (Bytes{0xAA}));
    EXPECT_EQ(FirstMessage(writerStatus),
              "ParserOutputBufferWrapper::WriteByte - Not enough space to write a single byte - byte: 0xbb");

    // A writer already in error stops the next scan after one byte too.
    EXPECT_EQ(m_input.CopyToNextStartCode(&writer, byte, state),
              std::make_pair(StatusOk, kParserOutputBufferWrapper::PutFailed));
    EXPECT_EQ(Position(), 4);
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

} // namespace
