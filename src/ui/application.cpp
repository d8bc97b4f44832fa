#include "ui/application.h"

#include <algorithm>
#include <utility>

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

namespace {

std::wstring MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return FromUtf8(error.what());
    } catch (...) {
        return L"Unknown failure";
    }
}

}  // namespace

// The failure kept while a box was open is shown once it closes: it may be the one that stopped
// watching, which must never go unsaid. Later ones are dropped: a failure that repeats at every
// timer firing still shows one box at a time.
void Application::ShowException(std::exception_ptr failure) noexcept {
    if (showingError_) {
        if (!pendingError_) {
            pendingError_ = std::move(failure);
        }
        return;
    }
    showingError_ = true;
    while (failure) {
        try {
            boxes_.Show(ErrorBoxText(MessageOf(failure)), title_, kMbOk | kMbIconError);
        } catch (...) {
            // Nothing is left to tell the user with.
        }
        failure = std::exchange(pendingError_, nullptr);
    }
    showingError_ = false;
}

}  // namespace brisal::ui
