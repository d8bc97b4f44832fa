// WindowShot.exe: saves what a top-level window shows on screen, frame included, as a 24-bit BMP.
//
//   WindowShot.exe CAPTION FILE.bmp [--wait=MS]
//
// Finds the visible top-level window whose caption is CAPTION, waiting up to MS milliseconds
// (default 30000) for it to appear, and exits 0 once FILE.bmp is written; 1 on wrong arguments, 2
// when no such window appears, 3 when the image cannot be taken or written. Turn the BMP into a PNG
// with ImageMagick: convert FILE.bmp FILE.png

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND WaitForWindow(const std::wstring& caption, DWORD waitMs) {
    const ULONGLONG end = GetTickCount64() + waitMs;
    for (;;) {
        const HWND window = FindWindowW(nullptr, caption.c_str());
        if (window && IsWindowVisible(window)) {
            return window;
        }
        if (GetTickCount64() >= end) {
            return nullptr;
        }
        Sleep(50);
    }
}

// The window's pixels as bottom-up 24-bit rows padded to four bytes, as a BMP stores them.
bool Capture(HWND window, int& width, int& height, std::vector<unsigned char>& pixels) {
    RECT rect{};
    if (!GetWindowRect(window, &rect)) {
        return false;
    }
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Repainted first, so the picture is complete.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    bool ok = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    SelectObject(memory, old);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    pixels.assign(stride * static_cast<std::size_t>(height), 0);
    ok = ok && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) == height;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

bool WriteBmp(const std::wstring& path, int width, int height, const std::vector<unsigned char>& pixels) {
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + info.biSizeImage;
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) {
        return false;
    }
    const bool ok = std::fwrite(&file, sizeof(file), 1, out) == 1 && std::fwrite(&info, sizeof(info), 1, out) == 1 &&
                    std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 3) {
        return 1;
    }
    const std::wstring caption = args[1];
    const std::wstring path = args[2];
    DWORD waitMs = 30000;
    if (count > 3 && std::wstring(args[3]).rfind(L"--wait=", 0) == 0) {
        waitMs = static_cast<DWORD>(std::wcstoul(args[3] + 7, nullptr, 10));
    }
    LocalFree(args);

    const HWND window = WaitForWindow(caption, waitMs);
    if (!window) {
        return 2;
    }
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    if (!Capture(window, width, height, pixels) || !WriteBmp(path, width, height, pixels)) {
        return 3;
    }
    return 0;
}
