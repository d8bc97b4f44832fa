#include "settings/registry_variables.h"

#include "util/filename.h"

namespace brisal {
namespace {

std::wstring ProgramKeyPath(const RegistryContext& context) {
    return L"\\Software\\" + context.VendorKeyName + L"\\" + RemoveFileExt(ExtractFileName(context.exePath));
}

// Opens with full access even just to read: a key that the user may only read (HKEY_LOCAL_MACHINE
// without administrative rights) keeps the default. Never creates anything.
void ReadText(Registry& registry,
              RegKey rootKey,
              const std::wstring& keyPath,
              const std::wstring& valueName,
              std::wstring& value) {
    try {
        TRegistry key(registry);
        key.SetRootKey(rootKey);
        if (key.KeyExists(keyPath)) {
            key.OpenKey(keyPath, false);
            if (key.ValueExists(valueName)) {
                value = key.ReadString(valueName);
            }
        }
    } catch (...) {
        // A value that cannot be read leaves the default in place.
    }
}

}  // namespace

// Only a to z are upper-cased: a letter that some locale folds onto one of them does not count.
void ApplyVendorRule(RegistryContext& context) {
    std::wstring fileName = ExtractFileName(context.exePath);
    for (wchar_t& c : fileName) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    if (fileName == kMachineWideExeName) {
        context.VendorKeyName = L"Harnlow";
        context.VendorRootKey = kHkeyLocalMachine;
    }
}

TRegistryVariable::TRegistryVariable(const RegistryContext& context, std::wstring valueName)
    : ValueName(std::move(valueName)),
      KeyPath(ProgramKeyPath(context)),
      RootKey(context.VendorRootKey),
      registry_(context.registry) {}

TRegistryString::TRegistryString(const RegistryContext& context, std::wstring valueName, std::wstring defaultText)
    : TRegistryVariable(context, std::move(valueName)), Value(std::move(defaultText)) {
    Load();
}

TRegistryString::~TRegistryString() {
    Save();
}

void TRegistryString::Load() {
    ReadText(registry_, RootKey, KeyPath, ValueName, Value);
}

void TRegistryString::Save() {
    try {
        TRegistry registry(registry_);
        registry.SetRootKey(RootKey);
        if (registry.OpenKey(KeyPath, true)) {
            registry.WriteString(ValueName, Value);
        }
    } catch (...) {
        // Runs from the destructor: a value that cannot be stored is not stored, and nothing more.
    }
}

std::wstring ReadRegistryString(const RegistryContext& context,
                                const std::wstring& valueName,
                                std::wstring defaultText) {
    ReadText(context.registry, context.VendorRootKey, ProgramKeyPath(context), valueName, defaultText);
    return defaultText;
}

}  // namespace brisal
