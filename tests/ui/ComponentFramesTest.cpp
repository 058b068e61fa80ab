// The edit frame of every component class: its rows (captions, controls,
// units, groups, bounds) and how they line up, and the frames' own rules:
// masked API keys, the spin boxes' bounds, numbers in the user's regional
// form, the Sungrow frame leaving the export power alone, and the manual
// usage frame's total.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "battery/SigenergyBatteryController.h"
#include "battery/SungrowBatteryController.h"
#include "common/ProgramFolders.h"
#include "estimation/ManualUsageEstimator.h"
#include "estimation/NullPowerEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "management/StandardBatteryManager.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"
#include "ui/frames/FieldTableFrame.h"
#include "ui/frames/ManualUsageEstimatorForm.h"
#include "ui/frames/ManualUsageEstimatorFrame.h"
#include "ui/frames/RegisterEditFrames.h"
#include "ui/frames/StandardBatteryManagerFrame.h"
#include "ui/mapping/EditFrameFactory.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/IntervalValueControl.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

// Holds one component and the window its edit frame is shown in, under number settings and folders
// that belong to the test. Open() covers a component with its defaults. A test that must change
// the component before the frame loads it builds it by hand and calls Show(). A frame keeps
// working on the component it was given, so tests that open several in a loop delete the frame at
// the end of the pass, before the next component replaces the old one.
class ComponentFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the decimal separator first, so expected texts such as "5.00" do not depend on the
    // locale of the machine. Tests about regional forms set their own afterwards.
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(FFolder.Path());
    // Components must be registered before Open() creates them by class, and their frames before
    // the factory is asked for one. SetUp runs before each test, so both registrations are
    // repeated when several tests share a process.
    RegisterComponentClasses();
    RegisterEditFrames();
    // About the size of the settings dialog's panels.
    FWindow.resize(ScalePixels(400), ScalePixels(330));
    // Given a parent widget, the layout installs itself on it and is owned by it, which is why no
    // pointer is kept.
    new QVBoxLayout(&FWindow);
  }
  // The folder and the number form are set through free functions and would outlast the fixture
  // object. GoogleTest runs this after a failed ASSERT too, so a broken test does not pass its
  // separator on to the next one.
  void TearDown() override {
    SetProgramFolder("");
    SetFormatSettings(TFormatSettings::Invariant());
  }
  // A new component of `classType` with its defaults, and its frame, shown.
  TEditFrame<>* Open(TClassRef classType) {
    // Create() hands back the base type, so ownership is released and taken over under the factory
    // type. The static_cast is unchecked: `classType` must derive from TFactoryObject. The reset
    // destroys the previous component, and a frame still open on it would then point at freed
    // memory.
    std::unique_ptr<TBaseClass> created = classType->Create();
    FComponent.reset(static_cast<TFactoryObject*>(created.release()));
    FComponent->ResetToDefaults();
    return Show(EditFrameFactory().CreateFrame(FComponent.get(), &FWindow));
  }
  // Loads the component into the frame before the window appears, then activates the window, as
  // several tests go on to read or move the keyboard focus.
  TEditFrame<>* Show(TEditFrame<>* frame) {
    frame->EditGenericObject(FComponent.get());
    FWindow.show();
    test::ActivateWindow(&FWindow);
    return frame;
  }
  // The component as its own class. A wrong T throws std::bad_cast, since the cast is to a
  // reference. The method is const yet gives a mutable object, because a const unique_ptr does not
  // make its target const.
  template <class T>
  T& Component() const {
    return dynamic_cast<T&>(*FComponent);
  }

  // The order of these members matters. FFolder comes first because FConfigHome's initializer asks
  // it for a path. Destruction runs backwards: the window goes first with the frames that are its
  // children, then the component they edit, then the variable is restored and finally the folder
  // removed.
  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  std::unique_ptr<TFactoryObject> FComponent;
  QWidget FWindow;
};

// Chooses the checks for a row's control: the echo mode for the two line edits, the bounds and a
// sufficient width for a spin box.
enum class TKind { Edit, Password, Spin };

