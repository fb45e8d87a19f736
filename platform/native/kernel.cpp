// Kernel objects on the C++ standard library. Each object has its own lock and a list of the
// threads waiting on it; a waiter links itself into the list of every object it waits on while
// holding that object's lock, after finding it not signalled, so a signal that follows the check
// always finds the waiter and wakes it. Signals are never consumed by waking: a woken waiter
// takes the object under its lock like any other caller, or waits again.
// Between two threads handing work over, the signal a waiter waits for usually comes within
// microseconds, while blocking and waking costs a system call on each side. So a wait with a
// timeout first watches its objects for a short while, and so does a contended critical
// section, as Windows critical sections with a spin count do.
#include "platform/native/kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <new>
#include <thread>

namespace {

enum ObjectKind {
    OBJECT_EVENT,
    OBJECT_SEMAPHORE,
    OBJECT_THREAD,
};

struct Waiter {
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false;
};

struct WaitLink {
    WaitLink *prev;
    WaitLink *next;
    Waiter *waiter;
};

struct KernelObject {
    ObjectKind kind;
    std::atomic<int> references;
    std::mutex lock;
    WaitLink waiters;  // sentinel of a circular list
    bool manualReset;
    // Written under the lock; also read without it by a spinning waiter, which then takes
    // the signal under the lock.
    std::atomic<bool> signalled;  // a set event, an ended thread
    std::atomic<LONG> count;
    LONG maximum;
    DWORD exitCode;
};

// Rounds a waiter watches its objects, and a contended critical section tries again, before
// blocking: a few microseconds.
constexpr int kWaitSpinRounds = 100;
constexpr DWORD kCriticalSectionSpinCount = 250;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct ThreadStart {
    KernelObject *object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    DWORD threadId;
};

using Clock = std::chrono::steady_clock;

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> s_nextThreadId{1};

KernelObject *NewObject(ObjectKind kind, int references) {
    KernelObject *object = new (std::nothrow) KernelObject();
    if (object == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    object->kind = kind;
    object->references.store(references);
    object->waiters.prev = &object->waiters;
    object->waiters.next = &object->waiters;
    return object;
}

void ReleaseObject(KernelObject *object) {
    if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete object;
    }
}

KernelObject *ObjectFromHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<KernelObject *>(handle);
}

