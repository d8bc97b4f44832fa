#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisal::ui {

// What a window peer does to mirror a memo. The memo calls these after each change of its own.
class MemoPeer {
  public:
    virtual ~MemoPeer() = default;
    virtual void TextReplaced(const std::wstring& text) = 0;
    virtual void Removed(std::size_t start, std::size_t count) = 0;
    virtual void Appended(std::size_t start, std::wstring_view text) = 0;
    virtual void CaretPlaced(std::size_t position) = 0;
    virtual void RedrawSuspended(bool suspended) = 0;
};

// A multi-line text view. Its lines are separated by CR LF: any lone CR or LF that reaches it
// becomes CR LF. Its line count leaves out the empty line after a final line break.
class Memo {
  public:
    explicit Memo(std::wstring text = {});

    const std::wstring& Text() const { return text_; }
    void SetText(std::wstring_view text);
    void Clear() { SetText({}); }

    int LineCount() const;
    // Where line `line` (from 0) starts; the text's length for a line past the last.
    std::size_t LineStart(int line) const;
    // Where the last line starts, as LineStart(LineCount() - 1) but without counting the lines.
    std::size_t LastLineStart() const;
    void Remove(std::size_t start, std::size_t count);
    // Adds a line: after the text and followed by CR LF when the text is empty or ends with a line
    // break; otherwise after a CR LF, and the text still ends without one.
    void AppendLine(std::wstring_view line);

    // No selection, the caret at `position`, scrolled into view.
    void SetCaret(std::size_t position);
    std::size_t Caret() const { return caret_; }

    // Nested; the peer repaints once when the outermost update ends.
    void BeginUpdate();
    void EndUpdate();

    void SetPeer(MemoPeer* peer) { peer_ = peer; }

  private:
    void Append(std::wstring_view text);

    std::wstring text_;
    std::size_t caret_ = 0;
    int updateDepth_ = 0;
    MemoPeer* peer_ = nullptr;
};

// Text with every CR LF, lone CR and lone LF made CR LF.
std::wstring NormalizeLineBreaks(std::wstring_view text);

}  // namespace brisal::ui
