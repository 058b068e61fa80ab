// Renders the program's windows to PNG files, each in a state that shows
// what it is for, on whatever Qt platform is in force (scripts/screenshots
// runs it on the offscreen one).
//
//   corvanta_screenshots OUTDIR [NAME...]   all windows when no NAME is given
//
// Another window: one function that returns its picture and one row in
// Screenshots below.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HomeSettings.h"
#include "RecordedDays.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "app/CorvantaConfig.h"
#include "app/StatusSocket.h"
#include "common/DateUtils.h"
#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "estimation/ManualUsageEstimator.h"
#include "framework/IniFileSettingsStore.h"
#include "history/DecisionBasis.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "management/StandardBatteryManager.h"
#include "runtime/TimeSources.h"
#include "ui/AboutBox.h"
#include "ui/CorvantaMainForm.h"
#include "ui/CorvantaWatchForm.h"
#include "ui/HistoryWindow.h"
#include "ui/bridge/QtMainThreadBridge.h"
#include "ui/frames/ManualUsageEstimatorForm.h"
#include "ui/settings/CorvantaSettingsForm.h"
#include "ui/widgets/FastHintWindow.h"
#include "ui/widgets/GenericDialog.h"
#include "ui/widgets/IntervalValueControl.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {
namespace {

// A picture that does not show its subject is an error, not a file.
void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

// The window's client area with the top-level windows that it keeps over
// itself (value windows and the like) painted where they stand.
QImage Compose(QWidget& window, const std::vector<const QWidget*>& overlays) {
  QImage image = window.grab().toImage();
  QPainter painter(&image);
  const QPoint origin = window.mapToGlobal(QPoint(0, 0));
  for (const QWidget* overlay : overlays) {
    painter.drawPixmap(overlay->pos() - origin, const_cast<QWidget*>(overlay)->grab());
  }
  return image;
}

// A household day: low overnight, a morning peak and a larger evening one,
// with the 6pm point being dragged up so that its value window shows.
QImage UsageEditor() {
  TFormatSettings settings = TFormatSettings::Invariant();
  settings.TimeAMString = "am";
  settings.TimePMString = "pm";
  SetFormatSettings(settings);
  const double kilowatts[24] = {0.35, 0.3, 0.3, 0.3, 0.3, 0.4, 0.9, 1.6, 1.3, 0.7, 0.5, 0.5,
                                0.6,  0.5, 0.5, 0.6, 0.9, 1.8, 2.4, 2.2, 1.6, 1.1, 0.7, 0.45};
  TManualUsageEstimator estimator;
  for (int hour = 0; hour < 24; ++hour) {
    estimator.SetEstimatedPower(static_cast<float>(kilowatts[hour]), EncodeTime(hour, 0), 60);
  }

  TManualUsageEstimatorForm form;
  form.LoadFrom(estimator);
  form.show();
  Require(QTest::qWaitForWindowExposed(&form), "the editor was not shown");
  TIntervalValueControl& chart = form.IntervalControl();
  const int dragged = 18;
  const QPoint point = chart.PointPosition(dragged);
  test::PressAt(chart, point);
  test::DragTo(chart, point - QPoint(0, 25));
  Require(test::WaitFor([&] { return chart.HintWindow(dragged)->isVisible(); }),
          "the dragged point's value window did not show");

  std::vector<const QWidget*> hints;
  for (int index = 0; index < chart.IntervalCount(); ++index) {
    if (chart.HintWindow(index)->isVisible()) hints.push_back(chart.HintWindow(index));
  }
  QImage image = Compose(form, hints);
  test::ReleaseAt(chart, point - QPoint(0, 25));
  return image;
}

// A real installation's settings, in a scratch program folder of their own
// for as long as the object lives.
class TFilledInSettings {
 public:
  TFilledInSettings() {
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(FFolder.Path());
    WriteFileAtomically(ProgramFile("Settings.ini"), Settings);
  }
  ~TFilledInSettings() { SetProgramFolder(""); }

