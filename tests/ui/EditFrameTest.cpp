// Edit frames: pairing at creation, transfers both ways, validation that
// brings the failing control into view, and the registry of frames.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DialogTestSupport.h"
#include "ui/mapping/EditFrameFactory.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

// The order of the members below is the field order: Count comes first in pairing, and Name is
// validated before Secret. Tests rely on both.
class TFrameComponent : public TFactoryObject {
 public:
  CORVANTA_CLASS(TFrameComponent, TFactoryObject)
  static void DescribeClass(TClassDescription<TFrameComponent>& c) {
    // The default takes effect through ResetToDefaults; a newly made object holds the 0 of its
    // initializer.
    c.Member("Count", &T::Count).Default(3);
    c.Member("Name", &T::Name).Required();
    // Two places make the edit show 1.5 as "1.50".
    c.Member("Ratio", &T::Ratio).Default(1.5).DecimalPlaces(2);
    c.Member("Secret", &T::Secret).Required();
    c.Member("Skipped", &T::Skipped);
  }
  int32_t Count = 0;
  std::string Name;
  double Ratio = 0;
  std::string Secret;
  std::string Skipped;
};
CORVANTA_DEFINE_CLASS(TFrameComponent)

class TDerivedFrameComponent : public TFrameComponent {
 public:
  CORVANTA_CLASS(TDerivedFrameComponent, TFrameComponent)
};
CORVANTA_DEFINE_CLASS(TDerivedFrameComponent)

class TOtherComponent : public TFactoryObject {
 public:
  CORVANTA_CLASS(TOtherComponent, TFactoryObject)
};
CORVANTA_DEFINE_CLASS(TOtherComponent)

// Two tab pages; the field Skipped has no control and is ignored.
class TTestFrame : public TAutoEditFrame<TFrameComponent> {
 public:
  // Builds the controls and names each one after its field, which is how pairing finds them. The
  // base constructor has finished before any control exists, so pairing has to wait until the
  // frame is complete.
  explicit TTestFrame(QWidget* parent) : TAutoEditFrame(parent) {
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("Tabs");
    (new QVBoxLayout(this))->addWidget(tabs);
    auto* first = new QWidget;
    auto* firstLayout = new QVBoxLayout(first);
    for (const char* name : {"Name", "Ratio"}) {
      auto* edit = new QLineEdit(first);
      edit->setObjectName(name);
      firstLayout->addWidget(edit);
    }
    auto* second = new QWidget;
    auto* secondLayout = new QVBoxLayout(second);
    auto* secret = new QLineEdit(second);
    secret->setObjectName("Secret");
    auto* count = new TSpinEdit(second);
    count->setObjectName("Count");
    secondLayout->addWidget(secret);
    secondLayout->addWidget(count);
    // The page order matters: Name and Ratio are on page 0, Secret and Count on page 1, and the
    // validation test checks those indexes.
    tabs->addTab(first, "First");
    tabs->addTab(second, "Second");
  }
  // Without this entry Skipped would be a field with no control, the situation in which
  // TIncompleteFrame is refused.
  void GetIgnoredFields(std::vector<std::string>& ignoredFields) override {
    ignoredFields.push_back("Skipped");
  }
};

// Stores itself whenever the spin box changes, as a frame that keeps its
// component up to date would.
class TStoringFrame : public TTestFrame {
 public:
  explicit TStoringFrame(QWidget* parent) : TTestFrame(parent) {
    // The lookup works because the base constructor has already created the spin box.
    SetControlChangeHandler(findChild<QWidget*>("Count"), TControlChangeEvent::ValueChange, [this] {
      ++HandlerCalls;
      // Stores the whole frame, not just the count, so a call in the middle of loading could
      // overwrite the component with the old text of other controls.
      DoFrameToFields();
    });
  }
  // Shows that the handler did run during a load; otherwise an unchanged component would prove
  // nothing.
  int HandlerCalls = 0;
};

// Declares a field that has no control and is not ignored.
class TIncompleteFrame : public TAutoEditFrame<TFrameComponent> {
 public:
  using TAutoEditFrame::TAutoEditFrame;
};

class EditFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the number format, so that texts such as "1.50" do not depend on the machine's locale.
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TFrameComponent::StaticClassType());
    TObjectUtils::RegisterClass(TDerivedFrameComponent::StaticClassType());
    // The reset comes first, as it would otherwise undo the values set below. It leaves Count at 3
    // and Ratio at 1.5.
    FComponent.ResetToDefaults();
    FComponent.Name = "name";
    FComponent.Secret = "secret";
    FComponent.Skipped = "kept";
    FLayout = new QVBoxLayout(&FWindow);
  }
  // The window is the frame's parent and deletes it; callers only borrow the pointer.
  TTestFrame* MakeFrame() {
    auto* frame = CreateEditFrame<TTestFrame>(&FWindow);
    FLayout->addWidget(frame);
    return frame;
  }
  QLineEdit* Edit(const TTestFrame* frame, const char* name) const {
    return test::Child<QLineEdit>(frame, name);
  }

  // Declared before the window, so it is destroyed after it: the frames go first, and none is left
  // pointing at a dead component.
  TFrameComponent FComponent;
  QWidget FWindow;
  QVBoxLayout* FLayout = nullptr;
};

TEST_F(EditFrameTest, PairsEveryFieldButTheIgnoredOnes) {
  TTestFrame* frame = MakeFrame();
  EXPECT_EQ(frame->IgnoredFields(), (std::vector<std::string>{"Skipped"}));
  // Five members are described and Skipped is left out, which leaves four pairs.
  ASSERT_EQ(frame->FieldToControlMappingList().Count(), 4u);
  EXPECT_EQ(frame->FrameIsForClass(), TFrameComponent::StaticClassType());

  frame->EditObject(&FComponent);
  EXPECT_EQ(frame->FrameObject(), &FComponent);
  EXPECT_EQ(Edit(frame, "Name")->text(), "name");
  EXPECT_EQ(Edit(frame, "Ratio")->text(), "1.50");
  EXPECT_EQ(test::Child<TSpinEdit>(frame, "Count")->text(), "3");

  Edit(frame, "Name")->setText("  renamed ");
  frame->FrameToFields();
  // The blanks around the text are trimmed on the way into the field.
  EXPECT_EQ(FComponent.Name, "renamed");
  EXPECT_EQ(FComponent.Skipped, "kept") << "an ignored field keeps its value";
}

TEST_F(EditFrameTest, AFieldWithoutAControlMeansNoFrame) {
  try {
    CreateEditFrame<TIncompleteFrame>(&FWindow);
    ADD_FAILURE() << "the frame has no controls";
  } catch (const EFieldMappingError& e) {
    // Of all the fields without a control, Count is named because it is described first.
    EXPECT_EQ(e.Message(), "Unable to find control for field: Count");
  }
  // This lookup would accept any QFrame, so null means that no frame of any kind is left in the
  // window.
  EXPECT_EQ(FWindow.findChild<TIncompleteFrame*>(), nullptr) << "the half-made frame is gone";
}

TEST_F(EditFrameTest, ValidationFocusesTheFirstFailingFieldOnItsPage) {
  TTestFrame* frame = MakeFrame();
  frame->EditObject(&FComponent);
  FWindow.show();
  test::ActivateWindow(&FWindow);
  auto* tabs = test::Child<QTabWidget>(frame, "Tabs");
  ASSERT_EQ(tabs->currentIndex(), 0);

  // The result is an optional holding the problem, so false means that the frame is valid.
  EXPECT_FALSE(frame->ValidateFrame());

  Edit(frame, "Secret")->clear();
  // Puts the focus on the first page, so both the page change and the focus on Secret must come
  // from ValidateFrame.
  Edit(frame, "Name")->setFocus();
  std::optional<TValidationProblem> problem = frame->ValidateFrame();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->Message, "Please enter Secret");
  EXPECT_EQ(problem->FieldName, "Secret");
  EXPECT_EQ(tabs->currentIndex(), 1) << "the failing control's page comes to the front";
  EXPECT_EQ(FWindow.focusWidget(), Edit(frame, "Secret"));

  // With two failures the first in field order wins.
  Edit(frame, "Name")->setText("   ");
  // Secret is still empty and Name now holds only blanks, which counts as missing, so both fail.
  // The check must also turn back from page 1 to page 0.
  problem = frame->ValidateFrame();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->Message, "Please enter Name");
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(FWindow.focusWidget(), Edit(frame, "Name"));
}

