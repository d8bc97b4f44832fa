#pragma once

#include <string>
#include <string_view>

namespace brisal {

// File-name rules of Windows paths: only "\" and ":" separate the parts of a path, and the
// extension is the text from the last "." that stands after both.

// The text after the last "\" or ":", the whole path when it has neither.
std::wstring ExtractFileName(std::wstring_view path);

// The path with its extension replaced by `extension` (which brings its own dot), or with
// `extension` appended when it has none.
std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view extension);

// The path without its extension.
std::wstring RemoveFileExt(std::wstring_view path);

}  // namespace brisal

namespace brisal {

// The full path of the running executable (GetModuleFileNameW); Windows only.
std::wstring ExecutablePath();

}  // namespace brisal
