#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "ParserUtils.h"
#include "support/Mpeg2Es.h"

class ParserOutputGOPManager;

namespace tsptest {

// The GOP-finished callback of the transport stream parser, as a test sees it: every range it
// receives, answered with a chosen result.
class GOPRangeRecorder {
public:
    struct Range {
        std::uint64_t start;
        std::uint64_t end;
        bool waitForAudio;
        bool holdsVideo;
    };

    void Install(ParserOutputGOPManager& manager);
    void SetAnswer(bool answer) { m_bAnswer = answer; }
    const std::vector<Range>& Ranges() const { return m_Ranges; }

private:
    static bool Receive(ParserUtils::GOPPTSRange* range, void* context);

    bool m_bAnswer = true;
    std::vector<Range> m_Ranges;
};

bool operator==(const GOPRangeRecorder::Range& a, const GOPRangeRecorder::Range& b);
// For test failure messages: "{start to end, wait, no video}".
void PrintTo(const GOPRangeRecorder::Range& range, std::ostream* os);

// Makes the calls of the MPEG-2 scanner on its GOP manager, in the scanner's order, for a stream
// described header by header. Each picture's two field index entries are handed over with it.
class ScriptedScanner {
public:
    explicit ScriptedScanner(ParserOutputGOPManager& manager);

    // The boundary, then the sequence header and its extension. The sizes and the rate code reach
    // SetSequenceFormat at the next picture's coding extension, as the scanner reports them.
    ScriptedScanner& Seq(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                         std::uint8_t frameRateCode);
    // The GOP header: its bytes, its time code and flags, and what the scanner tells the manager of them.
    ScriptedScanner& Gop(const GopHeader& header);
    // The PES time stamps (DTS = PTS) when given, the picture header, its coding extension with the
    // two field entries, and slice bytes so that the picture takes at least `bytes` bytes.
    ScriptedScanner& Picture(std::uint16_t temporalReference, PictureType type,
                             std::optional<std::uint64_t> pts, std::int32_t bytes);
    // The repeat_first_field bit of the following pictures' coding extensions.
    ScriptedScanner& RepeatFirstField(bool repeat);
    // While held, the pictures' field entries wait, as the scanner holds a reference picture's
    // entries until the next reference picture; Release hands the waiting ones over in coded order.
    ScriptedScanner& HoldEntries(bool hold);
    ScriptedScanner& Release();

    // The scanner's FinishStream: the manager's result of FlushGOPToOutput, false when set-up failed.
    bool Finish(bool writeSequenceEnd);

    // What each Seq's boundary returned.
    const std::vector<std::uint32_t>& BoundaryResults() const { return m_BoundaryResults; }
    // What each WriteFrameIndexBytes returned.
    const std::vector<std::int32_t>& EntryResults() const { return m_EntryResults; }
    // The bytes written from each Seq up to the next, and the field entries of the pictures in it.
    const std::vector<std::vector<std::uint8_t>>& GOPBytes() const { return m_GOPBytes; }
    const std::vector<std::vector<std::uint8_t>>& GOPEntries() const { return m_GOPEntries; }
    // The last entry of the stream, as Finish wrote it.
    const std::vector<std::uint8_t>& FinalEntry() const { return m_FinalEntry; }

private:
    void Write(const std::vector<std::uint8_t>& bytes);
    void WriteEntry(const std::vector<std::uint8_t>& entry, bool sequenceHeader);

    ParserOutputGOPManager& m_Manager;
    std::uint16_t m_usHorizontalSize = 0;
    std::uint16_t m_usVerticalSize = 0;
    std::uint8_t m_ucFrameRateCode = 0;
    bool m_bRepeatFirstField = false;
    bool m_bSequenceHeaderSeen = false;
    std::uint64_t m_ullSequenceHeaderPosition = 0;
    std::int8_t m_cKeyFrameOffset = 0;
    bool m_bHoldEntries = false;
    struct HeldEntry {
        std::vector<std::uint8_t> bytes;
        bool sequenceHeader;
    };
    std::vector<HeldEntry> m_HeldEntries;

    std::vector<std::uint32_t> m_BoundaryResults;
    std::vector<std::int32_t> m_EntryResults;
    std::vector<std::vector<std::uint8_t>> m_GOPBytes;
    std::vector<std::vector<std::uint8_t>> m_GOPEntries;
    std::vector<std::uint8_t> m_FinalEntry;
};

} // namespace tsptest
