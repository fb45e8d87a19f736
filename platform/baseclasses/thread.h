// A worker thread that takes commands from its owner one at a time.
#pragma once

#include "platform/baseclasses/sync.h"

// CallWorker hands a command value to the thread and blocks until the thread answers it with
// Reply; the thread waits for commands with GetRequest. The owner ends the thread by having it
// leave ThreadProc, then exchanging m_hThread with null, waiting for the handle and closing it
// (which is what Close does).
class CAMThread {
public:
    // Event creation failures are reported through phr, when given.
    explicit CAMThread(HRESULT *phr = nullptr);
    CAMThread(const CAMThread &) = delete;
    CAMThread &operator=(const CAMThread &) = delete;
    // Waits for a thread that still exists: the owner must have ended it.
    virtual ~CAMThread();

    // Starts ThreadProc on a new thread; FALSE when a thread exists already or none starts.
    BOOL Create();
    // The thread's reply to dwParam, or E_FAIL when there is no thread.
    DWORD CallWorker(DWORD dwParam);
    // Waits until the thread has ended and closes its handle.
    void Close();
    BOOL ThreadExists() const { return m_hThread != nullptr; }

    // On the thread: blocks until a command arrives and returns it.
    DWORD GetRequest();
    // On the thread: takes a pending command without blocking; FALSE when there is none.
    BOOL CheckRequest(DWORD *pParam);
    // On the thread: answers the command taken, releasing the caller of CallWorker.
    void Reply(DWORD dw);

protected:
    virtual DWORD ThreadProc() = 0;

    HANDLE m_hThread = nullptr;

private:
    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    CAMEvent m_EventSend;      // auto-reset: a command is waiting
    CAMEvent m_EventComplete;  // auto-reset: the thread has replied
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    CCritSec m_AccessLock;  // one CallWorker or Create at a time
};
