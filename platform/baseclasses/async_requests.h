// The completed requests of an IAsyncReader whose Request reads at once: Request files each
// sample with its result here, WaitForNext hands them back in order, and a flush wakes every
// waiter. Every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/win32.h"

class CAsyncRequests {
public:
    // What WaitForNext reports for a request that completed before or during a flush.
    enum FlushResult {
        kOwnResult,  // the request's own result
        kWrongState  // VFW_E_WRONG_STATE, the sample handed back all the same
    };

    explicit CAsyncRequests(FlushResult whileFlushing) : m_whileFlushing(whileFlushing) {}
    CAsyncRequests(const CAsyncRequests &) = delete;
    CAsyncRequests &operator=(const CAsyncRequests &) = delete;

    // VFW_E_WRONG_STATE while flushing, when Request must refuse; S_OK otherwise.
    HRESULT CheckAccepting();
    // Files a request read with result `hr`; no reference is taken on the sample.
    void Complete(IMediaSample *pSample, DWORD_PTR dwUser, HRESULT hr);
    // The oldest completed request; VFW_E_TIMEOUT when none completes in time, and while
    // flushing VFW_E_WRONG_STATE with no sample once none is left.
    HRESULT WaitForNext(DWORD dwTimeout, IMediaSample **ppSample, DWORD_PTR *pdwUser);
    void BeginFlush();
    void EndFlush();

private:
    struct Completed {
        IMediaSample *pSample;
        DWORD_PTR dwUser;
        HRESULT hr;
    };

    const FlushResult m_whileFlushing;
    std::mutex m_mutex;  // guards the queue and the flushing flag
    std::condition_variable m_cvCompleted;
    std::deque<Completed> m_completed;
    bool m_bFlushing = false;
};
