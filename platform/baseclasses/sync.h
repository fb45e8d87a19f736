// Locks and events over the Win32 kernel objects.
#pragma once

#include "platform/win32.h"

// A recursive lock: the thread that holds it may take it again.
class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec &) = delete;
    CCritSec &operator=(const CCritSec &) = delete;
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }

    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }

private:
    CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec for the lifetime of the scope.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec *pLock) : m_pLock(pLock) { m_pLock->Lock(); }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;
    ~CAutoLock() { m_pLock->Unlock(); }

private:
    CCritSec *const m_pLock;
};

// A Win32 event, initially not set. An auto-reset event wakes one waiter and resets itself;
// a manual-reset event stays set until Reset.
class CAMEvent {
public:
    // A failure to create the event is reported through phr, when given and still a success.
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT *phr = nullptr);
    CAMEvent(const CAMEvent &) = delete;
    CAMEvent &operator=(const CAMEvent &) = delete;
    ~CAMEvent();

    // For waits on several objects at once.
    operator HANDLE() const { return m_hEvent; }

    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when the event was set within the timeout (and, for an auto-reset event, taken).
    BOOL Wait(DWORD dwTimeout = INFINITE);
    BOOL Check() { return Wait(0); }

private:
    HANDLE m_hEvent;
};
