#include "bench_ui/bench_port_box.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <map>

#include "ports/port_listing.h"
#include "ports/port_names.h"
#include "ports/port_opener.h"
#include "ui_kit/background_lookup.h"
#include "ui_kit/port_list.h"
#include "ui_kit/port_words.h"
#include "ui_kit/reason_text.h"

namespace zel::bench_ui {

namespace {

// The class has no Q_OBJECT, so its inherited tr() would look the texts up under QComboBox; the
// context is named here instead.
QString Tr(const char* text) { return QCoreApplication::translate("zel::bench_ui::BenchPortBox", text); }

}  // namespace

BenchPortBox::BenchPortBox(const std::string& port, QWidget* parent)
    : QComboBox(parent), port_(port), lookup_(new ui::BackgroundLookup<std::vector<ui::PortLook>>(this)) {
  setInsertPolicy(QComboBox::NoInsert);
  // A long name never widens its column: it is drawn cut in the middle.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(5);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  for (int n = 1; n <= ports::kComPortCount; ++n) addItem(QStringLiteral("COM%1").arg(n));
  ShowPort();
  auto* edit = new QAction(Tr("ポート名を編集 (F2)"), this);
  connect(edit, &QAction::triggered, this, [this] { BeginEdit(); });
  addAction(edit);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (!isEditable()) SetPort(itemText(index));
  });
}

void BenchPortBox::ShowPort() {
  const QString name = QString::fromStdString(port_);
  // A port that is none of the list's COM ports heads it, in place of the
  // one that headed it before.
  if (findText(name) < 0) {
    // The list holds at most one name besides the COM ports. With COM1 at its head, "sim:card=in"
    // is inserted before it; a device path chosen next overwrites that item. Going back to a COM
    // port leaves the extra name there to be picked again.
    if (ports::ComPortNumber(itemText(0).toStdString()) <= 0) {
      setItemText(0, name);
    } else {
      insertItem(0, name);
    }
  }
  // Bringing the display in line is not a choice, so no listener hears of the index change.
  const QSignalBlocker quiet(this);
  setCurrentIndex(findText(name));
  RefreshPortToolTip();
}

bool BenchPortBox::SetPort(const QString& typed) {
  const std::string name = typed.trimmed().toStdString();
  QString why;
  std::string reason;
  if (name.empty()) {
    why = Tr("ポート名が空です");
  } else if (!ports::CheckPortName(name, reason)) {
    why = QString::fromStdString(name) + QStringLiteral(": ") + ui::ReasonText(reason);
  }
  if (!why.isEmpty()) {
    ShowPort();
    if (Refused) Refused(Tr("ポート名を受け付けません (%1)。%2 のままです").arg(why, QString::fromStdString(port_)));
    return false;
  }
  const bool changed = name != port_;
  port_ = name;
  ShowPort();
  if (changed && Changed) Changed();
  return true;
}

void BenchPortBox::BeginEdit() {
  if (!isEnabled() || isEditable()) return;
  setEditable(true);
  lineEdit()->setText(QString::fromStdString(port_));
  // Each edit gets a new line edit, because setEditable(false) deletes the old one, so the filter
  // has to be installed every time.
  lineEdit()->installEventFilter(this);
  setFocus(Qt::OtherFocusReason);
  lineEdit()->selectAll();
}

void BenchPortBox::EndEdit(bool take) {
  if (!isEditable() || ending_) return;
  // The first ending wins. After Escape, a loss of focus before the timer fires would otherwise
  // ask for the typed name to be taken.
  ending_ = true;
  // Copied now, as the line edit is gone by the time SetPort needs the text.
  const QString typed = lineEdit()->text();
  // The line edit goes once its own event is over.
  QTimer::singleShot(0, this, [this, take, typed] {
    // Read before the line edit is removed, since that takes its focus away. The box claims the
    // focus again only if it had it, so a click on another widget keeps it there.
    const bool focused = hasFocus() || (lineEdit() != nullptr && lineEdit()->hasFocus());
    setEditable(false);
    // Cleared only after the line edit is gone, so that a focus loss caused by its removal does
    // not start a second ending.
    ending_ = false;
    if (take) {
      SetPort(typed);
    } else {
      ShowPort();
    }
    if (focused) setFocus(Qt::OtherFocusReason);
  });
}

