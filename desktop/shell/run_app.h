// The window program's start-up: the command line first (--help and --version are answered,
// an unknown option refused, by the launch itself), then the single-instance guard (a later
// launch hands over and ends here), then the toolkit's display, the window built from the
// built-in configuration, set-up
// (settings, telemetry, worker, AppState, the autoload job), the documents named on the command
// line, and the event loop, which ends with the exit handler. SIGTERM, SIGINT and SIGHUP end
// the loop the same way as closing the window.
#pragma once

namespace varnel::desktop::shell {

enum class Automation { Off, On };

// Runs the program with the process's arguments; never returns. `Automation::On` lets
// WebKitWebDriver drive the page; only the UI benchmark's build of the window asks for it.
[[noreturn]] void run_app(int argc, char** argv, Automation automation = Automation::Off);

}  // namespace varnel::desktop::shell