 private:
  static constexpr const char* Settings =
      "[BatteryManager]\n"
      "Type=StandardBatteryManager\n"
      "[PriceDataSource]\n"
      "Type=Amber\n"
      "APIKey=psk_4f1c9e2b7a6d8e0f3b5a9c7d1e2f4a6b\n"
      "SiteID=01HXQ7M3K9T2V5W8Y4Z6A1B3C5\n"
      "[GenerationEstimator]\n"
      "Type=SolcastPowerEstimator\n"
      "APIKey=Xk3_9fQ2mR7tL0vB4nC8pW1sD6hJ5gA\n"
      "ResourceID1=1a2b-3c4d-5e6f-7a8b\n"
      "ArrayName1=North Roof\n"
      "ResourceID2=9f8e-7d6c-5b4a-3f2e\n"
      "ArrayName2=West Garage\n"
      "Percentile=50\n"
      "[UsageEstimator]\n"
      "Type=ManualUsageEstimator\n"
      "Data=0,400|25200,1200|32400,600|61200,1500|75600,800|82800,400\n"
      "[BatteryController]\n"
      "Type=Sigenergy\n"
      "MaxExportPower=5\n"
      "Address=127.0.0.1\n"
      "SlaveAddress=1\n"
      "[Publisher]\n"
      "Type=MQTT\n"
      "InstallationID=1a2b3c4d\n"
      "Address=homeassistant.lan\n"
      "Username=corvanta\n"
      "Password=mqtt-demo-pass\n"
      "AllowCommands=1\n";

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
};

// The settings dialog on one of its tabs.
std::function<QImage()> SettingsTab(int tab) {
  return [tab] {
    const TFilledInSettings settings;
    TCorvantaSettingsForm form;
    Require(form.LoadAndFill(), "the settings did not load");
    form.show();
    Require(QTest::qWaitForWindowExposed(&form), "the settings dialog was not shown");
    form.findChild<QTabWidget*>("SettingsPageControl")->setCurrentIndex(tab);
    QApplication::processEvents();
    return form.grab().toImage();
  };
}

// OK with `text` in the edit `field` of `panel` (an empty site identifier,
// a port out of range): the question it brings up, or the dialog once the
// question is answered, with the failing tab in front.
std::function<QImage()> ValidationError(bool question, const char* panel = "RetailerPanel",
                                        const char* field = "SiteID", const char* text = "") {
  return [question, panel, field, text] {
    const TFilledInSettings settings;
    TCorvantaSettingsForm form;
    Require(form.LoadAndFill(), "the settings did not load");
    form.show();
    Require(QTest::qWaitForWindowExposed(&form), "the settings dialog was not shown");
    form.findChild<QWidget*>(panel)->findChild<QLineEdit*>(field)->setText(text);
    QImage image;
    bool asked = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TGenericDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      asked = true;
      if (question) image = dialog->grab().toImage();
      dialog->done(0);
    });
    form.findChild<QPushButton*>("OK")->click();
    Require(asked, "the validation question did not come up");
    if (!question) image = form.grab().toImage();
    return image;
  };
}

// How the status window is pictured.
enum class TMainWindowShot {
  Charts,     // at its own size, the plan and the history strip beside the rows
  Reference,  // at the reference width of 515, the charts hidden
  About,      // its About box over it
  // At the reference width: settings saved that do not validate, so the
  // inverter was returned to self consumption, as the line above the report says.
  SettingsNotApplied,
  // At the reference width: another program controls the inverter, as the
  // report's first line says.
  Problem,
  // At the reference width: the inverter stopped answering, its last values
  // greyed with the time they were read.
  InverterOffline,
};

// The reference width (515) hides the charts; the window keeps its own
// height, which has room for every row, the report and the lines under it.
void ShowAtReferenceWidth(QMainWindow& window) {
  window.resize(515, window.height());
  QApplication::processEvents();
}

