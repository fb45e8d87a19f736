/*
 * Writes one pin's records as a payload file and a text index that must stay in step: m_samples
 * and m_offset advance only after both writes have been accepted. The first failure is kept in
 * m_error, after which Write does nothing more and Close returns that error. Open must come first;
 * media types, whether the connection's or a sample's, go through WriteType, which numbers their
 * files from one counter.
 */
#include "tools/packet_dump.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "tools/json_writer.h"
#include "tools/media_type_report.h"
#include "tools/system.h"

namespace flvsplit {

namespace {

// A time in 100-ns units, or "-".
std::string TimeField(bool set, REFERENCE_TIME time) {
    return set ? std::to_string(time) : std::string("-");
}

}  // namespace

PinDump::~PinDump() {
    // Closes what an early return left open. After an explicit Close both pointers are null, so
    // this does nothing; an error found here has no one to go to.
    std::string ignored;
    Close(&ignored);
}

bool PinDump::Open(const std::string &directory, const std::string &pin,
                   const AM_MEDIA_TYPE &connected, std::string *error) {
    std::string reason;
    if (!MakeDirectory(directory, &reason)) {
        *error = "cannot create the directory " + directory + ": " + reason;
        return false;
    }
    m_directory = directory;
    m_pin = pin;
    const std::string payloads = m_directory + "/" + pin + ".bin";
    const std::string index = m_directory + "/" + pin + ".samples";
    m_payloads = std::fopen(payloads.c_str(), "wb");
    if (m_payloads == nullptr) {
        Fail(payloads);
    } else if ((m_index = std::fopen(index.c_str(), "wb")) == nullptr) {
        Fail(index);
    } else {
        std::fprintf(m_index,
                     "# the samples of the %s pin in delivery order; times in 100-ns units\n"
                     "# number start stop sync preroll discontinuity size offset type\n",
                     pin.c_str());
        std::string ignored;
        // The first call, so the connection's type gets number 0. Its result is not needed: a
        // failure is in m_error, which is tested next.
        WriteType(connected, &ignored);
    }
    if (!m_error.empty()) {
        *error = m_error;
        return false;
    }
    return true;
}

void PinDump::Write(const SinkRecord &record) {
    // A null index means the dump was never opened or is already closed.
    if (!m_error.empty() || m_index == nullptr) {
        return;
    }
    if (record.kind == SinkRecord::kEndOfStream) {
        std::fprintf(m_index, "# end of stream\n");
        return;
    }
    if (record.kind != SinkRecord::kSample) {
        return;
    }
    std::string typeFile = "-";
    // The type's files come before the sample's line, which names them. If they fail, the sample
    // is left out altogether.
    if (record.mediaType != nullptr && !WriteType(*record.mediaType, &typeFile)) {
        return;
    }
    // A sample without a usable payload still gets its index line, with size 0 and the offset
    // unmoved.
    const size_t size = record.size > 0 && record.data != nullptr ? size_t(record.size) : 0;
    if (size > 0 && std::fwrite(record.data, 1, size, m_payloads) != size) {
        Fail(m_directory + "/" + m_pin + ".bin");
        return;
    }
    const int written =
        std::fprintf(m_index, "%" PRIu64 " %s %s %d %d %d %" PRIu64 " %" PRIu64 " %s\n", m_samples,
                     TimeField(record.hasTime, record.time).c_str(),
                     TimeField(record.hasStop, record.stop).c_str(), record.syncPoint ? 1 : 0,
                     record.preroll ? 1 : 0, record.discontinuity ? 1 : 0, uint64_t(size), m_offset,
                     typeFile.c_str());
    if (written < 0) {
        Fail(m_directory + "/" + m_pin + ".samples");
        return;
    }
    m_samples++;
    // Samples of 100 and 50 bytes are listed at offsets 0 and 100, and the next one starts at 150.
    m_offset += size;
}

bool PinDump::Close(std::string *error) {
    for (FILE **file : {&m_payloads, &m_index}) {
        if (*file != nullptr) {
            // Read before fclose, which ends the stream's life. Both checks count: ferror
            // remembers earlier failed writes, such as an unchecked comment line, and fclose may
            // fail while flushing buffered data.
            const bool failed = std::ferror(*file) != 0;
            if ((std::fclose(*file) != 0 || failed) && m_error.empty()) {
                Fail(m_directory + "/" + m_pin + (file == &m_payloads ? ".bin" : ".samples"));
            }
            *file = nullptr;
        }
    }
    *error = m_error;
    return m_error.empty();
}

bool PinDump::WriteType(const AM_MEDIA_TYPE &mt, std::string *fileName) {
    const std::string name = m_pin + "-type-" + std::to_string(m_types++);
    const MediaTypeFacts facts = DecodeMediaType(mt);
    JsonWriter json;
    WriteMediaType(json, facts);
    const std::string text = json.Text() + "\n";
    if (!WriteFile(name + ".json", text.data(), text.size()) ||
        !WriteFile(name + ".format", facts.format.data(), facts.format.size())) {
        return false;
    }
    *fileName = name + ".json";
    return true;
}

bool PinDump::WriteFile(const std::string &name, const void *bytes, size_t size) {
    const std::string path = m_directory + "/" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail(path);
        return false;
    }
    // An empty format block passes: fwrite returns 0, which equals `size`, and an empty file
    // remains.
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    // fclose stands first in the condition so that the file is closed even after a short write.
    if (std::fclose(file) != 0 || !written) {
        Fail(path);
        return false;
    }
    return true;
}

void PinDump::Fail(const std::string &path) {
    // Later failures do not replace the first, whose path and reason are what Open or Close
    // reports.
    if (m_error.empty()) {
        m_error = "cannot write " + path + ": " + std::strerror(errno);
    }
}

}  // namespace flvsplit
