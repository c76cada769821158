#include "sets/setstab.h"

namespace sets {

class Form2 {};

int ComboSets::count() const { return combo1_->count(); }
std::string ComboSets::findText(int index) const { return combo1_->itemText(index).toStdString(); }
std::string ComboSets::replaceText(int index) const { return combo2_->itemText(index).toStdString(); }

SetsTab::SetsTab(SetsTabContext context) : c_(std::move(context)), sets_(c_.combo1, c_.combo2) {}
SetsTab::~SetsTab() = default;

void SetsTab::PushButton8_Click() {}
void SetsTab::PushButton10_Click() {}
void SetsTab::PushButton5_Click() {}
void SetsTab::PushButton4_Click() {}
void SetsTab::PushButton11_Click() {}
void SetsTab::Combo1_Click() {}
void SetsTab::Combo2_Click() {}
void SetsTab::loadDialogHidden() {}

}  // namespace sets
