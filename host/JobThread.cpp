/*
 * Runs posted jobs one at a time on a worker thread and lets callers wait for them by number. One
 * mutex guards the queue and both counters; as jobs leave in posting order, a job has run once
 * m_Done reaches its ticket. An exception from a job is kept until a Wait call rethrows it.
 */
#include "JobThread.h"

#include <utility>

namespace tsphost {

// m_Thread is declared last, so the members Run uses exist before it starts.
JobThread::JobThread() : m_Thread([this] { Run(); }) {}

JobThread::~JobThread() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
    }
    m_Queued.notify_one();
    m_Thread.join();
}

JobThread::Ticket JobThread::Post(std::function<void()> job) {
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Jobs.push_back(std::move(job));
        ticket = ++m_Posted;
    }
    m_Queued.notify_one();
    return ticket;
}

void JobThread::Wait(Ticket ticket) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Finished.wait(lock, [this, ticket] { return m_Done >= ticket; });
    if (m_Failure)
        std::rethrow_exception(std::exchange(m_Failure, nullptr));
}

void JobThread::WaitAll() {
    Wait(LastPosted());
}

JobThread::Ticket JobThread::LastPosted() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Posted;
}

void JobThread::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Queued.wait(lock, [this] { return m_bStopping || !m_Jobs.empty(); });
        if (m_Jobs.empty())
            return;
        std::function<void()> job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // Keeps the first failure; later ones are dropped until Wait has taken it.
        if (failure && !m_Failure)
            m_Failure = failure;
        ++m_Done;
        m_Finished.notify_all();
    }
}

} // namespace tsphost
