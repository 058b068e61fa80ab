// Pairing a component's fields with the controls of a frame, and moving
// values both ways through every mapping kind; the check-box search, the
// registry's exact-class lookup, and the hooking of the controls' change
// handlers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "DialogTestSupport.h"
#include "common/StrUtils.h"
#include "framework/BaseClass.h"
#include "runtime/TimeSources.h"
#include "ui/mapping/ControlClassToMappingFactory.h"
#include "ui/mapping/FieldToControlMappingList.h"
#include "ui/mapping/FieldToControlMappings.h"
#include "ui/widgets/MyComboBox.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

// Display texts come from the value names without their prefix and split at capitals: tcDarkBlue,
// ordinal 2, shows as "Dark Blue". The drop-down tests rely on these texts and ordinals.
CORVANTA_ENUM(TTestColour, uint8_t, tcRed, tcGreen, tcDarkBlue);
// tdUnusedSlot takes ordinal 2 but needs no check box, so tdWednesday is 3. The gap makes a
// member's ordinal differ from its place among the mapped boxes.
CORVANTA_ENUM(TTestDay, uint8_t, tdMonday, tdTuesday, tdUnusedSlot, tdWednesday);

// One field for each mapping kind, and Boolean fields for the check-box search.
class TMappedComponent : public TFactoryObject {
 public:
  CORVANTA_CLASS(TMappedComponent, TFactoryObject)
  static void DescribeClass(TClassDescription<TMappedComponent>& c);

  std::string Name;
  float Ratio = 0;
  bool Enabled = false;
  bool NotSaved = false;
  bool DontAsk = false;
  std::string Notes;
  // Red is in the high byte: 0x123456 shows as "#123456".
  int32_t Colour = 0;
  int32_t Index = 0;
  TTestColour Mode = tcRed;
  // Days since 30 December 1899 with the time of day as the fraction: 45000.75 is 15 March 2023,
  // 18:00.
  double When = 0;
  int32_t Day = 0;
  // Seconds of a day. Whole days are not shown, so 86400 + 3661 appears as 01:01:01.
  int32_t Seconds = 0;
  int32_t Level = 0;
  int32_t Count = 0;
  TEnumSet<TTestDay> Days;
};
CORVANTA_DEFINE_CLASS(TMappedComponent)

void TMappedComponent::DescribeClass(TClassDescription<TMappedComponent>& c) {
  c.Member("Name", &T::Name).Required();
  // The two decimal places shape the text in a control: 2.5 is shown as "2.50" and 9 as "9.00".
  c.Member("Ratio", &T::Ratio).Default(5).DecimalPlaces(2);
  c.Member("Enabled", &T::Enabled);
  c.Member("NotSaved", &T::NotSaved);
  c.Member("DontAsk", &T::DontAsk);
  c.Member("Notes", &T::Notes);
  c.Member("Colour", &T::Colour);
  c.Member("Index", &T::Index);
  c.Member("Mode", &T::Mode);
  c.Member("When", &T::When);
  c.Member("Day", &T::Day);
  c.Member("Seconds", &T::Seconds);
  c.Member("Level", &T::Level);
  c.Member("Count", &T::Count).Default(20);
  c.Member("Days", &T::Days);
}

// A sort key that no frame shows, and a title.
class TOrderedComponent : public TFactoryObject {
 public:
  CORVANTA_CLASS(TOrderedComponent, TFactoryObject)
  static void DescribeClass(TClassDescription<TOrderedComponent>& c) {
    c.Member("OrderBy", &T::OrderBy);
    c.Member("Title", &T::Title);
  }
  std::string OrderBy;
  std::string Title;
};
CORVANTA_DEFINE_CLASS(TOrderedComponent)

class TDerivedLineEdit : public QLineEdit {
  using QLineEdit::QLineEdit;
};

// Registers the class before its field list is read. Nearly every helper and test comes through
// here, so registering the same class again has to be harmless.
const TFieldsList& MappedFields() {
  TObjectUtils::RegisterClass(TMappedComponent::StaticClassType());
  return TMappedComponent::StaticClassType()->FieldsList();
}

// Returns the field object held in the class's own list, not a copy, so tests can compare its
// address with the field that a mapping or a lookup gives back.
const TField& FieldNamed(const std::string& name) {
  const TField* field = MappedFields().Field(name);
  EXPECT_NE(field, nullptr) << name;
  return *field;
}