// Every row of the status list has its value, and the command is the home's
// forced export: the window shows the first decision in force.
bool EveryRowShowsTheForcedExport(const QTreeWidget& list) {
  for (int row = 0; row < list.topLevelItemCount(); ++row) {
    if (list.topLevelItem(row)->text(1).isEmpty()) return false;
  }
  return list.topLevelItem(bdCurrentCommand)->text(1) == "Force Export";
}

// A program folder set up for the simulated home (settings, the key's
// folder, the services' addresses), and the program's folder and number
// form set to it, for the windows pictured against the home.
struct TPicturedHome {
  TPicturedHome() {
    for (const std::string& entry : Home.ServiceEnvironment()) {
      const size_t equals = entry.find('=');
      Environment.push_back(std::make_unique<test::TScopedEnvironmentVariable>(
          entry.substr(0, equals), entry.substr(equals + 1)));
    }
    test::WriteWholeFile(Folder.File("Settings.ini"), test::HomeSettings(Home.InverterAddress()));
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(Folder.Path());
  }

  test::TTempDirectory Folder;
  test::TScopedEnvironmentVariable ConfigHome{"XDG_CONFIG_HOME", Folder.File("config")};
  test::TSimulatedHome Home{{.CurrentPrice = test::ExportPrice}};
  std::vector<std::unique_ptr<test::TScopedEnvironmentVariable>> Environment;
};

// The status window running against the simulated home, every row filled in,
// the first decision shown and a few minutes of history behind it.
std::function<QImage()> MainWindow(TMainWindowShot shot) {
  return [shot] {
    TPicturedHome pictured;
    test::TTempDirectory& folder = pictured.Folder;
    test::TSimulatedHome& home = pictured.Home;

    QImage image;
    {
      TQtMainThreadBridge bridge;
      TCorvantaMainForm window([&](QWidget*) {
        test::WriteWholeFile(folder.File("Settings.ini"), test::HomeSettings(""));
        return true;
      });
      window.show();
      auto* list = window.findChild<QTreeWidget*>("ListView");
      auto* text = window.findChild<QPlainTextEdit*>("LastUpdate");
      auto* plan = window.findChild<TTimeChart*>("PlanChart");
      Require(QTest::qWaitFor(
                  [&] {
                    return EveryRowShowsTheForcedExport(*list) && !text->toPlainText().isEmpty() &&
                           plan->Content().Marker;
                  },
                  60000),
              "the window did not fill in within a minute");
      switch (shot) {
        case TMainWindowShot::Charts:
          // A minute and a half of readings for the history strip.
          Require(
              QTest::qWaitFor([&] { return window.History().StateOfCharge().size() >= 7; }, 300000),
              "the history did not fill in within five minutes");
          image = window.grab().toImage();
          break;
        case TMainWindowShot::Reference:
          ShowAtReferenceWidth(window);
          QApplication::processEvents();
          image = window.grab().toImage();
          break;
        case TMainWindowShot::SettingsNotApplied:
        case TMainWindowShot::Problem:
          ShowAtReferenceWidth(window);
          if (shot == TMainWindowShot::Problem) {
            window.ShowControllerProblem(
                "The inverter does not hold the command (register 40031 found 2, expected 5): "
                "another program may be controlling it");
          } else {
            QAction* settings = window.menuBar()->actions().at(0)->menu()->actions().at(0);
            settings->trigger();
          }
          QApplication::processEvents();
          image = window.grab().toImage();
          break;
        case TMainWindowShot::InverterOffline:
          ShowAtReferenceWidth(window);
          home.SetInverterOnline(false);
          Require(
              QTest::qWaitFor(
                  [&] {
                    return list->topLevelItem(bdStateOfCharge)->text(1).contains("as of") &&
                           list->topLevelItem(bdBatteryStatus)->text(1).contains("cannot reach");
                  },
                  60000),
              "the values were not marked stale within a minute");
          image = window.grab().toImage();
          break;
        case TMainWindowShot::About: {
          TAboutBox box(&window);
          box.show();
          Require(QTest::qWaitForWindowExposed(&box), "the About box was not shown");
          image = box.grab().toImage();
          break;
        }
      }
    }
    SetProgramFolder("");
    return image;
  };
}

