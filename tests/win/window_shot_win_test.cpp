#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "ui_fixture_win.h"
#include "util/filename.h"

namespace brisal {
namespace {

class WindowShotWin : public test::FormFixture {};

std::vector<char> ReadWholeFile(const std::wstring& path) {
    std::vector<char> bytes;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        char buffer[65536];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + read);
        }
        std::fclose(in);
    }
    return bytes;
}

// The colour of the pixel at x, y (from the top) of a 24-bit bottom-up BMP.
COLORREF PixelAt(const std::vector<char>& bmp, int x, int y) {
    const auto& file = *reinterpret_cast<const BITMAPFILEHEADER*>(bmp.data());
    const auto& info = *reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + sizeof(BITMAPFILEHEADER));
    const std::size_t stride = (static_cast<std::size_t>(info.biWidth) * 3 + 3) & ~std::size_t{3};
    const std::size_t row = static_cast<std::size_t>(info.biHeight - 1 - y);
    const auto* pixel = reinterpret_cast<const unsigned char*>(bmp.data()) + file.bfOffBits + row * stride +
                        static_cast<std::size_t>(x) * 3;
    return RGB(pixel[2], pixel[1], pixel[0]);
}

TEST_F(WindowShotWin, SavesTheWindowAsABitmap) {
    form.SetCaption(L"Brisal shot test");
    window.Show(SW_SHOWNORMAL);
    test::PumpWaiting();

    const std::wstring exe = ExecutablePath();
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\') + 1);
    const std::wstring bmpPath = folder + L"window_shot_test.bmp";
    DeleteFileW(bmpPath.c_str());
    std::wstring command = L"\"" + folder + L"WindowShot.exe\" \"Brisal shot test\" \"" + bmpPath + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // Our window must go on painting while it is taken.
    EXPECT_TRUE(test::PumpUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }));
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(exitCode, 0u);

    const std::vector<char> bmp = ReadWholeFile(bmpPath);
    ASSERT_GT(bmp.size(), sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
    const auto& info = *reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + sizeof(BITMAPFILEHEADER));
    RECT frame{};
    GetWindowRect(window.Handle(), &frame);
    EXPECT_EQ(info.biWidth, frame.right - frame.left);
    EXPECT_EQ(info.biHeight, frame.bottom - frame.top);

    // Client points, as pixels of the picture of the whole window.
    const auto at = [&](int x, int y) {
        POINT point{x, y};
        ClientToScreen(window.Handle(), &point);
        return PixelAt(bmp, point.x - frame.left, point.y - frame.top);
    };
    EXPECT_EQ(at(Scaled(200), Scaled(115)), GetSysColor(COLOR_BTNFACE));
    POINT currentCell{5, grid.CellRect(0, 1).top + 5};
    MapWindowPoints(gridControl.Handle(), window.Handle(), &currentCell, 1);
    EXPECT_EQ(at(currentCell.x, currentCell.y), GetSysColor(COLOR_HIGHLIGHT));
    DeleteFileW(bmpPath.c_str());
}

}  // namespace
}  // namespace brisal
