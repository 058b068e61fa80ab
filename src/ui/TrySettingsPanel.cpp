/*
 * Shows a battery manager's settings in an edit frame and replays recorded days with them on a
 * worker thread. LoadSettingsInForce has to run first: it builds the manager and the frame that
 * edits it, and Replay refuses to start without that frame. Replay packs the settings as text,
 * with the days, into a request for the thread, which touches no widget: progress and the outcome
 * are queued to the main thread, where ShowProgress and Finish show them. FReplaying, changed on
 * the main thread only, decides what is enabled, while the atomic FCancelRequested is the one flag
 * both threads share. The free functions turn a replay's totals and gaps into text.
 */
#include "ui/TrySettingsPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/CorvantaConfig.h"
#include "framework/IniFileSettingsStore.h"
#include "history/DecisionBasis.h"
#include "history/EnergyLedger.h"
#include "history/HistoryReport.h"
#include "history/SqliteDatabase.h"
#include "management/BatteryManager.h"
#include "replay/DecisionRig.h"
#include "replay/ReplayReport.h"
#include "ui/frames/RegisterEditFrames.h"
#include "ui/mapping/EditFrameFactory.h"

namespace corvanta {

namespace {

// In pixels at 96 dpi, so it goes through Scaled before use.
constexpr int Spacing = 8;
// The gaps' lines shown; the rest are in the tooltip.
constexpr size_t ShownGaps = 4;

// "2026-12-10 14:05: why" as its time and why.
std::pair<std::string, std::string> SplitGap(const std::string& gap) {
  // The colon inside a time has no space after it, so "2026-12-10 14:05: why" splits after 14:05
  // and not after 14. Text without a separator becomes a reason with an empty time.
  const size_t colon = gap.find(": ");
  if (colon == std::string::npos) return {"", gap};
  return {gap.substr(0, colon), gap.substr(colon + 2)};
}

QString DaysText(int days) { return QString("%1 day%2").arg(days).arg(days == 1 ? "" : "s"); }

}  // namespace

// Adds up EarnedCents alone over the days; the other figures of the four sums stay unset and must
// not be read here. A result without days gives zero sums "over 0 days".
std::string ReplayTotalsText(const TReplayResult& result) {
  TReplayFigures tried;
  TReplayFigures actual;
  TReplayFigures current;
  TReplayFigures plain;
  for (const TReplayDay& day : result.Days) {
    tried.EarnedCents += day.TriedSettings.EarnedCents;
    actual.EarnedCents += day.Actual.EarnedCents;
    current.EarnedCents += day.CurrentSettings.EarnedCents;
    plain.EarnedCents += day.SelfConsumption.EarnedCents;
  }
  const size_t days = result.Days.size();
  return "Tried settings: earned " + DollarsText(tried.EarnedCents) + " (actual " +
         DollarsText(actual.EarnedCents) + ", current settings " +
         DollarsText(current.EarnedCents) + ", self consumption " + DollarsText(plain.EarnedCents) +
         ") over " + std::to_string(days) + (days == 1 ? " day" : " days");
}

// Takes the longest run that starts at gap i, writes one line for it and goes on after it. Only
// neighbours are compared, so the same reason returning after a different one starts a new line,
// and the order of the gaps is kept.
std::vector<std::string> CompactGaps(const std::vector<std::string>& gaps) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < gaps.size()) {
    const auto [first, why] = SplitGap(gaps[i]);
    const std::optional<TDateTime> firstDay = DayOfLabel(first);
    size_t end = i + 1;
    while (end < gaps.size()) {
      const auto [when, nextWhy] = SplitGap(gaps[end]);
      if (nextWhy != why) break;
      // Whole days only while they follow each other.
      const std::optional<TDateTime> day = DayOfLabel(when);
      // A label that gives a day and one that does not never share a line, as their runs are
      // worded differently.
      if (firstDay.has_value() != day.has_value()) break;
      // Entry end must lie exactly end - i days after the first. With 2026-12-01, 12-02 and 12-04,
      // the third is compared with 12-01 + 2 = 12-03, so the run ends at 12-02 and 12-04 starts
      // its own line.
      if (day && *day != *firstDay + static_cast<double>(end - i)) break;
      ++end;
    }
    const size_t count = end - i;
    if (count == 1) {
      lines.push_back(gaps[i]);
    } else {
      const std::string last = SplitGap(gaps[end - 1]).first;
      // A run of days tells its length by its two ends; other runs need the count, since their
      // times need not be evenly spaced.
      lines.push_back(first + " to " + last + ": " + why +
                      (firstDay ? "" : " (" + std::to_string(count) + " times)"));
    }
    // The end is at least i + 1, so the loop moves on with each pass.
    i = end;
  }
  return lines;
}

