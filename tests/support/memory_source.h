// In-memory byte source for the engine: the available length can lag the total and grow,
// and reads can be made to fail.
#ifndef OSTREL_TESTS_SUPPORT_MEMORY_SOURCE_H
#define OSTREL_TESTS_SUPPORT_MEMORY_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"

namespace fixture {

class MemorySource {
public:
    explicit MemorySource(std::vector<uint8_t> data);

    // The byte source handed to the engine; valid while this object lives.
    FlvByteSource Source();

    // Bytes that can be read now; reads reaching beyond fail. Clamped to the data size.
    void SetAvailable(uint64_t available);
    uint64_t available() const { return available_; }
    const std::vector<uint8_t> &data() const { return data_; }
    std::vector<uint8_t> &data() { return data_; }

    // Fail read number `n` (counted from 1 from now on); 0 disables.
    void FailReadNumber(uint64_t n) { failAt_ = n == 0 ? 0 : reads_ + n; }
    void FailAllReads(bool fail) { failAll_ = fail; }
    void FailLength(bool fail) { failLength_ = fail; }

    uint64_t reads() const { return reads_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t lengthCalls() const { return lengthCalls_; }

    // With `record`, sources made from now on carry a log sink that keeps every line.
    void RecordLog(bool record) { recordLog_ = record; }
    const std::vector<std::string> &logLines() const { return logLines_; }

private:
    static uint32_t Read(uint32_t positionLow, uint32_t positionHigh, uint32_t length, void *buffer,
                         void *user);
    static uint32_t GetLength(uint64_t *total, uint64_t *available, void *user);
    static void Log(const char *line, void *user);

    std::vector<uint8_t> data_;
    uint64_t available_;
    uint64_t failAt_ = 0;
    bool failAll_ = false;
    bool failLength_ = false;
    uint64_t reads_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t lengthCalls_ = 0;
    bool recordLog_ = false;
    std::vector<std::string> logLines_;
};

}  // namespace fixture

#endif
