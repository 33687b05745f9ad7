#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IngestSession.h"
#include "VauxScanner.h"

namespace tsparse {

// Seconds since 1970-01-01 00:00:00, for differences.
std::int64_t SecondsOf(const RecDateTime& t);
// "2026-12-30 10:59:59"
std::string FormatRecDateTime(const RecDateTime& t);
// "20261230-105959", as a clip folder's prefix.
std::string RecDatePrefix(const RecDateTime& t);

// The last two cut clips within a recording, never recordings.
enum class BreakReason { StartOfStream, TimecodeJump, DateJump, SizeLimit, TimeLimit };
const char* BreakReasonName(BreakReason reason);

// What the host knows of one committed GOP.
struct GOPFacts {
    std::int32_t unit = 0;
    std::int64_t videoOffset = 0, videoBytes = 0;
    std::int32_t frames = 0; // its frame index lists
    // Of the picture shown first in the GOP as the stream has it, the module's way: its frame packs'
    // where the stream has them, else its GOP header's.
    std::optional<tsphost::Timecode> timecode;
    // The GOP header's time code as the header holds it: where the host's reader finds the GOP.
    std::optional<std::string> gopHeader;
    // The pictures of the stream's GOP it spans in display order, from its temporal references, and
    // the first of them it holds (2 where the leading B pictures were dropped); span 0: not known.
    std::int32_t span = 0, firstPicture = 0;
    std::optional<RecDateTime> recFirst, recLast;
    std::optional<std::int64_t> inputOffset;
};

struct Recording {
    int number = 0; // from 1
    BreakReason reason = BreakReason::StartOfStream;
    std::int32_t firstGOP = 0, lastGOP = 0;
    std::int64_t frames = 0;
    std::optional<tsphost::Timecode> firstTimecode, lastTimecode;
    std::optional<RecDateTime> recFirst, recLast;
    std::int64_t videoOffset = 0, videoEnd = 0;
    std::optional<std::int64_t> inputOffset, inputEnd;
};

// Cuts a stream's GOPs into recordings: a GOP whose first timecode is not the last one's plus the
// pictures it spans at the timecode's rate (across midnight too), or whose recording date and time
// goes back or on by more than the gap, begins a new one.
class RecordingsTable {
public:
    // pictureRate: pictures a second (30 for 29.97). At 50 and 60 timecodes count frame pairs (HDV's
    // packs) or every picture (encoders' GOP headers): the first GOPs that run on tell which, or a
    // frame number only the full rate has; until then frame pairs are taken.
    // breakGapSeconds 0: timecode breaks only.
    RecordingsTable(int pictureRate, double breakGapSeconds);

    // Learns from g's timecode how the stream counts; Add does it too.
    void Observe(const GOPFacts& g);
    // Why g would begin a recording, or nothing when it goes on the current one.
    std::optional<BreakReason> BreakBefore(const GOPFacts& g) const;
    // Adds g; true when it began a recording.
    bool Add(const GOPFacts& g);
    // The last GOP's frame count, where it was not known when it was added.
    void SetLastFrames(std::int32_t frames);
    // Its frame count and last recording date, once its frame index has come.
    void SetLastFacts(std::int32_t frames, const std::optional<RecDateTime>& recLast);
    void SetInputEnd(std::int64_t end);
    // The last timecode of a GOP that begins at first, as this stream counts.
    std::optional<tsphost::Timecode> LastTimecode(const tsphost::Timecode& first, std::int32_t frames) const;
    // The timecode of the first picture g holds.
    std::optional<tsphost::Timecode> FirstTimecode(const GOPFacts& g) const;
    const std::vector<Recording>& Recordings() const { return m_Recordings; }
    // The rate the stream's timecodes count at: half the picture rate where they count frame pairs.
    int TimecodeRate() const { return HalfRate() ? m_iRate / 2 : m_iRate; }

private:
    enum class Counting { NotKnown, EveryPicture, FramePairs };
    bool HalfRate() const { return m_Counting != Counting::EveryPicture; }
    int PicturesPerFrame() const { return HalfRate() ? 2 : 1; }
    // Where a GOP after p begins when nothing is lost between, counting as told.
    std::optional<tsphost::Timecode> NextTimecode(const GOPFacts& p, Counting counting) const;

    int m_iRate;
    Counting m_Counting;
    double m_dGap;
    std::optional<GOPFacts> m_Last;
    std::vector<Recording> m_Recordings;
};

// tc plus frames at rate, across midnight.
std::optional<tsphost::Timecode> TimecodeAfter(const tsphost::Timecode& tc, std::int32_t frames, int rate);

// Fills g's first recording date and input offset from the frame pack of its first frame, and
// the last one from the pack of its last frame.
void FindFirstRecDate(GOPFacts* g, VauxScanner* scanner);
void FindLastRecDate(GOPFacts* g, VauxScanner* scanner, const RecordingsTable& table);

nlohmann::json RecordingsJson(const std::vector<Recording>& recordings);
// The terminal table, one line per recording after a header line.
std::string RecordingsTableText(const std::vector<Recording>& recordings);
// "NNN_HH-MM-SS-FF", with "YYYYMMDD-HHMMSS_" before the timecode when the date is known.
std::string ClipFolderName(int number, const std::optional<tsphost::Timecode>& firstTimecode,
                           const std::optional<RecDateTime>& recFirst);

} // namespace tsparse