bool BenchPortBox::eventFilter(QObject* watched, QEvent* event) {
  if (isEditable() && watched == lineEdit()) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The editor's keys, before any of the window's.
        event->accept();
        // One keystroke arrives first as ShortcutOverride and then as KeyPress; accepting the
        // first keeps it from a shortcut, and the second ends the editing.
        if (event->type() == QEvent::KeyPress) EndEdit(key != Qt::Key_Escape);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut && !view()->isVisible()) {
      EndEdit(true);
    }
  }
  return QComboBox::eventFilter(watched, event);
}

bool BenchPortBox::event(QEvent* event) {
  // While edited, the editor's keys come before any of the window's.
  if (isEditable() && event->type() == QEvent::ShortcutOverride) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
      event->accept();
      return true;
    }
  }
  return QComboBox::event(event);
}

void BenchPortBox::focusOutEvent(QFocusEvent* event) {
  // Opening the list takes the focus too, but it is part of the editing, so the editing goes on
  // while the list shows.
  if (isEditable() && !view()->isVisible()) EndEdit(true);
  QComboBox::focusOutEvent(event);
}

void BenchPortBox::keyPressEvent(QKeyEvent* event) {
  if (isEditable()) {
    // The box has the focus and hands its keys to its line edit.
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
      EndEdit(key != Qt::Key_Escape);
      return;
    }
    QComboBox::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter: BeginEdit(); return;
    case Qt::Key_Space:
    case Qt::Key_F4: QComboBox::keyPressEvent(event); return;  // the list
    // An ignored key goes on to the parent widget, which is how the window gets its arrows and
    // letters.
    default: event->ignore();  // neither a letter nor an arrow picks a port
  }
}

// Scrolling with the pointer over the box would otherwise pick another port; ignored, the event
// goes to the parent.
void BenchPortBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

void BenchPortBox::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (!isEditable()) {
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Only this drawing's copy of the text is cut, so the item and `port_` keep the full name.
    // While editing, the line edit draws the text itself.
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width() - 4);
  }
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void BenchPortBox::RefreshToolTips() {
  std::vector<std::string> names;
  for (int i = 0; i < count(); ++i) names.push_back(itemText(i).toStdString());
  names.push_back(Port());
  LookUp(std::move(names));
}

void BenchPortBox::RefreshPortToolTip() { LookUp({Port()}); }

bool BenchPortBox::ToolTipsPending() const { return lookup_->Busy(); }

void BenchPortBox::LookUp(std::vector<std::string> names) {
  lookup_->Run(
      [names] {
        const ports::DeviceTree system;
        std::vector<ui::PortLook> looks;
        for (const std::string& name : names) looks.push_back(ui::LookAtPort(system, name));
        return looks;
      },
      [this, names](const std::vector<ui::PortLook>& looks) {
        if (looks.size() != names.size()) return;
        std::map<QString, QString> tips;
        for (size_t i = 0; i < names.size(); ++i) {
          tips[QString::fromStdString(names[i])] = ui::PlainToolTip(ui::PortWords(looks[i]));
        }
        // The items and the port may have changed meanwhile: each gets the
        // tooltip of its own name, where it was looked up.
        for (int i = 0; i < count(); ++i) {
          if (const auto tip = tips.find(itemText(i)); tip != tips.end()) setItemData(i, tip->second, Qt::ToolTipRole);
        }
        if (const auto tip = tips.find(QString::fromStdString(Port())); tip != tips.end()) setToolTip(tip->second);
      });
}

void BenchPortBox::showPopup() {
  // The list does not wait for the lookup; it opens with the tooltips it has.
  RefreshToolTips();
  QComboBox::showPopup();
}

}  // namespace zel::bench_ui
