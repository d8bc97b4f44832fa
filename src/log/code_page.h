#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisal {

// Conversions between UTF-16 and the system's ANSI code page, one system call each. On failure
// `ok` is false and `error` holds the thread's last-error code.
class AnsiCodePage {
  public:
    struct Bytes {
        bool ok = false;
        std::uint32_t error = 0;
        std::string bytes;
    };
    struct Text {
        bool ok = false;
        std::uint32_t error = 0;
        std::wstring text;
    };

    virtual ~AnsiCodePage() = default;
    // WideCharToMultiByte(CP_ACP): a character the code page lacks becomes its substitute.
    virtual Bytes FromUtf16(std::wstring_view text) const = 0;
    // MultiByteToWideChar(CP_ACP).
    virtual Text ToUtf16(std::string_view bytes) const = 0;
};

// The system's ANSI code page. Linux has none: there UTF-8, the encoding of its text files, stands
// in for it, and bytes that are not UTF-8 cannot be converted.
const AnsiCodePage& SystemAnsiCodePage();

// A log file's bytes as text: a byte-order mark selects UTF-16 LE (FF FE), UTF-16 BE (FE FF) or
// UTF-8 (EF BB BF) and is dropped; without one the bytes are in the ANSI code page (UTF-8 on Linux).
// Nothing when the code page cannot convert them.
std::optional<std::wstring> DecodeLogText(std::string_view bytes, const AnsiCodePage& codePage);

// UTF-16 code units from byte pairs; a lone last byte becomes U+FFFD.
std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian);

}  // namespace brisal
