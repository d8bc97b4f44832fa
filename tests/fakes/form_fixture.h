#pragma once

#include <memory>
#include <string>

#include "app/brisal_form.h"
#include "fakes/fake_fonts.h"
#include "fakes/fake_locale.h"
#include "fakes/fake_log_files.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_shell.h"
#include "fakes/native_paths.h"
#include "fakes/virtual_time.h"
#include "fakes/watch_fixture.h"
#include "settings/registry_variables.h"
#include "ui/application.h"

namespace brisal::test {

// Brisal's main window over fakes of everything it reaches the system through: Brisal's
// executable as the system names it, its log file C:\Brisal\Brisal.log with CR LF line ends,
// virtual time from 2024-07-05 14:03:09 UTC, an English locale, an empty registry. Build() makes
// the window as the program does; the window can be destroyed and built again on the same fakes,
// as a second run of the program.
struct FormFixture {
    static constexpr const wchar_t* kExePath = kBrisalExePath;
    static constexpr const wchar_t* kLogPath = L"C:\\Brisal\\Brisal.log";
    static inline const std::wstring kSettingsKey = std::wstring(L"Software\\Ostrand\\") + kBrisalName;

    VirtualTime time;
    FakeMessageBoxes boxes;
    ui::Application application{boxes, ui::DefaultApplicationTitle(kExePath, FakeLowerCase)};
    FakeFontSystem fonts;
    FakeRegistry registry;
    RegistryContext settings{registry, kExePath};
    FakeProcessSystem processes{time};
    FakeShell shell;
    FakeLogFileSystem files{L"C:\\Brisal"};
    FakeAnsiCodePage codePage;
    FakeLocale locale;
    FakeMessageTable messages;
    FakeVersionInfo version;
    FormServices services{application, time, fonts,  boxes,    settings, processes, shell,   files,
                          codePage,    time, locale, messages, version,  kLogPath,  L"\r\n", Timing{}};
    std::unique_ptr<TFormBrisal> form;

    FormFixture() {
        ApplyVendorRule(settings);
        time.DispatchThrough(application);
    }

    TFormBrisal& Build() {
        form = std::make_unique<TFormBrisal>(services);
        form->Loaded();
        form->FormCreate();
        return *form;
    }
    void Destroy() { form.reset(); }

    std::wstring StoredSetting(const std::wstring& name) const {
        const auto value = registry.GetValue(kHkeyCurrentUser, kSettingsKey, name);
        if (!value || value->type != kRegSz) {
            return L"<none>";
        }
        std::wstring text;
        for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
            text += static_cast<wchar_t>(value->data[i] | (value->data[i + 1] << 8));
        }
        return text.substr(0, text.find(L'\0'));
    }
    std::string LogBytes() const { return files.Bytes(kLogPath); }
};

}  // namespace brisal::test
