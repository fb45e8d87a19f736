// Helpers for the codec parser tests: exactly sized heap buffers, so that the address sanitizer
// reports any read past the end, and the fixture's bit writer for configuration records and SPS
// payloads.
#ifndef OSTREL_TESTS_CODEC_CODEC_TEST_SUPPORT_H
#define OSTREL_TESTS_CODEC_CODEC_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/bit_writer.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;
using fixture::BitWriter;

class ExactBytes {
public:
    explicit ExactBytes(const Bytes &bytes, size_t length)
        : size_(uint32_t(length)), data_(new uint8_t[length]) {
        if (length > 0) {
            std::memcpy(data_.get(), bytes.data(), length);
        }
    }
    explicit ExactBytes(const Bytes &bytes) : ExactBytes(bytes, bytes.size()) {}

    const uint8_t *data() const { return data_.get(); }
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace codec_test

#endif
