// What the service prints: rows when they change, live values at most once
// a minute, each problem once when it starts and once when it ends.
#include "app/ServiceReport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using TRows = std::vector<std::pair<TBatteryData, std::string>>;

class ServiceReportTest : public ::testing::Test {
 protected:
  // What the report printed since the last call.
  std::string Printed() {
    std::string text = FOut.str();
    FOut.str("");
    return text;
  }
  // A reading of the live values, all with `power` as their text.
  static TRows Reading(const std::string& soc, const std::string& power) {
    return {{bdStateOfCharge, soc}, {bdGridPower, power}, {bdBatteryPower, power}};
  }

  std::chrono::steady_clock::time_point FNow{};
  std::ostringstream FOut;
  TServiceReport FReport{TServiceOutput(FOut, false), [this] { return FNow; }};
};

TEST_F(ServiceReportTest, StatusAndCommandRowsAreShownWhenTheyChange) {
  FReport.ShowRows({{bdBatteryStatus, "Initialising"}});
  FReport.ShowRows({{bdBatteryStatus, "Initialising"}});
  FReport.ShowRows({{bdCurrentCommand, "Self Consumption"}});
  FReport.ShowRows({{bdBatteryStatus, "OK"}});
  EXPECT_EQ(Printed(),
            "Battery Status: Initialising\n"
            "Current Command: Self Consumption\n"
            "Battery Status: OK\n");

  // An error is shown once; a new message while it lasts is no change.
  FReport.ShowRows({{bdBatteryStatus, "Error: Connection refused"}});
  FReport.ShowRows({{bdBatteryStatus, "Error: Timed out"}});
  FReport.ShowRows({{bdBatteryStatus, "Error: Connection refused"}});
  FReport.ShowRows({{bdBatteryStatus, "OK"}});
  EXPECT_EQ(Printed(),
            "Battery Status: Error: Connection refused\n"
            "Battery Status: OK\n");
}

TEST_F(ServiceReportTest, LiveValuesAreShownAtMostOnceAMinute) {
  FReport.ShowRows(Reading("80.0%", "1.00 kW"));
  EXPECT_EQ(Printed(),
            "State Of Charge: 80.0%\n"
            "Grid Power: 1.00 kW\n"
            "Battery Power: 1.00 kW\n");

  // Every second a new reading; nothing until a minute has passed.
  for (int second = 1; second < 60; ++second) {
    FNow += 1s;
    FReport.ShowRows(Reading("80.0%", std::to_string(second) + " kW"));
  }
  EXPECT_EQ(Printed(), "");
  // Then only what differs from what was shown.
  FNow += 1s;
  FReport.ShowRows(Reading("80.0%", "2.00 kW"));
  EXPECT_EQ(Printed(),
            "Grid Power: 2.00 kW\n"
            "Battery Power: 2.00 kW\n");
  // An unchanged reading when due shows nothing, and the next change is
  // shown as soon as it comes.
  FNow += 90s;
  FReport.ShowRows(Reading("80.0%", "2.00 kW"));
  EXPECT_EQ(Printed(), "");
  FNow += 1s;
  FReport.ShowRows(Reading("79.9%", "2.00 kW"));
  EXPECT_EQ(Printed(), "State Of Charge: 79.9%\n");
  FNow += 1s;
  FReport.ShowRows(Reading("79.8%", "2.00 kW"));
  EXPECT_EQ(Printed(), "");
}

TEST_F(ServiceReportTest, TheFirstReadingAfterACommandOrStatusChangeIsShown) {
  for (const TRows& change : {TRows{{bdCurrentCommand, "Force Export 4.20 kW"}},
                              TRows{{bdBatteryStatus, "Error: Timed out"}}}) {
    FReport.ShowRows(Reading("80.0%", "0.10 kW"));
    Printed();
    FNow += 5s;
    FReport.ShowRows(change);
    FReport.ShowRows(Reading("80.0%", "-4.20 kW"));
    FReport.ShowRows(Reading("79.9%", "-4.10 kW"));
    EXPECT_EQ(Printed(), change[0].first == bdCurrentCommand
                             ? "Current Command: Force Export 4.20 kW\n"
                               "Grid Power: -4.20 kW\n"
                               "Battery Power: -4.20 kW\n"
                             : "Battery Status: Error: Timed out\n"
                               "Grid Power: -4.20 kW\n"
                               "Battery Power: -4.20 kW\n");
    FNow += 120s;
  }
}