// Builds the controls but no frame: until LoadSettingsInForce is called, UpdateButtons leaves
// Replay and Cancel disabled. The classes and edit frames are registered first because
// ShowSettings looks both up through the factories.
TTrySettingsPanel::TTrySettingsPanel(std::string path, QWidget* parent)
    : QWidget(parent), FPath(std::move(path)) {
  RegisterComponentClasses();
  RegisterEditFrames();
  setObjectName("TrySettingsPanel");

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Scaled(Spacing));
  // A screen too short for the whole frame scrolls it.
  FScroller = new QScrollArea(this);
  FScroller->setObjectName("TrySettingsScroller");
  FScroller->setFrameShape(QFrame::NoFrame);
  FScroller->setWidgetResizable(true);
  FScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(FScroller);

  auto* side = new QVBoxLayout();
  auto* buttons = new QHBoxLayout();
  FReplay = new QPushButton("&Replay", this);
  FReplay->setObjectName("ReplayButton");
  FReplay->setToolTip("Replay the days shown with these settings, beside those in force");
  connect(FReplay, &QPushButton::clicked, this, [this] { Replay(); });
  buttons->addWidget(FReplay);
  FCancel = new QPushButton("Cancel", this);
  FCancel->setObjectName("CancelReplayButton");
  connect(FCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  buttons->addWidget(FCancel);
  FReset = new QPushButton("Settings in &Force", this);
  FReset->setObjectName("SettingsInForceButton");
  FReset->setToolTip("Show the settings in force again");
  connect(FReset, &QPushButton::clicked, this, [this] { LoadSettingsInForce(); });
  buttons->addWidget(FReset);
  buttons->addStretch(1);
  side->addLayout(buttons);

  const auto addLabel = [this, side](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    side->addWidget(label);
    return label;
  };
  FStatus = addLabel("ReplayStatus");
  FStatus->setText(
      "Change the settings, then Replay to see what the days shown would have "
      "earned with them.");
  FGaps = addLabel("ReplayGaps");
  FGaps->hide();
  side->addStretch(1);
  layout->addLayout(side, 1);
  UpdateButtons();
}

TTrySettingsPanel::~TTrySettingsPanel() {
  // Set before the join, so that a replay under way can stop early instead of holding up the main
  // thread to its last day.
  FCancelRequested = true;
  // No progress or result reaches a panel that is going.
  FLifetime.Invalidate();
  if (FThread.joinable()) FThread.join();
  // The members go before QWidget deletes its children, so a frame left to Qt would outlive the
  // manager it borrows.
  ClearFrame();
}

// Pixels at 96 dpi to pixels on this screen: 8 becomes 12 at 144 dpi.
int TTrySettingsPanel::Scaled(int pixels) const { return qRound(pixels * logicalDpiY() / 96.0); }

std::optional<std::string> TTrySettingsPanel::SettingsInForce() const {
  // A source that is not set and one that returns nothing both lead to the recorded settings,
  // which may be missing too.
  if (FSettingsSource) {
    if (std::optional<std::string> settings = FSettingsSource()) return settings;
  }
  return FRecordedSettings;
}

void TTrySettingsPanel::ClearFrame() {
  // The frame borrows the manager: it goes first.
  delete FFrame;
  // The other methods take a null FFrame to mean that there is nothing to edit or replay.
  FFrame = nullptr;
  FManager.reset();
}

void TTrySettingsPanel::LoadSettingsInForce() {
  const std::optional<std::string> settings = SettingsInForce();
  if (settings) {
    ShowSettings(*settings);
  } else {
    // The class the settings dialog starts a new file with.
    TIniFileSettingsStore none;
    // Names just the manager's class and none of its values, then goes through ShowSettings as
    // text like any stored settings.
    none.ChangePath(ManagerSettingsSection);
    none.SetString(TBatteryManager::StaticClassType()->TypeName(),
                   BatteryManagerFactory().DefaultClassType()->TypeStr());
    ShowSettings(none.StringData());
  }
  // Comes after ShowSettings, whose own message stands when it could not make a manager to show.
  if (!settings && FManager)
    SetStatus(
        "The settings in force are not known: these are the "
        "battery manager's defaults.");
}

