/*
 * Turns grant and finish calls into units of one file, along two routes. Without a writer, or in
 * record mode, WriteOut writes a unit and records it before it returns. With a writer,
 * FinishAndHold keeps finished units in the stage, Submit queues the stage as one batch, and a
 * later Collect records its units on the calling thread. Both routes share m_Units, m_llCommitted
 * and m_bFailed. UseWriter has to come before Open, and held units depend on Close to reach the
 * file.
 */
#include "FileFifo.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "PortableFile.h"

namespace tsphost {

FileFifo::FileFifo(std::string name, std::int32_t capacity, Mode mode)
    : m_Unit(std::move(name), capacity), m_eMode(mode) {}

FileFifo::~FileFifo() {
    // The writer may still read the stages, and the observer's jobs the freed ones.
    for (const Pending& p : m_Pending)
        m_pWriter->Wait(*p.batch);
    for (const FreeStage& stage : m_FreeStages)
        WaitForObserver(stage.observed);
    // Finished units that are still held and not submitted are lost here; Close is what queues
    // them.
    if (m_iFd >= 0)
        CloseFile(m_iFd);
}

void FileFifo::UseWriter(std::shared_ptr<FileWriter> writer, std::int32_t holdBytes) {
    // Ignored once the file is open, because Open allocates the stages from these settings.
    if (m_iFd >= 0)
        return;
    m_pWriter = std::move(writer);
    m_lHoldBytes = holdBytes > 0 ? holdBytes : 0;
}

bool FileFifo::Open(const std::string& path, bool overwrite) {
    if (m_iFd >= 0) {
        m_Unit.Error("already open");
        return false;
    }
    if (!m_Unit.Allocate(Writes() ? m_lHoldBytes : 0))
        return false;
    if (Writes()) {
        // Counts from 1 because m_Unit has a stage of its own: with WriterStages at 3, two go on
        // the free list. Ticket 0 means that no observer job has to be waited for.
        for (int i = 1; i < kFileFifo::WriterStages; ++i) {
            m_FreeStages.push_back(FreeStage{m_Unit.NewStage(), 0});
            if (!m_FreeStages.back().bytes) {
                m_Unit.Error("cannot allocate the stages for the writer");
                return false;
            }
        }
    }
    const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    m_iFd = OpenFile(path, flags);
    if (m_iFd < 0) {
        m_Unit.Error("cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    m_Target.fd = m_iFd;
    return true;
}

bool FileFifo::Close() {
    // A repeated Close, or one after a failed Open, only reports whether a write or close has
    // failed.
    if (m_iFd < 0)
        return !m_bFailed;
    if (m_Unit.IsOpen()) {
        if (m_eMode == Mode::Records && m_Unit.Bytes() > 0 && !m_bFailed)
            WriteOut(m_Unit.Bytes());
        else if (m_Unit.Bytes() > 0)
            ++m_lAbandoned;
        m_Unit.Drop();
    }
    if (Writes()) {
        // Failures that are already known are taken in first, so that held units are not queued
        // behind them. The full wait comes after Submit, since it covers only batches that are
        // pending.
        Collect(false);
        if (!m_bFailed && !m_Held.empty())
            Submit();
        Collect(true);
        // Clearing the list frees bytes that the observer's jobs may still be reading.
        for (const FreeStage& stage : m_FreeStages)
            WaitForObserver(stage.observed);
        m_FreeStages.clear();
    }
    // Some file systems report a failed write only at close, so an error here counts as a failure
    // too.
    if (CloseFile(m_iFd) != 0 && !m_bFailed) {
        m_bFailed = true;
        m_Unit.Error(std::string("close failed: ") + std::strerror(errno));
    }
    m_iFd = -1;
    // A closed file takes no more units: its stage need not outlive it.
    m_Unit.Release();
    return !m_bFailed;
}

// Writes at explicit offsets and goes on after a short write. With 1000 bytes committed and size
// 300, a first write of 200 leaves 100 to go at offset 1200; the unit is then recorded at 1000 and
// m_llCommitted becomes 1300. Size 0 writes nothing but still records a unit.
bool FileFifo::WriteOut(std::int32_t size) {
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t n =
            WriteAt(m_iFd, m_Unit.Data() + done, static_cast<std::size_t>(size - done), m_llCommitted + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so it is reported as a full disk. The code is saved
            // before later calls can change errno.
            const int err = n < 0 ? errno : ENOSPC;
            m_bFailed = true;
            m_Unit.Error("write of " + std::to_string(size) + " bytes at offset " +
                         std::to_string(m_llCommitted) + " failed: " + std::strerror(err));
            // No partial unit may stay behind the committed ones.
            if (!TruncateFile(m_iFd, m_llCommitted))
                m_Unit.Error(std::string("cannot cut the file back to its committed length: ") +
                             std::strerror(errno));
            return false;
        }
        done += n;
    }
    m_Units.push_back(Unit{static_cast<std::int32_t>(m_Units.size()), m_llCommitted, size, m_lDiscarded});
    m_llCommitted += size;
    if (m_Observer) {
        m_Observer(m_Units.back(), m_Unit.Data());
        // The next grant writes into these bytes.
        WaitForObserver(ObservedUpTo());
    }
    return true;
}

JobThread::Ticket FileFifo::ObservedUpTo() const {
    return m_pObserverThread != nullptr ? m_pObserverThread->LastPosted() : 0;
}

void FileFifo::WaitForObserver(JobThread::Ticket ticket) const {
    if (m_pObserverThread != nullptr && ticket != 0)
        m_pObserverThread->Wait(ticket);
}

bool FileFifo::Flush() {
    if (Writes())
        Collect(true);
    return !m_bFailed;
}

// Offsets come from m_llSubmitted, which runs ahead of m_llCommitted while batches wait. Held
// units of 100 and 50 bytes make a batch of 150 at offset 0, and the next batch starts at 150 even
// if nothing is committed yet.
void FileFifo::Submit() {
    // With no free stage, the stages other than the current one are all in m_Pending, so front()
    // exists. Once its write is done, Collect puts at least that stage back.
    while (m_FreeStages.empty()) {
        m_pWriter->Wait(*m_Pending.front().batch);
        Collect(false);
    }
    auto batch = std::make_unique<FileWriter::Batch>();
    batch->target = &m_Target;
    batch->offset = m_llSubmitted;
    batch->size = m_Unit.Held();
    FreeStage stage = std::move(m_FreeStages.front());
    m_FreeStages.pop_front();
    WaitForObserver(stage.observed);
    batch->bytes = m_Unit.TakeStage(std::move(stage.bytes));
    m_llSubmitted += batch->size;
    // The batch lives on the heap, so this pointer stays good when its owner moves into the deque.
    FileWriter::Batch* queued = batch.get();
    m_Pending.push_back(Pending{std::move(batch), std::move(m_Held)});
    m_Held.clear();
    m_pWriter->Submit(queued);
}

// Stops at the first unfinished batch, so units are recorded in the order they were submitted.
// Units of a failed or skipped batch are never recorded, but its stage is still reused.
void FileFifo::Collect(bool wait) {
    while (!m_Pending.empty()) {
        Pending& p = m_Pending.front();
        if (wait)
            m_pWriter->Wait(*p.batch);
        else if (!FileWriter::Done(*p.batch))
            return;
        const FileWriter::Batch& b = *p.batch;
        if (b.error != 0) {
            m_bFailed = true;
            m_Unit.Error("write of " + std::to_string(b.size) + " bytes at offset " +
                         std::to_string(b.offset) + " failed: " + std::strerror(b.error));
            if (b.truncateError != 0)
                m_Unit.Error(std::string("cannot cut the file back to its committed length: ") +
                             std::strerror(b.truncateError));
        } else if (!b.skipped) {
            // Splits the batch into its units again: for 100 and 50 bytes, the second is observed
            // at byte 100 of the stage.
            std::int32_t at = 0;
            for (const HeldUnit& u : p.units) {
                m_Units.push_back(
                    Unit{static_cast<std::int32_t>(m_Units.size()), m_llCommitted, u.size, u.discardsBefore});
                m_llCommitted += u.size;
                if (m_Observer)
                    m_Observer(m_Units.back(), b.bytes.get() + at);
                at += u.size;
            }
        }
        // The ticket is read after the observer calls, so it covers jobs they have just posted on
        // these bytes.
        m_FreeStages.push_back(FreeStage{std::move(p.batch->bytes), ObservedUpTo()});
        m_Pending.pop_front();
    }
}

HXBRESULT FileFifo::FinishAndHold() {
    const std::int32_t size = m_Unit.Finish();
    Collect(false);
    if (m_bFailed || m_iFd < 0)
        return HXBResult::Unexpected;
    m_Unit.Keep(size);
    // The discard count is taken now, because units may be discarded between this point and the
    // Collect that records this one.
    m_Held.push_back(HeldUnit{size, m_lDiscarded});
    if (m_Unit.Held() >= m_Unit.HoldRoom())
        Submit();
    // Submit may itself have collected a failed batch while it waited for a stage.
    return m_bFailed ? HXBResult::Unexpected : HXBResult::Ok;
}

void FileFifo::BeginGOP() {
    if (Writes())
        Collect(false);
    // In record mode an open unit simply goes on, and its acknowledged bytes are kept.
    if (m_Unit.IsOpen()) {
        if (m_eMode == Mode::Records)
            return;
        ++m_lAbandoned;
    }
    m_Unit.Begin();
}

void FileFifo::DiscardGOP() {
    if (!m_Unit.Discard())
        return;
    ++m_lDiscarded;
    if (m_eMode == Mode::Records)
        m_Unit.Begin();
}

std::int32_t FileFifo::GetBytesWrittenForThisGOP() {
    return m_Unit.Bytes();
}

HXBRESULT FileFifo::TrimBytesFromEnd(std::int32_t count) {
    if (!m_Unit.IsOpen() || m_Unit.GrantPending()) {
        m_Unit.Error("TrimBytesFromEnd with no open unit or a grant waiting");
        return HXBResult::Unexpected;
    }
    return m_Unit.Trim(count);
}

HXBRESULT FileFifo::FinishGOP() {
    if (!m_Unit.IsOpen())
        return HXBResult::Ok;
    if (Writes())
        return FinishAndHold();
    // The size is taken before Begin starts the next unit. WriteOut still finds the bytes in the
    // stage, as no grant comes in between.
    const std::int32_t size = m_Unit.Finish();
    if (m_eMode == Mode::Records)
        m_Unit.Begin();
    if (m_bFailed || m_iFd < 0)
        return HXBResult::Unexpected;
    return WriteOut(size) ? HXBResult::Ok : HXBResult::Unexpected;
}

std::int32_t FileFifo::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    // A failed or closed file holds no grant: the first step may come before it refuses.
    if (!m_Unit.StartRequest(pointer) || m_bFailed || m_iFd < 0)
        return 0;
    if (count < 0) {
        m_Unit.Error("ReqGivePtr(" + std::to_string(count) + ")");
        return 0;
    }
    if (!m_Unit.IsOpen()) {
        if (m_eMode == Mode::Units) {
            m_Unit.Error("ReqGivePtr with no open unit");
            return 0;
        }
        m_Unit.Begin();
    }
    // With 900 bytes acknowledged and room for 100, a request for 200 writes out the 900 and is
    // granted from the emptied stage. If nothing is acknowledged there is nothing to write, and
    // Grant alone decides.
    if (m_eMode == Mode::Records && count > m_Unit.Room() && m_Unit.Bytes() > 0) {
        // What was acknowledged is final: it goes out and the unit stays open, empty.
        const std::int32_t size = m_Unit.Bytes();
        m_Unit.Begin();
        if (!WriteOut(size))
            return 0;
    }
    return m_Unit.Grant(count, pointer);
}

void FileFifo::AckGivePtr(std::int32_t count) {
    if (!m_Unit.Ack(count))
        m_Unit.Error("AckGivePtr(" + std::to_string(count) + ") beyond the grant of " +
                     std::to_string(m_Unit.GrantLeft()) + " bytes");
}

void FileFifo::ReservedSlot7() {
    m_Unit.Error("the unused slot 7 was called");
}

void FileFifo::AbortGivePtr() {
    m_Unit.Abort();
}

} // namespace tsphost
