#include "FileWriter.h"

#include <cerrno>

#include "PortableFile.h"

namespace tsphost {

FileWriter::FileWriter() : m_Thread([this] { Run(); }) {}

FileWriter::~FileWriter() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
    }
    m_Queued.notify_one();
    m_Thread.join();
}

void FileWriter::Submit(Batch* batch) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(batch);
    }
    m_Queued.notify_one();
}

void FileWriter::Wait(const Batch& batch) {
    if (Done(batch))
        return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Finished.wait(lock, [&batch] { return Done(batch); });
}

void FileWriter::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Queued.wait(lock, [this] { return m_bStopping || !m_Queue.empty(); });
        // Whatever is queued is written before the thread ends.
        if (m_Queue.empty())
            return;
        Batch* batch = m_Queue.front();
        m_Queue.pop_front();
        lock.unlock();
        Write(batch);
        lock.lock();
        batch->done.store(true, std::memory_order_release);
        m_Finished.notify_all();
    }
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
