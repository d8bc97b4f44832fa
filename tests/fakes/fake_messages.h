#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/message_box.h"
#include "util/error_text.h"
#include "util/system_errors.h"

namespace brisal::test {

// System message texts as FormatMessageW returns them, line break and full stop included, under
// the codes of the system the tests run on.
class FakeMessageTable : public MessageTable {
  public:
    std::map<std::uint32_t, std::wstring> texts = {
        {kErrorSuccess, L"The operation completed successfully.\r\n"},
        {kErrorFileNotFound, L"The system cannot find the file specified.\r\n"},
        {kErrorAccessDenied, L"Access is denied.\r\n"},
        {kErrorInvalidHandle, L"The handle is invalid.\r\n"},
        {kErrorSharingViolation,
         L"The process cannot access the file because it is being used by another process.\r\n"},
        {kErrorInvalidParameter, L"The parameter is incorrect.\r\n"},
        {kErrorNotAllAssigned, L"Not all privileges or groups referenced are assigned to the caller.\r\n"},
        {kErrorDiskFull, L"There is not enough space on the disk.\r\n"},
        {kErrorTimeout, L"This operation returned because the timeout period expired.\r\n"},
    };

    std::wstring SystemMessage(std::uint32_t code) const override {
        const auto found = texts.find(code);
        return found == texts.end() ? std::wstring() : found->second;
    }
};

// Records every message box and answers with the next scripted result (OK when none is left).
class FakeMessageBoxes : public ui::MessageBoxes {
  public:
    struct Shown {
        std::wstring text;
        std::wstring caption;
        unsigned flags;
    };
    std::vector<Shown> shown;
    std::vector<int> answers;
    int broughtForward = 0;
    // Runs while a box is open, as the events that its modal loop still dispatches.
    std::function<void()> whileShown;

    int Show(const std::wstring& text, const std::wstring& caption, unsigned flags) override {
        shown.push_back({text, caption, flags});
        if (whileShown) {
            whileShown();
        }
        if (answers.empty()) {
            return ui::kIdOk;
        }
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void BringForward() override { ++broughtForward; }
};

}  // namespace brisal::test
