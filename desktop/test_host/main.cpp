// varnel-test-host [port] [--resources <folder>] [--model-server <address>]
//                  [--model-size <file name>=<bytes>]... [--model-sha256 <file name>=<hex>]...,
// with the token that every request must carry in VARNEL_TEST_HOST_TOKEN (test_host.h).
#include <cstdlib>
#include <iostream>
#include <string>

#include "desktop/test_host/stop_signals.h"
#include "desktop/test_host/test_host.h"
#include "platform/paths.h"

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
    } else if (argument == "--model-size" && i + 1 < argc) {
      const std::string size = argv[++i];
      const auto equals = size.rfind('=');
      options.model_sizes[size.substr(0, equals)] =
          std::strtoull(size.c_str() + (equals == std::string::npos ? 0 : equals + 1), nullptr, 10);
    } else if (argument == "--model-sha256" && i + 1 < argc) {
      const std::string sha256 = argv[++i];
      const auto equals = sha256.rfind('=');
      if (equals != std::string::npos)
        options.model_sha256s[sha256.substr(0, equals)] = sha256.substr(equals + 1);
    } else if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos) {
      options.port = std::atoi(argument.c_str());
    } else {
      std::cerr << "usage: varnel-test-host [port] [--resources <folder>] [--model-server <address>]"
                   " [--model-size <file name>=<bytes>]..."
                   " [--model-sha256 <file name>=<hex>]...\n";
      return 2;
    }
  }
  // Taken out of the environment before anything else runs: the engine and other programs the
  // host starts have no use for it.
  using varnel::desktop::kTestHostTokenVariable;
  if (auto token = varnel::platform::environment_variable(kTestHostTokenVariable)) {
    options.token = *token;
    varnel::platform::unset_environment_variable(kTestHostTokenVariable);
  }
  // The page checks for updates at start-up: a test run must never look up the maker's address,
  // so without an address of the test's own that check meets a closed loopback port.
  if (!varnel::platform::environment_variable("CORVALENT_API_BASE"))
    varnel::platform::set_environment_variable("CORVALENT_API_BASE", "http://127.0.0.1:9");
  return varnel::desktop::run_test_host(options);
}
