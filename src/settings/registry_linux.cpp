#include "settings/registry_linux.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/strings.h"
#include "util/xdg_linux.h"

namespace brisal {
namespace {

// Every right beyond reading: set value, create sub-key, create link, delete, write DAC, write owner.
constexpr std::uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

// The group that holds a program key's values; files without any group hold them at the top.
constexpr const char* kGroup = "General";

struct KeyFileFree {
    void operator()(GKeyFile* keys) const { g_key_file_free(keys); }
};
using UniqueKeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using UniqueGString = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using UniqueGError = std::unique_ptr<GError, GErrorFree>;

std::string FolderOf(const std::string& file) {
    return file.substr(0, file.find_last_of('/'));
}

// Where the file's bytes really are: a settings file kept as a link elsewhere is replaced there,
// and the link stays.
std::string TargetOf(const std::string& file) {
    char resolved[PATH_MAX];
    return realpath(file.c_str(), resolved) ? std::string(resolved) : file;
}

// Whether the file can be read (and replaced, when asked): 0 or the errno of the refusal.
int CheckFile(const std::string& file, bool write) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOTDIR ? ENOENT : errno;
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) {
        return ENOENT;
    }
    const std::string target = TargetOf(file);
    if (write && (access(target.c_str(), W_OK) != 0 || access(FolderOf(target).c_str(), W_OK) != 0)) {
        return errno;
    }
    return 0;
}

RegStatus StatusOf(const GError* error) {
    if (error->domain == G_FILE_ERROR) {
        switch (error->code) {
            case G_FILE_ERROR_NOENT:
                return kErrorFileNotFound;
            case G_FILE_ERROR_ACCES:
            case G_FILE_ERROR_PERM:
            case G_FILE_ERROR_ROFS:
                return kErrorAccessDenied;
            case G_FILE_ERROR_NOSPC:
                return kErrorDiskFull;
            default:
                break;
        }
    }
    return EIO;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void AppendHexEscape(std::string& out, unsigned char c) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    if (c >= 16) {
        out += kDigits[c >> 4];
    }
    out += kDigits[c & 15];
}

// Characters written as a backslash and a letter, with their letters.
constexpr std::string_view kEscaped = "\a\b\f\n\r\t\v\"\\";
constexpr std::string_view kEscapeLetters = "abfnrtv\"\\";

// The escapes that earlier versions of brisal wrote between double quotes: C's letters for the
// usual control characters, \x and the shortest hex for the others (and for a hex digit right
// after one, which would otherwise extend it), UTF-8 as it is.
std::string Escaped(std::string_view text) {
    std::string out;
    bool hexFollows = false;
    for (const char c : text) {
        if (hexFollows && IsHexDigit(c)) {
            AppendHexEscape(out, static_cast<unsigned char>(c));
            continue;
        }
        hexFollows = false;
        if (const std::size_t letter = kEscaped.find(c); letter != std::string_view::npos) {
            out += '\\';
            out += kEscapeLetters[letter];
        } else if (static_cast<unsigned char>(c) < 0x20) {
            AppendHexEscape(out, static_cast<unsigned char>(c));
            hexFollows = true;
        } else {
            out += c;
        }
    }
    return out;
}

