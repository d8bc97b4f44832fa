#pragma once

#include <memory>
#include <string>

#include "settings/registry_variables.h"
#include "ui/edit.h"

namespace brisal {

// A labeled edit whose text persists in the registry under the value name NamedAs. Loaded shows the
// stored text, or keeps the form's text as the default when there is none; every change of the text
// is mirrored into the variable, which writes it once, when the control is destroyed.
class TvelLabeledEdit : public ui::LabeledEdit {
  public:
    // `context` must outlive the control.
    TvelLabeledEdit(const RegistryContext& context,
                    std::wstring name,
                    std::wstring text,
                    std::wstring labelCaption,
                    std::wstring namedAs = {});
    ~TvelLabeledEdit() override;

    void Loaded() override;

    // Destroys the variable, which stores the last text; from then on the edit mirrors nothing.
    // The destructor does it too: this is for a program that must store its settings before it is
    // torn down, such as at the end of the user's session.
    void ReleaseRegistryValue() { registryValue_.reset(); }

    // The variable the control owns; none before Loaded and in a form designer.
    const TRegistryString* RegistryValue() const { return registryValue_.get(); }

    std::wstring NamedAs;

  protected:
    void Change() override;

  private:
    const RegistryContext& context_;
    std::unique_ptr<TRegistryString> registryValue_;
};

}  // namespace brisal
