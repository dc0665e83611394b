#include "ui_kit/port_words.h"

#include <QCoreApplication>

#include "ports/port_names.h"
#include "ports/port_opener.h"
#include "ui_kit/reason_text.h"

namespace zel::ui {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("zel::ui::PortWords", text); }

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PortLook LookAtPort(const ports::DeviceTree& tree, const std::string& name) {
  PortLook look;
  look.name = name;
  if (const int n = ports::ComPortNumber(name); n > 0 && n <= ports::kComPortCount) {
    const ports::ComPortStatus port = ports::CheckComPort(tree, n);
    look.fromEnvironment = port.fromEnvironment;
    look.mapped = ports::UnmappedReason(name).empty();
    look.device = port.device;
    return look;
  }
  const ports::PortTarget target = ports::Resolve(name);
  if (target.kind == ports::PortKind::Remote) {
    look.remote = true;
    return look;
  }
  look.device = ports::CheckDevice(tree, target.resolved);
  return look;
}

QString PortWords(const PortLook& look) {
  const QString name = Text(look.name);
  if (look.remote) return Tr("%1: ネットワーク上のデバイスサーバーのポート (実行の始めに接続します)").arg(name);
  const ports::DeviceStatus& device = look.device;
  QString line = name;
  // A COM port names what it maps to; a name that is a device speaks for itself.
  if (ports::ComPortNumber(look.name) > 0) {
    line += QStringLiteral(": ") + (device.path.empty() ? QStringLiteral("\"\"") : Text(device.path));
    if (look.fromEnvironment) line += QStringLiteral(" ") + Tr("(ZELTEST_%1 より)").arg(name);
  }
  const QString why = ReasonText(device.reason);
  if (!device.exists) {
    line += QStringLiteral(": ") + Tr("ありません: %1").arg(why);
  } else if (device.usable) {
    line += QStringLiteral(": ") + Tr("あり、使えます");
  } else {
    line += QStringLiteral(": ") + Tr("ありますが、使えません: %1").arg(why);
    if (device.holderPid != 0) line += QStringLiteral(" ") + Tr("(pid %1)").arg(device.holderPid);
  }
  if (!device.path.empty() && ports::Resolve(device.path).kind == ports::PortKind::Simulated) {
    line += QStringLiteral(" — ") + Tr("内蔵のシミュレーションユニット");
  } else if (!device.description.empty()) {
    line += QStringLiteral(" — ") + Text(device.description);
  }
  return line;
}

}  // namespace zel::ui