// The text behind those escapes; none when something else follows a backslash.
std::optional<std::string> Unescaped(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        if (++i == escaped.size()) {
            return std::nullopt;
        }
        if (const std::size_t letter = kEscapeLetters.find(escaped[i]); letter != std::string_view::npos) {
            out += kEscaped[letter];
            continue;
        }
        if (escaped[i] != 'x') {
            return std::nullopt;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (digits < 2 && i + 1 + digits < escaped.size() && IsHexDigit(escaped[i + 1 + digits])) {
            value = value * 16 + static_cast<unsigned>(g_ascii_xdigit_value(escaped[i + 1 + digits]));
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += digits;
    }
    return out;
}

bool WrappedInQuotes(std::string_view text) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

// Earlier versions put a text between double quotes when it held ";", "," or "=" or began or
// ended with a blank.
bool QuotedByEarlierVersions(std::string_view text) {
    return text.find_first_of(";,=") != std::string_view::npos ||
           (!text.empty() && (text.front() == ' ' || text.back() == ' '));
}

bool StoresAsItIs(std::string_view text);

// A stored value is the text as written after "=", with one exception: a value in double quotes
// that is exactly the escaped form of a text which could not be stored as it is (or which earlier
// versions stored quoted) is that text. Anything else a person wrote, quotes and backslashes
// included, is taken as it stands.
std::string TextOf(std::string_view stored) {
    if (WrappedInQuotes(stored)) {
        const std::string_view inner = stored.substr(1, stored.size() - 2);
        if (const std::optional<std::string> text = Unescaped(inner);
            text && Escaped(*text) == inner && (QuotedByEarlierVersions(*text) || !StoresAsItIs(*text))) {
            return *text;
        }
    }
    return std::string(stored);
}

// Whether the text reads back as it is when stored as it is: the key file drops leading blanks
// and ends a value at a line break, and a few quoted texts read as the form above.
bool StoresAsItIs(std::string_view text) {
    return !(!text.empty() && g_ascii_isspace(text.front())) &&
           std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
           TextOf(text) == text;
}

std::string StoredFormOf(std::string_view text) {
    if (StoresAsItIs(text)) {
        return std::string(text);
    }
    std::string quoted(1, '"');
    quoted += Escaped(text);
    quoted += '"';
    return quoted;
}

// The file's text as a key file holds it. Older files may open with a byte-order mark, keep their
// values above any group and comment with ";", as the earlier reader allowed; those comments stay
// as "#;" lines.
std::string AsKeyFileText(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // Starts with the group line that files whose values come first lack; dropped for the others.
    std::string out = "[";
    out += kGroup;
    out += "]\n";
    const std::size_t groupLine = out.size();
    bool groupSeen = false;
    bool valuesFirst = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(" \t\r");
        const char lead = first == std::string_view::npos ? '\0' : line[first];
        if (lead == ';') {
            out += '#';
        } else if (!groupSeen && lead == '[') {
            groupSeen = true;
        } else if (!groupSeen && lead != '\0' && lead != '#') {
            valuesFirst = true;
        }
        out.append(line);
        out += '\n';
        start = end + 1;
    }
    return valuesFirst ? out : out.substr(groupLine);
}

// The file's values; a file that does not exist holds none. A file the key file cannot read whole
// gives EIO and is never written.
RegStatus LoadSettings(const std::string& file, UniqueKeyFile& keys) {
    keys.reset(g_key_file_new());
    gchar* raw = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &raw, &size, &error)) {
        const UniqueGError owned(error);
        const RegStatus status = StatusOf(error);
        return status == kErrorFileNotFound ? kErrorSuccess : status;
    }
    const UniqueGString contents(raw);
    const std::string text = AsKeyFileText(std::string_view(raw, size));
    if (!g_key_file_load_from_data(keys.get(), text.data(), text.size(),
                                   static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                   &error)) {
        g_error_free(error);
        return EIO;
    }
    return kErrorSuccess;
}