// One expected row. Name is the object name the control is found by, as captions repeat: "Battery
// Reserve" stands in two groups. An empty Unit skips the unit check, while an empty Group demands
// that the control's parent is not a titled group box.
struct TRow {
  QString Caption;
  QString Name;
  TKind Kind;
  QString Unit;
  QString Group;
  // Compared for Spin rows alone; the others leave them at 0.
  int Min = 0, Max = 0;
};

// A component class with the exact frame class and rows expected for it. FrameClass is a reference
// because type_info cannot be copied; the objects typeid refers to live as long as the program.
struct TFrameLayout {
  TClassRef ComponentClass;
  const std::type_info& FrameClass;
  std::vector<TRow> Rows;
};

// Rows are listed from top to bottom, and the layout test relies on that order. An entry without
// rows still has its frame class and component class checked.
std::vector<TFrameLayout> FrameLayouts() {
  using K = TKind;
  return {
      {TStandardBatteryManager::StaticClassType(),
       typeid(TStandardBatteryManagerFrame),
       {{"Curtail Max Export Power", "CurtailMaxExportPower", K::Edit, "kW", ""},
        {"Battery Reserve", "NormalReserve", K::Edit, "%", "Normal Mode"},
        {"Min Sell Price", "NormalMinSellPrice", K::Edit, "cents", "Normal Mode"},
        {"Export Rate", "NormalExportRate", K::Edit, "kW", "Normal Mode"},
        {"Min SOC Target Level", "MinSOCTargetLevel", K::Edit, "%", "Normal Mode"},
        {"Battery Reserve", "HighPriceReserve", K::Edit, "%", "High Price Mode"},
        {"Min Sell Price", "HighPriceMinSellPrice", K::Edit, "cents", "High Price Mode"},
        {"Export Rate", "HighPriceExportRate", K::Edit, "kW", "High Price Mode"}}},
      {TAmberPriceDataSource::StaticClassType(),
       typeid(TFieldTableFrame),
       {{"API Key", "APIKey", K::Password, "", ""},
        {"Site ID", "SiteID", K::Edit, "", ""},
        {"Get Price Delay", "GetPriceDelay", K::Spin, "seconds", "", 0, 3600}}},
      {TLocalVoltsPriceDataSource::StaticClassType(),
       typeid(TFieldTableFrame),
       {{"API Key", "APIKey", K::Password, "", ""},
        {"Partner ID", "PartnerID", K::Edit, "", ""},
        {"Get Price Delay", "GetPriceDelay", K::Spin, "seconds", "", 0, 3600}}},
      {TSolcastPowerEstimator::StaticClassType(),
       typeid(TFieldTableFrame),
       {{"API Key", "APIKey", K::Password, "", ""},
        {"Resource ID 1", "ResourceID1", K::Edit, "", ""},
        {"Array Name 1", "ArrayName1", K::Edit, "", ""},
        {"Resource ID 2", "ResourceID2", K::Edit, "", ""},
        {"Array Name 2", "ArrayName2", K::Edit, "", ""},
        {"Percentile", "Percentile", K::Spin, "", "", 10, 90}}},
      {TSigenergyBatteryController::StaticClassType(),
       typeid(TFieldTableFrame),
       {{"IP Address", "Address", K::Edit, "", ""},
        {"Slave Address", "SlaveAddress", K::Spin, "", "", 1, 247},
        {"Max Export Power", "MaxExportPower", K::Edit, "kW", ""}}},
      {TSungrowBatteryController::StaticClassType(),
       typeid(TFieldTableFrame),
       {{"IP Address", "Address", K::Edit, "", ""},
        {"Slave Address", "SlaveAddress", K::Spin, "", "", 1, 247}}},
      {TManualUsageEstimator::StaticClassType(), typeid(TManualUsageEstimatorFrame), {}},
      {TNullPowerEstimator::StaticClassType(), typeid(TFieldTableFrame), {}},
  };
}

// A widget's box in the frame's coordinates, so controls inside group boxes can be compared with
// those outside. `widget` must be a descendant of `frame`, as mapTo requires. QRect's right() is
// left + width - 1: a box at 150 that is 100 wide ends at 249.
QRect InFrame(const QWidget* widget, const QWidget* frame) {
  return {widget->mapTo(frame, QPoint(0, 0)), widget->size()};
}

