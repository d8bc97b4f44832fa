#include "settings/vel_labeled_edit.h"

namespace brisal {

TvelLabeledEdit::TvelLabeledEdit(const RegistryContext& context,
                                 std::wstring name,
                                 std::wstring text,
                                 std::wstring labelCaption,
                                 std::wstring namedAs)
    : ui::LabeledEdit(std::move(name), std::move(text), std::move(labelCaption)),
      NamedAs(std::move(namedAs)),
      context_(context) {}

// The variable goes first: it stores the last text while the edit still stands.
TvelLabeledEdit::~TvelLabeledEdit() {
    ReleaseRegistryValue();
}

// A second call would read the registry again and overwrite a text set since the first.
void TvelLabeledEdit::Loaded() {
    ui::LabeledEdit::Loaded();
    if (Designing() || registryValue_) {
        return;
    }
    if (NamedAs.empty()) {
        NamedAs = Name();
    }
    registryValue_ = std::make_unique<TRegistryString>(context_, NamedAs, Text());
    SetText(registryValue_->Value);
}

void TvelLabeledEdit::Change() {
    ui::LabeledEdit::Change();
    if (registryValue_) {
        registryValue_->Value = Text();
    }
}

}  // namespace brisal