// A frame-like window whose controls the tests add, and the component.
class MappingTest : public ::testing::Test {
 public:
  // The invariant format settings keep number texts such as "7.25" independent of the machine's
  // locale. The layout has the frame as its parent, which owns it.
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    MappedFields();
    FComponent.ResetToDefaults();
    FLayout = new QVBoxLayout(&FFrame);
  }

  // The object name is what the mapping search goes by. Only controls placed directly in the frame
  // join its layout; one with another parent is left to that parent. In both cases the parent
  // widget owns the control.
  template <class W>
  W* Add(const QString& name, QWidget* parent = nullptr) {
    auto* control = new W(parent ? parent : &FFrame);
    control->setObjectName(name);
    if (!parent) FLayout->addWidget(control);
    return control;
  }
  // Maps the controls that exist; fields without one are passed over, and
  // so is the set field unless a test asks for it ("All" excuses only
  // fields, never set members).
  void MapExisting(std::vector<std::string> ignored = {"Days"}) {
    ignored.push_back("All");
    // The controls must be in place and named before this call, because it pairs fields with the
    // controls it finds then. No value moves until a test asks for a transfer.
    FList.GetMappings(&FFrame, MappedFields(), ignored);
    FList.SetTheObject(&FComponent);
  }
  // Needed before a test types, clicks or moves the focus, since key presses and focus changes
  // depend on an active window.
  void ShowFrame() {
    FFrame.show();
    test::ActivateWindow(&FFrame);
  }
  // Reads through the field's text conversion, so a Boolean comes back as "TRUE" or "FALSE" and a
  // number as its digits.
  std::string Value(const std::string& name) const {
    return MappedFields().FieldValue(FComponent, name);
  }
  void SetValue(const std::string& name, const std::string& text) {
    FieldNamed(name).SetFromString(FComponent, text);
  }

  // Declared before the list so that it outlives it: the list is handed this object's address.
  TMappedComponent FComponent;
  QWidget FFrame;
  QVBoxLayout* FLayout = nullptr;
  // After the frame: destroyed first, while the controls exist.
  TFieldToControlMappingList FList;
};

