/*
 * Implements the system functions with POSIX calls, the dynamic loader and the native registry
 * store. A ReadOnlyFile holds one descriptor from a successful Open until its destructor, and its
 * reads carry their own offset, so they share no file position. Failures come back as a false,
 * null or negative result, with the reason written to the caller's string.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/native/registry_store.h"
#include "platform/win32.h"
#include "tools/system.h"

namespace flvsplit {

namespace {

void SetError(std::string *error, int code) {
    if (error != nullptr) {
        *error = std::strerror(code);
    }
}

}  // namespace

const char kModuleFileName[] = "ostrelflv.so";

ReadOnlyFile::~ReadOnlyFile() {
    // Descriptor 0 is valid, so only a negative value means that nothing was opened.
    if (m_handle >= 0) {
        close(int(m_handle));
    }
}

bool ReadOnlyFile::Open(const std::string &path, std::string *error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, errno);
        return false;
    }
    // A directory opens, but every read of it fails; say so now.
    struct stat status;
    // Picks one code for both failures: errno when fstat fails, EISDIR for a directory, 0 for a
    // usable file. It is saved before close, which may change errno.
    const int code = fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (code != 0) {
        close(fd);
        SetError(error, code);
        return false;
    }
    m_handle = fd;
    return true;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void *buffer, uint32_t length,
                             std::string *error) const {
    // Keeps offset + done within the signed off_t. An offset beyond that range reads as the end of
    // the file.
    if (offset > uint64_t(INT64_MAX) - length) {
        return 0;
    }
    uint32_t done = 0;
    while (done < length) {
        // pread may return less than asked. With length 100 and a first count of 60, the next
        // round asks for 40 bytes at offset + 60.
        const ssize_t count = pread(int(m_handle), static_cast<char *>(buffer) + done,
                                    length - done, off_t(offset + done));
        if (count < 0) {
            // A signal interrupted the call before any data arrived; done is unchanged, so the
            // same range is asked for again.
            if (errno == EINTR) {
                continue;
            }
            SetError(error, errno);
            return -1;
        }
        if (count == 0) {
            break;
        }
        done += uint32_t(count);
    }
    return done;
}

bool ReadOnlyFile::Size(uint64_t *size, std::string *error) const {
    struct stat status;
    if (fstat(int(m_handle), &status) != 0) {
        SetError(error, errno);
        return false;
    }
    *size = status.st_size > 0 ? uint64_t(status.st_size) : 0;
    return true;
}

bool MakeDirectory(const std::string &path, std::string *error) {
    if (mkdir(path.c_str(), 0777) == 0) {
        return true;
    }
    // Saved before stat, which can overwrite errno. Since stat follows symbolic links, a link to a
    // directory is accepted as one.
    const int code = errno;
    struct stat status;
    if (code == EEXIST && stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return true;
        }
        SetError(error, ENOTDIR);
        return false;
    }
    SetError(error, code);
    return false;
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    // readlink writes no terminating zero, so the length has to bound the string.
    std::string directory(path, size_t(length));
    // Keeps the slash: "/opt/bin/flvsplit" becomes "/opt/bin/". Without a slash, npos + 1 wraps to
    // 0 and the result is empty.
    return directory.substr(0, directory.rfind('/') + 1);
}

void *LoadSharedLibrary(const std::string &path, std::string *error) {
    // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first
    // call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char *reason = dlerror();
        *error = reason != nullptr ? reason : "cannot be loaded";
    }
    return library;
}

void *FindLibrarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool SetProcessEnvironment(const char *name, const char *value) {
    return setenv(name, value, 1) == 0;
}

// The location is set before the store is read, so a caller has it even when false is returned.
bool ReadRegistryStore(std::string *text, std::string *location, std::string *error) {
    *location = RegistryStorePath();
    const LONG result = RegistryTransact([text](RegistryStore *store, bool *) {
        *text = RegistryFormat(*store);
        return LONG(ERROR_SUCCESS);
    });
    if (result != ERROR_SUCCESS) {
        *error = "cannot read the store (error " + std::to_string(result) + ")";
        return false;
    }
    return true;
}

bool ProvideDirectShowKeys(std::string *error) {
    for (LPCWSTR path :
         {L"Media Type\\Extensions", L"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}"}) {
        HKEY key = nullptr;
        // Opens the key when it already exists, so repeated calls do no harm.
        const LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                            nullptr, &key, nullptr);
        if (result != ERROR_SUCCESS) {
            *error = "cannot create the DirectShow media type keys (error " +
                     std::to_string(result) + ")";
            return false;
        }
        RegCloseKey(key);
    }
    return true;
}

}  // namespace flvsplit
