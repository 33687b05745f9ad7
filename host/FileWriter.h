#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "JobThread.h"

namespace tsphost {

// One long-lived thread that writes staged bytes to files in the order they were handed over, so that
// the parse thread does not wait for the disk. The writes of one file are tried in order; after one
// fails, the file is cut back to the offset where that write began and its later writes are skipped.
class FileWriter {
public:
    // One file as the writer sees it. Touched only by the writer thread while writes are queued.
    struct Target {
        int fd = -1;
        bool failed = false;
    };

    // Bytes for one write, and what became of it. The results are valid once Done.
    struct Batch {
        Target* target = nullptr;
        std::int64_t offset = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
        std::int32_t size = 0;

        int error = 0;         // errno of the failed write, 0 if it succeeded or was skipped
        int truncateError = 0; // errno of the cut back after it, 0 if that succeeded
        bool skipped = false;  // an earlier write of the file had failed
        std::atomic<bool> done{false};
        JobThread::Ticket ticket = 0;
    };

    // The batch must stay alive until Done.
    void Submit(Batch* batch);
    static bool Done(const Batch& batch) { return batch.done.load(std::memory_order_acquire); }
    void Wait(const Batch& batch);

private:
    static void Write(Batch* batch);

    // Whatever is queued is written before the thread ends.
    JobThread m_Thread;
};

} // namespace tsphost
