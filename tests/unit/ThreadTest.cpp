/*
 * Exercises AfxBeginThread with RecordAndSignal, which writes its thread id, a duplicate of its
 * own thread handle and a marker value into a Work, then sets that Work's event. Each test waits
 * for the event to read the results, then waits for the handle so the worker has finished before
 * the Work it writes to is destroyed. The second test shows that CREATE_SUSPENDED holds the
 * procedure back until ResumeThread.
 */
#include "framework/Thread.h"

#include "support/CurrentThread.h"

#include <gtest/gtest.h>

namespace {

struct Work {
    // A manual-reset event that starts unsignalled; once set, it stays set for every later wait.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE self = nullptr;   // the worker's own handle, signalled once it has wholly ended
    DWORD threadId = 0;
    int seen = 0;
    ~Work()
    {
        // Only a worker that actually ran filled in self. Waiting on it first means the thread has
        // ended before done is closed.
        if (self) {
            ::WaitForSingleObject(self, 10000);
            ::CloseHandle(self);
        }
        ::CloseHandle(done);
    }
};

UINT RecordAndSignal(LPVOID param)
{
    auto* work = static_cast<Work*>(param);
    // The handle is duplicated inside the worker, because only the worker can name its own thread
    // this way.
    work->self = DuplicateCurrentThreadHandle();
    work->threadId = ::GetCurrentThreadId();
    work->seen = 42;
    ::SetEvent(work->done);
    return 0;
}

TEST(AfxBeginThread, RunsTheProcedureWithItsParameterOnAnotherThread)
{
    Work work;
    CWinThread* thread = AfxBeginThread(&RecordAndSignal, &work);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(work.done, 10000));
    EXPECT_EQ(42, work.seen);
    EXPECT_NE(0u, work.threadId);
    EXPECT_NE(::GetCurrentThreadId(), work.threadId);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(work.self, 10000));
}

TEST(AfxBeginThread, ASuspendedThreadWaitsForResume)
{
    Work work;
    CWinThread* thread = AfxBeginThread(&RecordAndSignal, &work, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(nullptr, thread);
    // A suspended worker cannot set done, so a short wait has to time out.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(work.done, 100));
    // The object lives until the procedure returns, so its fields are still valid here.
    const DWORD id = thread->m_nThreadID;
    ::ResumeThread(thread->m_hThread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(work.done, 10000));
    EXPECT_EQ(id, work.threadId);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(work.self, 10000));
}

}  // namespace
