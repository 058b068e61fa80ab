// Renders the settings dialog's five tabs, filled as a real installation
// would be, and its "Validation Error" question to PNG files in the folder
// given as the argument. Runs on Qt's offscreen platform unless the
// environment names another; reads and writes nothing outside a scratch
// program folder of its own.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "ui/settings/CorvantaSettingsForm.h"
#include "ui/widgets/GenericDialog.h"

namespace {

const char* const Settings =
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
    "SlaveAddress=1\n";

// A scratch program folder for the run, removed at the end whatever happens.
class TScratchFolder {
 public:
  TScratchFolder() {
    char folderTemplate[] = "/tmp/corvanta-screenshots-XXXXXX";
    FPath = ::mkdtemp(folderTemplate);
    ::setenv("XDG_CONFIG_HOME", (FPath + "/config").c_str(), 1);
    corvanta::SetProgramFolder(FPath);
  }
  ~TScratchFolder() {
    corvanta::SetProgramFolder("");
    std::filesystem::remove_all(FPath);
  }

 private:
  std::string FPath;
};

bool Save(QWidget* widget, const QString& path) {
  const bool saved = widget->grab().save(path);
  std::cout << (saved ? "wrote " : "could not write ") << path.toStdString() << "\n";
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvanta;
  if (argc != 2) {
    std::cerr << "usage: settings_screenshots OUTPUT_FOLDER\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QDir output(QString::fromLocal8Bit(argv[1]));

  const TScratchFolder folder;
  SetFormatSettings(TFormatSettings::Invariant());
  WriteFileAtomically(ProgramFile("Settings.ini"), Settings);

  bool ok = true;
  {
    TCorvantaSettingsForm form;
    if (!form.LoadAndFill()) return 1;
    form.show();
    auto* pages = form.findChild<QTabWidget*>("SettingsPageControl");
    const char* const names[] = {"battery-manager", "battery", "retailer", "generation", "usage"};
    for (int index = 0; index < pages->count(); ++index) {
      pages->setCurrentIndex(index);
      QApplication::processEvents();
      ok = Save(&form, output.filePath(QString("settings-%1.png").arg(names[index]))) && ok;
    }

    // The question that an empty site identifier raises on OK.
    pages->setCurrentIndex(0);
    form.findChild<QWidget*>("RetailerPanel")->findChild<QLineEdit*>("SiteID")->clear();
    QTimer::singleShot(0, [&] {
      auto* question = qobject_cast<TGenericDialog*>(QApplication::activeModalWidget());
      if (!question) return;
      ok = Save(question, output.filePath("validation-error.png")) && ok;
      ok = Save(&form, output.filePath("settings-validation-failed.png")) && ok;
      question->done(0);
    });
    form.findChild<QPushButton*>("OK")->click();
  }
  return ok ? 0 : 1;
}
