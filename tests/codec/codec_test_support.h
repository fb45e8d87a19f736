// Helpers for the codec parser tests: exactly sized heap buffers, so that the address sanitizer
// reports any read past the end, and a bit writer for configuration records and SPS payloads.
#ifndef OSTREL_TESTS_CODEC_CODEC_TEST_SUPPORT_H
#define OSTREL_TESTS_CODEC_CODEC_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace codec_test {

using Bytes = std::vector<uint8_t>;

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

// Most significant bit first, zero-padded to whole bytes.
class BitWriter {
public:
    BitWriter &Bits(uint32_t count, uint64_t value) {
        for (uint32_t i = count; i-- > 0;) {
            Bit((value >> i) & 1);
        }
        return *this;
    }
    BitWriter &Ue(uint64_t value) {
        uint32_t length = 0;
        while ((value + 1) >> (length + 1)) {
            length++;
        }
        Bits(length, 0);
        return Bits(length + 1, value + 1);
    }
    BitWriter &Se(int64_t value) {
        return Ue(value > 0 ? 2 * uint64_t(value) - 1 : 2 * uint64_t(-value));
    }

    BitWriter &Align() {
        while (used_ % 8 != 0) {
            Bit(0);
        }
        return *this;
    }

    Bytes Data() const { return bytes_; }
    // An RBSP: stop bit, alignment, then emulation-prevention bytes as in a NAL unit.
    Bytes Nal() const {
        BitWriter copy = *this;
        copy.Bit(1);
        Bytes escaped;
        uint32_t zeros = 0;
        for (uint8_t byte : copy.bytes_) {
            if (zeros == 2 && byte <= 3) {
                escaped.push_back(3);
                zeros = 0;
            }
            escaped.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return escaped;
    }

private:
    void Bit(uint32_t bit) {
        if (used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (bit) {
            bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
        }
        used_++;
    }

    Bytes bytes_;
    uint32_t used_ = 0;
};

}  // namespace codec_test

#endif
