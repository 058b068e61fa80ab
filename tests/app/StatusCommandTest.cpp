// How "corvantad status" words a status answer: the first line from the
// figures, whatever the locale, then the rows, the Why line and what else
// the program has to say.
#include "app/StatusCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/Exceptions.h"
#include "common/StrUtils.h"

namespace corvanta {
namespace {

using nlohmann::json;

// Passed to the summary in place of the clock, so the ages in its text are fixed. It is UTC: in
// Brisbane it is 19:52:03, and the answer's last reading at 09:52:02 is 1 s old.
const TDateTime Now = EncodeDateTime(2024, 6, 3, 9, 52, 3);

// An answer as the program sends it while it force-exports on a high price;
// `change` alters it for a case.
std::string Answer(const std::function<void(json&)>& change = nullptr) {
  // The texts are filled in by index below, so the order of the captions matters: status, command,
  // then state of charge.
  json rows = json::array();
  for (const char* caption : {"Battery Status", "Current Command", "State Of Charge"}) {
    rows.push_back({{"caption", caption}, {"text", ""}, {"stale", false}});
  }
  rows[0]["text"] = "OK";
  rows[1]["text"] = "Force Export";
  rows[2]["text"] = "77.4%";
  json answer = {
      {"version", "0.1.0"},
      {"dryRun", false},
      {"rows", rows},
      {"battery",
       {{"status", "OK"},
        {"stateOfCharge", 77.4},
        {"capacity", 7.94},
        {"lastReading", "2024-06-03T09:52:02Z"},
        {"stale", false}}},
      {"command",
       {{"mode", "Force Export"},
        {"rate", 5},
        {"exportReserve", nullptr},
        {"since", "2024-06-03T09:51:00Z"}}},
      {"decision",
       {{"report", {"Last Update: 03/06/2024 09:51:00"}},
        {"why", "Why: 130.4 c/kWh is at or above the floor 11.0 c/kWh → Force Export 5.00 kW"},
        {"priceMode", "Normal"},
        {"sellPrice", 130.4},
        {"priceFloor", 11.04},
        {"highPriceThreshold", 100},
        {"commandDeadline", nullptr}}},
      {"guard", nullptr},
      {"problem", nullptr},
      {"decisionFailed", nullptr},
      {"invalidConfiguration", nullptr},
      {"notice", nullptr},
      {"plan", nullptr}};
  // Runs on the finished answer, so a case can replace a single field or set a whole part to null.
  // An empty function counts as false and leaves the answer as it is.
  if (change) change(answer);
  return answer.dump();
}

class StatusSummaryTest : public ::testing::Test {
 protected:
  // The answers hold UTC and the summary prints local time, so the zone is fixed: a command since
  // 09:51 UTC reads "since 19:51" on any machine.
  const test::TScopedTimeZone FZone{"Australia/Brisbane"};
};

TEST_F(StatusSummaryTest, TheFirstLineSaysWhatTheBatteryDoesAndWhy) {
  // The wording follows the figures: 130.4 is above the threshold of 100 and so a "high price",
  // although the answer's price mode is Normal, while 12.26 is just a "price". Figures are rounded
  // for reading: 12.26 to 12.3, the floor 11.04 to 11.0, the charge 77.4 to 77 and the capacity
  // 7.94 to 7.9.
  const struct {
    const char* Name;
    std::function<void(json&)> Change;
    std::string FirstLine;
  } cases[] = {
      {"a forced export on a high price", nullptr,
       "Force Export 5.00 kW since 19:51 \u2014 high price 130.4 c/kWh, floor 11.0 c/kWh; "
       "battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago"},
      {"a price below the high-price threshold",
       [](json& a) { a["decision"]["sellPrice"] = 12.26; },
       "Force Export 5.00 kW since 19:51 \u2014 price 12.3 c/kWh, floor 11.0 c/kWh; "
       "battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago"},
      {"curtailment",
       [](json& a) {
         // Curtailment is worded as a limit on export and not by its mode's name, with the rate to
         // two decimals: 0.1 becomes 0.10 kW.
         a["command"]["mode"] = "Self Consumption With Curtailment";
         a["command"]["rate"] = 0.1;
       },
       "Export curtailed to 0.10 kW since 19:51 \u2014 high price 130.4 c/kWh, floor 11.0 "
       "c/kWh; battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago"},
      {"a guard's decision",
       [](json& a) {
         // A guard's reason takes the place of price and floor, which did not lead to this
         // command. Plain self consumption is shown without its rate, though the answer still has
         // 5.
         a["command"]["mode"] = "Self Consumption";
         a["guard"] = "no final price since 19:05";
       },
       "Self Consumption since 19:51 \u2014 failsafe: no final price since 19:05; "
       "battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago"},
      {"a reading minutes old",
       [](json& a) {
         // From 09:45:00 to 09:52:03 is 7 min 3 s, shown as whole minutes. The case after this one
         // is over three hours old and shows the local time instead: 06:10 UTC is 16:10.
         a["battery"]["lastReading"] = "2024-06-03T09:45:00Z";
         a["battery"]["status"] = "Error";
       },
       "Force Export 5.00 kW since 19:51 \u2014 high price 130.4 c/kWh, floor 11.0 c/kWh; "
       "battery 77 %, 7.9 kWh; inverter Error, last reading 7 min ago"},
      {"a reading hours old", [](json& a) { a["battery"]["lastReading"] = "2024-06-03T06:10:00Z"; },
       "Force Export 5.00 kW since 19:51 \u2014 high price 130.4 c/kWh, floor 11.0 c/kWh; "
       "battery 77 %, 7.9 kWh; inverter OK, last reading at 16:10"},
      {"nothing read or decided yet",
       [](json& a) {
         // Each part that is null gets words of its own, so the line stays complete before the
         // first reading and decision.
         a["command"] = nullptr;
         a["decision"] = nullptr;
         a["battery"] = nullptr;
       },
       "No command yet \u2014 no decision yet; inverter not read yet"},
      {"settings that do not validate",
       [](json& a) {
         a["command"] = nullptr;
         a["decision"] = nullptr;
         a["battery"] = nullptr;
         // With the same parts missing as in the case before, the invalid settings are given as
         // the reason in place of "no decision yet".
         a["invalidConfiguration"] = {"[PriceDataSource] APIKey: Please enter API Key"};
       },
       "No command yet \u2014 idle: the settings are not valid; inverter not read yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> lines = SplitLines(StatusSummary(Answer(c.Change), Now));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.FirstLine);
  }
}

// Under a locale with a decimal comma the figures keep their full stop.
TEST_F(StatusSummaryTest, FiguresKeepTheirFullStopUnderADecimalCommaLocale) {
  const test::TScopedLocale german("de_DE.UTF-8");
  // The locale may not be installed on the machine; the test is then skipped, as it would prove
  // nothing under another one.
  if (!german.Installed()) GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  EXPECT_TRUE(StatusSummary(Answer(), Now).starts_with("Force Export 5.00 kW since 19:51"));
}

TEST_F(StatusSummaryTest, TheRowsWhyLineAndWhatElseTheProgramSaysFollow) {
  // Everything the program can add is set in one answer, so the test also fixes the order of the
  // lines.
  const std::string summary = StatusSummary(Answer([](json& a) {
                                              a["dryRun"] = true;
                                              a["battery"]["stale"] = true;
                                              // The row's own flag adds the time of the last
                                              // reading, 09:52:02 UTC, as "(as of 19:52)"; the two
                                              // rows not flagged stay as they are.
                                              a["rows"][2]["stale"] = true;
                                              a["problem"] = "The inverter does not hold it";
                                              a["command"]["exportReserve"] = 20;
                                              // Deadline and reserve share the one Guards line:
                                              // 10:05 UTC reads as 20:05, and 20 as 20.0 % charge.
                                              a["decision"]["commandDeadline"] =
                                                  "2024-06-03T10:05:00Z";
                                              a["notice"] = "Settings not applied";
                                              a["today"] = "Today: nothing recorded yet";
                                              // Each entry gets a line of its own.
                                              a["invalidConfiguration"] = {"[A] B: C", "[D] E: F"};
                                            }),
                                            Now);
  const std::vector<std::string> lines = SplitLines(summary);
  // Leaves out the first line, which the test of the first line covers.
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  // An exact list, so a part still null in the answer, such as `decisionFailed`, must not leave a
  // line behind.
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "Dry run: decisions are made, but no register is written",
                      "  Battery Status: OK",
                      "  Current Command: Force Export",
                      "  State Of Charge: 77.4% (as of 19:52)",
                      "Why: 130.4 c/kWh is at or above the floor 11.0 c/kWh \u2192 Force Export "
                      "5.00 kW",
                      "Today: nothing recorded yet",
                      "Problem: The inverter does not hold it",
                      "Guards: until 20:05 at the latest, stops at 20.0 % charge",
                      "Settings not valid: [A] B: C",
                      "Settings not valid: [D] E: F",
                      "Notice: Settings not applied",
                  }));
}

TEST_F(StatusSummaryTest, WhatIsNotAStatusAnswerIsRefused) {
  // JSON cut short and JSON of the wrong kind end in the same exception type, so a caller has one
  // type to catch.
  EXPECT_THROW(StatusSummary("{\"rows\":", Now), EConvertError);
  EXPECT_THROW(StatusSummary("[]", Now), EConvertError);
  try {
    StatusSummary(R"({"error":"too many clients"})", Now);
    FAIL() << "an error was summarised";
  } catch (const EConvertError& e) {
    // An error sent by the program is passed on in its own words, so the user learns why there is
    // no status.
    EXPECT_EQ(e.Message(), "the program answered: too many clients");
  }
}

}  // namespace
}  // namespace corvanta
