/*
 * Passes finished read requests from the thread that files them to a thread that waits, first in,
 * first out. One mutex covers the queue and the flushing flag, and one condition variable signals
 * a new entry or the start of a flush. A flush does not empty the queue: waiters drain what is
 * left and only then are turned away without a sample.
 */
#include "platform/baseclasses/async_requests.h"

#include <chrono>

HRESULT CAsyncRequests::CheckAccepting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bFlushing ? VFW_E_WRONG_STATE : S_OK;
}

void CAsyncRequests::Complete(IMediaSample *pSample, DWORD_PTR dwUser, HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completed.push_back({pSample, dwUser, hr});
    m_cvCompleted.notify_all();
}

HRESULT CAsyncRequests::WaitForNext(DWORD dwTimeout, IMediaSample **ppSample, DWORD_PTR *pdwUser) {
    if (ppSample == nullptr || pdwUser == nullptr) {
        return E_POINTER;
    }
    *ppSample = nullptr;
    *pdwUser = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A flush also satisfies this test, so a waiter can wake to an empty queue; the check after
    // the wait handles that case.
    const auto ready = [this] { return !m_completed.empty() || m_bFlushing; };
    if (dwTimeout == INFINITE) {
        m_cvCompleted.wait(lock, ready);
    } else if (!m_cvCompleted.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
        return VFW_E_TIMEOUT;
    }
    if (m_completed.empty()) {
        return VFW_E_WRONG_STATE;
    }
    const Completed completed = m_completed.front();
    m_completed.pop_front();
    *ppSample = completed.pSample;
    *pdwUser = completed.dwUser;
    return m_bFlushing && m_whileFlushing == kWrongState ? VFW_E_WRONG_STATE : completed.hr;
}

void CAsyncRequests::BeginFlush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFlushing = true;
    m_cvCompleted.notify_all();
}

void CAsyncRequests::EndFlush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFlushing = false;
}
