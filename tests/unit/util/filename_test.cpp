/*
 * Checks how a path is split into folder, name and extension, with the separators of the platform
 * the tests are built for. The extension begins at the last dot of the file name, and a dot in a
 * folder name does not count.
 */
#include <gtest/gtest.h>

#include "util/filename.h"

namespace brisal {
namespace {

TEST(FileName, Rules) {
    struct Case {
        const wchar_t* path;
        const wchar_t* fileName;
        const wchar_t* withoutExt;
        const wchar_t* asLog;
    };
    // On Windows a backslash and the drive colon both end the folder part, elsewhere only the
    // slash does. That is why /opt/a.b\c is cut at /opt/a there: the backslash belongs to the
    // name, so the dot does too. A name with several dots loses only the last part, and a lone dot
    // at the end is removed as an empty extension.
    const Case cases[] = {
#ifdef _WIN32
        {L"C:\\Tools\\Brisal.exe", L"Brisal.exe", L"C:\\Tools\\Brisal", L"C:\\Tools\\Brisal.log"},
        {L"C:\\Tools\\Brisal", L"Brisal", L"C:\\Tools\\Brisal", L"C:\\Tools\\Brisal.log"},
        {L"C:\\Tools\\my.app.v2.exe", L"my.app.v2.exe", L"C:\\Tools\\my.app.v2", L"C:\\Tools\\my.app.v2.log"},
        {L"C:\\my.tools\\Brisal", L"Brisal", L"C:\\my.tools\\Brisal", L"C:\\my.tools\\Brisal.log"},
        {L"C:Brisal.exe", L"Brisal.exe", L"C:Brisal", L"C:Brisal.log"},
        {L"C:", L"", L"C:", L"C:.log"},
        // "/" is no separator.
        {L"C:\\Tools/Brisal", L"Tools/Brisal", L"C:\\Tools/Brisal", L"C:\\Tools/Brisal.log"},
#else
        {L"/opt/brisal/brisal", L"brisal", L"/opt/brisal/brisal", L"/opt/brisal/brisal.log"},
        {L"/opt/brisal/brisal.bin", L"brisal.bin", L"/opt/brisal/brisal", L"/opt/brisal/brisal.log"},
        {L"/opt/my.app.v2", L"my.app.v2", L"/opt/my.app", L"/opt/my.app.log"},
        {L"/opt/my.tools/brisal", L"brisal", L"/opt/my.tools/brisal", L"/opt/my.tools/brisal.log"},
        {L"/", L"", L"/", L"/.log"},
        // "\" and ":" are ordinary characters of a name.
        {L"/opt/C:\\Tools\\brisal", L"C:\\Tools\\brisal", L"/opt/C:\\Tools\\brisal", L"/opt/C:\\Tools\\brisal.log"},
        {L"/opt/a.b\\c", L"a.b\\c", L"/opt/a", L"/opt/a.log"},
#endif
        {L"Torvek.exe", L"Torvek.exe", L"Torvek", L"Torvek.log"},
        {L"Torvek", L"Torvek", L"Torvek", L"Torvek.log"},
        {L"trailing.", L"trailing.", L"trailing", L"trailing.log"},
        {L"", L"", L"", L".log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(ExtractFileName(c.path), c.fileName);
        EXPECT_EQ(RemoveFileExt(c.path), c.withoutExt);
        // In each case this equals RemoveFileExt() plus the new extension, so a path without an
        // extension gains one and an empty path becomes just .log.
        EXPECT_EQ(ChangeFileExt(c.path, L".log"), c.asLog);
    }
}

}  // namespace
}  // namespace brisal
