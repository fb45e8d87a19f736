/*
 * Checks the kernel-object calls declared by platform/win32.h: events, semaphores, waits on one or
 * several objects, threads, critical sections and interlocked operations. The state cases poll
 * with a zero timeout, so a result follows from the calls before it and not from timing. The
 * blocking cases signal from a second thread and wait with a long but finite limit, which turns a
 * lost wake-up into a failed expectation instead of a hang. The stress and performance cases at
 * the end run the same calls under contention and check totals rather than an order of events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous enough that a wait that times out here has lost its wake-up.
const DWORD kLongWait = 10000;

// Closes the handles it holds when the test ends, also after a failed assertion.
struct Handles {
    // A null from a failed create call is kept here too. The struct must not be copied, because
    // both copies would close the same handles.
    std::vector<HANDLE> handles;

    // Hands the handle back so that a create call can be wrapped in place, even inside an array
    // initialiser.
    HANDLE Add(HANDLE handle) {
        handles.push_back(handle);
        return handle;
    }
    // A fatal gtest assertion returns from the test body, so this still runs. Tests declare their
    // Handles first, which makes it the last local to be destroyed.
    ~Handles() {
        for (HANDLE handle : handles) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    }
};

// Rounds down to whole milliseconds: 49.9 ms counts as 49, so a check for at least 50 passes only
// after the full time. The steady clock ignores changes to the system time.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Event, ManualResetReleasesEveryWaitUntilReset) {
    Handles h;
    HANDLE event = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // A manual-reset event stays set after a satisfied wait, so even an infinite wait returns at
    // once here. Had the wait above consumed the signal, this one would block for good.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWait) {
    Handles h;
    // FALSE asks for auto-reset and TRUE for an event that starts set, so the first wait succeeds
    // without any SetEvent and takes the signal with it.
    HANDLE event = h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Setting twice before a wait still releases only one.
    SetEvent(event);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, TimedWaitLastsItsTimeout) {
    Handles h;
    HANDLE event = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    // Only the lower bound is checked, since a busy machine may return from the wait later than
    // asked.
    EXPECT_GE(MillisecondsSince(start), 50);
}

TEST(Event, SetFromAnotherThreadWakesTheWait) {
    Handles h;
    HANDLE event = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // The pause makes it likely that the main thread is already blocked when the event is set. The
    // result is the same in the other order, because an auto-reset event stays set until a wait
    // takes it.
    std::thread setter([event] {
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0);
    // Joining is required before the std::thread is destroyed, and it keeps the event open until
    // SetEvent has returned.
    setter.join();
}

TEST(Event, RefusesNamesAndWrongHandles) {
    Handles h;
    // Windows itself accepts a named event; this case pins the narrower contract that names are
    // refused. The error code is read right after the call, before another call can replace it.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    // A valid handle of the wrong kind must be told apart from an event, not treated as one.
    EXPECT_FALSE(SetEvent(semaphore));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    // INVALID_HANDLE_VALUE is not null, so a null check alone would let it through.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(Semaphore, WaitsTakeTheCount) {
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 2, 5, nullptr));
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    // Starts at -1, which no count can be, so the 0 expected below proves that the call wrote the
    // value. The count goes 2, 1, 0 through the waits, then 3 and 4 through the releases, within
    // the maximum of 5.
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 3);
}

TEST(Semaphore, ReleaseBeyondTheMaximumFailsAndChangesNothing) {
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 1, 2, nullptr));
    // 1 + 2 would exceed the maximum of 2. The release must fail as a whole and not top the count
    // up to 2, or the release of 1 below would be refused.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    // The third wait times out, which shows that the count was exactly 2 after the successful
    // release.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(Semaphore, ReleaseNearTheLargestMaximumDoesNotOverflow) {
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 0x7FFFFFF0, 0x7FFFFFFF, nullptr));
    ASSERT_NE(semaphore, nullptr);
    // Added in 32 signed bits, these two values would wrap to a negative number and slip past a
    // test against the maximum. Comparing the release with the room left avoids this: 0x7FFFFFFF -
    // 0x7FFFFFF0 = 0xF, exactly what the next release adds.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0x7FFFFFFF, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    LONG previous = 0;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 0xF, &previous));
    EXPECT_EQ(previous, 0x7FFFFFF0);
}

TEST(Semaphore, RefusesInvalidCounts) {
    struct Case {
        LONG initial, maximum;
    };
    // In turn: a maximum of zero, a negative initial count, an initial count above the maximum,
    // and a negative maximum.
    for (Case c : {Case{0, 0}, Case{-1, 1}, Case{2, 1}, Case{0, -5}}) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, -1, nullptr));
    // Confirms that the refused releases of 0 and -1 left the count at zero.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, LowestSignalledIndexWinsAndOnlyItIsTaken) {
    Handles h;
    HANDLE objects[] = {
        h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        h.Add(CreateSemaphoreW(nullptr, 1, 10, nullptr)),
        h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr)),
    };
    // The event at index 0 is unset, so the semaphore at index 1 gives up its single unit. The set
    // event at index 2 must stay untouched, or the next call would time out instead of returning
    // index 2.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_TIMEOUT);
    // Signalled from the highest index down, so the results 0, 1, 2 below can only come from array
    // order and not from the order of signalling.
    SetEvent(objects[2]);
    ReleaseSemaphore(objects[1], 1, nullptr);
    SetEvent(objects[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 2);
}

TEST(WaitForMultipleObjects, WakesForAnyObjectAndTimesOut) {
    Handles h;
    HANDLE objects[] = {
        h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        h.Add(CreateSemaphoreW(nullptr, 0, 10, nullptr)),
    };
    Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 30), WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 30);

    // The array is captured by reference and must outlive the thread, which the join below
    // ensures. The event at index 0 is never set, so only this release can end the second wait.
    std::thread releaser([&objects] {
        Sleep(20);
        ReleaseSemaphore(objects[1], 1, nullptr);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, kLongWait), WAIT_OBJECT_0 + 1);
    releaser.join();
}

TEST(WaitForMultipleObjects, RefusesWhatItCannotServe) {
    Handles h;
    // The event is set, so any call that got past its argument checks and looked at it would
    // report index 0 instead of failing.
    HANDLE event = h.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE withNull[] = {event, nullptr};
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event);
    EXPECT_EQ(WaitForMultipleObjects(0, withNull, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, 0),
              WAIT_FAILED);
    // Exactly 64 entries are accepted, even though they repeat one handle; 65 are refused above.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, tooMany.data(), FALSE, 0),
              WAIT_OBJECT_0);
    // Waiting for all objects is refused even for a single one, where it would mean the same as
    // waiting for any.
    EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// Shared between a test and the thread it starts: the test supplies the event, the thread fills in
// its id. It lives on the test's stack, so the thread must be done with it before the test
// returns.
struct ThreadRun {
    HANDLE go;
    DWORD threadId;
};

// Stores its id before blocking, so the id is there once the thread has ended. The return value
// becomes the thread's exit code.
DWORD WINAPI WaitForGoThenExit(LPVOID parameter) {
    ThreadRun *run = static_cast<ThreadRun *>(parameter);
    run->threadId = GetCurrentThreadId();
    WaitForSingleObject(run->go, INFINITE);
    return 42;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds) {
    Handles h;
    ThreadRun run = {h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)), 0};
    DWORD threadId = 0;
    HANDLE thread = h.Add(CreateThread(nullptr, 0, WaitForGoThenExit, &run, 0, &threadId));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(threadId, GetCurrentThreadId());

    DWORD exitCode = 0;
    // The thread is still held by the unset event, so its handle must not be signalled yet.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, STILL_ACTIVE);

    SetEvent(run.go);
    EXPECT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
    // Read only after the wait on the thread succeeded, which orders it after the thread's own
    // write.
    EXPECT_EQ(run.threadId, threadId);
    // The handle stays usable after the end, until it is closed.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 42u);
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning) {
    Handles h;
    ThreadRun run = {h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)), 0};
    HANDLE finished = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    struct Work {
        ThreadRun *run;
        HANDLE finished;
    } work = {&run, finished};
    // Not added to the handle list, because the test closes this handle itself and a second close
    // would hit a handle that is no longer valid.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            Work *w = static_cast<Work *>(parameter);
            WaitForSingleObject(w->run->go, INFINITE);
            SetEvent(w->finished);
            return 0;
        },
        &work, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(run.go);
    // With the thread handle closed, this event is the only way left to see that the thread ran
    // on.
    EXPECT_EQ(WaitForSingleObject(finished, kLongWait), WAIT_OBJECT_0);
}

TEST(Thread, WaitForMultipleObjectsCoversThreads) {
    Handles h;
    ThreadRun run = {h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)), 0};
    HANDLE objects[] = {
        h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        h.Add(CreateThread(nullptr, 0, WaitForGoThenExit, &run, 0, nullptr)),
    };
    // May happen before the thread reaches its wait; a manual-reset event stays set, so the thread
    // passes either way.
    SetEvent(run.go);
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, kLongWait), WAIT_OBJECT_0 + 1);
}

TEST(Thread, RefusesSuspendedStart) {
    // The null parameter would be dereferenced by the thread function, so the refusal has to come
    // before any thread runs.
    EXPECT_EQ(CreateThread(nullptr, 0, WaitForGoThenExit, nullptr, CREATE_SUSPENDED, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    EnterCriticalSection(&lock);
    EnterCriticalSection(&lock);
    // Ownership depth is now 3. It drops to 2, then 1, where another thread is still shut out, and
    // reaches 0 only with the last leave.
    EXPECT_TRUE(TryEnterCriticalSection(&lock));
    LeaveCriticalSection(&lock);

    // The attempt needs a thread of its own, since the owner would succeed by recursion. Joining
    // before the return makes the result complete.
    auto otherThreadEnters = [&lock] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&lock);
            if (entered) {
                LeaveCriticalSection(&lock);
            }
        });
        other.join();
        return entered;
    };
    LeaveCriticalSection(&lock);
    EXPECT_FALSE(otherThreadEnters());
    LeaveCriticalSection(&lock);
    EXPECT_TRUE(otherThreadEnters());
    DeleteCriticalSection(&lock);
}

TEST(CriticalSection, SerialisesUpdates) {
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    // A plain variable on purpose: only the lock keeps the 4 x 20000 increments from overwriting
    // each other.
    long long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&lock);
                ++total;
                LeaveCriticalSection(&lock);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(total, 80000);
    DeleteCriticalSection(&lock);
}

TEST(Interlocked, OperationsReturnWhatWindowsReturns) {
    LONG value = 5;
    // Increment and decrement return the new value, the other operations the old one.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    // The new value comes before the comparand: 12 is compared with 7, does not match and stays.
    // The call below compares with 12 and stores 1.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);

    int object = 0;
    HANDLE handle = &object;
    EXPECT_EQ(InterlockedExchangePointer(&handle, nullptr), &object);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(InterlockedCompareExchangePointer(&handle, &object, nullptr), nullptr);
    EXPECT_EQ(handle, &object);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
    LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 50000; ++i) {
                InterlockedIncrement(&counter);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 8 * 50000);
}

// Many producers and consumers share a semaphore and an auto-reset event, the consumers waiting
// on both together with a stop event as the sample queues do. Every unit released must be taken
// and every wait must end long before its timeout.
TEST(Stress, NoWakeUpIsLostBetweenManyWaitersAndSignalers) {
    // This makes 80000 units in total. The first producer also sets the event at every hundredth
    // unit, 200 times in all.
    const int kProducers = 4, kConsumers = 6, kUnitsPerProducer = 20000;
    Handles h;
    HANDLE stop = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr));
    HANDLE event = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> taken{0}, eventsTaken{0}, timeouts{0};

    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            // The order sets the priority, as the lowest signalled index wins: stop first, then
            // units, then the event.
            HANDLE waits[] = {stop, semaphore, event};
            for (;;) {
                DWORD result = WaitForMultipleObjects(3, waits, FALSE, kLongWait);
                if (result == WAIT_OBJECT_0 + 1) {
                    ++taken;
                } else if (result == WAIT_OBJECT_0 + 2) {
                    ++eventsTaken;
                } else {
                    // Stop, failure and timeout all end the consumer, but only a timeout is
                    // counted.
                    if (result == WAIT_TIMEOUT) {
                        ++timeouts;
                    }
                    return;
                }
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kUnitsPerProducer; ++i) {
                ReleaseSemaphore(semaphore, 1, nullptr);
                if (p == 0 && i % 100 == 0) {
                    SetEvent(event);
                }
            }
        });
    }
    for (std::thread &producer : producers) {
        producer.join();
    }
    // The stop event would win over pending units, so wait for the consumers to drain first.
    Clock::time_point start = Clock::now();
    // Bounded, so a lost unit leads to a failed count below instead of an endless loop.
    while (taken.load() < kProducers * kUnitsPerProducer && MillisecondsSince(start) < kLongWait) {
        Sleep(1);
    }
    SetEvent(stop);
    for (std::thread &consumer : consumers) {
        consumer.join();
    }
    EXPECT_EQ(taken.load(), kProducers * kUnitsPerProducer);
    EXPECT_GE(eventsTaken.load(), 1);
    // Settings that no wait separates merge into one signal, so 200 is an upper limit and not an
    // exact count.
    EXPECT_LE(eventsTaken.load(), kUnitsPerProducer / 100);
    EXPECT_EQ(timeouts.load(), 0);
}

// Two threads hand a token back and forth through two auto-reset events; a lost wake-up stalls
// the exchange until the timeout.
TEST(Stress, HandOverThroughAutoResetEventsNeverStalls) {
    const int kRounds = 10000;
    Handles h;
    HANDLE ping = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE pong = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> stalls{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(ping, kLongWait) != WAIT_OBJECT_0) {
                ++stalls;
                return;
            }
            SetEvent(pong);
        }
    });
    // Each round sets one event and waits for the answer before the next, so no signal can merge
    // with another. If either side gives up, the other times out and stops as well, and the join
    // returns.
    for (int i = 0; i < kRounds && stalls.load() == 0; ++i) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, kLongWait) != WAIT_OBJECT_0) {
            ++stalls;
        }
    }
    partner.join();
    EXPECT_EQ(stalls.load(), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kInstrumented = true;
#else
const bool kInstrumented = false;
#endif

// The sample queues release a semaphore once per payload on the demux thread and take it on
// the delivery thread.
TEST(Performance, SemaphoreReleaseWaitPairsBetweenTwoThreads) {
    // A run-time skip rather than an #if, so the body is still compiled and the test is reported
    // as skipped.
    if (kInstrumented) {
        GTEST_SKIP() << "timing is meaningless in an instrumented build";
    }
    const int kPairs = 2000000;
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr));
    Clock::time_point start = Clock::now();
    std::thread producer([semaphore] {
        for (int i = 0; i < kPairs; ++i) {
            ReleaseSemaphore(semaphore, 1, nullptr);
        }
    });
    int taken = 0;
    // Ends at the first wait that is not satisfied, which leaves the count short of the target.
    while (taken < kPairs && WaitForSingleObject(semaphore, kLongWait) == WAIT_OBJECT_0) {
        ++taken;
    }
    producer.join();
    long long elapsed = MillisecondsSince(start);
    EXPECT_EQ(taken, kPairs);
    // 2000 ms for 2,000,000 pairs allows one microsecond per pair, with starting and joining the
    // producer included.
    EXPECT_LT(elapsed, 2000) << kPairs << " pairs took " << elapsed << " ms";
}

}  // namespace