TEST_F(ServiceReportTest, AProblemIsShownOnceWhenItStartsAndOnceWhenItEnds) {
  FReport.EndProblem(spPrices);
  EXPECT_EQ(Printed(), "") << "nothing ends that did not start";

  FReport.StartProblem(spPrices, "Amber has given none for 5 minutes");
  FReport.StartProblem(spPrices, "Amber has given none for 6 minutes");
  FReport.StartProblem(spDecisionPass, "Division by zero: NormalExportRate is 0");
  EXPECT_TRUE(FReport.HasProblem(spPrices));
  FReport.EndProblem(spPrices);
  FReport.EndProblem(spPrices);
  EXPECT_FALSE(FReport.HasProblem(spPrices));
  FReport.StartProblem(spBatteryController, "");
  EXPECT_EQ(Printed(),
            "Problem: no final price: Amber has given none for 5 minutes\n"
            "Problem: decision pass failed: Division by zero: NormalExportRate is 0\n"
            "Problem ended: no final price\n"
            "Problem: battery controller error\n");

  // New components: the old ones' problems end, and every row shows anew.
  FReport.ShowRows({{bdBatteryStatus, "OK"}});
  Printed();
  FReport.Restart();
  EXPECT_EQ(Printed(),
            "Problem ended: battery controller error\n"
            "Problem ended: decision pass failed\n");
  FReport.ShowRows({{bdBatteryStatus, "OK"}});
  FReport.ShowRows(Reading("80.0%", "1.00 kW"));
  EXPECT_EQ(Printed(),
            "Battery Status: OK\n"
            "State Of Charge: 80.0%\n"
            "Grid Power: 1.00 kW\n"
            "Battery Power: 1.00 kW\n");
}

// The inverter not holding the command is said in its own sentence.
TEST_F(ServiceReportTest, AnInverterNotHoldingTheCommandIsAProblemInItsOwnWords) {
  const std::string problem =
      "The inverter does not hold the command (register 40031 found 5, expected 2): another "
      "program may be controlling it";
  FReport.StartProblem(spCommandNotHeld, problem);
  FReport.StartProblem(spCommandNotHeld, problem);
  FReport.EndProblem(spCommandNotHeld);
  EXPECT_EQ(Printed(), "Problem: " + problem +
                           "\n"
                           "Problem ended: the inverter does not hold the command\n");
}

// A day's journal stays readable: a decision is one line, its report is
// in log.txt and the status socket.
TEST_F(ServiceReportTest, ADecisionIsOneLineWithItsCommandAndWhy) {
  FReport.ShowDecision("Force Export 5.00 kW",
                       "Why: 130.4 c/kWh is at or above the floor 11.0 c/kWh and 3.2 kWh can be "
                       "sold \u2192 Force Export 5.00 kW");
  EXPECT_EQ(Printed(),
            "Decision: Force Export 5.00 kW \u2014 Why: 130.4 c/kWh is at or above the floor 11.0 "
            "c/kWh and 3.2 kWh can be sold \u2192 Force Export 5.00 kW\n");
}

// Under systemd each line carries the journal's priority, so `journalctl -p
// warning` shows the problems and `-p notice` the commands as well.
TEST(ServiceReportPriorityTest, EachLineCarriesItsPriorityForTheJournal) {
  std::ostringstream out;
  TServiceReport report(TServiceOutput(out, true));
  report.ShowRows({{bdBatteryStatus, "OK"}, {bdCurrentCommand, "Force Export"}});
  report.StartProblem(spPrices, "none since 14:05");
  report.EndProblem(spPrices);
  report.ShowDecision("Self Consumption, export up to 5.00 kW",
                      "Why: 9.0 c/kWh is below the floor 11.0 c/kWh");
  EXPECT_EQ(out.str(),
            "<6>Battery Status: OK\n"
            "<5>Current Command: Force Export\n"
            "<4>Problem: no final price: none since 14:05\n"
            "<6>Problem ended: no final price\n"
            "<6>Decision: Self Consumption, export up to 5.00 kW \u2014 Why: 9.0 c/kWh is below "
            "the floor 11.0 c/kWh\n");
}

}  // namespace
}  // namespace corvanta
