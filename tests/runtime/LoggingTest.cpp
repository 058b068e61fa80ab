/*
 * Sends messages through the global logging functions and compares what the loggers wrote, mostly
 * byte for byte, in an in-memory stream. The fixture sets separators and clock and starts logging
 * before each test, so a test just adds the loggers it needs. Logging, format settings, clock and
 * critical-error hooks are shared by the whole process: a test that changes something SetUp does
 * not reset must put it back itself. The critical-error tests follow one report through its log
 * line, its event hooks and then the raise, or the lack of one.
 */
#include "runtime/Logging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "CriticalErrorRecorder.h"
#include "TestSupport.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

CORVANTA_DECLARE_EXCEPTION(ETestCriticalError, ECriticalError);

// Logging started with one in-memory logger at a given threshold, and a
// frozen clock at 14/12/2024 09:05:03.042 with '/' and ':' separators.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set again for each test, so separators changed by one test do not reach the next one here.
    SetFormatSettings(TFormatSettings::Invariant());
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(EncodeDateTime(2024, 12, 14, 9, 5, 3, 42));
    StartLogging();
  }
  void TearDown() override {
    // Some tests stop logging themselves, and a second stop raises an assertion.
    if (LoggingStarted()) StopLogging();
    SetTimeSource(nullptr);
  }

  struct TMemoryStream : TLogStream {
    std::string Bytes;
    void Write(std::string_view bytes) override { Bytes.append(bytes); }
  };

  // The stream is shared with the logger, so a test can still read the bytes, and count the
  // owners, after the logger has been destroyed.
  std::shared_ptr<TMemoryStream> AddMemoryLogger(TLogLevel threshold) {
    auto stream = std::make_shared<TMemoryStream>();
    AddLogger(std::make_unique<TStreamLogger>(threshold, stream));
    return stream;
  }
};

TEST_F(LoggingTest, ReadableLineByteForByte) {
  auto stream = AddMemoryLogger(log_Debug);
  LogMessage("Starting Corvanta!", log_Normal);
  EXPECT_EQ(stream->Bytes, "14/12/2024 09:05:03.042   Normal Starting Corvanta!\r\n");
}

TEST_F(LoggingTest, LevelsAreRightAlignedInEightCharacters) {
  // The lowest threshold is needed because the cases include a message at log_Never itself, which
  // a log_Debug logger would drop.
  auto stream = AddMemoryLogger(log_Never);
  // "Debug" has 5 letters and gets 3 spaces to fill 8 places; the single space after the time is
  // added separately in the comparison.
  const std::pair<TLogLevel, const char*> cases[] = {
      {log_Never, "   Never"},    {log_Debug, "   Debug"},   {log_Verbose, " Verbose"},
      {log_Normal, "  Normal"},   {log_Warning, " Warning"}, {log_Error, "   Error"},
      {log_Critical, "Critical"},
  };
  for (const auto& [level, text] : cases) {
    stream->Bytes.clear();
    LogMessage("m", level);
    EXPECT_EQ(stream->Bytes, std::string("14/12/2024 09:05:03.042 ") + text + " m\r\n");
  }
}

TEST_F(LoggingTest, RegionalSeparatorsAndAFullStopBeforeMilliseconds) {
  TFormatSettings settings;
  settings.DateSeparator = '.';
  settings.TimeSeparator = '-';
  SetFormatSettings(settings);
  auto stream = AddMemoryLogger(log_Debug);
  DebugMsg("x");
  EXPECT_EQ(stream->Bytes, "14.12.2024 09-05-03.042    Debug x\r\n");
}

TEST_F(LoggingTest, ThresholdIsInclusive) {
  // Normal lies below the threshold and is dropped, while Warning equals it and is written.
  auto stream = AddMemoryLogger(log_Warning);
  LogMessage("below", log_Normal);
  LogWarning("at");
  LogError("above");
  EXPECT_EQ(stream->Bytes,
            "14/12/2024 09:05:03.042  Warning at\r\n"
            "14/12/2024 09:05:03.042    Error above\r\n");
}

TEST_F(LoggingTest, OneBytePerCharacterWithQuestionMarksAboveLatin1) {
  auto stream = AddMemoryLogger(log_Debug);
  // Text goes in as UTF-8 and comes out as single bytes: C3 A9 becomes E9, while the three bytes
  // of the euro sign, which has no place in Latin-1, become one question mark.
  DebugMsg("caf\xC3\xA9 costs 5 \xE2\x82\xAC");  // "café costs 5 €"
  EXPECT_EQ(stream->Bytes, "14/12/2024 09:05:03.042    Debug caf\xE9 costs 5 ?\r\n");
}

TEST_F(LoggingTest, EmbeddedLineBreakSpansTwoLines) {
  auto stream = AddMemoryLogger(log_Debug);
  // The break is written as it stands, so just the first line carries the time and level, and one
  // line ending closes the whole message.
  DebugMsg("New Update:\r\nLast Update: now");
  EXPECT_EQ(stream->Bytes, "14/12/2024 09:05:03.042    Debug New Update:\r\nLast Update: now\r\n");
}

TEST_F(LoggingTest, StopLoggingDestroysTheLoggersAndDropsLaterLines) {
  auto stream = AddMemoryLogger(log_Debug);
  StopLogging();
  // A count of 1 leaves the test's own pointer as the sole owner.
  EXPECT_EQ(stream.use_count(), 1) << "the logger holding the stream is gone";
  EXPECT_NO_THROW(LogMessage("dropped", log_Normal));
  EXPECT_TRUE(stream->Bytes.empty());
}

TEST_F(LoggingTest, StartAndStopAreAssertedToPair) {
  // SetUp has already started logging, so this is a second start without a stop in between.
  EXPECT_THROW(StartLogging(), EAssertionFailed);
  StopLogging();
  EXPECT_THROW(StopLogging(), EAssertionFailed);
}

