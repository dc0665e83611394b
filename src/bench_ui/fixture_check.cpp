#include "bench_ui/fixture_check.h"

#include <QCoreApplication>
#include <chrono>

#include "report/fixture_health.h"
#include "report/report_output.h"
#include "ui_kit/background_lookup.h"

namespace zel::bench_ui {
namespace {

QString Tr(const char* text) { return QCoreApplication::translate("zel::bench_ui::FixtureCheck", text); }

QString Share(const std::optional<double>& share) {
  return share ? QStringLiteral("%1 %").arg(*share * 100.0, 0, 'f', 1) : QStringLiteral("-");
}

}  // namespace

QStringList SuspectPortLines(const report::PortHealth& port) {
  return {Tr("⚠ 治具の疑い: このソケットで不合格になったユニットが、別のポートで合格しています"),
          Tr("直近 %1 日間: 試験 %2 回、不合格 %3 回、うち次の試験で別のポートで合格 %4 回 (%5)")
              .arg(report::kFixtureDaysMs / (24 * 3600 * 1000))
              .arg(port.runs)
              .arg(port.failures)
              .arg(port.unconfirmed)
              .arg(Share(port.Share())),
          Tr("このステーションの他のポート: %1 (片側フィッシャーの正確検定 p = %2)")
              .arg(Share(port.OthersShare()), QString::fromStdString(report::PValueText(port.pValue))),
          Tr("ソケットの接点とケーブルを点検してください")};
}

FixtureCheck::FixtureCheck(QObject* parent, store::StoreSetting setting, std::string station, Apply apply)
    : setting_(std::move(setting)),
      station_(std::move(station)),
      apply_(std::move(apply)),
      lookup_(new ui::BackgroundLookup<std::vector<report::PortHealth>>(parent)) {}

bool FixtureCheck::Pending() const { return lookup_->Busy(); }

void FixtureCheck::Request() {
  lookup_->Run(
      [setting = setting_, station = station_] {
        const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        std::vector<report::PortHealth> found;
        std::string reason;  // no store yet, or one that cannot be read: no marks
        if (!report::StationFixtureHealth(setting, station, nowMs, found, reason)) found.clear();
        return found;
      },
      apply_);
}

}  // namespace zel::bench_ui
