#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GopLedger.h"
#include "IngestSession.h"
#include "LeadingPictures.h"
#include "Recordings.h"
#include "StagedUnit.h"
#include "TSParser/IParserBaseFifo.h"
#include "TSParser/IParserInitParams.h"

namespace tsparse {

// A FIFO that holds its open unit in memory and hands each committed unit, whole, to a sink.
// Contract breaks are recorded and refused, as the file FIFOs do.
class UnitStage : public TSParser::IParserBaseFifo {
public:
    using Sink = std::function<HXBRESULT(const std::uint8_t* bytes, std::int32_t size)>;
    UnitStage(std::string name, std::int32_t capacity, Sink sink);
    virtual ~UnitStage() = default;

    void BeginGOP() override;
    void DiscardGOP() override;
    std::int32_t GetBytesWrittenForThisGOP() override { return m_Unit.Bytes(); }
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override;
    HXBRESULT FinishGOP() override;
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
    void AckGivePtr(std::int32_t count) override;
    void ReservedSlot7() override;
    void AbortGivePtr() override;

    const std::vector<std::string>& Errors() const { return m_Unit.Errors(); }

private:
    tsphost::StagedUnit m_Unit;
    Sink m_Sink;
};

// The video output. A unit is written into the file FIFO of the clip being written, so that a GOP
// that stays in that clip is committed where it lies, as a whole ingest commits it; one that begins
// another clip is copied there and dropped where it lay. Before the first clip a stage holds it.
class VideoPass : public TSParser::IParserBaseFifo {
public:
    // heldIn: the file FIFO whose open unit holds bytes, or null when the stage held them.
    using Sink =
        std::function<HXBRESULT(const std::uint8_t* bytes, std::int32_t size, tsphost::FileFifo* heldIn)>;
    VideoPass(std::function<tsphost::FileFifo*()> target, std::int32_t capacity, Sink sink);
    virtual ~VideoPass() = default;

    void BeginGOP() override;
    void DiscardGOP() override { Active()->DiscardGOP(); }
    std::int32_t GetBytesWrittenForThisGOP() override { return Active()->GetBytesWrittenForThisGOP(); }
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override { return Active()->TrimBytesFromEnd(count); }
    HXBRESULT FinishGOP() override;
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
    void AckGivePtr(std::int32_t count) override { Active()->AckGivePtr(count); }
    void ReservedSlot7() override { Active()->ReservedSlot7(); }
    void AbortGivePtr() override { Active()->AbortGivePtr(); }

    const UnitStage& Stage() const { return m_Stage; }

private:
    TSParser::IParserBaseFifo* Active();

    std::function<tsphost::FileFifo*()> m_Target;
    UnitStage m_Stage;
    Sink m_Sink;
    tsphost::FileFifo* m_pHeld = nullptr;
    const std::uint8_t* m_pStart = nullptr; // the open unit's first byte in m_pHeld
};

// Records in units of their own (the audio index): each goes, once finished, to the clip that was
// being written when its first record was granted, which holds the audio it indexes; before the
// first clip they wait here. The open unit is held here until it is finished: the module completes
// an AC-3 entry after acknowledging it, up to the next PES start, when a later clip may have begun.
class RecordPass : public TSParser::IParserBaseFifo {
public:
    // clip: the clip being written, -1 before the first. target: the FIFO a unit granted in that
    // clip goes to, null while there is none. While keepWaiting says no, what comes with no clip to
    // go to is dropped.
    RecordPass(std::function<std::int32_t()> clip,
               std::function<TSParser::IParserBaseFifo*(std::int32_t)> target,
               std::function<bool()> keepWaiting);
    virtual ~RecordPass() = default;

    void BeginGOP() override;
    void DiscardGOP() override;
    std::int32_t GetBytesWrittenForThisGOP() override { return m_lBytes; }
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override;
    HXBRESULT FinishGOP() override;
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
    void AckGivePtr(std::int32_t count) override;
    void ReservedSlot7() override {}
    void AbortGivePtr() override { m_lGranted = 0; }

    // What the open unit holds goes on as if it were finished (at the stream's end).
    HXBRESULT FinishOpen() { return m_lBytes > 0 ? FinishGOP() : HXBResult::Ok; }
    // What came before any clip; taken once.
    std::vector<std::uint8_t> TakeWaiting() { return std::move(m_Waiting); }

private:
    std::function<std::int32_t()> m_Clip;
    std::function<TSParser::IParserBaseFifo*(std::int32_t)> m_Target;
    std::function<bool()> m_KeepWaiting;
    std::unique_ptr<std::uint8_t[]> m_pUnit; // allocated once: a granted pointer stays valid
    std::int32_t m_lBytes = 0;
    std::int32_t m_lGranted = 0;
    std::int32_t m_lUnitClip = -1; // where the open unit's first record was granted
    std::vector<std::uint8_t> m_Waiting;
};

struct SplitOptions {
    // Empty: no files are written, only the recordings are found (a probe).
    std::string outDir;
    bool overwrite = false;
    int pictureRate = 0;          // pictures a second, 30 for 29.97
    double picturesPerSecond = 0; // exact, for --split-every
    double breakGapSeconds = 1;
    std::int64_t maxBytes = 0; // of a clip's video; 0: no limit
    double everySeconds = 0;   // of a clip's video; 0: no limit
};

// Cuts an ingest into one folder per recording as the units come: a video unit goes to the clip of
// its GOP, decided when it ends; index units follow the video unit their first entry points into, the other
// outputs the last video unit written. Frame index offsets are rebased to the clip's video file, and each
// clip's index ends with its own closing entry.
class ClipSplitter {
public:
    struct Clip {
        int number = 0; // from 1
        std::string folder;
        std::int32_t firstGOP = 0, lastGOP = 0; // video unit numbers of the whole stream
        std::int64_t videoStart = 0;            // where its video begins in the whole stream's
        std::int64_t videoBytes = 0;
        std::int64_t pictures = 0;
        std::int32_t videoUnits = 0;
        std::int32_t movedUnits = 0; // units dropped from its video file for the next clip's
        std::vector<tsphost::OutputFile> outputs;
        std::unique_ptr<GopLedger> ledger; // the rows of its own outputs
        BreakReason reason = BreakReason::StartOfStream;
        bool cutByLimit = false;             // by --split-max-size or --split-every, within a recording
        std::vector<GOPFacts> gops;          // its GOPs, offsets in its own video
        std::vector<std::uint8_t> heldIndex; // its last index unit, rebased, until it ends
        bool holdsIndex = false;
        bool closed = false;
        // The leading B pictures its first GOP dropped, where it was cut in the stream.
        std::optional<LeadingCut> leadingCut;
    };