// The label whose buddy is `control`: its caption.
QLabel* CaptionOf(const QWidget* frame, const QWidget* control) {
  // findChildren searches all levels, so captions inside group boxes are found too.
  for (QLabel* label : frame->findChildren<QLabel*>()) {
    if (label->buddy() == control) return label;
  }
  return nullptr;
}

// Checks each layout in one pass down its rows, carrying the top of the previous control and the
// left edge of the first. ASSERT is used where a pointer is dereferenced next, EXPECT elsewhere,
// so one run reports several misplaced rows.
TEST_F(ComponentFramesTest, EveryFrameShowsItsRowsInOrderAndLinedUp) {
  for (const TFrameLayout& layout : FrameLayouts()) {
    const std::string frameName = layout.ComponentClass->ClassName();
    TEditFrame<>* untyped = Open(layout.ComponentClass);
    ASSERT_NE(untyped, nullptr) << frameName;
    // typeid of the dereferenced pointer gives the object's actual class, so a class derived from
    // the expected one fails as well.
    EXPECT_EQ(typeid(*untyped), layout.FrameClass) << frameName;
    EXPECT_EQ(untyped->FrameIsForClass(), layout.ComponentClass);

    // -1 lies above any row inside the frame, so a first control at top 0 passes. For controlsLeft
    // it means that no row has been measured yet.
    int previousTop = -1;
    int controlsLeft = -1;
    for (const TRow& row : layout.Rows) {
      const std::string what = frameName + "." + row.Name.toStdString();
      QWidget* control = untyped->findChild<QWidget*>(row.Name);
      ASSERT_NE(control, nullptr) << what;
      const QRect box = InFrame(control, untyped);
      switch (row.Kind) {
        case TKind::Edit:
        case TKind::Password: {
          auto* edit = qobject_cast<QLineEdit*>(control);
          ASSERT_NE(edit, nullptr) << what;
          EXPECT_EQ(edit->echoMode(),
                    row.Kind == TKind::Password ? QLineEdit::Password : QLineEdit::Normal)
              << what;
          break;
        }
        case TKind::Spin: {
          auto* spinEdit = qobject_cast<TSpinEdit*>(control);
          ASSERT_NE(spinEdit, nullptr) << what;
          EXPECT_EQ(spinEdit->MinValue(), row.Min) << what;
          EXPECT_EQ(spinEdit->MaxValue(), row.Max) << what;
          EXPECT_GE(spinEdit->width(), spinEdit->minimumSizeHint().width()) << what;
          break;
        }
      }
      QLabel* caption = CaptionOf(untyped, control);
      ASSERT_NE(caption, nullptr) << what;
      EXPECT_EQ(caption->text(), row.Caption) << what;
      const QRect captionBox = InFrame(caption, untyped);
      EXPECT_LT(captionBox.right(), box.left()) << what << ": the caption stands to the left";
      // Centres are compared rather than tops, since a label and its control differ in height: a
      // 16 px caption at 4 and a 24 px edit at 0 both have their centre at 11. Two pixels are left
      // for rounding.
      EXPECT_LE(std::abs(captionBox.center().y() - box.center().y()), 2) << what;
      EXPECT_GE(caption->width(), caption->sizeHint().width()) << what << ": caption clipped";
      // Strictly greater, so two controls at the same height fail too. The tops are in frame
      // coordinates, which carries the order from one group to the next.
      EXPECT_GT(box.top(), previousTop) << what << ": rows in table order";
      previousTop = box.top();
      if (controlsLeft < 0) controlsLeft = box.left();
      EXPECT_EQ(box.left(), controlsLeft) << what << ": controls line up, also across groups";
      EXPECT_LE(box.right(), untyped->width()) << what << ": inside the frame";

      // Null when the control's parent is no group box. The title then counts as an empty string,
      // which equals an empty Group.
      auto* group = qobject_cast<QGroupBox*>(control->parentWidget());
      EXPECT_EQ(group ? group->title() : QString(), row.Group) << what;

      if (!row.Unit.isEmpty()) {
        QLabel* unit = nullptr;
        // The text alone does not identify a unit, as "kW" and "%" occur in several rows, so the
        // label must also be level with the control. For a control outside the groups this search
        // reaches the whole frame.
        for (QLabel* label : control->parentWidget()->findChildren<QLabel*>()) {
          const QRect unitBox = InFrame(label, untyped);
          if (label->text() == row.Unit && std::abs(unitBox.center().y() - box.center().y()) <= 2) {
            unit = label;
          }
        }
        ASSERT_NE(unit, nullptr) << what << ": no unit " << row.Unit.toStdString();
        const QRect unitBox = InFrame(unit, untyped);
        EXPECT_GT(unitBox.left(), box.right()) << what << ": the unit follows the control";
        // With the control ending at 249, a unit starting at 255 gives 6; one that starts on the
        // very next pixel gives 1.
        EXPECT_LE(unitBox.left() - box.right(), 20) << what << ": right beside it";
        EXPECT_GE(unit->width(), unit->sizeHint().width()) << what << ": unit clipped";
      }
    }
    // Has to happen before the next Open() destroys the component this frame edits. After a failed
    // ASSERT the window's destructor does it instead.
    delete untyped;
  }
}

