/*
 * Strips the tail of a system message, one character at a time.
 */
#include "util/error_text.h"

namespace brisal {

std::wstring SystemErrorText(const MessageTable& messages, std::uint32_t code) {
    std::wstring text = messages.SystemMessage(code);
    // "Denied.\r\n" loses "\n", "\r", then ".".
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace brisal