// Each kind: a value from the field shows in the control, and what the user
// does with the control comes back as the field's value.
TEST_F(MappingTest, EveryKindCarriesValuesBothWays) {
  // One row runs a full round trip: FieldText is put in the field, Shown reads the control for
  // ExpectedShown, UserChange acts on the control, and ExpectedField is what the field then holds.
  // Kind is a reference because type_info cannot be copied.
  struct TCase {
    std::string Field;
    std::function<QWidget*(MappingTest&)> MakeControl;
    const std::type_info& Kind;
    std::string FieldText;
    std::function<QString(QWidget*)> Shown;
    QString ExpectedShown;
    std::function<void(QWidget*)> UserChange;
    std::string ExpectedField;
  };
  // The order of the rows matters: mapping i is checked against row i, and the rows follow the
  // order in which DescribeClass lists the fields. A new row belongs at its field's place in that
  // order.
  const TCase cases[] = {
      {"Name", [](MappingTest& t) { return t.Add<QLineEdit>("Name"); }, typeid(TFieldToEditMapping),
       "abc", [](QWidget* c) { return static_cast<QLineEdit*>(c)->text(); }, "abc",
       [](QWidget* c) { test::ReplaceText(c, "  xyz  "); }, "xyz"},
      {"Ratio", [](MappingTest& t) { return t.Add<QLineEdit>("Ratio"); },
       typeid(TFieldToEditMapping), "2.5",
       [](QWidget* c) { return static_cast<QLineEdit*>(c)->text(); }, "2.50",
       [](QWidget* c) { test::ReplaceText(c, "7.25"); }, "7.25"},
      {"Enabled", [](MappingTest& t) { return t.Add<QCheckBox>("Enabled"); },
       typeid(TFieldToCheckBoxMapping), "TRUE",
       [](QWidget* c) { return QString::number(static_cast<QCheckBox*>(c)->isChecked()); }, "1",
       [](QWidget* c) { test::ClickCheckBox(c); }, "FALSE"},
      {"Notes", [](MappingTest& t) { return t.Add<QPlainTextEdit>("Notes"); },
       typeid(TFieldToMemoMapping), "line one\r\nline two",
       [](QWidget* c) { return static_cast<QPlainTextEdit*>(c)->toPlainText(); },
       "line one\nline two",
       [](QWidget* c) {
         // Blanks and line ends around the whole text are dropped and the inner line end is stored
         // as a carriage return and line feed, so " first", Return, "second ", Return comes back
         // as two clean lines.
         test::ReplaceText(c, " first");
         QTest::keyClick(c, Qt::Key_Return);
         QTest::keyClicks(c, "second ");
         QTest::keyClick(c, Qt::Key_Return);
       },
       "first\r\nsecond"},
      {"Colour", [](MappingTest& t) { return t.Add<QFrame>("Colour"); },
       typeid(TFieldToColourPanelMapping), std::to_string(0x123456),
       [](QWidget* c) { return c->palette().color(QPalette::Window).name(); }, "#123456",
       [](QWidget* c) {
         // A panel has no editing of its own, so the change is made in its palette, which is where
         // the mapping reads the colour from.
         QPalette palette = c->palette();
         palette.setColor(QPalette::Window, QColor("#abcdef"));
         c->setPalette(palette);
       },
       std::to_string(0xabcdef)},
      {"Index",
       [](MappingTest& t) {
         auto* comboBox = t.Add<TMyComboBox>("Index");
         // For an integer field the item's position is the value: 2 selects "Two", and choosing
         // "One" stores 1. The Mode box below is left empty, and the mapping fills it with the
         // enumeration's display texts.
         comboBox->addItems({"Zero", "One", "Two"});
         return comboBox;
       },
       typeid(TFieldToMyComboBoxMapping), "2",
       [](QWidget* c) { return static_cast<TMyComboBox*>(c)->currentText(); }, "Two",
       [](QWidget* c) { test::ChooseItem(c, "One"); }, "1"},
      {"Mode", [](MappingTest& t) { return t.Add<TMyComboBox>("Mode"); },
       typeid(TFieldToMyComboBoxMapping), "2",
       [](QWidget* c) { return static_cast<TMyComboBox*>(c)->currentText(); }, "Dark Blue",
       [](QWidget* c) { test::ChooseItem(c, "Green"); }, "1"},
      {"When",
       [](MappingTest& t) {
         auto* picker = t.Add<QDateTimeEdit>("When");
         // With the year first in the format, the Up key raises the year. From 15 March 2023 to 15
         // March 2024 is 366 days, as 29 February 2024 lies between, so 45000.75 becomes 45366.75
         // and the time of day is kept.
         picker->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
         return picker;
       },
       typeid(TFieldToMyDateTimePickerMapping), "45000.75",
       [](QWidget* c) { return static_cast<QDateTimeEdit*>(c)->text(); }, "2023-03-15 18:00:00",
       [](QWidget* c) {
         test::MoveFocusTo(c);
         QTest::keyClick(c, Qt::Key_Up);  // the year
       },
       "45366.75"},
      {"Day",
       [](MappingTest& t) {
         auto* picker = t.Add<QDateEdit>("Day");
         // Year first again, so Up adds the same 366 days: 45000 becomes 45366, a whole number as
         // the field holds no time.
         picker->setDisplayFormat("yyyy-MM-dd");
         return picker;
       },
       typeid(TFieldToMyDatePickerMapping), "45000",
       [](QWidget* c) { return static_cast<QDateEdit*>(c)->text(); }, "2023-03-15",
       [](QWidget* c) {
         test::MoveFocusTo(c);
         QTest::keyClick(c, Qt::Key_Up);
       },
       "45366"},
      {"Seconds",
       [](MappingTest& t) {
         auto* picker = t.Add<QTimeEdit>("Seconds");
         // Up on the hour turns 01:01:01 into 02:01:01, stored as 2 * 3600 + 61 = 7261. The extra
         // day of 86400 seconds that the field started with is not put back.
         picker->setDisplayFormat("HH:mm:ss");
         return picker;
       },
       typeid(TFieldToMyTimePickerMapping), std::to_string(86400 + 3661),
       [](QWidget* c) { return static_cast<QTimeEdit*>(c)->text(); }, "01:01:01",
       [](QWidget* c) {
         test::MoveFocusTo(c);
         QTest::keyClick(c, Qt::Key_Up);  // the hour
       },
       "7261"},
      {"Level",
       [](MappingTest& t) {
         auto* slider = t.Add<QSlider>("Level");
         slider->setRange(0, 100);
         return slider;
       },
       typeid(TFieldToTrackBarMapping), "30",
       [](QWidget* c) { return QString::number(static_cast<QSlider*>(c)->value()); }, "30",
       [](QWidget* c) {
         test::MoveFocusTo(c);
         // One arrow key moves the slider by its single step, which is 1 by default, so 30 becomes
         // 31.
         QTest::keyClick(c, Qt::Key_Right);
       },
       "31"},
      {"Count", [](MappingTest& t) { return t.Add<TSpinEdit>("Count"); },
       typeid(TFieldToSpinEditMapping), "21",
       [](QWidget* c) { return static_cast<TSpinEdit*>(c)->text(); }, "21",
       [](QWidget* c) { test::ReplaceText(c, "25"); }, "25"},
  };
  std::vector<QWidget*> controls;
  for (const TCase& c : cases) controls.push_back(c.MakeControl(*this));
  MapExisting();
  // An assertion that ends the test, because the loops below index the list by the number of rows.
  ASSERT_EQ(FList.Count(), std::size(cases));
  ShowFrame();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    // Applied to a reference to a polymorphic object, typeid gives its actual class, so a mapping
    // derived from the expected kind would fail too.
    EXPECT_EQ(typeid(FList[i]), c.Kind) << c.Field;
    EXPECT_EQ(FList[i].Control(), controls[i]) << c.Field;
    // All fields are filled first and then moved in one transfer, so a mapping that disturbed
    // another one's control would show up.
    SetValue(c.Field, c.FieldText);
  }
  FList.FieldsToControls(false);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    EXPECT_EQ(c.Shown(controls[i]), c.ExpectedShown) << c.Field;
    // Sameness is judged by what the control can show, not by the raw value: 90061 seconds and
    // 01:01:01 count as equal, as do the two forms of line end in Notes.
    EXPECT_TRUE(FList[i].ControlValueAndFieldValueIsTheSame()) << c.Field;
  }
  for (size_t i = 0; i < std::size(cases); ++i) cases[i].UserChange(controls[i]);
  // Takes the focus off the control changed last, so that whatever it does on losing focus is over
  // before the values are read.
  test::MoveFocusTo(controls[0]);
  FList.ControlsToFields();
  for (const TCase& c : cases) EXPECT_EQ(Value(c.Field), c.ExpectedField) << c.Field;
}

