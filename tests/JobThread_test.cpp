#include "JobThread.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

using tsphost::JobThread;

TEST(JobThreadTest, JobsRunInTheOrderPostedAndAWaitSeesEveryOneUpToItsTicket) {
    std::vector<int> ran; // touched by the jobs only until a wait
    JobThread thread;
    EXPECT_EQ(thread.LastPosted(), 0u);
    JobThread::Ticket half = 0;
    for (int i = 0; i < 200; ++i) {
        const JobThread::Ticket t = thread.Post([&ran, i] { ran.push_back(i); });
        EXPECT_EQ(t, static_cast<JobThread::Ticket>(i + 1));
        if (i == 99)
            half = t;
    }
    EXPECT_EQ(thread.LastPosted(), 200u);
    thread.Wait(half);
    ASSERT_GE(ran.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    thread.WaitAll();
    ASSERT_EQ(ran.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(JobThreadTest, AJobsExceptionIsThrownAtTheWaitAndTheJobsAfterItStillRun) {
    JobThread thread;
    int after = 0;
    thread.Post([] { throw std::runtime_error("job failed"); });
    const JobThread::Ticket last = thread.Post([&after] { ++after; });
    EXPECT_THROW(thread.Wait(last), std::runtime_error);
    EXPECT_EQ(after, 1);
    // Thrown once.
    EXPECT_NO_THROW(thread.WaitAll());
}

TEST(JobThreadTest, EndingRunsWhatWasPosted) {
    std::vector<int> ran;
    {
        JobThread thread;
        for (int i = 0; i < 50; ++i)
            thread.Post([&ran, i] { ran.push_back(i); });
    }
    ASSERT_EQ(ran.size(), 50u);
    EXPECT_EQ(ran.back(), 49);
}
