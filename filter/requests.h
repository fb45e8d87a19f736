// Commands that the filter's worker threads take through CAMThread::CallWorker: the demux
// thread and each output pin's delivery thread. Any value other than REQUEST_EXIT starts a run.
#ifndef OSTREL_FILTER_REQUESTS_H
#define OSTREL_FILTER_REQUESTS_H

#include "platform/platform.h"

// Their values mean nothing beyond being distinct; they are the ones the threads have always
// been sent.
constexpr DWORD REQUEST_RUN = 2;
constexpr DWORD REQUEST_EXIT = 5;

#endif
