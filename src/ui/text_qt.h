#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace brisal::ui {

// Brisal's strings hold UTF-16 code units in wchar_t on every platform, and QString holds UTF-16:
// each unit is copied as it is. (QString's own wchar_t conversions take UTF-32 on Linux.)
inline QString ToQString(std::wstring_view text) {
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* units = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        units[i] = QChar(static_cast<char16_t>(text[i]));
    }
    return out;
}

inline std::wstring FromQString(const QString& text) {
    std::wstring out(static_cast<std::size_t>(text.size()), L'\0');
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<wchar_t>(units[i].unicode());
    }
    return out;
}

}  // namespace brisal::ui