// The status window on settings that do not validate and hold a value that
// did not load: the warning in its bar above the report, the failing
// setting in the report, and no plan.
QImage MainWindowWithoutPlan() {
  test::TTempDirectory folder;
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", folder.File("config"));
  test::WriteWholeFile(folder.File("Settings.ini"),
                       "[BatteryManager]\nType=StandardBatteryManager\nNormalReserve=lots\n");
  SetFormatSettings(TFormatSettings::Invariant());
  SetProgramFolder(folder.Path());
  QImage image;
  {
    TCorvantaMainForm window([](QWidget*) { return false; });
    window.show();
    Require(QTest::qWaitForWindowExposed(&window), "the window was not shown");
    Require(window.findChild<QWidget*>("WarningsBar")->isVisible(), "no warning shows");
    QApplication::processEvents();
    image = window.grab().toImage();
  }
  SetProgramFolder("");
  return image;
}

// How the window that watches a running program is pictured.
enum class TWatchWindowShot {
  Charts,    // at its own size, beside the window in control it watches
  Stopped,   // at the reference width: the program in control has stopped
  Settings,  // its settings dialog, read-only
};

// The window that watches the desktop window in control of the simulated
// home (as it watches the service), every row filled in, the first decision
// shown and a few minutes of history behind it.
std::function<QImage()> WatchWindow(TWatchWindowShot shot) {
  return [shot] {
    TPicturedHome pictured;
    test::TTempDirectory& folder = pictured.Folder;
    QImage image;
    {
      TQtMainThreadBridge bridge;
      auto control = std::make_unique<TCorvantaMainForm>([](QWidget*) { return false; });
      TCorvantaWatchForm window(folder.File(StatusSocketFileName));
      window.show();
      auto* list = window.findChild<QTreeWidget*>("ListView");
      auto* plan = window.findChild<TTimeChart*>("PlanChart");
      Require(
          QTest::qWaitFor(
              [&] { return EveryRowShowsTheForcedExport(*list) && plan->Content().Marker; }, 60000),
          "the watching window did not fill in within a minute");
      switch (shot) {
        case TWatchWindowShot::Charts:
          Require(
              QTest::qWaitFor([&] { return window.History().StateOfCharge().size() >= 7; }, 300000),
              "the history did not fill in within five minutes");
          image = window.grab().toImage();
          break;
        case TWatchWindowShot::Stopped: {
          ShowAtReferenceWidth(window);
          control.reset();
          auto* line = window.findChild<QLabel*>("ConnectionLine");
          Require(QTest::qWaitFor([&] { return line->isVisible(); }, 60000),
                  "the window did not say the program stopped within a minute");
          image = window.grab().toImage();
          break;
        }
        case TWatchWindowShot::Settings: {
          QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TCorvantaSettingsForm*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->findChild<QTabWidget*>("SettingsPageControl")->setCurrentIndex(1);
            QApplication::processEvents();
            image = dialog->grab().toImage();
            dialog->done(0);
          });
          window.menuBar()->actions().at(0)->menu()->actions().at(0)->trigger();
          Require(!image.isNull(), "the read-only settings did not come up");
          break;
        }
      }
    }
    SetProgramFolder("");
    return image;
  };
}

