/*
 * Runs a worker thread and passes it one command at a time through a shared parameter, a shared
 * result and two events. CallWorker stores the parameter and signals; the worker picks it up with
 * GetRequest or CheckRequest and must call Reply, or the caller stays blocked.
 */
#include "platform/baseclasses/thread.h"

CAMThread::CAMThread(HRESULT *phr) : m_EventSend(FALSE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() {
    Close();
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) {
        return FALSE;
    }
    DWORD threadId = 0;
    m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &threadId);
    return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    // Held until the reply arrives, so a second caller cannot overwrite the parameter or take the
    // wrong result.
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) {
        return static_cast<DWORD>(E_FAIL);
    }
    m_dwParam = dwParam;
    m_EventSend.Set();
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Close() {
    // The exchange lets just one caller obtain the handle, so it is closed once.
    HANDLE hThread = static_cast<HANDLE>(InterlockedExchangePointer(&m_hThread, nullptr));
    if (hThread != nullptr) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
    }
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD *pParam) {
    if (!m_EventSend.Check()) {
        return FALSE;
    }
    if (pParam != nullptr) {
        *pParam = m_dwParam;
    }
    return TRUE;
}

void CAMThread::Reply(DWORD dw) {
    // Stored before the signal, since the caller reads it on waking.
    m_dwReturnVal = dw;
    m_EventComplete.Set();
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
    // Worker threads call other filters' interfaces directly, so they join the
    // multithreaded apartment.
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DWORD result = static_cast<CAMThread *>(pv)->ThreadProc();
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return result;
}
