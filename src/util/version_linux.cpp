/*
 * Answers version queries on Linux from text compiled into the program; the object holds the
 * finished text, so asking it reads no file.
 */
#include "util/version.h"

#include "util/filename.h"
#include "util/strings.h"

#ifndef BRISAL_VERSION_TEXT
#error "The build gives the program's version as BRISAL_VERSION_TEXT"
#endif

namespace brisal {
namespace {

class BuildVersionInfo final : public VersionInfo {
  public:
    explicit BuildVersionInfo(std::wstring text) : text_(std::move(text)) {}
    std::wstring FileVersionText() const override { return text_; }

  private:
    std::wstring text_;
};

}  // namespace

std::unique_ptr<VersionInfo> ReadVersionInfo(std::wstring_view path) {
    // Paths are compared as text, so another spelling of the program's own path counts as another
    // file.
    const bool self = path.empty() || path == ExecutablePath();
    return std::make_unique<BuildVersionInfo>(self ? FromUtf8(BRISAL_VERSION_TEXT) : std::wstring());
}

}  // namespace brisal