// `days` of a home's days up to now in the store at `path`: the sun's
// surplus exported around noon (less on cloudy days), a little imported at
// night, and on most evenings an hour of forced export at a high price; one
// day's noon prices were below zero.
void WriteDays(const std::string& path, int days) {
  THistoryStore store(path, {}, 1'000'000);
  const double cloud[14] = {0.9, 0.4, 1.0,  0.8, 0.2, 0.95, 0.7,
                            1.0, 0.6, 0.85, 0.3, 1.0, 0.9,  0.75};
  const int64_t now = DateTimeToUnixTime(UTCNow());
  for (int ago = days - 1; ago >= 0; --ago) {
    const int64_t midnight = LocalDayStartUTC(DateOf(LocalNow()) - ago);
    const bool forced = ago % 3 != 1;
    for (int minute = 0; minute < 1440 && midnight + 60 * minute < now - 60; ++minute) {
      const double hour = minute / 60.0;
      const double sun =
          hour > 7 && hour < 18 ? 4.5 * cloud[ago % 14] * std::sin((hour - 7) / 11 * 3.14159) : 0;
      const bool forcing = forced && hour >= 17.5 && hour < 18.5;
      store.Record(TMinuteReading{.MinuteStart = midnight + 60 * minute,
                                  .StateOfCharge = 60,
                                  .Solar = sun,
                                  .GridImport = sun < 0.6 && !forcing ? 0.5 : 0,
                                  .GridExport = forcing ? 5 : std::max(0.0, sun - 0.8),
                                  .Count = 12});
    }
    for (int half = 0; half < 48; ++half) {
      const int64_t start = midnight + half * 1800;
      const double hour = half / 2.0;
      double price = hour >= 17 && hour < 20 ? 32 : 7;
      if (forced && hour >= 17.5 && hour < 18.5) price = 55 + 10 * (ago % 4);
      if (ago == 5 && hour >= 11 && hour < 14) price = -6;
      store.Record(TPriceRecord{start, start + 1800, price, true, "Amber"});
    }
    if (forced) {
      store.Record(TDecisionRecord{.Time = midnight + 17 * 3600 + 1800, .Mode = "Force Export"});
      store.Record(
          TDecisionRecord{.Time = midnight + 18 * 3600 + 1800, .Mode = "Self Consumption"});
    }
  }
}