// Replaces the frame and the manager together. It ends with both or with neither, so code that has
// checked FFrame may use FManager. When a frame is shown the status line is left as it was.
void TTrySettingsPanel::ShowSettings(const std::string& settingsText) {
  ClearFrame();
  TIniFileSettingsStore store;
  store.LoadFromString(settingsText);
  FManager = BatteryManagerFactory().CreateObjectFromSubPath(store, ManagerSettingsSection);
  if (!FManager) {
    SetStatus("The settings in force name no battery manager.");
  } else if (!EditFrameFactory().HasFrameFor(FManager->ClassType())) {
    SetStatus(QString::fromStdString(FManager->ClassType()->TypeDescription()) +
              " has no settings to try.");
    // Dropped only after its description has been used above; without this HasSettings would
    // report settings that no frame shows.
    FManager.reset();
  } else {
    FFrame = EditFrameFactory().CreateFrame(FManager.get(), FScroller);
    FFrame->EditGenericObject(FManager.get());
    // The scroll area takes ownership of the frame, yet ClearFrame may still delete it directly: a
    // deleted widget removes itself from its parent.
    FScroller->setWidget(FFrame);
    // As wide as the frame, so nothing of it hides behind the scroll bar.
    FScroller->setMinimumWidth(FFrame->sizeHint().width() +
                               FScroller->verticalScrollBar()->sizeHint().width());
  }
  UpdateButtons();
}

// Writes the frame's values into FManager before turning it into text, so the call changes the
// manager as well as reading it.
std::optional<std::string> TTrySettingsPanel::TriedSettings() {
  if (!FFrame) return std::nullopt;
  FFrame->FrameToFields();
  return ManagerSettingsText(*FManager);
}

// Everything that can refuse comes first, so a false return leaves the last result and its gaps on
// show. After that the order matters: wait for the old thread, reset the flags, clear the old
// result, then start the new thread.
bool TTrySettingsPanel::Replay() {
  if (FReplaying || !FFrame) return false;
  if (const std::optional<TValidationProblem> problem = FFrame->ValidateFrame()) {
    SetStatus(QString::fromStdString(problem->Message));
    return false;
  }
  const std::string tried = ManagerSettingsText(*FManager);
  const TReplayDays days = FDaysSource ? FDaysSource() : TReplayDays{};
  TReplayRequest request{.FirstDay = days.First,
                         .LastDay = days.Last,
                         // Unknown only when no decision was recorded with its
                         // settings, and then there is nothing to replay anyway.
                         .CurrentSettings = SettingsInForce().value_or(tried),
                         .TriedSettings = tried};
  // The thread reads the flag through this pointer for as long as it runs, which is why the
  // destructor joins it before the members go.
  request.Cancel = &FCancelRequested;
  // Both dates are included: from today - 13 to today is 13 + 1 = 14 days.
  const int dayCount = static_cast<int>(days.Last - days.First) + 1;
  // Runs on the replay's thread, so it only queues the update; the lifetime token lets the queue
  // drop it once the panel is going.
  request.OnProgress = [this](int done, int total) {
    QueueForMainThread([this, done, total] { ShowProgress(done, total); }, FLifetime);
  };
  // Sees the request complete, with its cancel flag and progress callback. The day count is
  // already taken, so days changed here do not change the count in the first progress line or the
  // cancelled message.
  if (FRequestHook) FRequestHook(request);

  // The one before has handed its outcome over already.
  if (FThread.joinable()) FThread.join();
  // Cleared only after the join, so an earlier replay cannot miss its cancellation. Both flags
  // must be set before ShowProgress, which shows nothing unless a replay is running and not
  // cancelled.
  FCancelRequested = false;
  FReplaying = true;
  ShowProgress(0, dayCount);
  ShowGaps({});
  if (FOnResult) FOnResult(nullptr);
  UpdateButtons();
  // Assigning to a std::thread that is still joinable ends the program, hence the join above. The
  // request and the path are the closure's own, and the history is opened on this thread.
  FThread = std::thread([this, request = std::move(request), path = FPath, dayCount] {
    TOutcome outcome{.Days = dayCount};
    // An exception leaving a thread's function would end the program, so failures become text in
    // the outcome. The handlers go from the particular to the general, letting the first two say
    // what could not be done.
    try {
      THistoryReader reader(path);
      outcome.Result = ReplayDays(reader, request);
    } catch (const ESqliteError& e) {
      outcome.Error = "No history to replay: " + e.Message();
    } catch (const EDecisionRig& e) {
      outcome.Error = "The settings cannot be replayed: " + e.Message();
    } catch (const Exception& e) {
      outcome.Error = e.Message();
    } catch (const std::exception& e) {
      outcome.Error = std::string("The replay failed: ") + e.what();
    }
    // Shared, so that copying the queued closure copies a pointer and not the days of the result;
    // Finish then moves the outcome out.
    auto handed = std::make_shared<TOutcome>(std::move(outcome));
    QueueForMainThread([this, handed] { Finish(std::move(*handed)); }, FLifetime);
  });
  return true;
}

