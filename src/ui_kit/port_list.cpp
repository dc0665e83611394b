#include "ui_kit/port_list.h"

#include <QTextDocument>

#include "ports/port_listing.h"
#include "ui_kit/background_lookup.h"
#include "ui_kit/port_words.h"

namespace zel::ui {

PortList::PortList(QWidget* parent) : QComboBox(parent), lookup_(new BackgroundLookup<std::vector<PortLook>>(this)) {}

void PortList::RefreshItemToolTips() {
  const int items = count();
  lookup_->Run(
      [items] {
        const ports::DeviceTree system;
        std::vector<PortLook> looks;
        for (int i = 0; i < items; ++i) looks.push_back(LookAtPort(system, "COM" + std::to_string(i + 1)));
        return looks;
      },
      [this](const std::vector<PortLook>& looks) {
        for (int i = 0; i < count() && i < static_cast<int>(looks.size()); ++i) {
          setItemData(i, PlainToolTip(PortWords(looks[static_cast<size_t>(i)])), Qt::ToolTipRole);
        }
      });
}

bool PortList::ToolTipsPending() const { return lookup_->Busy(); }

void PortList::showPopup() {
  RefreshItemToolTips();
  QComboBox::showPopup();
}

QString PlainToolTip(const std::string& text) { return PlainToolTip(QString::fromStdString(text)); }

QString PlainToolTip(const QString& plain) {
  return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNoWrap) : plain;
}

}  // namespace zel::ui