TEST_F(LoggingTest, FileLoggerAppendsAcrossRuns) {
  test::TTempDirectory folder;
  const std::string file = folder.File("log.txt");
  for (const char* message : {"first run", "second run"}) {
    // Each pass opens the same path with a new logger, so the first line survives only if opening
    // appends instead of truncating.
    AddLogger(std::make_unique<TFileLogger>(log_Debug, file));
    LogMessage(message, log_Normal);
    StopLogging();
    // Logging must be running again before the next pass adds its logger.
    StartLogging();
  }
  EXPECT_EQ(test::ReadWholeFile(file),
            "14/12/2024 09:05:03.042   Normal first run\r\n"
            "14/12/2024 09:05:03.042   Normal second run\r\n");
}

TEST_F(LoggingTest, FileLoggerThatCannotOpenDropsLines) {
  test::TTempDirectory folder;
  // Added first so that it is there to receive the report when the file logger fails to open; it
  // must then go on taking ordinary messages.
  auto earlier = AddMemoryLogger(log_Debug);
  AddLogger(std::make_unique<TFileLogger>(log_Debug, folder.File("missing/folder/log.txt")));
  EXPECT_NO_THROW(LogMessage("still running", log_Normal));
  EXPECT_NE(earlier->Bytes.find("Exception in TFileLogger.Create: "), std::string::npos);
  EXPECT_NE(earlier->Bytes.find("still running"), std::string::npos);
}

TEST_F(LoggingTest, LogExceptionNamesTheClassAndTheContext) {
  auto stream = AddMemoryLogger(log_Debug);
  LogException(EConvertError("bad text"), "TSomething.Load");
  LogException(std::runtime_error("boom"), "worker");
  EXPECT_EQ(stream->Bytes,
            "14/12/2024 09:05:03.042    Error Caught Exception: EConvertError bad text in "
            "TSomething.Load\r\n"
            "14/12/2024 09:05:03.042    Error Caught Exception: std::runtime_error boom in "
            "worker\r\n");
}

TEST_F(LoggingTest, CriticalErrorLogsAWarningThenRaisesTheGivenClass) {
  auto stream = AddMemoryLogger(log_Debug);
  // Both halves are checked: the exact class and message are raised, and one Warning line is left
  // in the log.
  try {
    CriticalError<ETestCriticalError>("lock trouble");
    FAIL() << "CriticalError must raise";
  } catch (const ETestCriticalError& e) {
    EXPECT_EQ(e.Message(), "lock trouble");
  }
  EXPECT_EQ(stream->Bytes, "14/12/2024 09:05:03.042  Warning lock trouble\r\n");
}

TEST_F(LoggingTest, CriticalErrorNotifiesTheEventHooksBeforeActing) {
  std::vector<std::string> calls;
  // The hooks in place are kept, because the replacements capture a local vector and must not stay
  // behind.
  const TCriticalErrorEventHooks previous = SetCriticalErrorEventHooks(
      {.Send = [&](ECriticalErrorExceptionClass c) { calls.push_back(std::string(c->Name)); },
       .WaitForHandlersToFinish =
           [&](int timeout) {
             calls.push_back("wait " + std::to_string(timeout));
             return true;
           },
       .DebugAssertionFailed = nullptr});
  // Logging only suppresses the exception but not the notification: Send comes first, then the
  // wait with its limit of 5000.
  SetCriticalErrorAction(ceaLogOnly);
  EXPECT_NO_THROW(CriticalError<ETestCriticalError>("logged only"));
  // This setting holds for the whole process, so the raising action is put back for the tests that
  // expect an exception.
  SetCriticalErrorAction(ceaRaiseException);
  // Later tests in this process rely on the real hooks.
  SetCriticalErrorEventHooks(previous);
  EXPECT_EQ(calls, (std::vector<std::string>{"ETestCriticalError", "wait 5000"}));
}

TEST_F(LoggingTest, WithoutRaisingACriticalErrorIsLoggedSentAndInDebugBuildsAnAssertion) {
  auto stream = AddMemoryLogger(log_Debug);
  test::TCriticalErrorRecorder errors;
  EXPECT_NO_THROW(CriticalErrorWithoutRaising<ETestCriticalError>("found in a destructor"));
  EXPECT_EQ(stream->Bytes, "14/12/2024 09:05:03.042  Warning found in a destructor\r\n");
  EXPECT_EQ(errors.Sent(), std::vector<std::string>{"ETestCriticalError"});
  // The assertion depends on the build: one entry with debug assertions on, none with them off.
  // The log line and the sent event are expected in both.
  const std::vector<std::string> expected = test::DebugAssertionsOn
                                                ? std::vector<std::string>{"found in a destructor"}
                                                : std::vector<std::string>{};
  EXPECT_EQ(errors.Assertions(), expected);
}

TEST_F(LoggingTest, CodedLineEscapesLineBreaksAndBackslashes) {
  TBasicLogEvent event("a\r\nb\\c", log_Error);
  // A carriage return, a line feed and a backslash each become two visible characters, so a
  // message of several lines fits on one coded line and can be told from text that already held a
  // backslash.
  EXPECT_EQ(event.CodedMsg(), "14/12/2024 09:05:03.042 5 1 a\\r\\nb\\\\c");
  TBasicLogEvent copy("", log_Error);
  // Takes just the message part, without the time and numbers before it, and replaces the empty
  // text given above.
  copy.LoadFromCodedMsg("a\\r\\nb\\\\c");
  EXPECT_EQ(copy.Msg(), "a\r\nb\\c");
}

}  // namespace
}  // namespace corvanta
