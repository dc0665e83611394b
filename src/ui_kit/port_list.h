// The one-unit window's port list: COM1..COM9, each item's tooltip
// telling the device the port maps to and whether this user can open it.
// The tooltips are looked up afresh whenever the operator opens the list,
// so an adapter plugged in meanwhile shows up; looking them up opens no
// device, and runs off the UI thread (the list shows the tooltips it had
// until the new ones arrive).
#pragma once

#include <QComboBox>
#include <QString>
#include <string>
#include <vector>

namespace zel::ui {

template <class Answer>
class BackgroundLookup;
struct PortLook;

class PortList final : public QComboBox {
 public:
  explicit PortList(QWidget* parent);

  // Starts looking the items' tooltips up; they are set when found.
  void RefreshItemToolTips();
  // A lookup of the tooltips has not been applied yet.
  bool ToolTipsPending() const;
  void showPopup() override;

 private:
  BackgroundLookup<std::vector<PortLook>>* lookup_;
};

// A tooltip that shows `text` exactly as it is: Qt reads a tooltip that
// looks like markup as rich text, and a unit's version text or a device
// name may look like that.
QString PlainToolTip(const std::string& text);
QString PlainToolTip(const QString& text);

}  // namespace zel::ui