TEST_F(MappingTest, ADatePickerShowsTodayForNoDate) {
  auto* picker = Add<QDateEdit>("Day");
  MapExisting();
  for (const char* noDate : {"0", "-3"}) {
    SetValue("Day", noDate);
    // A date that is neither today nor the field's value, so the check passes only if the transfer
    // really writes the picker.
    picker->setDate(QDate(2000, 1, 1));
    FList.FieldsToControls(false);
    // Counts the days from 30 December 1899 to the shown date, the same day count that LocalDate
    // gives.
    EXPECT_EQ(QDate(1899, 12, 30).daysTo(picker->date()), LocalDate()) << noDate;
  }
}

TEST_F(MappingTest, ControlsAreChosenByTheirExactClass) {
  struct TCase {
    std::function<QWidget*(QWidget*)> Make;
    const std::type_info& Kind;
  };
  // QDateEdit and QTimeEdit derive from QDateTimeEdit, so a lookup that accepted base classes
  // could give them the date-time mapping.
  const TCase cases[] = {
      {[](QWidget* p) { return new QDateTimeEdit(p); }, typeid(TFieldToMyDateTimePickerMapping)},
      {[](QWidget* p) { return new QDateEdit(p); }, typeid(TFieldToMyDatePickerMapping)},
      {[](QWidget* p) { return new QTimeEdit(p); }, typeid(TFieldToMyTimePickerMapping)},
      {[](QWidget* p) { return new QLineEdit(p); }, typeid(TFieldToEditMapping)},
      {[](QWidget* p) { return new TSpinEdit(p); }, typeid(TFieldToSpinEditMapping)},
  };
  for (const TCase& c : cases) {
    QWidget* control = c.Make(&FFrame);
    // The field is the same integer for every control, which shows that the control's class alone
    // picks the kind of mapping.
    auto mapping = ControlClassToMappingFactory().CreateMapping(control, FieldNamed("Day"));
    EXPECT_EQ(typeid(*mapping), c.Kind) << control->metaObject()->className();
  }

  struct TRefused {
    std::function<QWidget*(QWidget*)> Make;
    std::string Message;
  };
  // TSpinEdit is registered but its base QSpinBox is not. The derived line edit has no meta-object
  // of its own, so the message calls it QLineEdit, yet it is refused: the lookup goes by the C++
  // class and not by the Qt class name.
  const TRefused refused[] = {
      {[](QWidget* p) { return new QLabel(p); }, "Unknown Control Class: QLabel for field: Day"},
      {[](QWidget* p) { return new QSpinBox(p); },
       "Unknown Control Class: QSpinBox for field: Day"},
      {[](QWidget* p) { return new TDerivedLineEdit(p); },
       "Unknown Control Class: QLineEdit for field: Day"},
  };
  for (const TRefused& r : refused) {
    QWidget* control = r.Make(&FFrame);
    try {
      ControlClassToMappingFactory().CreateMapping(control, FieldNamed("Day"));
      ADD_FAILURE() << r.Message;
    } catch (const EFieldMappingError& e) {
      EXPECT_EQ(e.Message(), r.Message);
    }
  }
}

