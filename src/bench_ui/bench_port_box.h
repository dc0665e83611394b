// A socket's port: the name it was given, COM1..COM9 to pick from, or any
// name typed in (a device path, sim:OPTIONS, rfc2217://HOST:PORT). Its
// tooltip tells the device the name maps to and whether it can be opened,
// looked up again whenever the name changes, a run has ended or the list
// opens; each item of the list tells the same of itself, looked up when
// the list opens. The lookups run off the UI thread: the box and its items
// show what they had until the answer comes.
//
// The box takes no text until the operator asks to edit it (F2, Return, or
// its context menu): a key that reaches it by chance (Space opens the
// list, arrows and letters are left to the window) never changes the port.
// While edited, Return or leaving the box takes the name, Escape gives the
// old one back; an empty name, or one that can never open
// (ports::CheckPortName), is refused on the spot: the old port stays and
// the refusal is told (`Refused`).
#pragma once

#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

namespace zel::ui {
template <class Answer>
class BackgroundLookup;
struct PortLook;
}

namespace zel::bench_ui {

class BenchPortBox final : public QComboBox {
 public:
  BenchPortBox(const std::string& port, QWidget* parent);

  std::string Port() const { return port_; }
  // The operator's choice, from the list or typed: false (the old port
  // kept, `Refused` told) for a name that is empty or can never open.
  bool SetPort(const QString& typed);
  // Makes the box take text, its name selected; nothing while it is disabled.
  void BeginEdit();
  bool Editing() const { return isEditable(); }
  // Starts looking up the tooltips of every item and of the box.
  void RefreshToolTips();
  // Starts looking up the box's own tooltip: its port's.
  void RefreshPortToolTip();
  // A lookup of tooltips has not been applied yet.
  bool ToolTipsPending() const;
  void showPopup() override;

  std::function<void()> Changed;                  // another port was chosen
  std::function<void(const QString& why)> Refused;  // a name that was not taken

 protected:
  bool event(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowPort();
  // Looks up what `names` stand for and sets the tooltips of the items and
  // of the box that still have those names when the answer comes.
  void LookUp(std::vector<std::string> names);
  // Ends the editing: with the typed name taken (if it may be), or not.
  void EndEdit(bool take);

  std::string port_;
  bool ending_ = false;
  ui::BackgroundLookup<std::vector<ui::PortLook>>* lookup_;
};

}  // namespace zel::bench_ui
