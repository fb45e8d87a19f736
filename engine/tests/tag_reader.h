// A parser that reads one tag at a time as the tag reader decodes it and, with delivery, as
// playback hands it on, for the white-box tests of the tag reader.
#ifndef OSTREL_ENGINE_TESTS_TAG_READER_H
#define OSTREL_ENGINE_TESTS_TAG_READER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/test_parser.h"
#include "tests/support/memory_source.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

struct Delivery {
    uint32_t kind;
    Bytes payload;
    uint32_t frameType;
    uint32_t isSequenceHeader;
    uint64_t time;
};

// A parser on an in-memory file, positioned after the file header. A read decodes one tag with
// FlvReadPacket; with delivery, a tag the reader hands on is read again as playback reads it
// (FlvNextPacket from the same place, then its payload), and what playback hands on is recorded.
class Reader {
public:
    explicit Reader(const Bytes &file, uint64_t available = UINT64_MAX)
        : source_(file), parser_(source_.Source()) {
        source_.SetAvailable(available);
        FlvQueryLength(parser_.get());
        EXPECT_EQ(FlvReadFileHeader(parser_.get()), FLV_OK);
    }

    FlvParser &parser() { return *parser_.get(); }
    FlvFile &file() { return parser_.file(); }
    fixture::MemorySource &source() { return source_; }
    std::vector<Delivery> deliveries;

    // On failure `packet` is left as it was. Playback reads forward only: a backward read
    // delivers nothing.
    uint32_t Read(FlvPacket *packet, int deliver = 1, int backward = 0) {
        if (!deliver || backward)
            return FlvReadPacket(parser_.get(), backward, packet);
        const uint64_t field = parser_->position;
        FlvPacket decoded = {};
        uint32_t result = FlvReadPacket(parser_.get(), 0, &decoded);
        if (result == FLV_OK && decoded.isDelivered) {
            const uint64_t after = parser_->position;
            parser_->position = field;
            result = Deliver();
            if (result == FLV_OK) {
                EXPECT_EQ(parser_->position, after);
            }
        }
        if (result == FLV_OK)
            *packet = decoded;
        return result;
    }
    // The packet of the only tag in the file, read with delivery.
    FlvPacket ReadOnly() {
        FlvPacket packet = {};
        EXPECT_EQ(Read(&packet), FLV_OK);
        return packet;
    }

private:
    uint32_t Deliver() {
        FlvPacketHeader header;
        uint32_t result = FlvNextPacket(parser_.get(), &header);
        if (result != FLV_OK)
            return result;
        Bytes payload(header.payloadSize);
        result = FlvReadPacketPayload(parser_.get(), payload.data());
        if (result == FLV_OK)
            deliveries.push_back(
                {header.kind, payload, header.frameType, header.isSequenceStart, header.time});
        return result;
    }

    fixture::MemorySource source_;
    TestParser parser_;
};

}  // namespace enginetest

#endif
