#include "app/ServiceCommandLine.h"

#include "app/ConfigCommand.h"
#include "app/CorvantaService.h"
#include "app/ProgramHelp.h"

namespace corvanta {

const TCommandLine& ServiceCommandLine() {
  static const TCommandLine commandLine(
      "corvantad",
      {{"", "", [](const TCommandCall& call) { return RunCorvantaService(call.Out, call.Err); }},
       ConfigCommand()},
      ServiceHelp);
  return commandLine;
}

}  // namespace corvanta
