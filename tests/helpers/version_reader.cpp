// VersionReader.exe: reads its own version information through version.dll, imported as most
// programs import it, and ends. Beside a planted version.dll it is a program whose calls do reach
// that file: the control of the test that Brisal.exe's never do.

#include <windows.h>

int wmain() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        return 2;
    }
    DWORD handle = 0;
    // It has no version resource: the call, not its answer, is what counts.
    GetFileVersionInfoSizeW(path, &handle);
    return 0;
}
