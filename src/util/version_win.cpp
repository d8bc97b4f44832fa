/*
 * Reads a file's version resource through functions looked up in version.dll at run time. The
 * constructor does all the file reading: it copies the resource into a buffer and notes the first
 * language and code page. FileVersionText later looks the string up in that buffer. A step that
 * fails in the constructor leaves the translation flag unset, and the text then comes out empty.
 */
#include "util/version.h"

#include <windows.h>

#include <vector>

#include "util/filename.h"
#include "util/system_dll_win.h"

namespace brisal {
namespace {

// version.dll is no known DLL: imported, the loader would look for it in the program's folder first.
struct VersionFunctions {
    decltype(&::GetFileVersionInfoSizeW) infoSize = nullptr;
    decltype(&::GetFileVersionInfoW) info = nullptr;
    decltype(&::VerQueryValueW) query = nullptr;

    // Size, copy and query are steps of one read, so a single missing function counts as having
    // none.
    bool Found() const { return infoSize && info && query; }

    static const VersionFunctions& Get() {
        // Loaded at the first call and shared by later ones; the language makes this
        // initialization happen once even with several threads.
        static const VersionFunctions functions = Load();
        return functions;
    }

  private:
    static VersionFunctions Load() {
        VersionFunctions functions;
        HMODULE module = LoadSystemDll(L"version.dll");
        functions.infoSize = LookupFunction<decltype(functions.infoSize)>(module, "GetFileVersionInfoSizeW");
        functions.info = LookupFunction<decltype(functions.info)>(module, "GetFileVersionInfoW");
        functions.query = LookupFunction<decltype(functions.query)>(module, "VerQueryValueW");
        return functions;
    }
};

class FileVersionInfo final : public VersionInfo {
  public:
    explicit FileVersionInfo(std::wstring_view path) {
        // Without the functions the version text is empty, as without the resource.
        if (!version_.Found()) {
            return;
        }
        const std::wstring file = path.empty() ? ExecutablePath() : std::wstring(path);
        DWORD ignored = 0;
        const DWORD size = version_.infoSize(file.c_str(), &ignored);
        // Zero covers both a file without a version resource and one that cannot be read.
        if (size == 0) {
            return;
        }
        data_.resize(size);
        if (!version_.info(file.c_str(), 0, size, data_.data())) {
            data_.clear();
            return;
        }
        void* translations = nullptr;
        UINT length = 0;
        // The value is an array of language and code page pairs. One shorter than a single pair, 4
        // bytes, is not read, and pairs after the first are ignored.
        if (version_.query(data_.data(), L"\\VarFileInfo\\Translation", &translations, &length) &&
            length >= 2 * sizeof(WORD)) {
            const auto* pair = static_cast<const WORD*>(translations);
            language_ = pair[0];
            codePage_ = pair[1];
            hasTranslation_ = true;
        }
    }

    std::wstring FileVersionText() const override {
        if (!hasTranslation_) {
            return {};
        }
        const std::wstring path = VersionStringPath(language_, codePage_, L"FileVersion");
        void* text = nullptr;
        UINT length = 0;
        // VerQueryValueW takes a non-const block but only reads it.
        auto* block = const_cast<unsigned char*>(data_.data());
        if (!version_.query(block, path.c_str(), &text, &length) || text == nullptr || length == 0) {
            return {};
        }
        // The length counts the terminating null; the text ends at its first null either way.
        const auto* chars = static_cast<const wchar_t*>(text);
        // The text points into data_, so the caller gets a copy that does not depend on this
        // object's lifetime.
        return std::wstring(chars, wcsnlen(chars, length));
    }

  private:
    const VersionFunctions& version_ = VersionFunctions::Get();
    std::vector<unsigned char> data_;
    WORD language_ = 0;
    WORD codePage_ = 0;
    // Set only after a pair was read, so true also means that data_ holds a loaded resource.
    bool hasTranslation_ = false;
};

}  // namespace

std::unique_ptr<VersionInfo> ReadVersionInfo(std::wstring_view path) {
    return std::make_unique<FileVersionInfo>(path);
}

}  // namespace brisal
