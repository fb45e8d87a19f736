/*
 * Implements the same system functions with Win32 and C runtime calls. Error codes pass through
 * SystemMessage, which turns them into one-line text for the caller's string. A ReadOnlyFile keeps
 * its HANDLE as an integer, with -1 for none, and gives the offset with every read. The registry
 * functions have little to do, because Windows keeps the registry itself.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "tools/system.h"

namespace flvsplit {

namespace {

std::string SystemMessage(DWORD code) {
    char *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed
    // for placeholders in a message.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // A code without a message text still gives something readable, such as "error 1234".
    std::string message = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    // System messages end in a period and a line break: "Access is denied.\r\n" becomes "Access is
    // denied", which fits inside a longer line.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

void SetError(std::string *error, DWORD code) {
    if (error != nullptr) {
        *error = SystemMessage(code);
    }
}

HANDLE FileHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

const char kModuleFileName[] = "ostrelflv.ax";

ReadOnlyFile::~ReadOnlyFile() {
    // INVALID_HANDLE_VALUE is -1 as an integer, the same value an unopened object holds.
    if (m_handle != -1) {
        CloseHandle(FileHandle(m_handle));
    }
}

// A directory needs no check of its own: CreateFileA refuses one unless FILE_FLAG_BACKUP_SEMANTICS
// is given.
bool ReadOnlyFile::Open(const std::string &path, std::string *error) {
    // Others may go on writing the file: its growth is what Size reports.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetError(error, GetLastError());
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void *buffer, uint32_t length,
                             std::string *error) const {
    uint32_t done = 0;
    while (done < length) {
        // A read that names its offset leaves other threads' reads alone.
        OVERLAPPED at = {};
        // The 64-bit offset travels in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        DWORD count = 0;
        if (!ReadFile(FileHandle(m_handle), static_cast<char *>(buffer) + done, length - done,
                      &count, &at)) {
            const DWORD code = GetLastError();
            // A read with an OVERLAPPED that starts at or past the end fails with this code. It is
            // no error here: the bytes gathered so far are the result.
            if (code == ERROR_HANDLE_EOF) {
                break;
            }
            SetError(error, code);
            return -1;
        }
        if (count == 0) {
            break;
        }
        done += count;
    }
    return done;
}

bool ReadOnlyFile::Size(uint64_t *size, std::string *error) const {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(FileHandle(m_handle), &value)) {
        SetError(error, GetLastError());
        return false;
    }
    *size = value.QuadPart > 0 ? uint64_t(value.QuadPart) : 0;
    return true;
}

bool MakeDirectory(const std::string &path, std::string *error) {
    if (CreateDirectoryA(path.c_str(), nullptr)) {
        return true;
    }
    // Taken before GetFileAttributesA, which can replace the last error.
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return true;
        }
        SetError(error, ERROR_DIRECTORY);
        return false;
    }
    SetError(error, code);
    return false;
}

std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported with the buffer's size, so it counts as
    // unknown.
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    const std::string program(path, length);
    // Accepts either separator and keeps it: "C:\tools\flvsplit.exe" becomes "C:\tools\".
    return program.substr(0, program.find_last_of("\\/") + 1);
}

void *LoadSharedLibrary(const std::string &path, std::string *error) {
    const HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr && error != nullptr) {
        *error = SystemMessage(GetLastError());
    }
    return reinterpret_cast<void *>(library);
}

void *FindLibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool StderrIsTerminal() {
    // _isatty returns some nonzero value for a character device, not necessarily 1.
    return _isatty(_fileno(stderr)) != 0;
}

bool SetProcessEnvironment(const char *name, const char *value) {
    // An empty value removes the variable from the environment.
    return _putenv_s(name, value) == 0;
}

bool ProvideDirectShowKeys(std::string *) {
    return true;
}

// Fails on every call and leaves the text untouched; only the location and the reason are filled
// in.
bool ReadRegistryStore(std::string *, std::string *location, std::string *error) {
    *location = "registry";
    *error = "only the native build keeps a registry store; on Windows use regedit";
    return false;
}

}  // namespace flvsplit