TEST_F(ComponentFramesTest, EveryFramePairsItsFieldsAndValidatesInFieldOrder) {
  for (const TFrameLayout& layout : FrameLayouts()) {
    Open(layout.ComponentClass);
    auto* frame = test::FrameIn(&FWindow);
    ASSERT_NE(frame, nullptr);
    // ValidateFrame reports the first failing field and moves the focus to its control; the checks
    // below cover both.
    const std::optional<TValidationProblem> problem = frame->ValidateFrame();
    // With defaults, the first required field of the list fails.
    const TField* firstRequired = nullptr;
    for (const auto& field : layout.ComponentClass->FieldsList()) {
      // The loop runs on to the end, but the second condition keeps the first match in field
      // order.
      if (field->Required() && !firstRequired) firstRequired = field.get();
    }
    // Works in both directions: a class with no required field must validate without a problem.
    EXPECT_EQ(problem.has_value(), firstRequired != nullptr) << layout.ComponentClass->ClassName();
    // A failed EXPECT does not stop the test, so both pointers are checked again before use.
    if (firstRequired && problem) {
      EXPECT_EQ(problem->FieldName, firstRequired->FieldName());
      EXPECT_EQ(problem->Message, "Please enter " + firstRequired->GetHumanReadableFieldName());
      EXPECT_EQ(FWindow.focusWidget()->objectName().toStdString(), firstRequired->FieldName());
    }
    delete frame;
  }
}

TEST_F(ComponentFramesTest, TheAmberFrameNamesTheFirstMissingValue) {
  Open(TAmberPriceDataSource::StaticClassType());
  auto* frame = test::FrameIn(&FWindow);
  test::ReplaceText(test::Child(frame, "APIKey"), "psk_123");
  // value_or turns "no problem" into an empty message, so an unexpected success fails the
  // comparison instead of dereferencing an empty optional.
  EXPECT_EQ(frame->ValidateFrame().value_or(TValidationProblem{}).Message, "Please enter Site ID");
  EXPECT_EQ(FWindow.focusWidget(), test::Child(frame, "SiteID"));

  test::ReplaceText(test::Child(frame, "APIKey"), "");
  // Site ID is still empty here as well; API Key is named because it comes first.
  EXPECT_EQ(frame->ValidateFrame().value_or(TValidationProblem{}).Message, "Please enter API Key");

  test::ReplaceText(test::Child(frame, "APIKey"), "psk_123");
  test::ReplaceText(test::Child(frame, "SiteID"), "01ABC");
  EXPECT_FALSE(frame->ValidateFrame());
  // FrameToFields is not called in this test, so a successful ValidateFrame has itself written the
  // controls to the component.
  EXPECT_EQ(Component<TAmberPriceDataSource>().SiteID(), "01ABC");
}

