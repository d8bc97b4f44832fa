/*
 * Fetches message texts from Windows through one stateless table that lives until the process
 * ends.
 */
#include "util/error_text.h"

#include <windows.h>

namespace brisal {
namespace {

class WinMessageTable final : public MessageTable {
  public:
    std::wstring SystemMessage(std::uint32_t code) const override {
        wchar_t buffer[256] = {};
        // Inserts such as %1 stay in the text, because no arguments are passed for them.
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           nullptr, code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
        // Failure, including a text too long for the buffer, gives length 0 and so an empty
        // string.
        return std::wstring(buffer, length);
    }
};

}  // namespace

const MessageTable& SystemMessages() {
    static const WinMessageTable table;
    return table;
}

}  // namespace brisal
