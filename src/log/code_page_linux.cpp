#include "log/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace brisal {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;

// Linux has no ANSI code page; Windows-1252, the one of Western Windows systems, stands in for it.
// One byte per character both ways, so the output is exactly as long as the input.
class IconvCodePage final : public AnsiCodePage {
  public:
    Bytes FromUtf16(std::wstring_view text) const override {
        Bytes result;
        result.bytes.resize(text.size());
        char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
        std::size_t inLeft = text.size() * sizeof(wchar_t);
        char* out = result.bytes.data();
        std::size_t outLeft = result.bytes.size();
        if (!Convert("CP1252", "WCHAR_T", in, inLeft, out, outLeft, sizeof(wchar_t), [&] {
                *out++ = '?';
                --outLeft;
            })) {
            result.error = kErrorInvalidParameter;
            result.bytes.clear();
            return result;
        }
        result.bytes.resize(result.bytes.size() - outLeft);
        result.ok = true;
        return result;
    }

    // The five bytes that Windows-1252 leaves undefined become the characters of the same number,
    // as on Windows.
    Text ToUtf16(std::string_view bytes) const override {
        Text result;
        result.text.resize(bytes.size());
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char* out = reinterpret_cast<char*>(result.text.data());
        std::size_t outLeft = result.text.size() * sizeof(wchar_t);
        if (!Convert("WCHAR_T", "CP1252", in, inLeft, out, outLeft, 1, [&] {
                const wchar_t same = static_cast<unsigned char>(*in);
                std::copy_n(reinterpret_cast<const char*>(&same), sizeof(wchar_t), out);
                out += sizeof(wchar_t);
                outLeft -= sizeof(wchar_t);
            })) {
            result.error = kErrorInvalidParameter;
            result.text.clear();
            return result;
        }
        result.text.resize(result.text.size() - outLeft / sizeof(wchar_t));
        result.ok = true;
        return result;
    }

  private:
    // Runs iconv over the whole input; at each unit it cannot convert, `substitute` writes the
    // output for it and the unit is skipped.
    template <typename Substitute>
    static bool Convert(const char* to,
                        const char* from,
                        char*& in,
                        std::size_t& inLeft,
                        char*& out,
                        std::size_t& outLeft,
                        std::size_t unit,
                        Substitute substitute) {
        const iconv_t converter = iconv_open(to, from);
        if (converter == reinterpret_cast<iconv_t>(-1)) {
            return false;
        }
        bool ok = true;
        while (inLeft > 0) {
            if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
                continue;
            }
            if (errno != EILSEQ || inLeft < unit) {
                ok = false;
                break;
            }
            substitute();
            in += unit;
            inLeft -= unit;
        }
        iconv_close(converter);
        return ok;
    }
};

}  // namespace

const AnsiCodePage& SystemAnsiCodePage() {
    static const IconvCodePage codePage;
    return codePage;
}

}  // namespace brisal
