#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tsphost {

// One long-lived thread that runs jobs in the order they were posted, so that the parse thread does not
// pay for them: the writes of the outputs, and work that only reads bytes the parse thread keeps
// unchanged until it has waited for the job.
class JobThread {
public:
    using Ticket = std::uint64_t;

    JobThread();
    // Runs what was posted, then ends.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    Ticket Post(std::function<void()> job);
    // Until the job of this ticket, and every one posted before it, has run. A job's exception is
    // thrown here, as if the job had run on the waiting thread.
    void Wait(Ticket ticket);
    void WaitAll();
    // The ticket of the last job posted, 0 before the first.
    Ticket LastPosted();

private:
    void Run();

    std::mutex m_Mutex;
    std::condition_variable m_Queued;
    std::condition_variable m_Finished;
    std::deque<std::function<void()>> m_Jobs;
    Ticket m_Posted = 0;
    Ticket m_Done = 0;
    std::exception_ptr m_Failure;
    bool m_bStopping = false;
    std::thread m_Thread;
};

} // namespace tsphost