    ClipSplitter(SplitOptions options, VauxScanner* scanner);
    ~ClipSplitter();

    // The video's picture rate, once the stream has shown it.
    void SetPictureRate(int pictureRate, double picturesPerSecond);
    // What the module writes the output into.
    TSParser::IParserBaseFifo* Interpose(const tsphost::OutputFile& output);
    // After the stream's end: what is held goes out, every clip's index gets its closing entry, the
    // files are closed.
    void Finish(std::int64_t inputEnd);

    const std::vector<Clip>& Clips() const { return m_Clips; }
    const RecordingsTable& Table() const { return m_Table; }
    // The recordings as the clip's own files see them: GOPs and offsets from the clip's start.
    std::vector<Recording> ClipRecordings(const Clip& clip) const;
    // Where the clip's input ends: the next clip's first frame pack, else the stream's end.
    std::int64_t ClipInputEnd(const Clip& clip) const;
    // Stage and routing errors, then every clip file's.
    std::vector<std::string> Errors() const;

private:
    struct Output {
        std::int32_t fifo;
        std::string name;
        tsphost::FileFifo::Mode mode;
        std::int32_t capacity;
        std::unique_ptr<UnitStage> units; // every output but the video and the audio index
        std::unique_ptr<VideoPass> video;
        std::unique_ptr<RecordPass> records;            // the audio index
        std::vector<std::vector<std::uint8_t>> waiting; // units before the first clip
    };
    HXBRESULT OnVideo(const std::uint8_t* bytes, std::int32_t size, tsphost::FileFifo* heldIn);
    // True when g began a recording.
    bool AddToTable(const GOPFacts& g);
    // A unit without pictures or a GOP header (the sequence end code) stays with the clip before it.
    HXBRESULT CommitTrailingUnit(const GOPFacts& g, const std::uint8_t* bytes, std::int32_t size,
                                 tsphost::FileFifo* heldIn);
    // Commits g in its clip, opening it first where g begins one; false when it cannot be opened.
    bool CommitGOP(const GOPFacts& g, const std::uint8_t* bytes, std::int32_t size, tsphost::FileFifo* heldIn,
                   HXBRESULT* r);
    // Why a GOP of size bytes would cut the current clip within its recording.
    std::optional<BreakReason> LimitCut(std::int32_t size) const;
    // Commits the video unit in clip's file: where it lies, or copied from where it lay.
    HXBRESULT CommitVideo(Clip& clip, const std::uint8_t* bytes, std::int32_t size,
                          tsphost::FileFifo* heldIn);
    HXBRESULT OnIndex(const std::uint8_t* bytes, std::int32_t size);
    HXBRESULT OnOther(std::int32_t fifo, const std::uint8_t* bytes, std::int32_t size);
    bool OpenClip(const GOPFacts& g);
    void CloseClip(Clip& clip);
    Clip* ClipOfVideoUnit(std::int32_t unit);
    tsphost::FileFifo* File(Clip& clip, std::int32_t fifo);
    HXBRESULT WriteUnit(tsphost::FileFifo* file, const std::uint8_t* bytes, std::size_t size);
    void RouteIndex(std::int32_t unit, std::vector<std::uint8_t> entries);
    // The last GOP's frames and last recording date from its index unit.
    void CountIndex(std::int32_t unit, const std::vector<std::uint8_t>& entries);
    // Index units whose video unit has come: counted and, when writing, routed.
    void TakeIndex(std::int32_t unit, std::vector<std::uint8_t> entries);
    // all: at the end, when no video is to come.
    void TakePendingIndex(bool all);
    // The committed video unit that holds offset of the whole stream's video.
    std::int32_t VideoUnitAt(std::uint64_t offset) const;
    void FlushWaiting(Output& out);

    SplitOptions m_Options;
    VauxScanner* m_pScanner;
    RecordingsTable m_Table;
    std::vector<Output> m_Outputs;
    std::vector<Clip> m_Clips;
    // Per committed video unit, the clip it went to (index in m_Clips).
    std::vector<std::int32_t> m_VideoClip;
    std::int64_t m_llVideoBytes = 0;
    std::int64_t m_llInputEnd = 0;
    bool m_bFailed = false;
    bool m_bAvc = false; // AVC units carry no GOP header: each is a GOP of unknown timecode
    std::int32_t m_lVideoUnits = 0;
    std::int32_t m_lLastGOPUnit = -1; // the video unit of the table's last GOP
    GOPFacts m_LastGOP;
    std::vector<std::uint64_t> m_VideoStarts; // of each committed video unit in the whole stream
    std::vector<std::vector<std::uint8_t>> m_PendingIndex;
    std::vector<std::string> m_Errors;
};

} // namespace tsparse
