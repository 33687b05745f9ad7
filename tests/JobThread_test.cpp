/*
 * Exercises a worker that runs posted jobs in order. Post returns a ticket counting up from 1, and
 * Wait blocks until the job with that ticket has run. A job's exception comes out of a later wait,
 * and destroying the thread finishes its queue.
 */
#include "JobThread.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

using tsphost::JobThread;

TEST(JobThreadTest, JobsRunInTheOrderPostedAndAWaitSeesEveryOneUpToItsTicket) {
    // Each job writes its own slot: the jobs after a wait still run while the slots before it are read.
    std::vector<int> ranAs(200, -1);
    int next = 0; // touched by the job thread only
    // Declared after ranAs and next, so it is destroyed before the variables its jobs write to.
    JobThread thread;
    EXPECT_EQ(thread.LastPosted(), 0u);
    JobThread::Ticket half = 0;
    for (int i = 0; i < 200; ++i) {
        int* slot = &ranAs[static_cast<std::size_t>(i)];
        const JobThread::Ticket t = thread.Post([slot, &next] { *slot = next++; });
        EXPECT_EQ(t, static_cast<JobThread::Ticket>(i + 1));
        if (i == 99)
            half = t;
    }
    EXPECT_EQ(thread.LastPosted(), 200u);
    thread.Wait(half);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ranAs[static_cast<std::size_t>(i)], i);
    thread.WaitAll();
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(ranAs[static_cast<std::size_t>(i)], i);
}

TEST(JobThreadTest, AJobsExceptionIsThrownAtTheWaitAndTheJobsAfterItStillRun) {
    JobThread thread;
    int after = 0;
    thread.Post([] { throw std::runtime_error("job failed"); });
    const JobThread::Ticket last = thread.Post([&after] { ++after; });
    // Ticket 1 failed, yet waiting on ticket 2 throws after job 2 has run, so after is already 1.
    EXPECT_THROW(thread.Wait(last), std::runtime_error);
    EXPECT_EQ(after, 1);
    // Thrown once.
    EXPECT_NO_THROW(thread.WaitAll());
}

TEST(JobThreadTest, EndingRunsWhatWasPosted) {
    std::vector<int> ran;
    {
        // No wait here: the destructor at the end of this scope must finish all 50 jobs.
        JobThread thread;
        for (int i = 0; i < 50; ++i)
            thread.Post([&ran, i] { ran.push_back(i); });
    }
    ASSERT_EQ(ran.size(), 50u);
    EXPECT_EQ(ran.back(), 49);
}
