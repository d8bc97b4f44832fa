#include "util/error_text.h"

#include <string.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "util/strings.h"

namespace brisal {
namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* TextOf(const char* result, const char*) {
    return result;
}
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

// The text is in the character set of the program's locale, as gettext gives it.
std::wstring Decode(const char* text) {
    std::wstring wide;
    std::mbstate_t state{};
    const std::size_t length = std::strlen(text);
    std::size_t i = 0;
    while (i < length) {
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, text + i, length - i, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            return FromUtf8(std::string_view(text, length));
        }
        wide += c;
        i += used;
    }
    return FromUtf8(ToUtf8(wide));
}

class LinuxMessageTable final : public MessageTable {
  public:
    // strerror_r makes up "Unknown error N" for a code it has no text for; that is no text.
    std::wstring SystemMessage(std::uint32_t code) const override {
        if (code > INT_MAX || strerrordesc_np(static_cast<int>(code)) == nullptr) {
            return {};
        }
        char buffer[256] = {};
        const char* text = TextOf(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
        return text ? Decode(text) : std::wstring();
    }
};

}  // namespace

const MessageTable& SystemMessages() {
    static const LinuxMessageTable table;
    return table;
}

}  // namespace brisal
