// bc-model-service: serves a folder as the maker's web service's "/updates/models/<name>" on
// loopback, for trying the download by hand or from end-to-end tests.
//
//   bc-model-service --dir FOLDER [--port N] [--status NAME=CODE] [--truncate NAME=BYTES]
//                    [--corrupt NAME] [--no-length NAME] [--delay-ms NAME=MS]
//
// Prints "listening on https://127.0.0.1:<port> (certificate <file>)" and serves until killed;
// the program trusts that certificate when BRINDLECOVE_SERVICE_TEST_CERT names it.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "tools/model_service/model_service.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bc-model-service --dir FOLDER [--port N] [--status NAME=CODE] "
               "[--truncate NAME=BYTES] [--corrupt NAME] [--no-length NAME] "
               "[--delay-ms NAME=MS]\n");
  return 2;
}

[[nodiscard]] bool split(const std::string& arg, std::string& name, uint64_t& value) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = arg.substr(0, eq);
  char* end = nullptr;
  value = std::strtoull(arg.c_str() + eq + 1, &end, 10);
  return end && *end == '\0' && eq + 1 < arg.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  unsigned long port = 0;
  std::map<std::string, model_service::ResponsePlan> plans;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    std::string name;
    uint64_t n = 0;
    if (a == "--dir") {
      dir = v;
    } else if (a == "--port") {
      port = std::strtoul(v.c_str(), nullptr, 10);
      if (port > 65535) return usage();
    } else if (a == "--status" && split(v, name, n)) {
      plans[name].status = int(n);
    } else if (a == "--truncate" && split(v, name, n)) {
      plans[name].send_bytes = n;
    } else if (a == "--corrupt") {
      plans[v].corrupt_at = 0;
    } else if (a == "--no-length") {
      plans[v].chunked = true;
    } else if (a == "--delay-ms" && split(v, name, n)) {
      // The body in 256 KiB pieces with a pause after each: a slow connection.
      auto& p = plans[name];
      p.pieces.assign(4096, 256 * 1024);
      p.between_pieces = [n](size_t, uint64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
      };
    } else {
      return usage();
    }
  }
  if (dir.empty()) return usage();
  // Blocked before the server's threads start, so that they inherit the mask and only sigwait
  // below takes the signal.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    model_service::Server server(dir, uint16_t(port));
    for (auto& [name, plan] : plans) server.set_plan(name, plan);
    std::printf("listening on %s (certificate %s)\n", server.origin().c_str(),
                server.certificate_file().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bc-model-service: %s\n", e.what());
    return 1;
  }
  return 0;
}