// Replaced whole through a temporary file that is flushed before it takes the name, keeping the
// file's permissions.
RegStatus SaveSettings(const std::string& file, GKeyFile* keys) {
    gsize size = 0;
    const UniqueGString data(g_key_file_to_data(keys, &size, nullptr));
    const std::string target = TargetOf(file);
    struct stat info {};
    const int mode = stat(target.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : 0666;
    GError* error = nullptr;
    if (!g_file_set_contents_full(target.c_str(), data.get(), static_cast<gssize>(size), G_FILE_SET_CONTENTS_CONSISTENT,
                                  mode, &error)) {
        const UniqueGError owned(error);
        return StatusOf(error);
    }
    return kErrorSuccess;
}

// The stored key of that name: value names are compared without regard to case, as the registry's.
std::optional<std::string> StoredName(GKeyFile* keys, const std::string& name) {
    gsize count = 0;
    gchar** names = g_key_file_get_keys(keys, kGroup, &count, nullptr);
    if (!names) {
        return std::nullopt;
    }
    const UniqueGString wanted(g_utf8_casefold(name.c_str(), -1));
    std::optional<std::string> found;
    for (gsize i = 0; i < count && !found; ++i) {
        const UniqueGString candidate(g_utf8_casefold(names[i], -1));
        if (g_strcmp0(candidate.get(), wanted.get()) == 0) {
            found = names[i];
        }
    }
    g_strfreev(names);
    return found;
}

// A name the file can hold as a key: one line, no "=" or brackets, no blank at either end.
bool IsKeyName(std::string_view name) {
    return !name.empty() && name.front() != '#' && name.front() != ';' && name.front() != ' ' && name.back() != ' ' &&
           name.find_first_of("=[]") == std::string_view::npos &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

void AppendUtf16(std::vector<std::uint8_t>& bytes, std::wstring_view text) {
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

}  // namespace

ConfigFileRegistry::ConfigFileRegistry(std::string machineFolder) : machineFolder_(std::move(machineFolder)) {}

// Only "Software\<vendor>\<name>" (empty parts passed over, "Software" in any letter case), with a
// vendor and a name that are plain file names.
std::string ConfigFileRegistry::FileOf(RegKey hive, const std::wstring& path) const {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    if (parts.size() != 3 || g_ascii_strcasecmp(ToUtf8(parts[0]).c_str(), "Software") != 0) {
        return {};
    }
    for (std::size_t i = 1; i < 3; ++i) {
        if (parts[i] == L"." || parts[i] == L".." ||
            parts[i].find_first_of(std::wstring_view(L"/\0", 2)) != std::wstring::npos) {
            return {};
        }
    }
    std::string root;
    if (hive == kHkeyCurrentUser) {
        root = XdgFolder("XDG_CONFIG_HOME", ".config");
    } else if (hive == kHkeyLocalMachine) {
        root = machineFolder_;
    }
    if (root.empty()) {
        return {};
    }
    return root + "/" + ToUtf8(parts[1]) + "/" + ToUtf8(parts[2]) + ".conf";
}

RegStatus ConfigFileRegistry::Locate(RegKey key, const std::wstring& subKey, RegKey& hive, std::string& file) const {
    if (key == kHkeyCurrentUser || key == kHkeyLocalMachine) {
        if (!subKey.empty() && subKey.front() == L'\\') {
            return kErrorBadPathname;
        }
        hive = key;
        file = FileOf(key, subKey);
        return file.empty() ? kErrorFileNotFound : kErrorSuccess;
    }
    const auto found = opened_.find(key);
    if (found == opened_.end()) {
        return kErrorInvalidHandle;
    }
    // A program key has no sub-keys: only the key itself opens from it.
    if (!subKey.empty()) {
        return kErrorFileNotFound;
    }
    hive = found->second.hive;
    file = found->second.file;
    return kErrorSuccess;
}

RegStatus ConfigFileRegistry::Open(RegKey hive, const std::string& file, std::uint32_t access, RegKey* result) {
    if (const int error = CheckFile(file, (access & kWriteRights) != 0); error != 0) {
        return static_cast<RegStatus>(error);
    }
    *result = nextHandle_;
    nextHandle_ += 4;
    opened_[*result] = {hive, file, access};
    return kErrorSuccess;
}

RegStatus ConfigFileRegistry::OpenKeyEx(RegKey key,
                                        const std::wstring& subKey,
                                        std::uint32_t,
                                        std::uint32_t access,
                                        RegKey* result) {
    *result = 0;
    RegKey hive = 0;
    std::string file;
    if (const RegStatus status = Locate(key, subKey, hive, file); status != kErrorSuccess) {
        return status;
    }
    return Open(hive, file, access, result);
}

// Making a key makes its folders and an empty file, as the registry makes the key at once; the
// user's folders are the user's alone, the machine's readable by everyone.
RegStatus ConfigFileRegistry::CreateKeyEx(RegKey key,
                                          const std::wstring& subKey,
                                          std::uint32_t,
                                          std::uint32_t access,
                                          RegKey* result) {
    *result = 0;
    RegKey hive = 0;
    std::string file;
    if (const RegStatus status = Locate(key, subKey, hive, file); status != kErrorSuccess) {
        return status == kErrorFileNotFound ? kErrorAccessDenied : status;
    }
    if (!MakeFolders(FolderOf(file), hive == kHkeyLocalMachine ? 0755 : 0700)) {
        return static_cast<RegStatus>(errno);
    }
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        close(fd);
    } else if (errno != EEXIST) {
        return static_cast<RegStatus>(errno);
    }
    return Open(hive, file, access, result);
}

RegStatus ConfigFileRegistry::QueryValueEx(RegKey key,
                                           const std::wstring& valueName,
                                           std::uint32_t* type,
                                           std::uint8_t* data,
                                           std::uint32_t* dataSize) {
    const auto found = opened_.find(key);
    if (found == opened_.end()) {
        return kErrorInvalidHandle;
    }
    if ((found->second.access & kKeyQueryValue) == 0) {
        return kErrorAccessDenied;
    }
    if (data && !dataSize) {
        return kErrorInvalidParameter;
    }
    UniqueKeyFile keys;
    if (const RegStatus status = LoadSettings(found->second.file, keys); status != kErrorSuccess) {
        return status;
    }
    const std::optional<std::string> name = StoredName(keys.get(), ToUtf8(valueName));
    if (!name) {
        return kErrorFileNotFound;
    }
    const UniqueGString stored(g_key_file_get_value(keys.get(), kGroup, name->c_str(), nullptr));
    const std::string text = TextOf(stored ? stored.get() : "");
    // Bytes that are not UTF-8 (a file name may hold them) are kept as they are.
    std::vector<std::uint8_t> bytes;
    AppendUtf16(bytes, FromNameBytes(text));
    if (type) {
        *type = kRegSz;
    }
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return kErrorMoreData;
        }
        std::copy(bytes.begin(), bytes.end(), data);
    }
    if (dataSize) {
        *dataSize = size;
    }
    return kErrorSuccess;
}

