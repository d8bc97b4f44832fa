#include "settings/registry_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "util/strings.h"
#include "util/xdg_linux.h"

namespace brisal {
namespace {

// Every right beyond reading: set value, create sub-key, create link, delete, write DAC, write owner.
constexpr std::uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

std::string FolderOf(const std::string& file) {
    return file.substr(0, file.find_last_of('/'));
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
    if (write && (access(file.c_str(), W_OK) != 0 || access(FolderOf(file).c_str(), W_OK) != 0)) {
        return errno;
    }
    return 0;
}

QString ToQString(std::wstring_view text) {
    const std::string utf8 = ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

void AppendUtf16(std::vector<std::uint8_t>& bytes, const QString& text) {
    for (const QChar c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

// The stored key of that name: value names are compared without regard to case, as the registry's.
QString StoredName(const QSettings& settings, const QString& name) {
    for (const QString& key : settings.childKeys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return key;
        }
    }
    return {};
}

// A value as the registry would hold it: text as REG_SZ with its NUL, a list as REG_MULTI_SZ,
// anything else as REG_BINARY with data, a value QSettings cannot decode included (it is not an
// empty value, which would load as the empty text).
void AsRegistryValue(const QVariant& value, std::uint32_t& type, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (value.typeId() == QMetaType::QString) {
        type = kRegSz;
        AppendUtf16(bytes, value.toString());
    } else if (value.typeId() == QMetaType::QStringList) {
        type = kRegMultiSz;
        for (const QString& item : value.toStringList()) {
            AppendUtf16(bytes, item);
        }
        bytes.push_back(0);
        bytes.push_back(0);
    } else {
        type = kRegBinary;
        const QByteArray raw =
            value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
        bytes.assign(raw.begin(), raw.end());
        if (bytes.empty()) {
            bytes.push_back(0);
        }
    }
}

RegStatus StatusOf(const QSettings& settings) {
    switch (settings.status()) {
        case QSettings::NoError:
            return kErrorSuccess;
        case QSettings::AccessError:
            return kErrorAccessDenied;
        case QSettings::FormatError:
            break;
    }
    return EIO;
}

// The file as it is now: its size and modification time in nanoseconds.
std::pair<long long, long long> StampOf(const std::string& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) {
        return {-1, -1};
    }
    return {static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// QSettings reads a file once per process and lets every later object share what it understood,
// but not its verdict: a file it could not read whole is remembered here, with its size and
// modification time, until it changes, so that it is never rewritten from the part understood.
RegStatus Verdict(const QSettings& settings, const std::string& file) {
    static std::map<std::string, std::pair<long long, long long>> malformed;
    const RegStatus read = StatusOf(settings);
    if (read == EIO) {
        malformed[file] = StampOf(file);
        return read;
    }
    if (const auto found = malformed.find(file); found != malformed.end()) {
        if (found->second == StampOf(file)) {
            return EIO;
        }
        malformed.erase(found);
    }
    return read;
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
    if (parts.size() != 3 || ToQString(parts[0]).compare(QStringLiteral("Software"), Qt::CaseInsensitive) != 0) {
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
    const QSettings settings(QString::fromUtf8(found->second.file.c_str()), QSettings::IniFormat);
    if (const RegStatus status = Verdict(settings, found->second.file); status != kErrorSuccess) {
        return status;
    }
    const QString name = StoredName(settings, ToQString(valueName));
    if (name.isEmpty()) {
        return kErrorFileNotFound;
    }
    std::uint32_t valueType = kRegNone;
    std::vector<std::uint8_t> bytes;
    AsRegistryValue(settings.value(name), valueType, bytes);
    if (type) {
        *type = valueType;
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
    QString text;
    for (std::uint32_t i = 0; data && i + 1 < dataSize; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\0') {
            break;
        }
        text += QChar(unit);
    }
    QSettings settings(QString::fromUtf8(found->second.file.c_str()), QSettings::IniFormat);
    if (const RegStatus status = Verdict(settings, found->second.file); status != kErrorSuccess) {
        return status;
    }
    const QString given = ToQString(valueName);
    const QString stored = StoredName(settings, given);
    settings.setValue(stored.isEmpty() ? given : stored, text);
    settings.sync();
    return StatusOf(settings);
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
