// The sample queue's ring under a fuzzed sequence of reservations, pops, opens and closes,
// driven on one thread the way the queue's producer and consumer drive it (each step under the
// ring's lock, the semaphore taken before a pop) and checked after every step against a model:
// a deque of the entries with their bytes. Any disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "filter/circular_queue.h"
#include "fuzz/queue_input.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(QueueEntryHeader);
// Bounds on what the model lets the queue hold and on the bytes one run pushes, so that a run
// stays fast. The fill stays within QUEUE_ROOM_LIMIT and one large entry, about the most that a
// producer waiting for room before every entry can queue.
constexpr uint64_t kModelFillLimit = QUEUE_ROOM_LIMIT + fuzzinput::kQueueLargestPayload;
constexpr size_t kModelEntryLimit = 1024;
constexpr uint64_t kRunByteLimit = 4 * QUEUE_ROOM_LIMIT;
// Every growth copies the ring: a run of small entries that each grow a full ring by a few
// bytes would take long.
constexpr uint32_t kRunGrowthLimit = 32;
constexpr uint32_t kPatternLength = 251;

struct ModelEntry {
    QueueEntryHeader header;
    std::vector<uint8_t> payload;
};

struct Model {
    std::deque<ModelEntry> entries;
    uint64_t fill = 0;
    bool closed = false;
    // The room event: set by Open and CloseAndClear and by the pop that brings the fill down to
    // the resume level, reset by a reservation that leaves it beyond the limit.
    bool room = false;
    uint32_t serial = 0;
    uint64_t pushed = 0;  // bytes of every entry reserved so far
    uint32_t growths = 0;
};

// Where a reservation must go and how large the ring must be afterwards.
struct Placement {
    uint32_t offset;
    uint32_t capacity;
};

void Require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_queue: model mismatch: %s\n", what);
        std::abort();
    }
}