TEST_F(ComponentFramesTest, ApiKeysAreNeverShownInClear) {
  const std::string key = "psk_0123456789abcdef";
  for (TClassRef classType :
       {TAmberPriceDataSource::StaticClassType(), TLocalVoltsPriceDataSource::StaticClassType(),
        TSolcastPowerEstimator::StaticClassType()}) {
    // Open() would load the frame with the defaults; the key has to be in the component before
    // Show(). Setting it by field name serves all three classes.
    std::unique_ptr<TBaseClass> created = classType->Create();
    FComponent.reset(static_cast<TFactoryObject*>(created.release()));
    FComponent->ResetToDefaults();
    FComponent->FieldsList().Field("APIKey")->SetFromString(*FComponent, key);
    TEditFrame<>* frame = Show(EditFrameFactory().CreateFrame(FComponent.get(), &FWindow));
    auto* apiKey = test::Child<QLineEdit>(frame, "APIKey");
    EXPECT_EQ(apiKey->text().toStdString(), key) << "the key itself is there to be saved";
    EXPECT_EQ(apiKey->echoMode(), QLineEdit::Password);
    EXPECT_EQ(apiKey->displayText().size(), static_cast<int>(key.size()))
        << "one mask character per character";
    // displayText() is what the user sees, while text() holds the real key. The prefix is searched
    // for, so a partly masked key is caught too.
    for (QLineEdit* edit : frame->findChildren<QLineEdit*>()) {
      EXPECT_FALSE(edit->displayText().contains("psk_")) << edit->objectName().toStdString();
    }
    for (QLabel* label : frame->findChildren<QLabel*>()) {
      EXPECT_FALSE(label->text().contains("psk_")) << label->text().toStdString();
    }
    delete frame;
  }
}

TEST_F(ComponentFramesTest, ASlaveAddressOfZeroShowsAndIsStoredAsOne) {
  TEditFrame<>* frame = Open(TSigenergyBatteryController::StaticClassType());
  EXPECT_EQ(Component<TSigenergyBatteryController>().SlaveAddress(), 1) << "the default";
  // Set behind the frame's back, so FieldsToFrame must run before the control can show it. The
  // spin box starts at 1 and raises the 0.
  Component<TSigenergyBatteryController>().SetSlaveAddress(0);
  frame->FieldsToFrame();
  EXPECT_EQ(test::Child<TSpinEdit>(frame, "SlaveAddress")->text(), "1");
  // Nothing was typed: writing back what is shown is what turns the 0 into 1.
  frame->FrameToFields();
  EXPECT_EQ(Component<TSigenergyBatteryController>().SlaveAddress(), 1);
}

TEST_F(ComponentFramesTest, ExportPowerShowsTwoDecimalsInTheUsersForm) {
  struct TCase {
    char Separator;
    QString Shown;
    QString Typed;
    float Stored;
    QString ShownAfter;
  };
  // A text with the other separator is refused whole, neither cut to 4 nor read as 45, and the
  // field falls back to its default of 5.
  const TCase cases[] = {
      {'.', "5.00", "4,5", 5.0f, "5.00"},  // not a number here: the default
      {'.', "5.00", "4.5", 4.5f, "4.50"},
      {',', "5,00", "4,5", 4.5f, "4,50"},
      {',', "5,00", "4.5", 5.0f, "5,00"},
  };
  for (const TCase& c : cases) {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = c.Separator;
    // Must precede Open(), which formats the value as it loads the frame.
    SetFormatSettings(settings);
    TEditFrame<>* frame = Open(TSigenergyBatteryController::StaticClassType());
    auto* edit = test::Child<QLineEdit>(frame, "MaxExportPower");
    EXPECT_EQ(edit->text(), c.Shown) << c.Separator;
    test::ReplaceText(edit, c.Typed);
    frame->FrameToFields();
    EXPECT_FLOAT_EQ(Component<TSigenergyBatteryController>().MaxExportPower(), c.Stored)
        << c.Typed.toStdString() << " with " << c.Separator;
    // Loads the stored value back, so the edit shows it with two decimals: a typed 4.5 becomes
    // 4.50.
    frame->FieldsToFrame();
    EXPECT_EQ(edit->text(), c.ShownAfter);
    delete frame;
  }
}