TEST_F(MappingTest, AFieldWithoutAControlStopsTheFrame) {
  Add<QLineEdit>("Ratio");
  try {
    // Neither "All" nor a field name is passed, so the first field without a control ends the
    // mapping. Name is listed before Ratio, hence the message names it although Ratio has its line
    // edit.
    FList.GetMappings(&FFrame, MappedFields(), {});
    ADD_FAILURE() << "no control for Name";
  } catch (const EFieldMappingError& e) {
    EXPECT_EQ(e.Message(), "Unable to find control for field: Name");
  }
}

TEST_F(MappingTest, IgnoredFieldsOrderByAndAllNeedNoControl) {
  auto* title = Add<QLineEdit>("Title");
  TObjectUtils::RegisterClass(TOrderedComponent::StaticClassType());
  TFieldToControlMappingList ordered;
  // Nothing is excused here, so OrderBy is passed over on account of its own name.
  ordered.GetMappings(&FFrame, TOrderedComponent::StaticClassType()->FieldsList(), {});
  ASSERT_EQ(ordered.Count(), 1u) << "OrderBy needs no control";
  EXPECT_EQ(ordered[0].Control(), title);

  TFieldToControlMappingList ignoring;
  // The same line edit now serves as the control for Name, the one field left out of the ignored
  // names.
  title->setObjectName("Name");
  std::vector<std::string> ignored;
  for (const auto& field : MappedFields()) {
    // The list holds "days" but no member names: ignoring a set field by its own name excuses all
    // of its members.
    if (field->FieldName() != "Name") ignored.push_back(LowerCase(field->FieldName()));
  }
  ignoring.GetMappings(&FFrame, MappedFields(), ignored);
  ASSERT_EQ(ignoring.Count(), 1u) << "ignored names compare without regard to case";
  EXPECT_EQ(&ignoring[0].Field(), &FieldNamed("Name"));
}

TEST_F(MappingTest, ControlsInsideGroupsAreFoundAndNamesIgnoreCase) {
  auto* group = Add<QGroupBox>("Group");
  // The edit is a grandchild of the frame, so the search has to go below the direct children.
  auto* edit = Add<QLineEdit>("name", group);
  MapExisting();
  ASSERT_EQ(FList.Count(), 1u);
  EXPECT_EQ(FList[0].Control(), edit);
  EXPECT_EQ(FList.GetFieldToControlMappingForField(&FieldNamed("Name")), &FList[0]);
  EXPECT_EQ(FList.GetFieldToControlMappingForField(&FComponent.Name), &FList[0])
      << "found by the member's address too";
  // An unmapped field gives null rather than an exception, so callers have to check the result.
  EXPECT_EQ(FList.GetFieldToControlMappingForField(&FieldNamed("Ratio")), nullptr);
}

// Which check box a Boolean field or a set member takes, and whether the
// box shows the opposite.
TEST_F(MappingTest, CheckBoxesAreFoundByNameOrByTheOppositeName) {
  struct TCase {
    std::string Field;
    QString Box;
    bool Inverted;
  };
  // The opposite is found by putting Not or Dont before the field's name, or by taking such a
  // prefix off it: NotSaved takes "Saved", and "NotNotSaved" as well. The last row is a direct
  // match despite the case, so it is not inverted.
  const TCase cases[] = {
      {"Enabled", "Enabled", false},     {"Enabled", "NotEnabled", true},
      {"Enabled", "DontEnabled", true},  {"NotSaved", "Saved", true},
      {"NotSaved", "NotNotSaved", true}, {"DontAsk", "Ask", true},
      {"DontAsk", "dontask", false},
  };
  for (const TCase& c : cases) {
    // A fresh frame for each row keeps a single box in play. It is declared before the list, so
    // the list is destroyed while the box still exists.
    QWidget frame;
    auto* box = new QCheckBox(&frame);
    box->setObjectName(c.Box);
    TFieldToControlMappingList list;
    list.GetMappings(&frame, MappedFields(), {"All", "Days"});
    ASSERT_EQ(list.Count(), 1u) << c.Field << " / " << c.Box.toStdString();
    auto& mapping = dynamic_cast<TFieldToCheckBoxMapping&>(list[0]);
    EXPECT_EQ(mapping.Field().FieldName(), c.Field) << c.Box.toStdString();
    EXPECT_EQ(mapping.Control(), box);
    EXPECT_EQ(mapping.Inverted(), c.Inverted) << c.Box.toStdString();
    // The value -1 marks a mapping for a whole Boolean field; for a member of a set it is the
    // member's ordinal.
    EXPECT_EQ(mapping.MemberIndex(), -1);
  }
}

