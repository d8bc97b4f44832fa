#include "log/code_page.h"

#include <cerrno>

#include "util/strings.h"

namespace brisal {
namespace {

// Whether the bytes are well-formed UTF-8: FromUtf8 turns each ill-formed part into U+FFFD, so a
// U+FFFD that the bytes do not spell out themselves marks one.
bool IsWellFormedUtf8(std::string_view bytes, const std::wstring& decoded) {
    std::size_t spelled = 0;
    for (std::size_t at = bytes.find("\xEF\xBF\xBD"); at != std::string_view::npos;
         at = bytes.find("\xEF\xBF\xBD", at + 3)) {
        ++spelled;
    }
    std::size_t replaced = 0;
    for (const wchar_t c : decoded) {
        replaced += c == 0xFFFD ? 1 : 0;
    }
    return replaced == spelled;
}

// Linux text files are UTF-8. A file that is not is refused rather than read with replacement
// characters, so that the log keeps it whole under another name instead of rewriting it lossily.
class Utf8CodePage final : public AnsiCodePage {
  public:
    Bytes FromUtf16(std::wstring_view text) const override { return {true, 0, ToUtf8(text)}; }

    Text ToUtf16(std::string_view bytes) const override {
        std::wstring text = FromUtf8(bytes);
        if (!IsWellFormedUtf8(bytes, text)) {
            return {false, EILSEQ, {}};
        }
        return {true, 0, std::move(text)};
    }
};

}  // namespace

const AnsiCodePage& SystemAnsiCodePage() {
    static const Utf8CodePage codePage;
    return codePage;
}

}  // namespace brisal