bool IsSignalled(HANDLE handle) {
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

bool IsWrapped(const CCircularQueue &queue) {
    return queue.EntryCount() > 0 && queue.WriteOffset() <= queue.ReadOffset();
}

Placement ExpectedPlacement(const CCircularQueue &queue, uint32_t size) {
    const uint32_t capacity = queue.Capacity();
    const uint32_t read = queue.ReadOffset();
    const uint32_t write = queue.WriteOffset();
    if (IsWrapped(queue)) {
        const uint32_t room = read - write;
        return {write, room >= size ? capacity : capacity + size - room};
    }
    if (write + size <= capacity) {
        return {write, capacity};
    }
    if (size <= read) {
        return {0, capacity};
    }
    return {write, write + size};
}

ModelEntry MakeEntry(Model *model, uint32_t kind, uint32_t payloadLength) {
    const uint32_t serial = ++model->serial;
    ModelEntry entry = {};
    entry.header.kind = kind;
    entry.header.payloadLength = payloadLength;
    if (kind == ENTRY_SAMPLE) {
        entry.header.startTime = int64_t(uint64_t(serial) * 0x9E3779B97F4A7C15ull);
        entry.header.syncPoint = serial & 1;
    }
    // A pattern of prime length, different for every entry, so that bytes moved by anything
    // but a multiple of it show.
    uint8_t pattern[kPatternLength];
    for (uint32_t i = 0; i < kPatternLength; ++i) {
        pattern[i] = uint8_t(serial * 131 + i * 7);
    }
    entry.payload.resize(payloadLength);
    for (uint32_t at = 0; at < payloadLength; at += kPatternLength) {
        const uint32_t left = payloadLength - at;
        std::memcpy(entry.payload.data() + at, pattern,
                    left < kPatternLength ? left : kPatternLength);
    }
    return entry;
}

bool SameHeader(const QueueEntryHeader &a, const QueueEntryHeader &b) {
    return a.startTime == b.startTime && a.sample == b.sample && a.kind == b.kind &&
           a.payloadLength == b.payloadLength && a.syncPoint == b.syncPoint &&
           a.discontinuity == b.discontinuity;
}

// Walks the ring from the read offset and finds every model entry in order, each inside one
// of the occupied runs, with its header and, when asked, its payload.
void CheckEntries(const CCircularQueue &queue, const Model &model, bool payloads) {
    QueueEntryHeader head;
    const BYTE *payload = nullptr;
    queue.PeekFront(&head, &payload);
    const BYTE *base = payload - kHeaderSize - queue.ReadOffset();

    const bool wrapped = IsWrapped(queue);
    uint32_t offset = queue.ReadOffset();
    uint32_t runEnd = wrapped ? queue.Capacity() - queue.WrapGap() : queue.WriteOffset();
    bool lowerRun = !wrapped;
    for (const ModelEntry &entry : model.entries) {
        if (!lowerRun && offset == runEnd) {
            offset = 0;
            runEnd = queue.WriteOffset();
            lowerRun = true;
        }
        const uint32_t size = kHeaderSize + entry.header.payloadLength;
        Require(offset <= runEnd && size <= runEnd - offset, "an entry straddles its run");
        QueueEntryHeader header;
        std::memcpy(&header, base + offset, sizeof header);
        Require(SameHeader(header, entry.header), "entry header");
        if (payloads) {
            Require(entry.payload.empty() ||
                        std::memcmp(base + offset + kHeaderSize, entry.payload.data(),
                                    entry.payload.size()) == 0,
                    "entry payload");
        }
        offset += size;
    }
    Require(lowerRun && offset == queue.WriteOffset(), "the entries end at the write offset");
}

// The semaphore holds one unit per entry: a release reports the count before it.
LONG SemaphoreCount(const CCircularQueue &queue) {
    LONG previous = -1;
    Require(ReleaseSemaphore(queue.EntrySemaphore(), 1, &previous) != FALSE, "semaphore release");
    Require(IsSignalled(queue.EntrySemaphore()), "semaphore unit taken back");
    return previous;
}

void CheckQueue(const CCircularQueue &queue, const Model &model, bool payloads) {
    Require(queue.EntryCount() == LONG(model.entries.size()), "entry count");
    Require(queue.FillLevel() == model.fill, "fill level");
    Require(queue.IsClosed() == model.closed, "closed state");
    Require(SemaphoreCount(queue) == queue.EntryCount(), "semaphore count");
    Require(IsSignalled(queue.RoomEvent()) == model.room, "room event");

    if (model.entries.empty()) {
        Require(queue.ReadOffset() == 0 && queue.WriteOffset() == 0 && queue.WrapGap() == 0,
                "an empty queue has all offsets 0");
        return;
    }
    Require(queue.WriteOffset() <= queue.Capacity() && queue.WrapGap() <= queue.Capacity(),
            "offsets inside the ring");
    if (IsWrapped(queue)) {
        Require(queue.ReadOffset() < queue.Capacity() - queue.WrapGap(),
                "the read offset before the wrap gap");
    } else {
        Require(queue.WrapGap() == 0, "no wrap gap while the data is in one piece");
    }
    CheckEntries(queue, model, payloads);
}

// Reserves and fills one entry as the pin does; true when the ring grew.
bool Push(CCircularQueue &queue, Model *model, uint32_t kind, uint32_t payloadLength) {
    const uint32_t size = kHeaderSize + payloadLength;
    if (model->fill + size > kModelFillLimit || model->entries.size() >= kModelEntryLimit ||
        model->pushed + size > kRunByteLimit) {
        return false;
    }
    CAutoLock lock(&queue);
    const uint32_t capacityBefore = queue.Capacity();
    const Placement expected = ExpectedPlacement(queue, size);
    if (!model->closed && expected.capacity != capacityBefore) {
        if (model->growths == kRunGrowthLimit) {
            return false;
        }
        ++model->growths;
    }
    BYTE *place = queue.Reserve(size);
    if (model->closed) {
        Require(place == nullptr, "a closed queue refuses");
        return false;
    }
    Require(place != nullptr, "reservation");
    Require(queue.WriteOffset() == expected.offset + size, "placement");
    Require(queue.Capacity() == expected.capacity, "capacity after the reservation");

    ModelEntry entry = MakeEntry(model, kind, payloadLength);
    std::memcpy(place, &entry.header, sizeof entry.header);
    if (payloadLength != 0) {
        std::memcpy(place + kHeaderSize, entry.payload.data(), payloadLength);
    }
    model->entries.push_back(std::move(entry));
    model->fill += size;
    model->pushed += size;
    if (model->fill > QUEUE_ROOM_LIMIT) {
        model->room = false;
    }
    return queue.Capacity() != capacityBefore;
}

void PushOversize(CCircularQueue &queue, uint32_t shortfall) {
    CAutoLock lock(&queue);
    const uint32_t capacity = queue.Capacity();
    const uint32_t write = queue.WriteOffset();
    const LONG entries = queue.EntryCount();
    Require(queue.Reserve(UINT32_MAX - shortfall) == nullptr, "an oversized reservation fails");
    Require(queue.Capacity() == capacity && queue.WriteOffset() == write &&
                queue.EntryCount() == entries,
            "a refused reservation changes nothing");
}

// The consumer: a unit of the semaphore first, then the head entry under the lock.
void Pop(CCircularQueue &queue, Model *model) {
    Require(IsSignalled(queue.EntrySemaphore()), "a unit for every entry");
    CAutoLock lock(&queue);
    QueueEntryHeader header;
    const BYTE *payload = nullptr;
    queue.PeekFront(&header, &payload);
    const ModelEntry &head = model->entries.front();
    Require(SameHeader(header, head.header), "head header");
    Require(
        head.payload.empty() || std::memcmp(payload, head.payload.data(), head.payload.size()) == 0,
        "head payload");
    const bool wasAboveResume = model->fill > QUEUE_ROOM_RESUME;
    queue.PopFront();
    model->fill -= kHeaderSize + head.payload.size();
    model->entries.pop_front();
    if (wasAboveResume && model->fill <= QUEUE_ROOM_RESUME) {
        model->room = true;
    }
}

void Open(CCircularQueue &queue, Model *model) {
    CAutoLock lock(&queue);
    queue.Open();
    model->closed = false;
    model->room = true;
}

void CloseAndClear(CCircularQueue &queue, Model *model) {
    CAutoLock lock(&queue);
    const uint32_t capacity = queue.Capacity();
    queue.CloseAndClear();
    Require(queue.Capacity() == capacity, "closing keeps the ring");
    model->closed = true;
    model->room = true;
    model->entries.clear();
    model->fill = 0;
}

// One operation; true when the entries' payloads are worth comparing again (the ring grew and
// its contents may have moved).
bool Apply(CCircularQueue &queue, Model *model, const fuzzinput::QueueOp &op) {
    switch (op.kind) {
        case fuzzinput::QueueOpKind::Sample:
        case fuzzinput::QueueOpKind::LargeSample:
            return Push(queue, model, ENTRY_SAMPLE, op.payload);
        case fuzzinput::QueueOpKind::EndOfStream:
            return Push(queue, model, ENTRY_END_OF_STREAM, 0);
        case fuzzinput::QueueOpKind::Burst: {
            bool grew = false;
            for (uint32_t i = 0; i <= op.parameter; ++i) {
                grew = Push(queue, model, ENTRY_SAMPLE, op.payload) || grew;
            }
            return grew;
        }
        case fuzzinput::QueueOpKind::Pop:
            for (uint32_t i = 0; i <= op.parameter && !model->entries.empty(); ++i) {
                Pop(queue, model);
            }
            return false;
        case fuzzinput::QueueOpKind::Open:
            Open(queue, model);
            return false;
        case fuzzinput::QueueOpKind::CloseAndClear:
            CloseAndClear(queue, model);
            return false;
        case fuzzinput::QueueOpKind::Oversize:
            PushOversize(queue, op.parameter);
            return false;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CCircularQueue queue;
    Model model;
    CheckQueue(queue, model, false);
    size_t at = 0;
    fuzzinput::QueueOp op;
    while (fuzzinput::NextQueueOp(data, size, &at, &op)) {
        const bool moved = Apply(queue, &model, op);
        CAutoLock lock(&queue);
        CheckQueue(queue, model, moved);
    }
    // The consumer drains what is left, checking every entry on the way out.
    while (!model.entries.empty()) {
        Pop(queue, &model);
        CAutoLock lock(&queue);
        CheckQueue(queue, model, false);
    }
    return 0;
}
