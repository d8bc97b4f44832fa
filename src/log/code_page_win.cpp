/*
 * Converts text to and from the Windows ANSI code page through one shared, stateless object. Both
 * directions take the same path: empty and oversized input is settled first, then one system call
 * measures the result and a second fills a buffer of that size.
 */
#include "log/code_page.h"

#include <windows.h>

#include <climits>

namespace brisal {
namespace {

class WinAnsiCodePage final : public AnsiCodePage {
  public:
    Bytes FromUtf16(std::wstring_view text) const override {
        Bytes result;
        // Zero characters would be an invalid parameter to the call; their conversion is empty.
        if (text.empty()) {
            result.ok = true;
            return result;
        }
        // The system call takes its length as an int, so a longer text must be refused before the
        // cast below.
        if (text.size() > INT_MAX) {
            result.error = ERROR_ARITHMETIC_OVERFLOW;
            return result;
        }
        const int length = static_cast<int>(text.size());
        // With no output buffer the call only returns the bytes needed. The explicit length means
        // that no terminator is expected or counted.
        const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
        if (size == 0) {
            result.error = GetLastError();
            return result;
        }
        result.bytes.resize(static_cast<std::size_t>(size));
        if (WideCharToMultiByte(CP_ACP, 0, text.data(), length, result.bytes.data(), size, nullptr, nullptr) == 0) {
            result.error = GetLastError();
            // A failed result carries no half-filled buffer, only the error.
            result.bytes.clear();
            return result;
        }
        result.ok = true;
        return result;
    }

    Text ToUtf16(std::string_view bytes) const override {
        Text result;
        if (bytes.empty()) {
            result.ok = true;
            return result;
        }
        if (bytes.size() > INT_MAX) {
            result.error = ERROR_ARITHMETIC_OVERFLOW;
            return result;
        }
        const int length = static_cast<int>(bytes.size());
        // Without MB_ERR_INVALID_CHARS, bytes that are invalid in the code page do not by
        // themselves make the call fail.
        const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
        if (size == 0) {
            result.error = GetLastError();
            return result;
        }
        result.text.resize(static_cast<std::size_t>(size));
        if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, result.text.data(), size) == 0) {
            result.error = GetLastError();
            result.text.clear();
            return result;
        }
        result.ok = true;
        return result;
    }
};

}  // namespace

const AnsiCodePage& SystemAnsiCodePage() {
    static const WinAnsiCodePage codePage;
    return codePage;
}

}  // namespace brisal