TEST_F(MappingTest, AnInvertedCheckBoxShowsAndStoresTheOpposite) {
  auto* box = Add<QCheckBox>("NotEnabled");
  MapExisting();
  ShowFrame();
  SetValue("Enabled", "TRUE");
  FList.FieldsToControls(false);
  // TRUE leaves the box unchecked. The click then checks it, and checked is stored as FALSE.
  EXPECT_FALSE(box->isChecked());
  test::ClickCheckBox(box);
  FList.ControlsToFields();
  EXPECT_EQ(Value("Enabled"), "FALSE");
}

TEST_F(MappingTest, ABooleanFieldWithoutACheckBoxTakesTheControlOfItsName) {
  auto* comboBox = Add<TMyComboBox>("Enabled");
  comboBox->addItems({"No", "Yes"});
  MapExisting();
  ASSERT_EQ(FList.Count(), 1u);
  EXPECT_EQ(typeid(FList[0]), typeid(TFieldToMyComboBoxMapping));
  SetValue("Enabled", "TRUE");
  FList.FieldsToControls(false);
  // A Boolean counts as an ordinal here, FALSE as 0 and TRUE as 1, so TRUE selects the second
  // item.
  EXPECT_EQ(comboBox->currentText(), "Yes");
}

TEST_F(MappingTest, AControlNamedForTheOppositeMustBeACheckBox) {
  Add<QLineEdit>("NotEnabled");
  try {
    // "All" is among the ignored names here, yet the call still throws: it excuses a missing
    // control, not one of the wrong class. The exception is an assertion failure, unlike the
    // mapping error for a missing control.
    MapExisting();
    ADD_FAILURE() << "a line edit cannot show the opposite of a Boolean";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Expected QCheckBox for Enabled but got QLineEdit");
  }
}

TEST_F(MappingTest, EachSetMemberTakesItsOwnCheckBox) {
  // The three boxes cover the ways of naming one: the field's name before the member's, the
  // member's name alone, and an inverted form with Not between the two.
  auto* monday = Add<QCheckBox>("DaysMonday");
  auto* tuesday = Add<QCheckBox>("Tuesday");
  auto* notWednesday = Add<QCheckBox>("DaysNotWednesday");
  // The empty list drops the default that ignores Days, so its members are mapped; "All" is still
  // added by the helper.
  MapExisting({});
  ASSERT_EQ(FList.Count(), 3u) << "the Unused member needs no box";
  const int expectedMembers[] = {tdMonday, tdTuesday, tdWednesday};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dynamic_cast<TFieldToCheckBoxMapping&>(FList[i]).MemberIndex(), expectedMembers[i]);
  }
  ShowFrame();
  // Wednesday is in the set, so its inverted box is unchecked. Clicking that box takes Wednesday
  // out and clicking Tuesday's puts Tuesday in, which leaves Monday and Tuesday.
  FComponent.Days = {tdMonday, tdWednesday};
  FList.FieldsToControls(false);
  EXPECT_TRUE(monday->isChecked());
  EXPECT_FALSE(tuesday->isChecked());
  EXPECT_FALSE(notWednesday->isChecked());

  test::ClickCheckBox(tuesday);
  test::ClickCheckBox(notWednesday);
  FList.ControlsToFields();
  EXPECT_EQ(FComponent.Days, (TEnumSet<TTestDay>{tdMonday, tdTuesday}));
}

