#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FileWriter.h"
#include "JobThread.h"
#include "StagedUnit.h"
#include "TSParser/IParserBaseFifo.h"

namespace tsphost {

// A FIFO that appends its committed units, in order, to one file.
//
// The open unit is staged in memory: a buffer of a fixed capacity, allocated once, so that a granted
// pointer stays writable until the unit ends and a discarded unit never reaches the disk. FinishGOP
// writes the unit in one go at the end of the file; only then does it count as committed. Granted
// bytes are zeroed, so bytes the module leaves unwritten read as 0 (unless LeaveGrantsUnzeroed).
//
// A failed write (disk full, EIO, file size limit) cuts the file back to its committed length, makes
// FinishGOP return Unexpected and refuses every later request: what was committed stays as it was.
//
// In record mode (the audio index, whose records come without units) a unit is always open: every
// request opens one if needed, and the bytes acknowledged before a request are final, so a request
// that no longer fits writes them out first. Close commits what is left; DiscardGOP drops only what
// has not been written out yet.
//
// With a writer (UseWriter) a finished unit goes to the writer's thread and the next one is staged in
// another of a fixed number of stages; only when all are waiting for the disk does FinishGOP wait. Units
// count as committed, and are observed, once they are in the file: at a later call, at the latest at
// Close. A failed write is seen there: the file is cut back to its committed length, and from then on
// FinishGOP returns Unexpected and requests are refused. With hold bytes, units are kept in the stage
// until that many have come, and written in one go. Record mode writes as without a writer.
//
// Contract breaks are recorded in Errors() and the call is refused, never a crash: ReqGivePtr with no
// open unit (unit mode), with a negative count, a null out pointer or while an earlier grant waits for
// its AckGivePtr (the earlier grant is dropped); AckGivePtr with no grant or beyond it; DiscardGOP or
// TrimBytesFromEnd with no open unit; a unit larger than the capacity. BeginGOP on an open unit drops
// that unit, as DiscardGOP would: the module does so at the end of a stream.
class FileFifo : public TSParser::IParserBaseFifo {
public:
    enum class Mode { Units, Records };

    struct Unit {
        std::int32_t number; // 0 for the first committed unit
        std::int64_t offset; // where it starts in the file
        std::int32_t size;
        std::int32_t discardsBefore; // units dropped before this one was committed
    };

    // Told of each unit once it is in the file, with its bytes: a host's own record of the ingest
    // comes from what passes, never from reading the file back.
    using CommitObserver = std::function<void(const Unit& unit, const std::uint8_t* bytes)>;

    // name is used in messages only (e.g. "video.m2v").
    FileFifo(std::string name, std::int32_t capacity, Mode mode = Mode::Units);
    virtual ~FileFifo();

    // Before Open: write units on writer's thread, those under holdBytes together.
    void UseWriter(std::shared_ptr<FileWriter> writer, std::int32_t holdBytes = 0);
    // Creates the file; an existing one is refused unless overwrite. False with Errors() filled.
    bool Open(const std::string& path, bool overwrite);
    // With a writer: waits for the units handed to it and takes in what became of them. False once a
    // write has failed.
    bool Flush();
    // Commits what record mode holds, drops an open unit in unit mode, closes the file.
    bool Close();
    void SetCommitObserver(CommitObserver observer) { m_Observer = std::move(observer); }
    // Granted bytes are left as the stage holds them, for a module that writes every byte it is
    // granted (the video): zeroing them would cost a pass over the whole stream.
    void LeaveGrantsUnzeroed() { m_Unit.SetZeroedGrants(false); }
    // The commit observer may post jobs on thread that read the unit's bytes: they are waited for
    // before those bytes are written again or freed.
    void SetObserverThread(std::shared_ptr<JobThread> thread) { m_pObserverThread = std::move(thread); }

    void BeginGOP() override;
    void DiscardGOP() override;
    std::int32_t GetBytesWrittenForThisGOP() override;
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override;
    HXBRESULT FinishGOP() override;
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
    void AckGivePtr(std::int32_t count) override;
    void ReservedSlot7() override;
    void AbortGivePtr() override;

    const std::string& Name() const { return m_Unit.Name(); }
    const std::vector<Unit>& Units() const { return m_Units; }
    std::int64_t CommittedBytes() const { return m_llCommitted; }
    std::int32_t DiscardedUnitCount() const { return m_lDiscarded; }
    // Units left open at a BeginGOP or at Close.
    std::int32_t AbandonedUnitCount() const { return m_lAbandoned; }
    bool HasFailed() const { return m_bFailed; }
    // Write failures and contract breaks, in order; the first is what a user needs to see.
    const std::vector<std::string>& Errors() const { return m_Unit.Errors(); }

private:
    bool WriteOut(std::int32_t size);
    bool Writes() const { return m_pWriter != nullptr && m_eMode == Mode::Units; }
    // Hands the stage's kept units to the writer, taking a free stage for the next ones.
    void Submit();
    // Takes in the writes that are done, in order; with wait, all of them.
    void Collect(bool wait);
    HXBRESULT FinishAndHold();
    // The last job the observer may have posted on the bytes it has been shown so far.
    JobThread::Ticket ObservedUpTo() const;
    void WaitForObserver(JobThread::Ticket ticket) const;

    struct HeldUnit {
        std::int32_t size;
        std::int32_t discardsBefore;
    };
    struct Pending {
        std::unique_ptr<FileWriter::Batch> batch;
        std::vector<HeldUnit> units;
    };

    StagedUnit m_Unit;
    Mode m_eMode;
    int m_iFd = -1;

    std::int64_t m_llCommitted = 0;
    std::vector<Unit> m_Units;
    std::int32_t m_lDiscarded = 0;
    std::int32_t m_lAbandoned = 0;
    bool m_bFailed = false;
    CommitObserver m_Observer;

    std::shared_ptr<FileWriter> m_pWriter;
    std::int32_t m_lHoldBytes = 0;
    FileWriter::Target m_Target;
    std::vector<HeldUnit> m_Held;
    std::deque<Pending> m_Pending;
    struct FreeStage {
        std::unique_ptr<std::uint8_t[]> bytes;
        JobThread::Ticket observed; // jobs on its bytes end by this one
    };
    // The stage freed first is used first, giving the observer's jobs on it the longest time.
    std::deque<FreeStage> m_FreeStages;
    std::shared_ptr<JobThread> m_pObserverThread;
    std::int64_t m_llSubmitted = 0;
};

namespace kFileFifo {
// Stages of a FIFO with a writer: one being filled, the others waiting for the disk.
constexpr int WriterStages = 3;
} // namespace kFileFifo

} // namespace tsphost
