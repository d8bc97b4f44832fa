#pragma once

namespace brisal::test {

// Paths as the system that runs the tests writes them, for the rules that read file names: "\" and
// ":" separate the parts on Windows, "/" on Linux, where programs carry no extension.
#ifdef _WIN32
inline constexpr const wchar_t* kToolsFolder = L"C:\\Tools\\";
inline constexpr const wchar_t* kBrisalExePath = L"C:\\Brisal\\Brisal.exe";
inline constexpr const wchar_t* kBrisalName = L"Brisal";
#else
inline constexpr const wchar_t* kToolsFolder = L"/opt/tools/";
inline constexpr const wchar_t* kBrisalExePath = L"/opt/brisal/brisal";
inline constexpr const wchar_t* kBrisalName = L"brisal";
#endif

}  // namespace brisal::test
