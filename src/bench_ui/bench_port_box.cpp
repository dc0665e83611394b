#include "bench_ui/bench_port_box.h"

#include "bench_ui/port_summary.h"
#include "ports/port_listing.h"
#include "ports/port_names.h"
#include "ui/port_list.h"

namespace zel::bench_ui {

namespace {
}

BenchPortBox::BenchPortBox(const std::string& port, QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  for (int n = 1; n <= ports::kComPortCount; ++n) addItem(QStringLiteral("COM%1").arg(n));
  const QString name = QString::fromStdString(port);
  if (findText(name) < 0) insertItem(0, name);
  setCurrentIndex(findText(name));
  RefreshToolTips();
  connect(this, &QComboBox::currentTextChanged, this, [this] { RefreshToolTips(); });
}

std::string BenchPortBox::Port() const { return currentText().trimmed().toStdString(); }

void BenchPortBox::RefreshToolTips() {
  const ports::DeviceTree system;
  for (int i = 0; i < count(); ++i) {
    setItemData(i, ui::PlainToolTip(PortSummary(system, itemText(i).toStdString())), Qt::ToolTipRole);
  }
  setToolTip(ui::PlainToolTip(PortSummary(system, Port())));
}

void BenchPortBox::showPopup() {
  RefreshToolTips();
  QComboBox::showPopup();
}

}  // namespace zel::bench_ui
