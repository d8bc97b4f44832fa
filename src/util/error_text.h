#pragma once

#include <cstdint>
#include <string>

namespace brisal {

// The system's message texts for error codes.
class MessageTable {
  public:
    virtual ~MessageTable() = default;
    // The text as the system gives it, or empty when it has none that fits 256 characters.
    virtual std::wstring SystemMessage(std::uint32_t code) const = 0;
};

// The system's message table: FormatMessageW on Windows, strerror_r on Linux.
const MessageTable& SystemMessages();

// The message text for an error code without trailing blanks, control characters and full stops.
std::wstring SystemErrorText(const MessageTable& messages, std::uint32_t code);

}  // namespace brisal
