#include "ui/application.h"

#include <algorithm>

#include "util/error.h"
#include "util/filename.h"

namespace brisal::ui {

std::wstring ErrorBoxText(std::wstring_view message) {
    std::wstring text(message);
    if (!text.empty() && text.back() > L'.') {
        text += L'.';
    }
    return text;
}

// The first character may take two UTF-16 units.
std::wstring DefaultApplicationTitle(std::wstring_view exePath, const CaseMapping& lowerCase) {
    std::wstring name = ExtractFileName(exePath);
    name.resize(std::min(name.find(L'.'), name.size()));
    std::size_t first = name.empty() ? 0 : 1;
    if (name.size() > 1 && name[0] >= 0xD800 && name[0] <= 0xDBFF && name[1] >= 0xDC00 && name[1] <= 0xDFFF) {
        first = 2;
    }
    return name.substr(0, first) + lowerCase(std::wstring_view(name).substr(first));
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
