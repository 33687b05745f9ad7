/*
 * Runs each batch's write as a job on the one thread and leaves the outcome in the batch. The
 * outcome fields are plain variables: the release store to done publishes them to a caller that
 * has seen Done return true.
 */
#include "FileWriter.h"

#include <cerrno>

#include "PortableFile.h"

namespace tsphost {

void FileWriter::Submit(Batch* batch) {
    batch->ticket = m_Thread.Post([batch] {
        Write(batch);
        batch->done.store(true, std::memory_order_release);
    });
}

void FileWriter::Wait(const Batch& batch) {
    if (!Done(batch))
        m_Thread.Wait(batch.ticket);
}

void FileWriter::Write(Batch* batch) {
    Target* target = batch->target;
    if (target->failed) {
        batch->skipped = true;
        return;
    }
    std::int64_t done = 0;
    while (done < batch->size) {
        const std::int64_t n = WriteAt(target->fd, batch->bytes.get() + done,
                                       static_cast<std::size_t>(batch->size - done), batch->offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 leaves errno unset, so it counts as a full disk.
            batch->error = n < 0 ? errno : ENOSPC;
            target->failed = true;
            // No partial write may stay behind the ones before it.
            if (!TruncateFile(target->fd, batch->offset))
                batch->truncateError = errno;
            return;
        }
        done += n;
    }
}

} // namespace tsphost
