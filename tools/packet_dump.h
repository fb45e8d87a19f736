// flvsplit packets --dump DIR: what a pin delivers, in files a user can hand to a decoder. Per
// pin (PIN is "video" or "audio"):
//   PIN.bin          the payloads back to back, in delivery order;
//   PIN.samples      a text index, one line per sample: number, start, stop (100-ns units, "-"
//                    when not set), sync, preroll, discontinuity (1 or 0), size, offset in
//                    PIN.bin, and the type file of a new media type the sample carries ("-" for
//                    none); lines starting with "#" are comments, the last one says the stream
//                    ended;
//   PIN-type-N.json  a media type as `flvsplit info --json` writes one: 0 is the connection's
//                    type, 1, 2, ... those samples carry, in order;
//   PIN-type-N.format the same type's format block as it is.
#ifndef OSTREL_TOOLS_PACKET_DUMP_H
#define OSTREL_TOOLS_PACKET_DUMP_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tools/null_sink.h"

namespace flvsplit {

class PinDump {
public:
    PinDump() = default;
    PinDump(const PinDump &) = delete;
    PinDump &operator=(const PinDump &) = delete;
    ~PinDump();

    // Creates `directory` when it is missing and the pin's files in it, the connection's type
    // written; false with what failed in *error.
    bool Open(const std::string &directory, const std::string &pin, const AM_MEDIA_TYPE &connected,
              std::string *error);
    // One record, on the pin's delivery thread.
    void Write(const SinkRecord &record);
    // Closes the files; false with the first write that failed in *error.
    bool Close(std::string *error);

private:
    // The type's two files; *fileName is that of the JSON one.
    bool WriteType(const AM_MEDIA_TYPE &mt, std::string *fileName);
    // A whole file `name` in the directory.
    bool WriteFile(const std::string &name, const void *bytes, size_t size);
    void Fail(const std::string &path);

    std::string m_directory;
    std::string m_pin;
    FILE *m_payloads = nullptr;
    FILE *m_index = nullptr;
    uint64_t m_offset = 0;
    uint64_t m_samples = 0;
    int m_types = 0;
    std::string m_error;
};

}  // namespace flvsplit

#endif