TEST_F(MappingTest, ASetMemberWithoutACheckBoxStopsTheFrameUnlessIgnored) {
  Add<QCheckBox>("DaysMonday");
  Add<QCheckBox>("DaysTuesday");
  try {
    FList.GetMappings(&FFrame, MappedFields(), {"All"});
    ADD_FAILURE() << "no box for Wednesday";
  } catch (const EFieldMappingError& e) {
    // A member is named by its field and its own text run together. The same form excuses it in
    // the ignored names below.
    EXPECT_EQ(e.Message(), "Unable to find control for field: DaysWednesday");
  }
  // A new list, because the mapping of the fixture's list was cut short by the exception.
  TFieldToControlMappingList ignoring;
  ignoring.GetMappings(&FFrame, MappedFields(), {"All", "DaysWednesday"});
  EXPECT_EQ(ignoring.Count(), 2u);
}

TEST_F(MappingTest, DropDownListsOfAnEnumerationMatchByTextOrByCount) {
  struct TCase {
    QStringList Items;
    int64_t Value;
    QString Shown;
    QString Choose;
    std::string Stored;
  };
  // In the first row value 0 shows as "Red" although that item stands second, so position is not
  // used. In the second row no text fits, but three items for three values let position 2 stand
  // for value 2 and "Stop" for 0.
  const TCase cases[] = {
      // Display texts in another order: matched by text.
      {{"Green", "Red", "Dark Blue"}, 0, "Red", "Dark Blue", "2"},
      // Other texts, one per value: matched by position.
      {{"Stop", "Go", "Wait"}, 2, "Wait", "Stop", "0"},
  };
  for (const TCase& c : cases) {
    QWidget frame;
    auto* comboBox = new TMyComboBox(&frame);
    comboBox->setObjectName("Mode");
    comboBox->addItems(c.Items);
    TFieldToControlMappingList list;
    list.GetMappings(&frame, MappedFields(), {"All", "Days"});
    list.SetTheObject(&FComponent);
    FieldNamed("Mode").SetFromInteger(FComponent, c.Value);
    list.FieldsToControls(false);
    EXPECT_EQ(comboBox->currentText(), c.Shown);
    frame.show();
    test::ChooseItem(comboBox, c.Choose);
    list.ControlsToFields();
    EXPECT_EQ(Value("Mode"), c.Stored) << c.Choose.toStdString();
  }

  QWidget frame;
  auto* wrongCount = new TMyComboBox(&frame);
  wrongCount->setObjectName("Mode");
  // Neither rule applies: the texts match no value, and two items cannot be paired by position
  // with three values.
  wrongCount->addItems({"Stop", "Go"});
  TFieldToControlMappingList list;
  try {
    list.GetMappings(&frame, MappedFields(), {"All", "Days"});
    ADD_FAILURE() << "two items for three values";
  } catch (const EFieldMappingError& e) {
    EXPECT_EQ(e.Message(), "Combo Box has incorrect number of items: Mode");
  }
}

TEST_F(MappingTest, AControlThatAlreadyShowsTheValueIsNotWritten) {
  auto* spinEdit = Add<TSpinEdit>("Count");
  auto* name = Add<QLineEdit>("Name");
  MapExisting();
  SetValue("Count", "20");
  spinEdit->SetValue(20);
  // Attached after the box has been set to 20, so it counts only what the transfers write.
  QSignalSpy written(spinEdit, &QSpinBox::valueChanged);
  FList.FieldsToControls(false);
  EXPECT_EQ(written.count(), 0);
  SetValue("Count", "21");
  FList.FieldsToControls(false);
  EXPECT_EQ(written.count(), 1);

  // Keeping the previous value: an empty field leaves what is shown.
  name->setText("typed");
  SetValue("Name", "");
  // With true, an empty field leaves its control as it is; with false, as in the next transfer,
  // the control is emptied too.
  FList.FieldsToControls(true);
  EXPECT_EQ(name->text(), "typed");
  FList.FieldsToControls(false);
  EXPECT_EQ(name->text(), "");
}

// A control's own handler that refreshes the frame while values go in:
// the nested refresh does nothing.
TEST_F(MappingTest, ARefreshDuringARefreshDoesNothing) {
  auto* spinEdit = Add<TSpinEdit>("Count");
  bool sawTransfer = false;
  // Set before the mappings are made, so that they find it as the control's own handler. Writing
  // 21 runs it in the middle of the transfer, where it changes the field to 99 and asks for
  // another refresh; the box has to stay at 21.
  SetControlChangeHandler(spinEdit, TControlChangeEvent::ValueChange, [&] {
    sawTransfer = FList.DoingFieldsToControls();
    SetValue("Count", "99");
    FList.FieldsToControls(false);
  });
  MapExisting();
  SetValue("Count", "21");
  FList.FieldsToControls(false);
  EXPECT_TRUE(sawTransfer);
  // The flag must be lowered once the transfer ends, or later refreshes would be taken for nested
  // ones.
  EXPECT_FALSE(FList.DoingFieldsToControls());
  EXPECT_EQ(spinEdit->text(), "21") << "the nested refresh wrote nothing";
}

