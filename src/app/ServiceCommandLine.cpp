/*
 * Builds the command table of corvantad, with the service run as its first entry and the other
 * commands taken from the functions their own headers declare. A command joins the program by
 * being added to this list.
 */
#include "app/ServiceCommandLine.h"

#include "app/ConfigCommand.h"
#include "app/CorvantaService.h"
#include "app/ExplainCommand.h"
#include "app/HistoryCommand.h"
#include "app/ProgramHelp.h"
#include "app/ReplayCommand.h"
#include "app/StatusCommand.h"

namespace corvanta {

const TCommandLine& ServiceCommandLine() {
  // Built on the first call and kept until the program exits, so callers may hold on to the
  // returned reference.
  static const TCommandLine commandLine("corvantad",
                                        {{"", "",
                                          [](const TCommandCall& call) {
                                            return RunCorvantaService(call.Out, call.Err,
                                                                      {.DryRun = call.DryRun});
                                          }},
                                         ConfigCommand(),
                                         StatusCommand(),
                                         HistoryCommand(),
                                         ExplainCommand(),
                                         ReplayCommand()},
                                        ServiceHelp);
  return commandLine;
}

}  // namespace corvanta