TEST_F(ComponentFramesTest, NumbersFollowTheSystemLocale) {
  // LC_ALL overrides LANG and the single LC_ variables, so the machine's own settings do not
  // matter. It is restored at the end of the scope, also when the test is skipped.
  test::TScopedEnvironmentVariable all("LC_ALL", "de_DE.UTF-8");
  if (!test::LocaleInstalled("de_DE.UTF-8")) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  SetFormatSettings(TFormatSettings::FromSystemLocale());
  TEditFrame<>* frame = Open(TStandardBatteryManager::StaticClassType());
  EXPECT_EQ(test::Child<QLineEdit>(frame, "CurtailMaxExportPower")->text(), "0,10");
  EXPECT_EQ(test::Child<QLineEdit>(frame, "NormalReserve")->text(), "20,0");
  test::ReplaceText(test::Child(frame, "NormalReserve"), "25,5");
  frame->FrameToFields();
  EXPECT_FLOAT_EQ(Component<TStandardBatteryManager>().NormalReserve(), 25.5f);
}

// The Sungrow controller learns its export power from the inverter and
// ignores the setting; one that keeps the setting shows that the frame
// neither shows nor writes it.
class TSungrowKeepingExportPower : public TSungrowBatteryController {
 public:
  void SetMaxExportPower(float value) override {
    // Names the base of TSungrowBatteryController and so bypasses that class's own setter, letting
    // the 7.5 set below stay in the object.
    TMainsBatteryController::SetMaxExportPower(value);
  }
};

TEST_F(ComponentFramesTest, TheSungrowFrameLeavesTheExportPowerAlone) {
  TSungrowBatteryController plain;
  auto* frame = dynamic_cast<TFieldTableFrame*>(EditFrameFactory().CreateFrame(&plain, &FWindow));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->IgnoredFields(), (std::vector<std::string>{"MaxExportPower"}));
  EXPECT_EQ(frame->findChild<QWidget*>("MaxExportPower"), nullptr);
  // Address and SlaveAddress.
  EXPECT_EQ(frame->FieldToControlMappingList().Count(), 2u);

  TSungrowKeepingExportPower controller;
  controller.ResetToDefaults();
  controller.SetMaxExportPower(7.5f);
  // The frame was made for `plain` and is now pointed at the controller that keeps its export
  // power.
  frame->EditGenericObject(&controller);
  test::ReplaceText(test::Child(frame, "Address"), "10.0.0.7");
  frame->FrameToFields();
  EXPECT_FLOAT_EQ(controller.MaxExportPower(), 7.5f);
  EXPECT_EQ(controller.Address(), "10.0.0.7");
  // The window outlives both controllers, which are locals of this test, so the frame must go
  // before they do.
  delete frame;
}

TEST_F(ComponentFramesTest, APercentileBeyondTheRangeIsClampedWhenTheFocusLeaves) {
  TEditFrame<>* frame = Open(TSolcastPowerEstimator::StaticClassType());
  auto* percentile = test::Child<TSpinEdit>(frame, "Percentile");
  EXPECT_EQ(percentile->text(), "50");
  test::ReplaceText(percentile, "95");
  // The range is 10 to 90. The clamp is tied to losing the focus, so the focus has to move before
  // the text is read.
  test::MoveFocusTo(test::Child(frame, "ArrayName2"));
  EXPECT_EQ(percentile->text(), "90");
  frame->FrameToFields();
  EXPECT_EQ(Component<TSolcastPowerEstimator>().Percentile(), 90);
}

TEST_F(ComponentFramesTest, TheManualUsageFrameShowsTheDaysTotal) {
  struct TCase {
    char Separator;
    std::string Data;
    QString Label;
  };
  // Data is a list of start second and watts. 21600 s is 6 h, so the profile is 6 h at 500 W (3
  // kWh) and 18 h at 800 W (14.4 kWh), 17.4 in all. The comma inside Data keeps its meaning when
  // the decimal separator is a comma too.
  const TCase cases[] = {
      {'.', "", "Total Daily Usage Estimate: 24.0 kWh"},
      {'.', "0,500|21600,800", "Total Daily Usage Estimate: 17.4 kWh"},
      {',', "0,500|21600,800", "Total Daily Usage Estimate: 17,4 kWh"},
  };
  for (const TCase& c : cases) {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = c.Separator;
    SetFormatSettings(settings);
    std::unique_ptr<TBaseClass> created = TManualUsageEstimator::StaticClassType()->Create();
    FComponent.reset(static_cast<TFactoryObject*>(created.release()));
    FComponent->ResetToDefaults();
    Component<TManualUsageEstimator>().SetData(c.Data);
    TEditFrame<>* frame = Show(EditFrameFactory().CreateFrame(FComponent.get(), &FWindow));
    EXPECT_EQ(test::Child<QLabel>(frame, "TotalUsageLabel")->text(), c.Label) << c.Data;
    delete frame;
  }
}