TEST_F(EditFrameTest, EditingAComponentOfAnotherClassIsRefused) {
  TTestFrame* frame = MakeFrame();
  TOtherComponent other;
  try {
    frame->EditGenericObject(&other);
    ADD_FAILURE() << "not a TFrameComponent";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "TOtherComponent is not a TFrameComponent");
  }
  TDerivedFrameComponent derived;
  derived.ResetToDefaults();
  derived.Name = "derived";
  // A derived object passes the class check, since it is a TFrameComponent too. The factory is
  // stricter, as its own test shows.
  frame->EditGenericObject(&derived);
  EXPECT_EQ(Edit(frame, "Name")->text(), "derived");
}

TEST_F(EditFrameTest, ControlChangesDuringATransferIntoTheFrameWriteNothingBack) {
  auto* frame = CreateEditFrame<TStoringFrame>(&FWindow);
  // Differs from what the spin box shows, so loading it raises a value change. Count precedes Name
  // in field order, so the handler can run while the Name edit still holds its old, empty text.
  FComponent.Count = 7;
  FComponent.Name = "new";
  frame->EditObject(&FComponent);
  EXPECT_GE(frame->HandlerCalls, 1) << "the spin box changed while the values went in";
  EXPECT_EQ(FComponent.Name, "new") << "the edit's old text was not written back";
  EXPECT_EQ(Edit(frame, "Name")->text(), "new");

  // The same handler, now outside a load, must reach the component: 9 replaces 7.
  test::Child<TSpinEdit>(frame, "Count")->SetValue(9);
  EXPECT_EQ(FComponent.Count, 9) << "outside a transfer the handler stores the frame";
}

TEST_F(EditFrameTest, FramesToFieldsIsSkippedWhenChangesGoStraightToTheFields) {
  TTestFrame* frame = MakeFrame();
  frame->EditObject(&FComponent);
  // In this mode FrameToFields copies nothing. The setText below does not reach the field by
  // itself either, so Name keeps the value it was loaded with.
  frame->FieldToControlMappingList().SetControlChangeAction(ccaAutoUpdateField);
  Edit(frame, "Name")->setText("not yet");
  frame->FrameToFields();
  EXPECT_EQ(FComponent.Name, "name");
}

TEST_F(EditFrameTest, TheFactoryMakesTheFrameOfTheComponentsExactClass) {
  TEditFrameFactory factory;
  factory.RegisterEditFrame<TTestFrame>();
  EXPECT_TRUE(factory.HasFrameFor(TFrameComponent::StaticClassType()));
  QWidget panel;
  // Without a component there is nothing to edit, and the answer is null rather than an exception.
  EXPECT_EQ(factory.CreateFrame(nullptr, &panel), nullptr);

  TEditFrame<>* frame = factory.CreateFrame(&FComponent, &panel);
  ASSERT_NE(dynamic_cast<TTestFrame*>(frame), nullptr);
  EXPECT_EQ(frame->parentWidget(), &panel);
  ASSERT_NE(panel.layout(), nullptr);
  EXPECT_EQ(panel.layout()->indexOf(frame), 0) << "the frame fills its panel";
  EXPECT_EQ(panel.layout()->contentsMargins(), QMargins());
  // The factory pairs the fields itself, giving the same four as CreateEditFrame.
  EXPECT_EQ(dynamic_cast<TTestFrame*>(frame)->FieldToControlMappingList().Count(), 4u)
      << "the fields are paired";

  // Frames are looked up by exact class: the one registered for the base is not used for a derived
  // component, and the error names the derived class.
  TDerivedFrameComponent derived;
  try {
    factory.CreateFrame(&derived, &panel);
    ADD_FAILURE() << "no frame for the derived class itself";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "No edit frame registered for TDerivedFrameComponent");
  }
}

}  // namespace
}  // namespace corvanta
