// A bit writer for test data: codec configuration records, SPS payloads, picture headers.
#ifndef OSTREL_TESTS_SUPPORT_BIT_WRITER_H
#define OSTREL_TESTS_SUPPORT_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace fixture {

// Most significant bit first, zero-padded to whole bytes.
class BitWriter {
public:
    // Fields wider than 64 bits (HEVC's reserved runs) are zero above the value's own bits.
    BitWriter &Bits(uint32_t count, uint64_t value) {
        for (uint32_t i = count; i-- > 0;) {
            Bit(i < 64 && ((value >> i) & 1));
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

    std::vector<uint8_t> Data() const { return bytes_; }
    // An RBSP: stop bit, alignment, then emulation-prevention bytes as in a NAL unit.
    std::vector<uint8_t> Nal() const {
        BitWriter copy = *this;
        copy.Bit(1);
        std::vector<uint8_t> escaped;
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

    std::vector<uint8_t> bytes_;
    uint32_t used_ = 0;
};

}  // namespace fixture

#endif