// Text is stored up to its first NUL, which is all that reading it ever gives.
RegStatus ConfigFileRegistry::SetValueEx(RegKey key,
                                         const std::wstring& valueName,
                                         std::uint32_t type,
                                         const std::uint8_t* data,
                                         std::uint32_t dataSize) {
    const auto found = opened_.find(key);
    if (found == opened_.end()) {
        return kErrorInvalidHandle;
    }
    if ((found->second.access & kKeySetValue) == 0) {
        return kErrorAccessDenied;
    }
    if (type != kRegSz && type != kRegExpandSz) {
        return kErrorInvalidParameter;
    }
    std::wstring text;
    for (std::uint32_t i = 0; data && i + 1 < dataSize; i += 2) {
        const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == L'\0') {
            break;
        }
        text += unit;
    }
    const std::string given = ToUtf8(valueName);
    if (!IsKeyName(given)) {
        return kErrorInvalidParameter;
    }
    UniqueKeyFile keys;
    if (const RegStatus status = LoadSettings(found->second.file, keys); status != kErrorSuccess) {
        return status;
    }
    const std::optional<std::string> stored = StoredName(keys.get(), given);
    g_key_file_set_value(keys.get(), kGroup, stored.value_or(given).c_str(), StoredFormOf(ToNameBytes(text)).c_str());
    return SaveSettings(found->second.file, keys.get());
}

RegStatus ConfigFileRegistry::CloseKey(RegKey key) {
    if (key == kHkeyCurrentUser || key == kHkeyLocalMachine) {
        return kErrorSuccess;
    }
    return opened_.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

Registry& SystemRegistry() {
    static ConfigFileRegistry registry;
    return registry;
}

}  // namespace brisal
