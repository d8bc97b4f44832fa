/*
 * Holds a text and a caret and mirrors each change to an optional peer. The memo's own state
 * changes first, and the peer then gets positions already clamped to the text. Text is normalized
 * before it is stored, so the line functions need to search only for CR LF.
 */
#include "ui/memo.h"

#include <algorithm>

namespace brisal::ui {

std::wstring NormalizeLineBreaks(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r') {
            out += L"\r\n";
            // A CR LF pair counts as one break, so its LF is skipped; LF followed by CR becomes
            // two breaks.
            if (i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
        } else if (c == L'\n') {
            out += L"\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

Memo::Memo(std::wstring text) : text_(NormalizeLineBreaks(text)) {}

void Memo::SetText(std::wstring_view text) {
    text_ = NormalizeLineBreaks(text);
    // The peer gets no CaretPlaced call for this, only TextReplaced.
    caret_ = 0;
    if (peer_) {
        peer_->TextReplaced(text_);
    }
}

int Memo::LineCount() const {
    if (text_.empty()) {
        return 0;
    }
    int breaks = 0;
    for (std::size_t pos = text_.find(L"\r\n"); pos != std::wstring::npos; pos = text_.find(L"\r\n", pos + 2)) {
        ++breaks;
    }
    // "a", CR LF, "b" has one break and two lines; with another CR LF at the end it has two breaks
    // and still two lines.
    const bool endsWithBreak = text_.ends_with(L"\r\n");
    return endsWithBreak ? breaks : breaks + 1;
}

std::size_t Memo::LineStart(int line) const {
    std::size_t pos = 0;
    for (int i = 0; i < line; ++i) {
        const std::size_t lineBreak = text_.find(L"\r\n", pos);
        if (lineBreak == std::wstring::npos) {
            return text_.size();
        }
        pos = lineBreak + 2;
    }
    return pos;
}

std::size_t Memo::LastLineStart() const {
    std::size_t end = text_.size();
    // A final break belongs to the last line, so the search must start before it. For "a", CR LF,
    // "b", CR LF, `end` drops from 6 to 4, the break at 1 is found and the result is 3.
    if (text_.ends_with(L"\r\n")) {
        end -= 2;
    }
    // Empty text or a lone break; `end - 1` would wrap around below.
    if (end == 0) {
        return 0;
    }
    const std::size_t lineBreak = text_.rfind(L"\r\n", end - 1);
    return lineBreak == std::wstring::npos ? 0 : lineBreak + 2;
}

void Memo::Remove(std::size_t start, std::size_t count) {
    // `start` is clamped first, so the subtraction cannot wrap. A count that is too large removes
    // up to the end.
    start = std::min(start, text_.size());
    count = std::min(count, text_.size() - start);
    if (count == 0) {
        return;
    }
    text_.erase(start, count);
    caret_ = std::min(caret_, text_.size());
    if (peer_) {
        peer_->Removed(start, count);
    }
}

void Memo::AppendLine(std::wstring_view line) {
    const std::wstring normalized = NormalizeLineBreaks(line);
    if (text_.empty() || text_.ends_with(L"\r\n")) {
        Append(normalized + L"\r\n");
    } else {
        Append(L"\r\n" + normalized);
    }
}

// Expects normalized text and does not convert it. The old length is taken first, as the peer
// needs to know where the addition starts.
void Memo::Append(std::wstring_view text) {
    const std::size_t start = text_.size();
    text_ += text;
    if (peer_) {
        peer_->Appended(start, text);
    }
}

void Memo::SetCaret(std::size_t position) {
    caret_ = std::min(position, text_.size());
    if (peer_) {
        peer_->CaretPlaced(caret_);
    }
}

void Memo::BeginUpdate() {
    // Only the step from 0 to 1 suspends redrawing; inner updates just count.
    if (updateDepth_++ == 0 && peer_) {
        peer_->RedrawSuspended(true);
    }
}

void Memo::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate does nothing, so the depth never goes negative.
    if (updateDepth_ > 0 && --updateDepth_ == 0 && peer_) {
        peer_->RedrawSuspended(false);
    }
}

}  // namespace brisal::ui