// The usage tab and the editor it opens show one total for one profile: 23
// hours at 800 W and one at 750 W are 19.15 kWh, which an average over the
// whole day in whole watts made 19.1 and a sum of the hours' floats 19.2.
TEST_F(ComponentFramesTest, TheUsageTabAndTheEditorShowTheSameTotal) {
  TEditFrame<>* frame = Open(TManualUsageEstimator::StaticClassType());
  // 82800 s is 23 h: 18.4 kWh and 0.75 kWh. The sum lies halfway between 19.1 and 19.2, where two
  // ways of adding up can round apart.
  Component<TManualUsageEstimator>().SetData("0,800|82800,750");
  frame->FieldsToFrame();
  const QString tab = test::Child<QLabel>(frame, "TotalUsageLabel")->text();
  EXPECT_EQ(tab, "Total Daily Usage Estimate: 19.2 kWh");
  QString editor;
  // Set up before the click, because the click does not return until the modal editor is closed.
  // The callback reads the editor's total and closes it.
  test::WhenModal<TManualUsageEstimatorForm>([&](TManualUsageEstimatorForm& form) {
    editor = form.findChild<QLabel*>("TotalUsageLabel")->text();
    test::ClickButton(&form, "Cancel");
  });
  QTest::mouseClick(test::Child<QPushButton>(frame, "ConfigureManualUsageEstimator"),
                    Qt::LeftButton);
  // Had the callback not run, `editor` would still be empty and this would fail.
  EXPECT_EQ(editor, tab);
}

// "Configure" opens the editor on the frame's component: OK writes the new
// profile into it and the total follows; Cancel changes neither.
TEST_F(ComponentFramesTest, ConfigureEditsTheProfileAndTheTotalFollowsOnlyAnOK) {
  TEditFrame<>* frame = Open(TManualUsageEstimator::StaticClassType());
  auto& estimator = Component<TManualUsageEstimator>();
  auto* total = test::Child<QLabel>(frame, "TotalUsageLabel");
  auto* configure = test::Child<QPushButton>(frame, "ConfigureManualUsageEstimator");
  EXPECT_EQ(configure->text(), "Configure");
  EXPECT_GT(InFrame(configure, frame).top(), InFrame(total, frame).bottom()) << "below the total";
  EXPECT_EQ(total->text(), "Total Daily Usage Estimate: 24.0 kWh");

  // The editor's first hour raised by 2 kW, then the given button.
  const auto editFirstHourThen = [](const char* button) {
    // `button` is captured by value, as the callback runs during a later click, when this lambda's
    // parameter is gone.
    test::WhenModal<TManualUsageEstimatorForm>([button](TManualUsageEstimatorForm& editor) {
      TIntervalValueControl& chart = editor.IntervalControl();
      // Raises the first hour from 1 to 3 kW, which takes the day from 24 to 26 kWh.
      chart.SetValue(0, chart.GetValue(0) + 2);
      test::ClickButton(&editor, button);
    });
  };
  editFirstHourThen("Cancel");
  QTest::mouseClick(configure, Qt::LeftButton);
  EXPECT_EQ(total->text(), "Total Daily Usage Estimate: 24.0 kWh") << "cancelled";
  EXPECT_NEAR(estimator.GetEstimatedEnergy(0, 60), 1.0, 1e-9);

  editFirstHourThen("OK");
  QTest::mouseClick(configure, Qt::LeftButton);
  // Would read 28.0 had the cancelled 2 kWh stayed in the profile.
  EXPECT_EQ(total->text(), "Total Daily Usage Estimate: 26.0 kWh");
  EXPECT_NEAR(estimator.GetEstimatedEnergy(0, 60), 3.0, 1e-9);

  // Taken after the OK, to show that a later FrameToFields leaves the edited profile as it is.
  const std::string profile = estimator.Data();
  frame->FrameToFields();
  EXPECT_EQ(estimator.Data(), profile) << "Data is ignored by the frame";
}

}  // namespace
}  // namespace corvanta
