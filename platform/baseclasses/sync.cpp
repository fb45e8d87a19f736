/*
 * Turns a Win32 wait into a yes or no: a timeout or a failed wait gives FALSE, a signalled event
 * TRUE.
 */
#include "platform/baseclasses/sync.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT *phr)
    : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
    if (m_hEvent == nullptr && phr != nullptr && SUCCEEDED(*phr)) {
        *phr = E_OUTOFMEMORY;
    }
}

CAMEvent::~CAMEvent() {
    if (m_hEvent != nullptr) {
        CloseHandle(m_hEvent);
    }
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
    return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
}
