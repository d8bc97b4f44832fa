#pragma once

#include <string>
#include <string_view>

namespace brisal {

// File-name rules of the system's paths. On Windows "\" and ":" separate the parts of a path; on
// Linux only "/" does, and "\" and ":" are ordinary characters of a name. The extension is the
// text from the last "." that stands after every separator.
#ifdef _WIN32
inline constexpr std::wstring_view kPathSeparators = L"\\:";
#else
inline constexpr std::wstring_view kPathSeparators = L"/";
#endif

// The text after the last separator, the whole path when it has none.
std::wstring ExtractFileName(std::wstring_view path);

// The path with its extension replaced by `extension` (which brings its own dot), or with
// `extension` appended when it has none.
std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view extension);

// The path without its extension.
std::wstring RemoveFileExt(std::wstring_view path);

// The full path of the running executable: GetModuleFileNameW on Windows, /proc/self/exe on Linux;
// empty when the system does not tell.
std::wstring ExecutablePath();

}  // namespace brisal
