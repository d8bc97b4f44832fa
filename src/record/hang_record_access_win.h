#pragma once

#include <string>

namespace brisal {

// The access list, as security descriptor text, that records (and, with `folder`, the records
// folder Brisal makes) are created with: protected, for the user, the system and the administrators.
std::wstring HangRecordAccessText(bool folder);

}  // namespace brisal
