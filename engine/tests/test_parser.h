// A parser built field by field for the white-box tests: it owns a zero-filled file record on
// `source`, allocated as FlvOpen allocates its own, so that FlvClose releases both.
#ifndef OSTREL_ENGINE_TESTS_TEST_PARSER_H
#define OSTREL_ENGINE_TESTS_TEST_PARSER_H

#include <new>

#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"

namespace enginetest {

class TestParser {
public:
    explicit TestParser(const FlvByteSource &source = {}) : parser_(Create(source)) {}
    ~TestParser() { FlvClose(parser_); }
    TestParser(const TestParser &) = delete;
    TestParser &operator=(const TestParser &) = delete;

    FlvParser *get() const { return parser_; }
    FlvParser *operator->() const { return parser_; }
    FlvFile &file() const { return *parser_->file; }

    // A fresh parser and file record on the same source, the old ones released.
    void Reset() {
        const FlvByteSource source = file().source;
        FlvClose(parser_);
        parser_ = Create(source);
    }

private:
    static FlvParser *Create(const FlvByteSource &source) {
        FlvFile *file = new (FlvMemAlloc(sizeof(FlvFile))) FlvFile{};
        file->source = source;
        FlvParser *parser = new (FlvMemAlloc(sizeof(FlvParser))) FlvParser{};
        parser->file = file;
        parser->ownsFile = true;
        return parser;
    }

    FlvParser *parser_;
};

}  // namespace enginetest

#endif
