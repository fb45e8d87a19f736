// Layout of a fuzz_queue input: a sequence of queue operations. Each starts with one byte, the
// operation in its top three bits and a parameter in the low five; the sample operations take
// their payload length from the bytes after it.
#ifndef OSTREL_FUZZ_QUEUE_INPUT_H
#define OSTREL_FUZZ_QUEUE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzinput {

enum class QueueOpKind : uint8_t {
    Sample,       // one sample of up to 8 KiB: parameter << 8 | next byte
    LargeSample,  // one sample of up to kQueueLargestPayload: (parameter << 16 | next two) mod
    EndOfStream,  // one end-of-stream entry
    Pop,          // the consumer takes parameter + 1 entries, as many as there are
    Open,
    CloseAndClear,
    Oversize,  // a reservation of UINT32_MAX - parameter bytes, which must be refused
    Burst,     // parameter + 1 samples with the payload length in the next byte
};

constexpr uint32_t kQueueLargestPayload = 128 * 1024;

struct QueueOp {
    QueueOpKind kind;
    uint32_t parameter;
    uint32_t payload;  // the sample operations' payload length
};

// The operation at *at, moving *at past it; false at the end of the input. An operation cut
// short by the end of the input reads its missing bytes as zero.
inline bool NextQueueOp(const uint8_t *data, size_t size, size_t *at, QueueOp *op) {
    if (*at >= size) {
        return false;
    }
    auto next = [&]() -> uint32_t { return *at < size ? data[(*at)++] : 0; };
    const uint32_t first = next();
    op->kind = QueueOpKind(first >> 5);
    op->parameter = first & 0x1F;
    op->payload = 0;
    if (op->kind == QueueOpKind::Sample || op->kind == QueueOpKind::Burst) {
        op->payload = next();
        if (op->kind == QueueOpKind::Sample) {
            op->payload |= op->parameter << 8;
        }
    } else if (op->kind == QueueOpKind::LargeSample) {
        const uint32_t high = next();
        op->payload = (op->parameter << 16 | high << 8 | next()) % (kQueueLargestPayload + 1);
    }
    return true;
}

inline void AppendQueueOp(std::vector<uint8_t> &out, QueueOpKind kind, uint32_t parameter = 0) {
    out.push_back(uint8_t(uint32_t(kind) << 5 | (parameter & 0x1F)));
}

inline void AppendSample(std::vector<uint8_t> &out, uint32_t payload) {
    if (payload < 0x2000) {
        AppendQueueOp(out, QueueOpKind::Sample, payload >> 8);
        out.push_back(uint8_t(payload));
    } else {
        AppendQueueOp(out, QueueOpKind::LargeSample, payload >> 16);
        out.push_back(uint8_t(payload >> 8));
        out.push_back(uint8_t(payload));
    }
}

}  // namespace fuzzinput

#endif
