/*
 * Turns the raw bytes of a log file into wide text. The byte-order mark picks the decoder, and
 * unmarked bytes go to the code page, whose refusal comes back as an empty optional.
 */
#include "log/code_page.h"

#include "util/strings.h"

namespace brisal {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::wstring out;
    out.reserve(bytes.size() / 2 + 1);
    std::size_t i = 0;
    // Testing i + 1 keeps both bytes of a pair in range: five bytes give pairs at 0 and 2, then i
    // stops at 4, the lone byte.
    for (; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    if (i < bytes.size()) {
        out += kReplacement;
    }
    return out;
}

std::optional<std::wstring> DecodeLogText(std::string_view bytes, const AnsiCodePage& codePage) {
    if (bytes.starts_with("\xFF\xFE")) {
        return DecodeUtf16(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return DecodeUtf16(bytes.substr(2), true);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return FromUtf8(bytes.substr(3));
    }
    AnsiCodePage::Text text = codePage.ToUtf16(bytes);
    if (!text.ok) {
        return std::nullopt;
    }
    return std::move(text.text);
}

}  // namespace brisal
