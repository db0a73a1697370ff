// ui_window: the desktop program's window as it ships, built so that WebKitWebDriver can drive
// its page (bench/ui_bench times the review screen in it). Not installed.
#include "desktop/shell/run_app.h"

int main(int argc, char** argv) {
  varnel::desktop::shell::run_app(argc, argv, varnel::desktop::shell::Automation::On);
}
