#include "app/ServiceCommandLine.h"

#include "app/ConfigCommand.h"
#include "app/CorvantaService.h"

namespace corvanta {

const TCommandLine& ServiceCommandLine() {
  static const TCommandLine commandLine(
      "corvantad",
      {{"", "",
        [](const TCommandCall& call) {
          return RunCorvantaService(call.Out, call.Err, {.DryRun = call.DryRun});
        }},
       {"config", "show | validate | set SECTION.KEY=VALUE...", RunConfigCommand}});
  return commandLine;
}

}  // namespace corvanta
