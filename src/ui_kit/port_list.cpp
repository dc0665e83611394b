#include "ui_kit/port_list.h"

#include <QTextDocument>

#include "ports/port_listing.h"

namespace zel::ui {

PortList::PortList(QWidget* parent) : QComboBox(parent) {}

void PortList::RefreshItemToolTips() {
  const ports::DeviceTree system;
  for (int i = 0; i < count(); ++i) {
    const ports::ComPortStatus port = ports::CheckComPort(system, i + 1);
    setItemData(i, PlainToolTip(ports::ComPortSummary(port)), Qt::ToolTipRole);
  }
}

void PortList::showPopup() {
  RefreshItemToolTips();
  QComboBox::showPopup();
}

QString PlainToolTip(const std::string& text) {
  const QString plain = QString::fromStdString(text);
  return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNoWrap) : plain;
}

}  // namespace zel::ui