// The History window over the last `days` days, at `scale` device pixels a pixel.
std::function<QImage()> HistoryWindowShot(int days, int scale) {
  return [days, scale] {
    SetFormatSettings(TFormatSettings::Invariant());
    test::TTempDirectory folder;
    const std::string path = folder.File(HistoryFileName);
    WriteDays(path, days);
    TQtMainThreadBridge bridge;
    THistoryWindow window(path);
    window.SetDays(days);
    window.show();
    Require(QTest::qWaitForWindowExposed(&window), "the History window was not shown");
    Require(QTest::qWaitFor([&] { return !window.Loading() && !window.Figures().empty(); }, 60000),
            "the History window did not read its days within a minute");
    QImage image(window.size() * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    window.render(&image);
    return image;
  };
}

// The History window with "Try Settings" open after a replay of recorded
// days with a floor lowered from 60 c to 25 c.
QImage HistoryTrySettings() {
  SetFormatSettings(TFormatSettings::Invariant());
  RegisterComponentClasses();
  test::TTempDirectory folder;
  const std::string path = folder.File(HistoryFileName);
  TStandardBatteryManager manager;
  TIniFileSettingsStore none;
  manager.LoadSettings(none);
  manager.SetNormalMinSellPrice(60);
  manager.SetMinSOCTargetLevel(0);
  const std::string settings = ManagerSettingsText(manager);
  const TDateTime today = DateOf(LocalNow());
  // Evening peaks that differ from day to day, and the odd sunny midday.
  test::WriteRecordedDays(path, today - 13, 13,
                          {.StateOfCharge = 90,
                           .SolarKW = 4,
                           .LoadKW = 0.3,
                           .Price =
                               [](TDateTime local) {
                                 const double hour = TimeOf(local) * 24;
                                 const int day = static_cast<int>(DateOf(local)) % 5;
                                 if (hour >= 17 && hour < 19) return 20.0 + 12 * day;
                                 return hour >= 11 && hour < 14 && day == 2 ? 2.0 : 9.0;
                               },
                           .Settings = settings});
  TQtMainThreadBridge bridge;
  THistoryWindow window(path);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.SetSettingsSource([settings] { return settings; });
  window.show();
  Require(QTest::qWaitForWindowExposed(&window), "the History window was not shown");
  Require(QTest::qWaitFor([&] { return !window.Loading() && !window.Figures().empty(); }, 60000),
          "the History window did not read its days within a minute");
  window.ShowTryPanel(true);
  auto* floor = window.TryPanel().findChild<QLineEdit*>("NormalMinSellPrice");
  Require(floor != nullptr, "the panel shows no Min Sell Price");
  floor->setText("25.0");
  Require(window.TryPanel().Replay(), "the replay did not start");
  Require(QTest::qWaitFor([&] { return !window.TryPanel().Replaying(); }, 300000),
          "the replay did not end within five minutes");
  const std::string outcome =
      "the replay gave no result: " + window.TryPanel().StatusText().toStdString();
  Require(window.ReplayResult().has_value(), outcome.c_str());
  QImage image(window.size(), QImage::Format_ARGB32);
  window.render(&image);
  return image;
}

struct TScreenshot {
  const char* Name;
  std::function<QImage()> Render;
};

const std::vector<TScreenshot> Screenshots = {
    {"main-window", MainWindow(TMainWindowShot::Charts)},
    {"main-window-reference-size", MainWindow(TMainWindowShot::Reference)},
    {"about-box", MainWindow(TMainWindowShot::About)},
    {"main-window-settings-not-applied", MainWindow(TMainWindowShot::SettingsNotApplied)},
    {"main-window-problem", MainWindow(TMainWindowShot::Problem)},
    {"main-window-warnings", MainWindowWithoutPlan},
    {"main-window-inverter-offline", MainWindow(TMainWindowShot::InverterOffline)},
    {"watch-window", WatchWindow(TWatchWindowShot::Charts)},
    {"watch-window-stopped", WatchWindow(TWatchWindowShot::Stopped)},
    {"watch-settings-read-only", WatchWindow(TWatchWindowShot::Settings)},
    {"history-window", HistoryWindowShot(ShortHistoryDays, 1)},
    {"history-window-scale-2", HistoryWindowShot(ShortHistoryDays, 2)},
    {"history-window-90-days", HistoryWindowShot(LongHistoryDays, 1)},
    {"history-try-settings", HistoryTrySettings},
    {"usage-editor", UsageEditor},
    {"settings-battery-manager", SettingsTab(0)},
    {"settings-battery", SettingsTab(1)},
    {"settings-retailer", SettingsTab(2)},
    {"settings-generation", SettingsTab(3)},
    {"settings-usage", SettingsTab(4)},
    {"settings-publishing", SettingsTab(5)},
    {"validation-error", ValidationError(true)},
    {"validation-range-error",
     ValidationError(true, "BatteryPanel", "Address", "192.168.1.20:99999")},
    {"settings-validation-failed", ValidationError(false)},
};

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [NAME...]\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  std::vector<std::string> wanted(argv + 2, argv + argc);
  int written = 0;
  for (const corvanta::TScreenshot& screenshot : corvanta::Screenshots) {
    if (!wanted.empty() &&
        std::find(wanted.begin(), wanted.end(), screenshot.Name) == wanted.end()) {
      continue;
    }
    const QString path = folder.filePath(QString(screenshot.Name) + ".png");
    QImage image;
    try {
      image = screenshot.Render();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", screenshot.Name, error.what());
      return 1;
    }
    if (!image.save(path)) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
    ++written;
  }
  if (written == 0) {
    std::fprintf(stderr, "no window by those names\n");
    return 2;
  }
  return 0;
}