KernelObject *ObjectOfKind(HANDLE handle, ObjectKind kind) {
    KernelObject *object = ObjectFromHandle(handle);
    if (object != nullptr && object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Called with the object's lock held. Returns whether the caller now owns the signal, taking it
// from an auto-reset event or a semaphore.
bool TakeSignal(KernelObject *object) {
    switch (object->kind) {
        case OBJECT_EVENT:
            if (!object->signalled) {
                return false;
            }
            if (!object->manualReset) {
                object->signalled = false;
            }
            return true;
        case OBJECT_SEMAPHORE:
            if (object->count == 0) {
                return false;
            }
            --object->count;
            return true;
        case OBJECT_THREAD:
            return object->signalled;
    }
    return false;
}

// Called with the object's lock held. A waiter cannot leave before it has unlinked itself under
// that lock, so its record stays valid here.
void WakeWaiters(KernelObject *object) {
    for (WaitLink *link = object->waiters.next; link != &object->waiters; link = link->next) {
        Waiter *waiter = link->waiter;
        {
            std::lock_guard<std::mutex> guard(waiter->lock);
            waiter->woken = true;
        }
        waiter->wake.notify_one();
    }
}

void LinkWaiter(KernelObject *object, WaitLink *link, Waiter *waiter) {
    link->waiter = waiter;
    link->next = &object->waiters;
    link->prev = object->waiters.prev;
    object->waiters.prev->next = link;
    object->waiters.prev = link;
}

void UnlinkWaiter(KernelObject *object, WaitLink *link) {
    std::lock_guard<std::mutex> guard(object->lock);
    link->prev->next = link->next;
    link->next->prev = link->prev;
}

bool LooksSignalled(const KernelObject *object) {
    switch (object->kind) {
        case OBJECT_EVENT:
        case OBJECT_THREAD:
            return object->signalled.load(std::memory_order_relaxed);
        case OBJECT_SEMAPHORE:
            return object->count.load(std::memory_order_relaxed) != 0;
    }
    return false;
}

// Index of the first object whose signal was taken, or count when none was signalled. An
// object that does not look signalled is not locked: a signal that comes meanwhile counts as
// coming after the look, as it would after a wait that ended just before.
DWORD TakeFirstSignal(KernelObject *const *objects, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (!LooksSignalled(objects[i])) {
            continue;
        }
        std::lock_guard<std::mutex> guard(objects[i]->lock);
        if (TakeSignal(objects[i])) {
            return i;
        }
    }
    return count;
}

// As TakeFirstSignal, linking the waiter into every object found not signalled; *linked tells
// how many objects, from the first, carry a link afterwards.
DWORD TakeFirstSignalOrLink(KernelObject *const *objects, DWORD count, WaitLink *links,
                            Waiter *waiter, DWORD *linked) {
    for (DWORD i = 0; i < count; ++i) {
        std::lock_guard<std::mutex> guard(objects[i]->lock);
        if (TakeSignal(objects[i])) {
            *linked = i;
            return i;
        }
        LinkWaiter(objects[i], &links[i], waiter);
    }
    *linked = count;
    return count;
}

// Returns false when the deadline passed without a wake-up.
bool SleepUntilWoken(Waiter *waiter, DWORD milliseconds, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(waiter->lock);
    if (milliseconds == INFINITE) {
        waiter->wake.wait(guard, [waiter] { return waiter->woken; });
        return true;
    }
    return waiter->wake.wait_until(guard, deadline, [waiter] { return waiter->woken; });
}

DWORD WaitForAny(KernelObject *const *objects, DWORD count, DWORD milliseconds) {
    DWORD index = TakeFirstSignal(objects, count);
    if (index < count) {
        return WAIT_OBJECT_0 + index;
    }
    if (milliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    for (int round = 0; round < kWaitSpinRounds; ++round) {
        CpuRelax();
        for (DWORD i = 0; i < count; ++i) {
            if (LooksSignalled(objects[i])) {
                index = TakeFirstSignal(objects, count);
                if (index < count) {
                    return WAIT_OBJECT_0 + index;
                }
                break;
            }
        }
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Waiter waiter;
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
    for (;;) {
        waiter.woken = false;
        DWORD linked = 0;
        index = TakeFirstSignalOrLink(objects, count, links, &waiter, &linked);
        bool woken = index < count || SleepUntilWoken(&waiter, milliseconds, deadline);
        for (DWORD i = 0; i < linked; ++i) {
            UnlinkWaiter(objects[i], &links[i]);
        }
        if (index < count) {
            return WAIT_OBJECT_0 + index;
        }
        if (!woken) {
            return WAIT_TIMEOUT;
        }
    }
}

void ThreadMain(ThreadStart start) {
    t_threadId = start.threadId;
    DWORD exitCode = start.routine(start.parameter);
    KernelObject *object = start.object;
    {
        std::lock_guard<std::mutex> guard(object->lock);
        object->exitCode = exitCode;
        object->signalled = true;
        WakeWaiters(object);
    }
    ReleaseObject(object);
}

}  // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    KernelObject *object = NewObject(OBJECT_EVENT, 1);
    if (object == nullptr) {
        return nullptr;
    }
    object->manualReset = bManualReset != FALSE;
    object->signalled = bInitialState != FALSE;
    return object;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(lpEventAttributes, bManualReset, bInitialState, nullptr);
}

BOOL SetEvent(HANDLE hEvent) {
    KernelObject *object = ObjectOfKind(hEvent, OBJECT_EVENT);
    if (object == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    object->signalled = true;
    WakeWaiters(object);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    KernelObject *object = ObjectOfKind(hEvent, OBJECT_EVENT);
    if (object == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    object->signalled = false;
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    KernelObject *object = NewObject(OBJECT_SEMAPHORE, 1);
    if (object == nullptr) {
        return nullptr;
    }
    object->count = lInitialCount;
    object->maximum = lMaximumCount;
    return object;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount, nullptr);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    KernelObject *object = ObjectOfKind(hSemaphore, OBJECT_SEMAPHORE);
    if (object == nullptr) {
        return FALSE;
    }
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    // The sum is formed in 64 bits: near the maximum a 32-bit sum would overflow.
    if (int64_t{object->count} + lReleaseCount > object->maximum) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (lpPreviousCount != nullptr) {
        *lpPreviousCount = object->count;
    }
    object->count += lReleaseCount;
    WakeWaiters(object);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    KernelObject *object = ObjectFromHandle(hHandle);
    if (object == nullptr) {
        return WAIT_FAILED;
    }
    return WaitForAny(&object, 1, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (bWaitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KernelObject *objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        objects[i] = ObjectFromHandle(lpHandles[i]);
        if (objects[i] == nullptr) {
            return WAIT_FAILED;
        }
    }
    return WaitForAny(objects, nCount, dwMilliseconds);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // One reference for the handle, one for the running thread.
    KernelObject *object = NewObject(OBJECT_THREAD, 2);
    if (object == nullptr) {
        return nullptr;
    }
    ThreadStart start = {object, lpStartAddress, lpParameter, s_nextThreadId.fetch_add(1)};
    try {
        std::thread(ThreadMain, start).detach();
    } catch (const std::exception &) {
        delete object;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId != nullptr) {
        *lpThreadId = start.threadId;
    }
    return object;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    KernelObject *object = ObjectOfKind(hThread, OBJECT_THREAD);
    if (object == nullptr) {
        return FALSE;
    }
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    *lpExitCode = object->signalled ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) {
        t_threadId = s_nextThreadId.fetch_add(1);
    }
    return t_threadId;
}

BOOL CloseHandle(HANDLE hObject) {
    KernelObject *object = ObjectFromHandle(hObject);
    if (object == nullptr) {
        return FALSE;
    }
    ReleaseObject(object);
    return TRUE;
}

void OutputDebugStringA(LPCSTR lpOutputString) {
    std::fputs(lpOutputString, stderr);
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

ULONGLONG GetTickCount64() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

namespace {

std::recursive_mutex &LockOf(LPCRITICAL_SECTION lpCriticalSection) {
    return *std::launder(reinterpret_cast<std::recursive_mutex *>(lpCriticalSection->Lock));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionAndSpinCount(lpCriticalSection, kCriticalSectionSpinCount);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                           DWORD dwSpinCount) {
    new (lpCriticalSection->Lock) std::recursive_mutex();
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    std::recursive_mutex &lock = LockOf(lpCriticalSection);
    for (DWORD round = 0; round < lpCriticalSection->SpinCount; ++round) {
        if (lock.try_lock()) {
            return;
        }
        CpuRelax();
    }
    lock.lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return LockOf(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    LockOf(lpCriticalSection).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    LockOf(lpCriticalSection).~recursive_mutex();
}
