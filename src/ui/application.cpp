#include "ui/application.h"

#include <cwctype>

#include "util/error.h"
#include "util/filename.h"
#include "util/strings.h"

namespace brisal::ui {

std::wstring ErrorBoxText(std::wstring_view message) {
    std::wstring text(message);
    if (!text.empty() && text.back() > L'.') {
        text += L'.';
    }
    return text;
}

std::wstring DefaultApplicationTitle(std::wstring_view exePath) {
    std::wstring name = ExtractFileName(exePath);
    name = name.substr(0, name.find(L'.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(name[i])));
    }
    return name;
}

void Application::ShowException(std::exception_ptr failure) noexcept {
    if (showingError_) {
        return;
    }
    std::wstring message;
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        message = error.Message();
    } catch (const std::exception& error) {
        message = FromUtf8(error.what());
    } catch (...) {
        message = L"Unknown failure";
    }
    showingError_ = true;
    try {
        boxes_.Show(ErrorBoxText(message), title_, kMbOk | kMbIconError);
    } catch (...) {
        // Nothing is left to tell the user with.
    }
    showingError_ = false;
}

}  // namespace brisal::ui
