#include "util/filename.h"

namespace brisal {
namespace {

// Where the extension begins, or npos when the last part of the path has no dot.
std::size_t ExtensionStart(std::wstring_view path) {
    const std::size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring_view::npos) {
        return dot;
    }
    const std::size_t separator = path.find_last_of(kPathSeparators);
    return separator == std::wstring_view::npos || separator < dot ? dot : std::wstring_view::npos;
}

}  // namespace

std::wstring ExtractFileName(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(kPathSeparators);
    return std::wstring(separator == std::wstring_view::npos ? path : path.substr(separator + 1));
}

std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view extension) {
    std::wstring result(path.substr(0, ExtensionStart(path)));
    result += extension;
    return result;
}

std::wstring RemoveFileExt(std::wstring_view path) {
    return ChangeFileExt(path, L"");
}

}  // namespace brisal
