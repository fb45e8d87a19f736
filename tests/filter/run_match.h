// A sink's run checked against the payloads of a clip: which payloads it delivered, in file
// order, with their bytes and times, and which it passed over.
#ifndef OSTREL_TESTS_FILTER_RUN_MATCH_H
#define OSTREL_TESTS_FILTER_RUN_MATCH_H

#include <cstddef>
#include <vector>

#include "tests/filter/filter_test_support.h"
#include "tests/support/clips.h"

namespace fixture {

// One sink's current run (after its last flush) against a stream's payloads: each sample is
// the next payload of the file with its bytes, time and sync flag; payloads passed over
// between two samples are lost.
struct RunMatch {
    size_t samples = 0;
    size_t foreign = 0;  // samples that are no payload at or after the one before
    size_t first = 0;    // payload index of the first sample
    size_t next = 0;     // payload index after the last sample
    size_t lost = 0;
    bool endOfStream = false;  // after the last sample

    bool Whole(size_t payloads) const {
        return samples == payloads && foreign == 0 && lost == 0 && endOfStream;
    }
};

// The payload a sample is (bytes, time relative to `segmentStart`, sync flag), searched from
// `from`; payloads.size() when none.
inline size_t FindPayload(const std::vector<ClipPayload> &payloads, size_t from,
                          const SinkSample &sample, REFERENCE_TIME segmentStart) {
    for (size_t index = from; index < payloads.size(); index++) {
        const ClipPayload &payload = payloads[index];
        if (payload.time == segmentStart + sample.start && payload.sync == sample.syncPoint &&
            payload.data == sample.data) {
            return index;
        }
    }
    return payloads.size();
}

inline RunMatch MatchRun(const TestSink &sink, const std::vector<ClipPayload> &payloads) {
    RunMatch run;
    REFERENCE_TIME segmentStart = 0;
    for (const SinkEvent &event : EventsOfCurrentRun(sink)) {
        if (event.kind == SinkEventKind::NewSegment) {
            segmentStart = event.segmentStart;
        } else if (event.kind == SinkEventKind::EndOfStream) {
            run.endOfStream = true;
        } else if (event.kind == SinkEventKind::Sample) {
            run.endOfStream = false;
            const size_t index = FindPayload(payloads, run.next, event.sample, segmentStart);
            if (index == payloads.size()) {
                run.foreign++;
                continue;
            }
            if (run.samples++ == 0) {
                run.first = index;
            } else {
                run.lost += index - run.next;
            }
            run.next = index + 1;
        }
    }
    return run;
}

}  // namespace fixture

#endif
