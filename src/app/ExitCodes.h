// The exit codes of the Corvanta programs. Service managers and scripts act
// on them, so each keeps its number; several meanings share one.
#pragma once

namespace corvanta {

enum TExitCode : int {
  ExitOK = 0,
  // The program could not do its work: its folder cannot be made, or the
  // start failed on the way (the reason is on standard error and in the log).
  ExitFailed = 1,
  // The command line is not understood; the usage is on standard error.
  ExitUsage = 2,
  // The configuration does not validate; the failing setting is on standard error.
  ExitInvalidConfiguration = 2,
  // "config" could not do what it was asked (a setting that does not
  // convert, a settings file it cannot read); nothing was written.
  ExitConfigFailed = 2,
  // Another Corvanta already runs in the folder; it keeps running.
  ExitAlreadyRunning = 2,
  // "status": no Corvanta runs in the folder (as LSB's "program is not running").
  ExitNotRunning = 3,
  // "status": whether one runs cannot be told, as its status socket may not
  // be read or does not answer (as LSB's "status is unknown").
  ExitStatusUnknown = 4,
  // "explain": the decision rules, run again on a decision's recorded
  // inputs, chose otherwise: a fault.
  ExitDecisionDiffers = 5,
};

}  // namespace corvanta
