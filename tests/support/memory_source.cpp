/*
 * Serves the engine's reads from a byte vector through plain callbacks that get the object back
 * from their user pointer, counting calls even when they fail.
 */
#include "tests/support/memory_source.h"

#include <cstring>

namespace fixture {

// available_ takes its size from data_, not from the moved-from parameter, which relies on data_
// being declared first.
MemorySource::MemorySource(std::vector<uint8_t> data)
    : data_(std::move(data)), available_(data_.size()) {}

FlvByteSource MemorySource::Source() {
    return FlvByteSource{&Read, &GetLength, this, recordLog_ ? &Log : nullptr, this};
}

void MemorySource::Log(const char *line, void *user) {
    static_cast<MemorySource *>(user)->logLines_.push_back(line);
}

void MemorySource::SetAvailable(uint64_t available) {
    available_ = available < data_.size() ? available : data_.size();
}

uint32_t MemorySource::Read(uint32_t positionLow, uint32_t positionHigh, uint32_t length,
                            void *buffer, void *user) {
    auto *self = static_cast<MemorySource *>(user);
    uint64_t position = (uint64_t(positionHigh) << 32) | positionLow;
    // Counted before the failure test: after 4 reads FailReadNumber(2) sets failAt_ to 6, so the
    // second read from then fails.
    ++self->reads_;
    if (self->failAll_ || self->reads_ == self->failAt_)
        return FLV_E_IO;
    // Subtracting avoids overflow in position + length, and the first test keeps the difference
    // from wrapping.
    if (position > self->available_ || length > self->available_ - position)
        return FLV_E_IO;
    if (length > 0)
        std::memcpy(buffer, self->data_.data() + position, length);
    self->bytesRead_ += length;
    return FLV_OK;
}

uint32_t MemorySource::GetLength(uint64_t *total, uint64_t *available, void *user) {
    auto *self = static_cast<MemorySource *>(user);
    ++self->lengthCalls_;
    if (self->failLength_)
        return FLV_E_IO;
    *total = self->data_.size();
    *available = self->available_;
    return FLV_OK;
}

}  // namespace fixture
