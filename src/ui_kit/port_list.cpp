/*
 * Opening the list starts a background lookup and shows the popup without waiting for it. The
 * answer returns as one summary per item, in item order, and becomes the items' tooltips.
 */
#include "ui_kit/port_list.h"

#include <QTextDocument>

#include "ports/port_listing.h"
#include "ui_kit/background_lookup.h"

namespace zel::ui {

PortList::PortList(QWidget* parent) : QComboBox(parent), lookup_(new BackgroundLookup(this)) {}

void PortList::RefreshItemToolTips() {
  // Counted here because the worker must not touch the widget; item 0 stands for COM1, hence `i +
  // 1` below.
  const int items = count();
  lookup_->Run(
      [items] {
        const ports::DeviceTree system;
        std::vector<std::string> summaries;
        for (int i = 0; i < items; ++i) summaries.push_back(ports::ComPortSummary(ports::CheckComPort(system, i + 1)));
        return summaries;
      },
      [this](const std::vector<std::string>& summaries) {
        // Bounded by both sizes: a failed lookup answers with an empty list, which leaves the old
        // tooltips in place.
        for (int i = 0; i < count() && i < static_cast<int>(summaries.size()); ++i) {
          setItemData(i, PlainToolTip(summaries[static_cast<size_t>(i)]), Qt::ToolTipRole);
        }
      });
}

bool PortList::ToolTipsPending() const { return lookup_->Busy(); }

void PortList::showPopup() {
  RefreshItemToolTips();
  QComboBox::showPopup();
}

QString PlainToolTip(const std::string& text) {
  const QString plain = QString::fromStdString(text);
  return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNoWrap) : plain;
}

}  // namespace zel::ui
