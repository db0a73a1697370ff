// varnel-test-host [port] [--resources <folder>] [--model-server <address>]
#include <cstdlib>
#include <iostream>
#include <string>

#include "desktop/test_host/stop_signals.h"
#include "desktop/test_host/test_host.h"

int main(int argc, char** argv) {
  varnel::desktop::TestHostOptions options;
#ifdef VARNEL_DEVELOPMENT_ROOT
  options.resource_dir = VARNEL_DEVELOPMENT_ROOT;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--resources" && i + 1 < argc) {
      options.resource_dir = argv[++i];
    } else if (argument == "--model-server" && i + 1 < argc) {
      options.model_server = argv[++i];
    } else if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos) {
      options.port = std::atoi(argument.c_str());
    } else {
      std::cerr << "usage: varnel-test-host [port] [--resources <folder>] [--model-server <address>]\n";
      return 2;
    }
  }
  return varnel::desktop::run_test_host(options);
}
