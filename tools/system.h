// What flvsplit needs from the operating system besides COM: files read at any offset from any
// thread, a directory for files it writes, the filter module loaded from beside the program,
// whether stderr is a terminal, and the registry store. system_posix.cpp and system_win32.cpp
// implement it for the two targets.
#ifndef OSTREL_TOOLS_SYSTEM_H
#define OSTREL_TOOLS_SYSTEM_H

#include <cstdint>
#include <string>

namespace flvsplit {

// A file opened for reading. ReadAt and Size may be called from several threads at once.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
    ~ReadOnlyFile();

    // False with the system's reason in *error ("No such file or directory").
    bool Open(const std::string &path, std::string *error);
    // Reads up to `length` bytes at `offset` into `buffer`: the count read, fewer only at the
    // end of the file, or -1 with the reason in *error (when given).
    int64_t ReadAt(uint64_t offset, void *buffer, uint32_t length, std::string *error) const;
    // The size now: a file that is still being written is seen growing.
    bool Size(uint64_t *size, std::string *error) const;

private:
    intptr_t m_handle = -1;
};

// Creates the directory `path` unless it exists; false with the system's reason in *error, also
// when `path` names something other than a directory.
bool MakeDirectory(const std::string &path, std::string *error);

// The file name of the filter module: ostrelflv.so natively, ostrelflv.ax on Windows.
extern const char kModuleFileName[];

// The directory of the running program, with a trailing separator; empty when unknown.
std::string ProgramDirectory();

// A loaded shared library, or null with the reason in *error. Libraries stay loaded until the
// process ends.
void *LoadSharedLibrary(const std::string &path, std::string *error);
void *FindLibrarySymbol(void *library, const char *name);

bool StderrIsTerminal();

// Sets an environment variable of this process, which the filter module reads too.
bool SetProcessEnvironment(const char *name, const char *value);

// The entries of the registry store as text, and where the store lives; false with the reason
// in *error. Only the native build has a store of its own.
bool ReadRegistryStore(std::string *text, std::string *location, std::string *error);

// Makes sure the registry has the keys every DirectShow installation provides and the file-type
// registration writes below: HKEY_CLASSES_ROOT\Media Type\Extensions and
// Media Type\{MEDIATYPE_Stream}. Windows has them; a fresh native store does not.
bool ProvideDirectShowKeys(std::string *error);

}  // namespace flvsplit

#endif