// The control's own change handler: run, blocked, or followed by an
// automatic update of the field; and put back when the mappings go.
TEST_F(MappingTest, TheControlsOwnHandlerIsRunBlockedOrFollowedByAnUpdate) {
  auto* name = Add<QLineEdit>("Name");
  auto* ratio = Add<QLineEdit>("Ratio");
  int ownHandlerCalls = 0;
  SetControlChangeHandler(name, TControlChangeEvent::FocusLost, [&] { ++ownHandlerCalls; });
  // Held by pointer so that the test can destroy the mappings while the controls live on and then
  // look at their handlers.
  auto list = std::make_unique<TFieldToControlMappingList>();
  list->GetMappings(&FFrame, MappedFields(), {"All", "Days"});
  list->SetTheObject(&FComponent);
  ShowFrame();
  SetValue("Name", "before");
  list->FieldsToControls(false);

  test::ReplaceText(name, "allowed");
  // Moving the focus to the other edit is what raises the focus-lost event on which this test
  // depends.
  test::MoveFocusTo(ratio);
  EXPECT_EQ(ownHandlerCalls, 1);
  EXPECT_EQ(Value("Name"), "before") << "ccaAllow leaves the field alone";

  // Blocking holds back the control's own handler as well as any update, so the call count stays
  // at 1 and the typed text does not reach the field.
  list->SetControlChangeAction(ccaBlock);
  test::ReplaceText(name, "blocked");
  test::MoveFocusTo(ratio);
  EXPECT_EQ(ownHandlerCalls, 1);
  EXPECT_EQ(Value("Name"), "before");

  int listCallbacks = 0;
  list->SetControlChangeAction(ccaAutoUpdateField);
  list->SetOnFieldValueAutoUpdated([&] { ++listCallbacks; });
  // After an automatic update all controls are refilled from their fields. Leaving Name then runs
  // its own handler, stores the trimmed "updated", calls the list's callback, and brings the
  // changed Ratio into its edit.
  list->SetDoFieldsToControlsOnFieldValueAutoUpdated(true);
  test::ReplaceText(name, "  updated ");
  SetValue("Ratio", "9");  // changed behind the controls' back
  test::MoveFocusTo(ratio);
  EXPECT_EQ(ownHandlerCalls, 2);
  EXPECT_EQ(Value("Name"), "updated");
  EXPECT_EQ(listCallbacks, 1);
  EXPECT_EQ(ratio->text(), "9.00") << "every control refreshed after the update";

  // Destroying the list has to undo its hooks, since a handler left behind would refer to mappings
  // that no longer exist.
  list.reset();
  // Ends the test if no handler is there, because the next line calls it and an empty function
  // would throw.
  ASSERT_TRUE(GetControlChangeHandler(name, TControlChangeEvent::FocusLost));
  GetControlChangeHandler(name, TControlChangeEvent::FocusLost)();
  EXPECT_EQ(ownHandlerCalls, 3) << "the control's own handler is back in place";
  EXPECT_FALSE(GetControlChangeHandler(ratio, TControlChangeEvent::FocusLost))
      << "a control without a handler of its own gets none back";
}

TEST_F(MappingTest, ADropDownListSetFromTheFieldCallsItsOwnHandler) {
  auto* comboBox = Add<TMyComboBox>("Index");
  comboBox->addItems({"Zero", "One"});
  int ownHandlerCalls = 0;
  // Attached after the items are added, so that filling the box is not counted.
  SetControlChangeHandler(comboBox, TControlChangeEvent::SelectionChange,
                          [&] { ++ownHandlerCalls; });
  MapExisting();
  SetValue("Index", "1");
  FList.FieldsToControls(false);
  EXPECT_EQ(comboBox->currentIndex(), 1);
  // Exactly one call for one transfer, although no user chose the item: code that reacts to the
  // selection also learns of values coming from the field.
  EXPECT_EQ(ownHandlerCalls, 1);
}

}  // namespace
}  // namespace corvanta
