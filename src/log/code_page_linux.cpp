#include "log/code_page.h"

#include <array>

namespace brisal {
namespace {

// The characters of Windows-1252's bytes 0x80 to 0x9F. The five it leaves undefined stand for the
// characters of the same number, as on Windows.
constexpr std::array<wchar_t, 32> kHighControls = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

wchar_t CharOf(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80u] : static_cast<wchar_t>(byte);
}

// '?' for a character the code page lacks, as WideCharToMultiByte does by default.
char ByteOf(wchar_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<char>(c);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// Linux has no ANSI code page; Windows-1252, the one of Western Windows systems, stands in for it.
// One byte per character both ways.
class Windows1252CodePage final : public AnsiCodePage {
  public:
    Bytes FromUtf16(std::wstring_view text) const override {
        Bytes result;
        result.bytes.resize(text.size());
        char* out = result.bytes.data();
        for (const wchar_t c : text) {
            *out++ = ByteOf(c);
        }
        result.ok = true;
        return result;
    }

    Text ToUtf16(std::string_view bytes) const override {
        Text result;
        result.text.resize(bytes.size());
        wchar_t* out = result.text.data();
        for (const char byte : bytes) {
            *out++ = CharOf(static_cast<unsigned char>(byte));
        }
        result.ok = true;
        return result;
    }
};

}  // namespace

const AnsiCodePage& SystemAnsiCodePage() {
    static const Windows1252CodePage codePage;
    return codePage;
}

}  // namespace brisal
