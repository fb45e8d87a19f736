/*
 * Turns a tree of roots, keys and values into UTF-8 text and back, and carries registry operations
 * through a locked cycle of read, change and commit. RegistryTransact drives it: it takes the
 * process mutex and the file lock, loads and parses the store, hands the tree to the caller's
 * operation, and writes the whole tree back only if that succeeds and reports a change. The tree
 * is not kept between transactions, so each one sees what other processes have committed. The
 * formatting and parsing functions must change together, since the text one side writes is the
 * input of the other.
 */
#include "platform/native/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "platform/native/registry.h"

namespace {

// The position is the index into the store's roots, and the text is the first component of key
// headers in the file, so a file written with a name that is no longer listed is refused.
const wchar_t *const kRootNames[REGISTRY_ROOT_COUNT] = {
    L"HKEY_CLASSES_ROOT",
    L"HKEY_CURRENT_USER",
    L"HKEY_LOCAL_MACHINE",
};

// Must be the whole first line of a store that is not empty; RegistryParse answers anything else
// with ERROR_BADDB.
const char kMagic[] = "OSTREL-REGISTRY 1";

// ---------------------------------------------------------------------------------------------
// Names

// Windows compares names by their upper-case forms over all of Unicode; the C.UTF-8 locale
// (built into glibc) has those mappings, the plain C locale only the ASCII ones.
locale_t CaseLocale() {
    // Created once, on first use, and kept for the life of the process. A null result means the
    // locale is missing, which FoldUnit handles.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

// Folds one unit for comparison only; stored names keep their case. Without the locale only a to z
// fold, so names that differ in the case of other letters count as different.
wchar_t FoldUnit(wchar_t unit) {
    locale_t locale = CaseLocale();
    if (locale != (locale_t)0) {
        return (wchar_t)towupper_l((wint_t)unit, locale);
    }
    return unit >= L'a' && unit <= L'z' ? (wchar_t)(unit - L'a' + L'A') : unit;
}

// ---------------------------------------------------------------------------------------------
// Text form of names and strings: UTF-8, with "%{hex}" for the units that cannot stand for
// themselves (controls, lone surrogates, values beyond Unicode, the quote inside quotes, and a
// '%' that would otherwise read as the start of an escape).

bool UnitNeedsEscape(unsigned long unit, bool quoted, unsigned long next) {
    // Escaping the controls also keeps a line break inside a name or string from ending its line
    // in the file. Surrogates have no valid UTF-8 form, and ReadUtf8 refuses them.
    if (unit < 0x20 || unit == 0x7F || (unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
        return true;
    }
    if (quoted && unit == '"') {
        return true;
    }
    // Only the pair is ambiguous, so a lone % stays readable: 50%{ is written as 50%{25}{ and
    // reads back as the same three signs after the 5.
    return unit == '%' && next == '{';
}

// The code must be at most 0x10FFFF and no surrogate, which UnitNeedsEscape has ruled out before
// the call. For 0xE9 the second branch gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void AppendUtf8(unsigned long code, std::string *out) {
    if (code < 0x80) {
        out->push_back((char)code);
    } else if (code < 0x800) {
        out->push_back((char)(0xC0 | (code >> 6)));
        out->push_back((char)(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back((char)(0xE0 | (code >> 12)));
        out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (code & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (code >> 18)));
        out->push_back((char)(0x80 | ((code >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (code & 0x3F)));
    }
}

unsigned long UnitValue(wchar_t unit) {
    // Through the unsigned type of the same width, so no value turns negative.
    return sizeof(wchar_t) == 4 ? (unsigned long)(uint32_t)unit : (unsigned long)(uint16_t)unit;
}

void AppendText(const std::wstring &text, bool quoted, std::string *out) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long unit = UnitValue(text[i]);
        // At the end of the text next is 0, so a final % is not escaped. That is unambiguous
        // because a quote, a backslash or a bracket follows it in the file, never a brace.
        unsigned long next = i + 1 < text.size() ? UnitValue(text[i + 1]) : 0;
        if (UnitNeedsEscape(unit, quoted, next)) {
            // The longest escape has eight digits, as units are at most 32 bits wide: 11
            // characters and the null.
            char escape[16];
            snprintf(escape, sizeof(escape), "%%{%lX}", unit);
            out->append(escape);
        } else {
            AppendUtf8(unit, out);
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reads 1 to maxDigits hexadecimal digits from [*p, end).
bool ReadHex(const char **p, const char *end, int maxDigits, unsigned long *value) {
    int digits = 0;
    unsigned long result = 0;
    while (*p < end && digits < maxDigits && HexDigit(**p) >= 0) {
        // Callers ask for at most 8 digits, so the result stays within 32 bits.
        result = (result << 4) | (unsigned long)HexDigit(**p);
        ++*p;
        ++digits;
    }
    *value = result;
    // Stopping at a character that is no digit counts as success, so callers must check what
    // follows the number.
    return digits > 0;
}

// The caller must have seen the opening two characters. *p moves only on success: %{1F} gives 0x1F
// and leaves *p behind the closing brace.
bool ReadEscape(const char **p, const char *end, unsigned long *unit) {
    const char *q = *p + 2;  // past "%{"
    if (!ReadHex(&q, end, 8, unit) || q >= end || *q != '}') {
        return false;
    }
    *p = q + 1;
    return true;
}

// Strict decoder for one character; needs *p < end. *p and *code change only on success.
bool ReadUtf8(const char **p, const char *end, unsigned long *code) {
    unsigned char lead = (unsigned char)**p;
    int extra;
    unsigned long value;
    unsigned long minimum;
    if (lead < 0x80) {
        *code = lead;
        ++*p;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // The lead byte and all its continuation bytes must lie before end: a three-byte form has
    // extra = 2, so with 2 bytes left it is refused before anything past the end is read.
    if (end - *p <= extra) {
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        unsigned char next = (unsigned char)(*p)[i];
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, such as C0 80, which decodes to 0 where two bytes must stand for at
    // least 0x80, and the codes that AppendText writes as escapes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    *code = value;
    *p += extra + 1;
    return true;
}

// Eight escape digits, or a four-byte UTF-8 form, can exceed a 16-bit wchar_t. Such input is
// refused, as a cast would silently turn it into another name.
bool UnitFits(unsigned long unit) {
    return sizeof(wchar_t) == 4 ? unit <= 0xFFFFFFFFul : unit <= 0xFFFFul;
}

// Decodes [begin, end) to units; the quote must be escaped inside quoted text.
bool ParseText(const char *begin, const char *end, bool quoted, std::wstring *text) {
    // On failure the text holds the units decoded so far, so callers must discard it.
    text->clear();
    const char *p = begin;
    while (p < end) {
        unsigned long unit;
        // A % without a brace after it falls through to ReadUtf8 and stands for itself.
        if (*p == '%' && end - p >= 2 && p[1] == '{') {
            if (!ReadEscape(&p, end, &unit)) {
                return false;
            }
        } else if (quoted && *p == '"') {
            return false;
        } else if (!ReadUtf8(&p, end, &unit)) {
            return false;
        }
        if (!UnitFits(unit)) {
            return false;
        }
        text->push_back((wchar_t)unit);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text form of values

// A string that reads back as exactly these bytes: whole units, one terminating null at the
// end and none before it.
bool IsPlainString(const RegistryValue &value) {
    // What fails here, such as a REG_SZ without its terminating null or with one in the middle, is
    // written as hex(1) bytes, so that reading it back neither adds nor drops anything.
    if (value.type != REG_SZ || value.data.size() < sizeof(wchar_t) ||
        value.data.size() % sizeof(wchar_t) != 0) {
        return false;
    }
    size_t count = value.data.size() / sizeof(wchar_t);
    for (size_t i = 0; i < count; ++i) {
        wchar_t unit;
        // Copied out because the byte buffer need not be aligned for wchar_t.
        memcpy(&unit, value.data.data() + i * sizeof(wchar_t), sizeof(unit));
        // True when a null stands anywhere but last, or when the last unit is not null. For the
        // units a, b, 0 the count is 3 and only i = 2 may be null.
        if ((unit == 0) != (i == count - 1)) {
            return false;
        }
    }
    return true;
}

// Writes one line per value in the most readable form that still gives back the same type and
// bytes. The unnamed value is written as @, which keeps it apart from quoted names.
void AppendValue(const RegistryValue &value, std::string *out) {
    if (value.name.empty()) {
        out->push_back('@');
    } else {
        out->push_back('"');
        AppendText(value.name, true, out);
        out->push_back('"');
    }
    out->push_back('=');
    char buffer[32];
    if (IsPlainString(value)) {
        // Leaves out the terminating null, which ParseValueData adds again: 12 bytes of 4-byte
        // units make 12 / 4 - 1 = 2 characters.
        std::wstring text(value.data.size() / sizeof(wchar_t) - 1, L'\0');
        memcpy(&text[0], value.data.data(), text.size() * sizeof(wchar_t));
        out->push_back('"');
        AppendText(text, true, out);
        out->push_back('"');
    } else if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD number;
        memcpy(&number, value.data.data(), sizeof(number));
        snprintf(buffer, sizeof(buffer), "dword:%08X", (unsigned)number);
        out->append(buffer);
    } else {
        // Also takes strings that are not plain and a REG_DWORD of unusual size. The type is
        // written in hexadecimal, so REG_QWORD (11) becomes hex(B).
        if (value.type == REG_BINARY) {
            out->append("hex:");
        } else {
            snprintf(buffer, sizeof(buffer), "hex(%X):", (unsigned)value.type);
            out->append(buffer);
        }
        for (size_t i = 0; i < value.data.size(); ++i) {
            snprintf(buffer, sizeof(buffer), i == 0 ? "%02X" : ",%02X", value.data[i]);
            out->append(buffer);
        }
    }
    out->push_back('\n');
}

// Empty text is valid and means a value with no bytes. Otherwise exactly two digits per byte are
// required, with a comma before every byte but the first; a trailing comma fails because no digits
// follow it.
bool ParseHexBytes(const char *p, const char *end, std::vector<BYTE> *data) {
    data->clear();
    while (p < end) {
        if (!data->empty()) {
            if (*p != ',') {
                return false;
            }
            ++p;
        }
        const char *start = p;
        unsigned long byte;
        if (!ReadHex(&p, end, 2, &byte) || p - start != 2) {
            return false;
        }
        data->push_back((BYTE)byte);
    }
    return true;
}

// Fills in type and data only; the name is the caller's. The form is chosen by how the text
// begins, and the whole of [p, end) must belong to it.
bool ParseValueData(const char *p, const char *end, RegistryValue *value) {
    static const char kDword[] = "dword:";
    static const char kHex[] = "hex";
    size_t length = (size_t)(end - p);
    // The length check keeps a single quote from serving as both the opening and the closing one.
    if (length >= 2 && *p == '"' && end[-1] == '"') {
        std::wstring text;
        if (!ParseText(p + 1, end - 1, true, &text)) {
            return false;
        }
        value->type = REG_SZ;
        // One unit more than the text, for the terminating null; c_str() supplies it, so the copy
        // stays within the string.
        value->data.resize((text.size() + 1) * sizeof(wchar_t));
        memcpy(value->data.data(), text.c_str(), value->data.size());
        return true;
    }
    // Exactly eight digits, 6 + 8 = 14 characters in all. A shorter number such as dword:1 falls
    // through to the hex test and is refused there.
    if (length == sizeof(kDword) - 1 + 8 && memcmp(p, kDword, sizeof(kDword) - 1) == 0) {
        const char *digits = p + sizeof(kDword) - 1;
        unsigned long number;
        if (!ReadHex(&digits, end, 8, &number) || digits != end) {
            return false;
        }
        DWORD dword = (DWORD)number;
        value->type = REG_DWORD;
        value->data.resize(sizeof(dword));
        memcpy(value->data.data(), &dword, sizeof(dword));
        return true;
    }
    if (length < sizeof(kHex) - 1 || memcmp(p, kHex, sizeof(kHex) - 1) != 0) {
        return false;
    }
    p += sizeof(kHex) - 1;
    // The type when no parentheses follow; hex(2): replaces it with REG_EXPAND_SZ.
    value->type = REG_BINARY;
    if (p < end && *p == '(') {
        ++p;
        unsigned long type;
        if (!ReadHex(&p, end, 8, &type) || p >= end || *p != ')') {
            return false;
        }
        ++p;
        value->type = (DWORD)type;
    }
    if (p >= end || *p != ':') {
        return false;
    }
    return ParseHexBytes(p + 1, end, &value->data);
}

// ---------------------------------------------------------------------------------------------
// Text form of the store

void AppendKey(const RegistryKey &key, const std::string &path, bool isRoot, std::string *out) {
    // The parser starts with all roots present, so a root needs a header only to hold values. Any
    // other key gets one even when empty, or it would be gone after the next load.
    if (!isRoot || !key.values.empty()) {
        out->append("\n[");
        out->append(path);
        out->append("]\n");
        for (const RegistryValue &value : key.values) {
            AppendValue(value, out);
        }
    }
    for (const RegistryKey &subkey : key.subkeys) {
        std::string subpath = path;
        // A plain backslash can separate components only because key names never contain one;
        // IsKeyName enforces that on reading.
        subpath.push_back('\\');
        AppendText(subkey.name, false, &subpath);
        AppendKey(subkey, subpath, false, out);
    }
}

// What the registry functions can have created: no separators, no nulls.
bool IsKeyName(const std::wstring &name) {
    // Checks the decoded name, so a backslash or null written as an escape is refused too. The
    // length 2 is given because the search set itself contains a null, where it would otherwise
    // end.
    return !name.empty() && name.find_first_of(std::wstring(L"\\\0", 2)) == std::wstring::npos;
}

int FindRoot(const std::wstring &name) {
    for (int root = 0; root < REGISTRY_ROOT_COUNT; ++root) {
        if (RegistryCompareNames(name, kRootNames[root]) == 0) {
            return root;
        }
    }
    return -1;
}

// Makes the key named by a header line's path current, creating it and the keys on the way.
bool ParseKeyHeader(const char *p, const char *end, RegistryStore *store, RegistryKey **current) {
    RegistryKey *key = nullptr;
    int depth = 0;
    // Takes one component per turn: the first selects a root, each later one goes a level down.
    while (true) {
        const char *separator = std::find(p, end, '\\');
        std::wstring name;
        if (!ParseText(p, separator, false, &name) || !IsKeyName(name)) {
            return false;
        }
        if (key == nullptr) {
            int root = FindRoot(name);
            if (root < 0) {
                return false;
            }
            key = &store->roots[root];
        } else {
            // Depth counts the keys below the root, not the root itself. The limit also bounds how
            // deep AppendKey recurses for a loaded tree.
            if (name.size() > REGISTRY_MAX_KEY_NAME || ++depth > REGISTRY_MAX_DEPTH) {
                return false;
            }
            // Looking first merges headers that repeat a key or differ only in case, and meets the
            // requirement of RegistryAddSubkey that the name is new.
            RegistryKey *subkey = RegistryFindSubkey(key, name);
            key = subkey != nullptr ? subkey : RegistryAddSubkey(key, name);
        }
        if (separator == end) {
            break;
        }
        p = separator + 1;
    }
    *current = key;
    return true;
}

// The line must not be empty; RegistryParse skips blank lines before calling this.
bool ParseValueLine(const char *p, const char *end, RegistryKey *key) {
    RegistryValue value;
    if (*p == '@') {
        ++p;
    } else {
        // Quotes inside a name are written as %{22}, so the next quote ends it. An empty quoted
        // name is refused because the unnamed value has its own form.
        const char *close = std::find(p + 1, end, '"');
        if (close == end || !ParseText(p + 1, close, true, &value.name) || value.name.empty() ||
            value.name.size() > REGISTRY_MAX_VALUE_NAME ||
            value.name.find(L'\0') != std::wstring::npos) {
            return false;
        }
        p = close + 1;
    }
    if (p >= end || *p != '=' || !ParseValueData(p + 1, end, &value)) {
        return false;
    }
    // When a name occurs twice the later line wins, but it takes the place of the earlier one, so
    // the enumeration order stays that of first appearance.
    RegistryValue *existing = RegistryFindValue(key, value.name);
    if (existing != nullptr) {
        *existing = std::move(value);
    } else {
        key->values.push_back(std::move(value));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

LONG ErrorFromErrno(int error, LONG otherwise) {
    // Picks out the errors that mean missing permission; for all others the caller's code says
    // which step failed.
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : otherwise;
}

// Gives . for a bare file name, / for /registry and /a for /a/b.
std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates each missing level in turn: for /a/b first /a, then /a/b. The search starts at 1 to skip
// a leading slash. An existing level is no error, which also covers another process creating it at
// the same time. On failure errno is left for the caller.
bool MakeDirectories(const std::string &directory) {
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        std::string prefix = directory.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// An exclusive flock on "<store>.lock", held for one operation.
class StoreLock {
public:
    StoreLock() = default;
    // A copy would close the same descriptor a second time and could release the lock while it is
    // still needed.
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    ~StoreLock() {
        if (m_fd >= 0) {
            close(m_fd);  // releases the lock
        }
    }

    // ERROR_PATH_NOT_FOUND when the directory is missing and may not be created.
    LONG Acquire(const std::string &storePath, bool createDirectory) {
        // The lock sits on a file of its own because CommitStore replaces the store by renaming: a
        // lock on the store would stay with the old file while others locked the new one.
        std::string path = storePath + ".lock";
        if (createDirectory && !MakeDirectories(DirectoryOf(storePath))) {
            return ErrorFromErrno(errno, ERROR_CANTOPEN);
        }
        // O_CLOEXEC matters here: a child program that inherited the descriptor would keep the
        // lock held after this process closed it.
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            // O_CREAT makes a missing lock file, so ENOENT points to the directory.
            // RegistryTransact relies on this code to recognise a store that was never written.
            return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, ERROR_CANTOPEN);
        }
        // Waits until the current holder lets go; a signal that interrupts the wait only starts it
        // again.
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return ERROR_CANTOPEN;
            }
        }
        return ERROR_SUCCESS;
    }

private:
    // Negative while nothing is open. Acquire may be repeated only in that state, since it
    // overwrites the descriptor without closing it.
    int m_fd = -1;
};

// A missing file counts as an empty store and leaves *store as it was, so the caller must pass a
// fresh one.
LONG LoadStore(const std::string &path, RegistryStore *store) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ERROR_SUCCESS : ErrorFromErrno(errno, ERROR_CANTREAD);
    }
    std::string text;
    char buffer[65536];
    LONG result = ERROR_SUCCESS;
    while (true) {
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count > 0) {
            text.append(buffer, (size_t)count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            result = ERROR_CANTREAD;
            break;
        }
    }
    close(fd);
    return result == ERROR_SUCCESS ? RegistryParse(text, store) : result;
}

// A single write may take only part of the text, so the loop goes on from what is done. A count of
// 0 is treated as failure, as retrying could loop forever.
bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += (size_t)count;
    }
    return true;
}

// Atomic because RegistrySetCommitInterrupted changes it without taking the process lock.
std::atomic<bool> &CommitInterrupted() {
    static std::atomic<bool> interrupted(false);
    return interrupted;
}

// Writes a complete new file beside the store and renames it over the store, so the store
// always holds either the old or the new contents.
LONG CommitStore(const std::string &path, const RegistryStore &store) {
    // The fixed name works only because the caller holds the store lock. Being in the same
    // directory keeps the rename within one file system, and O_TRUNC clears what an interrupted
    // commit left behind.
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return ErrorFromErrno(errno, ERROR_CANTWRITE);
    }
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // incomplete contents.
    bool written = WriteAll(fd, RegistryFormat(store)) && fsync(fd) == 0;
    // Closing can still report a write error, so it counts towards success.
    if (close(fd) != 0) {
        written = false;
    }
    // Leaves the temporary file in place, unlike a failed write, which removes it below.
    if (written && CommitInterrupted().load()) {
        return ERROR_CANTWRITE;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return ERROR_CANTWRITE;
    }
    // Make the rename itself durable; the new contents are in place whatever this reports.
    int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return ERROR_SUCCESS;
}

std::mutex &ProcessLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// Orders by folded units, and a name that is a prefix of another comes first: App sorts before
// apple, as three units match and 3 < 5. Lookup and the order of subkeys both rest on this
// function.
int RegistryCompareNames(const std::wstring &a, const std::wstring &b) {
    size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        unsigned long x = UnitValue(FoldUnit(a[i]));
        unsigned long y = UnitValue(FoldUnit(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Treat the result as valid only until the subkeys of this key change.
RegistryKey *RegistryFindSubkey(RegistryKey *key, const std::wstring &name) {
    for (RegistryKey &subkey : key->subkeys) {
        if (RegistryCompareNames(subkey.name, name) == 0) {
            return &subkey;
        }
    }
    return nullptr;
}

// Inserts before the first greater name, which keeps the subkeys sorted: B goes between A and C.
// It does not look for an equal name, so the caller must have done so.
RegistryKey *RegistryAddSubkey(RegistryKey *key, const std::wstring &name) {
    auto position = std::find_if(
        key->subkeys.begin(), key->subkeys.end(),
        [&name](const RegistryKey &subkey) { return RegistryCompareNames(subkey.name, name) > 0; });
    RegistryKey subkey;
    subkey.name = name;
    return &*key->subkeys.insert(position, std::move(subkey));
}

// Everything below the subkey goes with it, as a key holds its subkeys itself. Without a match
// nothing changes.
void RegistryRemoveSubkey(RegistryKey *key, const std::wstring &name) {
    key->subkeys.erase(std::remove_if(key->subkeys.begin(), key->subkeys.end(),
                                      [&name](const RegistryKey &subkey) {
                                          return RegistryCompareNames(subkey.name, name) == 0;
                                      }),
                       key->subkeys.end());
}

RegistryValue *RegistryFindValue(RegistryKey *key, const std::wstring &name) {
    for (RegistryValue &value : key->values) {
        if (RegistryCompareNames(value.name, name) == 0) {
            return &value;
        }
    }
    return nullptr;
}

// An empty path gives the root itself. A root number out of range or any missing component gives
// null; nothing is created on the way.
RegistryKey *RegistryFindPath(RegistryStore *store, int root,
                              const std::vector<std::wstring> &path) {
    if (root < 0 || root >= REGISTRY_ROOT_COUNT) {
        return nullptr;
    }
    RegistryKey *key = &store->roots[root];
    for (const std::wstring &name : path) {
        key = RegistryFindSubkey(key, name);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

// Writes the header line even for an empty store, so a committed file is never empty.
std::string RegistryFormat(const RegistryStore &store) {
    std::string out = kMagic;
    out.push_back('\n');
    for (int root = 0; root < REGISTRY_ROOT_COUNT; ++root) {
        std::string path;
        AppendText(kRootNames[root], false, &path);
        AppendKey(store.roots[root], path, true, &out);
    }
    return out;
}

// All or nothing: the tree is built aside and moved to *store only at the end. A single bad line
// refuses the whole file, so RegistryTransact stops before a partly read tree could be written
// over it.
LONG RegistryParse(const std::string &text, RegistryStore *store) {
    RegistryStore parsed;
    // The key that value lines belong to, null until the first header. It points into the parsed
    // tree and is set anew by each header, after any keys have been added.
    RegistryKey *current = nullptr;
    const char *p = text.data();
    const char *end = p + text.size();
    bool first = true;
    while (p < end) {
        const char *lineEnd = std::find(p, end, '\n');
        const char *next = lineEnd == end ? end : lineEnd + 1;
        // Accepts files with CR LF line ends.
        if (lineEnd > p && lineEnd[-1] == '\r') {
            --lineEnd;
        }
        bool ok;
        if (first) {
            ok = (size_t)(lineEnd - p) == sizeof(kMagic) - 1 &&
                 memcmp(p, kMagic, sizeof(kMagic) - 1) == 0;
            first = false;
        } else if (lineEnd == p) {
            ok = true;
        } else if (*p == '[' && lineEnd[-1] == ']' && lineEnd - p >= 2) {
            // The header ends at the last bracket of the line, so a ] within a key name needs no
            // escape.
            ok = ParseKeyHeader(p + 1, lineEnd - 1, &parsed, &current);
        } else {
            ok = current != nullptr && ParseValueLine(p, lineEnd, current);
        }
        if (!ok) {
            return ERROR_BADDB;
        }
        p = next;
    }
    // An empty file is an empty store; anything else must carry the header line.
    if (!text.empty() && first) {
        return ERROR_BADDB;
    }
    *store = std::move(parsed);
    return ERROR_SUCCESS;
}

// Reads the environment on every call, so a change applies from the next transaction. Variables
// set to nothing count as unset, and an empty result means that no place was found.
std::string RegistryStorePath() {
    const char *path = getenv("OSTREL_REGISTRY");
    if (path != nullptr && path[0] != '\0') {
        return path;
    }
    const char *data = getenv("XDG_DATA_HOME");
    // A relative path is ignored, as the result would depend on the current directory.
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/ostrel/registry";
    }
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        struct passwd *user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') {
        return std::string();
    }
    return std::string(home) + "/.local/share/ostrel/registry";
}

// The operation may run twice, first on an empty store and then on the loaded one, so it must give
// its full result anew each time and keep no pointers into the tree. It must not start another
// transaction, because the process mutex is not recursive.
LONG RegistryTransact(const std::function<LONG(RegistryStore *, bool *)> &operation) {
    std::lock_guard<std::mutex> guard(ProcessLock());
    std::string path = RegistryStorePath();
    if (path.empty()) {
        return ERROR_CANTOPEN;
    }
    // Held from before the load until after the commit, so a change by another process cannot slip
    // in between and be overwritten.
    StoreLock lock;
    LONG result = lock.Acquire(path, false);
    if (result == ERROR_PATH_NOT_FOUND) {
        // No directory yet, so no store: only create the directory if the operation writes.
        RegistryStore empty;
        bool changed = false;
        result = operation(&empty, &changed);
        if (result != ERROR_SUCCESS || !changed) {
            return result;
        }
        // Another process may have created the store meanwhile, so the trial result is dropped and
        // the operation runs again on what is loaded under the lock.
        result = lock.Acquire(path, true);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    RegistryStore store;
    result = LoadStore(path, &store);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    bool changed = false;
    result = operation(&store, &changed);
    // Changes made by a failed operation exist only in the local tree and vanish with it.
    if (result != ERROR_SUCCESS || !changed) {
        return result;
    }
    return CommitStore(path, store);
}

void RegistrySetCommitInterrupted(bool interrupted) {
    CommitInterrupted().store(interrupted);
}
