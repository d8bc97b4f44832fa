#pragma once

#include <exception>
#include <string>

#include "util/strings.h"

namespace brisal {

// A failure with a message for the user. Raised where a step cannot go on; the application's
// dispatcher shows the message in the error box.
class Error : public std::exception {
  public:
    explicit Error(std::wstring message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}
    const std::wstring& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

  private:
    std::wstring message_;
    std::string utf8_;
};

}  // namespace brisal
