// Renders the status window, running against the simulated home with every
// row filled in and the first decision shown, and its About box, to PNG files
// in a folder:
//
//   main_window_screenshot docs/screenshots     # main-window.png, about-box.png
//
// Run by scripts/screenshots on Qt's offscreen platform; exits 1 when the
// window does not fill in within a minute.
#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <iostream>
#include <utility>

#include "HomeSettings.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "common/ProgramFolders.h"
#include "ui/AboutBox.h"
#include "ui/MainWindow.h"
#include "ui/bridge/QtMainThreadBridge.h"

int main(int argc, char** argv) {
  using namespace corvanta;
  if (argc != 2) {
    std::cerr << "Usage: main_window_screenshot FOLDER\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  test::TTempDirectory folder;
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", folder.File("config"));
  test::TSimulatedHome home({.CurrentPrice = test::ExportPrice});
  for (const std::string& entry : home.ServiceEnvironment()) {
    const size_t equals = entry.find('=');
    qputenv(entry.substr(0, equals).c_str(), QByteArray::fromStdString(entry.substr(equals + 1)));
  }
  test::WriteWholeFile(folder.File("Settings.ini"), test::HomeSettings(home.InverterAddress()));
  SetProgramFolder(folder.Path());

  TQtMainThreadBridge bridge;
  TCorvantaMainForm window([](QWidget*) { return false; });
  window.show();
  auto* list = window.findChild<QTreeWidget*>("ListView");
  auto* text = window.findChild<QPlainTextEdit*>("LastUpdate");
  const bool filled = QTest::qWaitFor(
      [&] {
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
          if (list->topLevelItem(row)->text(1).isEmpty()) return false;
        }
        return list->topLevelItem(bdCurrentCommand)->text(1) == "Force Export" &&
               !text->toPlainText().isEmpty();
      },
      60000);
  if (!filled) {
    std::cerr << "main_window_screenshot: the window did not fill in within a minute\n";
    return 1;
  }
  TAboutBox about(&window);
  about.show();
  const QString output = QString::fromLocal8Bit(argv[1]);
  for (const auto& [widget, name] :
       {std::pair<QWidget*, const char*>{&window, "main-window.png"}, {&about, "about-box.png"}}) {
    const QString file = output + "/" + name;
    if (!widget->grab().save(file)) {
      std::cerr << "main_window_screenshot: cannot write " << file.toStdString() << "\n";
      return 1;
    }
  }
  return 0;
}