// Only asks: FReplaying stays true until Finish runs, so no new replay can start in between, and
// Cancel is greyed after the first click.
void TTrySettingsPanel::Cancel() {
  if (!FReplaying) return;
  FCancelRequested = true;
  SetStatus("Cancelling\u2026");
  UpdateButtons();
}

void TTrySettingsPanel::ShowProgress(int done, int days) {
  // Progress that arrives after Cancel was asked for keeps saying so.
  if (!FReplaying || FCancelRequested) return;
  SetStatus(QString("Replaying\u2026 %1/%2").arg(done).arg(DaysText(days)));
}

// The last step of a replay, on the main thread. An error is shown even after Cancel was asked
// for, since it is checked first. The handler was given null at the start, so the early returns
// leave no old result behind.
void TTrySettingsPanel::Finish(TOutcome outcome) {
  FReplaying = false;
  UpdateButtons();
  if (!outcome.Result) {
    SetStatus(QString::fromStdString(outcome.Error));
    return;
  }
  const TReplayResult& result = *outcome.Result;
  // Asked to stop, it shows nothing even when it got to the end first.
  if (result.Cancelled || FCancelRequested) {
    SetStatus(QString("Replay cancelled after %1 of %2.")
                  .arg(static_cast<int>(result.Days.size()))
                  .arg(DaysText(outcome.Days)));
    return;
  }
  SetStatus("Replayed " + DaysText(static_cast<int>(result.Days.size())) + ".\n" +
            QString::fromStdString(BatteryModelText(result.Battery)).trimmed());
  ShowGaps(result.Gaps);
  // The result lives in this call's outcome, so the handler must copy what it wants to keep.
  if (FOnResult) FOnResult(&result);
}

// The limit counts compacted lines, not gaps: nine days in a row with one reason take one line of
// the four. An empty list hides the label, which is how Replay clears the last one.
void TTrySettingsPanel::ShowGaps(const std::vector<std::string>& gaps) {
  const std::vector<std::string> lines = CompactGaps(gaps);
  FGaps->setVisible(!lines.empty());
  QStringList all;
  for (const std::string& line : lines) all << QString::fromStdString(line);
  QStringList shown = all.mid(0, static_cast<int>(ShownGaps));
  if (all.size() > shown.size()) shown << QString("and %1 more").arg(all.size() - shown.size());
  FGaps->setText("Left out:\n" + shown.join('\n'));
  FGaps->setToolTip(all.size() > shown.size() ? all.join('\n') : QString());
}

void TTrySettingsPanel::SetStatus(const QString& text) { FStatus->setText(text); }

QString TTrySettingsPanel::StatusText() const { return FStatus->text(); }

// To be called after each change to FReplaying, FCancelRequested or FFrame. During a replay the
// frame is disabled, so the settings on show stay those being replayed, and so is the reset
// button, which would replace them.
void TTrySettingsPanel::UpdateButtons() {
  FReplay->setEnabled(!FReplaying && FFrame != nullptr);
  FCancel->setEnabled(FReplaying && !FCancelRequested);
  FReset->setEnabled(!FReplaying);
  if (FFrame) FFrame->setEnabled(!FReplaying);
}

}  // namespace corvanta
