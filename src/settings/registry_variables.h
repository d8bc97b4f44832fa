#pragma once

#include <string>
#include <string_view>

#include "settings/registry.h"

namespace brisal {

// What the registry variables of one program share: the registry, the running executable's full
// path, and the vendor key and hive under which the program's own key lives. The program makes one
// at its start, applies ApplyVendorRule to it before any variable exists, and keeps it for as long
// as any variable lives.
struct RegistryContext {
    RegistryContext(Registry& reg, std::wstring executablePath) : registry(reg), exePath(std::move(executablePath)) {}

    Registry& registry;
    std::wstring exePath;
    std::wstring VendorKeyName = L"Ostrand";
    RegKey VendorRootKey = kHkeyCurrentUser;
};

// The executable's file name, its letters a to z upper-cased, that keeps its settings machine-wide:
// "MIRETTA.EXE" on Windows, "MIRETTA" on Linux, where programs carry no extension.
#ifdef _WIN32
inline constexpr std::wstring_view kMachineWideExeName = L"MIRETTA.EXE";
#else
inline constexpr std::wstring_view kMachineWideExeName = L"MIRETTA";
#endif

// The start-up rule: an executable named kMachineWideExeName (ASCII letters in any case) keeps its
// settings under "Harnlow" in HKEY_LOCAL_MACHINE; any other leaves the context as it is.
void ApplyVendorRule(RegistryContext& context);

// A value under the program's own key, "\Software\<vendor>\<executable's base name>". Where it lives
// is copied from the context at construction and never looked up again.
class TRegistryVariable {
  public:
    TRegistryVariable(const RegistryContext& context, std::wstring valueName);
    TRegistryVariable(const TRegistryVariable&) = delete;
    TRegistryVariable& operator=(const TRegistryVariable&) = delete;
    virtual ~TRegistryVariable() = default;

    // Writes the value to the registry; never fails to the caller.
    virtual void Save() = 0;

    const std::wstring ValueName;
    const std::wstring KeyPath;
    const RegKey RootKey;

  protected:
    Registry& registry_;
};

// A text value: loaded at construction, stored at destruction, and in between only a field. Every
// registry failure is dropped: a value that cannot be read keeps the default, one that cannot be
// written is not written.
class TRegistryString : public TRegistryVariable {
  public:
    TRegistryString(const RegistryContext& context, std::wstring valueName, std::wstring defaultText);
    ~TRegistryString() override;

    void Save() override;

    std::wstring Value;

  private:
    void Load();
};

// A value under the program's own key that is read and never stored: a setting made outside the
// program. Its text, or `defaultText` when it is missing or cannot be read.
std::wstring ReadRegistryString(const RegistryContext& context,
                                const std::wstring& valueName,
                                std::wstring defaultText = {});

}  // namespace brisal
