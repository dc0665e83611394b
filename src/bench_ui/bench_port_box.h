// A socket's port: the name it was given, COM1..COM9 to pick from, or any
// name typed in (a device path, sim:OPTIONS, rfc2217://HOST:PORT). Its
// tooltip tells the device the name maps to and whether it can be opened,
// looked up again whenever the name changes or the list opens; each item of
// the list tells the same of itself.
#pragma once

#include <QComboBox>
#include <string>

namespace zel::bench_ui {

class BenchPortBox final : public QComboBox {
 public:
  BenchPortBox(const std::string& port, QWidget* parent);

  std::string Port() const;
  void RefreshToolTips();
  void showPopup() override;
};

}  // namespace zel::bench_ui
