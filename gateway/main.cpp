// qelvan-gateway: a model service for QELVAN (protocol v1) in front of any OpenAI-compatible
// chat-completions server. See --help.
#include <httplib.h>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include "app/platform/server_client.hpp"
#include "gateway/gateway_config.hpp"
#include "gateway/gateway_server.hpp"
#include "guard/environment.hpp"
#ifdef _WIN32
#include "guard/posix_win.hpp"
#endif

namespace {

constexpr const char* VERSION = "1.0.0";

// The help text states the routes, refusals, configuration keys, defaults and exit statuses. It
// describes parse_gateway_config, gateway_config.hpp and main's return codes, so it must change
// along with them.
constexpr const char* HELP = R"(NAME
       qelvan-gateway - QELVAN model service in front of an OpenAI-compatible server

SYNOPSIS
       qelvan-gateway [--config FILE]
       qelvan-gateway --help | --version

DESCRIPTION
       Serves the QELVAN model-service protocol v1 on a local address:

           GET  /api/v1/ping      answers {"ok": true, "serverTime": ...}
           POST /api/v1/ai/chat   takes {"messages": [...], "model": ...} and
                                  answers {"content": "..."}

       Each chat is forwarded unchanged (image parts included) to
       <base_url>/chat/completions of the configured server: a local
       llama.cpp, Ollama or vLLM server, or a hosted provider. The provider's
       error becomes the "error" text of the reply (status 502; 504 when the
       provider does not answer in time).

       Only the local program is served: a request that a web page made (one
       with an Origin header, or a Sec-Fetch-Site other than none or
       same-origin), a Host that is not a local name while listening on a
       loopback address, and a chat whose Content-Type is not
       application/json are refused before anything reaches the provider.

       Message contents and the API key are never logged: a log line names
       the number of messages and images, the status and the time taken.

       In QELVAN, set the model service address in the system settings to
       http://127.0.0.1:<listen_port> (without a trailing path).

OPTIONS
       --config FILE
              The configuration file. Default: $XDG_CONFIG_HOME/qelvan/gateway.json,
              else ~/.config/qelvan/gateway.json; on Windows
              %APPDATA%\qelvan\gateway.json.

       --help Show this text and exit.

       --version
              Show the version and exit.

CONFIGURATION
       A JSON object; only base_url is required.

       base_url     the server's OpenAI API base, to which /chat/completions
                    is appended, e.g. http://127.0.0.1:11434/v1 (Ollama),
                    http://127.0.0.1:8080/v1 (llama.cpp), https://api.openai.com/v1
       model        model used when a request names none (default: none sent)
       api_key_env  NAME of the environment variable that holds the API key;
                    the key itself never goes into the file (default: no key)
       timeout      seconds to wait for the provider, 1-3600 (default 110,
                    below the 120 seconds QELVAN waits)
       listen_host  address to listen on (default 127.0.0.1; any other
                    address exposes the provider account to the network)
       listen_port  port to listen on (default 8790; 0 picks a free one)

ENVIRONMENT
       The variable named by api_key_env, sent as "Authorization: Bearer <key>".

EXIT STATUS
       0 after SIGINT or SIGTERM, 1 when the address cannot be bound,
       2 for a bad command line or configuration.

EXAMPLE
       {"base_url": "http://127.0.0.1:11434/v1", "model": "qwen2.5:7b"}

       {"base_url": "https://api.example.com/v1", "model": "some-model",
        "api_key_env": "QELVAN_GATEWAY_API_KEY"}
)";

#ifdef _WIN32
// The per-user roaming settings folder of Windows.
std::string default_config_path() {
  // When APPDATA is unset, the path falls back to .\qelvan\gateway.json, relative to the current
  // directory.
  auto app_data = guard::env_value("APPDATA");
  return app_data.value_or(".") + "\\qelvan\\gateway.json";
}

// Set only after the bind succeeds, so a console event before that point stops nothing.
httplib::Server* stopping_server = nullptr;

// Ctrl+C, Ctrl+Break and closing the console stop the server cleanly.
BOOL WINAPI stop_on_console_event(DWORD) {
  if (stopping_server != nullptr) stopping_server->stop();
  return TRUE;
}
#else
// An empty XDG_CONFIG_HOME counts as unset. Without HOME, the path is relative to the current
// directory.
std::string default_config_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/qelvan/gateway.json";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/qelvan/gateway.json";
}
#endif

// Writes one stamped line to stderr. It serves both main's own messages and the LogLine given to
// install_gateway, so it is also called from httplib's handler threads; localtime_r keeps the
// stamp free of shared static state.
void log_line(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s qelvan-gateway: %s\n", stamp, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path = default_config_path();
  // Arguments are handled in order, so --help or --version exits at once even when a later
  // argument is bad. A later --config replaces an earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << HELP;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "qelvan-gateway " << VERSION << "\n";
      return 0;
    }
    // A --config with no value after it falls through to the unknown-argument error.
    if (arg == "--config" && i + 1 < argc) {
      config_path = argv[++i];
    } else if (arg.starts_with("--config=")) {
      // 9 is the length of "--config=".
      config_path = arg.substr(9);
    } else {
      std::cerr << "qelvan-gateway: unknown argument " << arg << " (see --help)\n";
      return 2;
    }
  }

  qelvan::gateway::GatewayConfig config;
  // Only ConfigError is caught. The loader turns unreadable and malformed files into it, so every
  // configuration problem exits with status 2.
  try {
    config = qelvan::gateway::load_gateway_config(config_path);
  } catch (const qelvan::gateway::ConfigError& e) {
    std::cerr << "qelvan-gateway: " << e.what() << "\n";
    return 2;
  }
  std::string api_key = qelvan::gateway::read_api_key(config);
  // Startup goes on; chats are then sent without an Authorization header.
  if (!config.api_key_env.empty() && api_key.empty()) {
    log_line("warning: environment variable " + config.api_key_env + " is empty or unset; no key is sent");
  }
  if (!qelvan::gateway::is_loopback_host(config.listen_host)) {
    log_line("warning: listening on " + config.listen_host +
             ", not a loopback address: anyone who reaches it can use the provider account");
  }

#ifndef _WIN32
  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals are blocked before the server and any other thread exist. Every thread started
  // later, including the stopper, inherits the mask, so the signals stay pending for sigwait
  // instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
#endif

  httplib::Server server;
  qelvan::gateway::install_gateway(server, config, api_key, log_line);
  int port = config.listen_port;
  // Port 0 lets httplib pick a free port, and bind_to_any_port returns the one it chose.
  if (port == 0) {
    port = server.bind_to_any_port(config.listen_host);
  } else if (!server.bind_to_port(config.listen_host, port)) {
    // -1 marks a failed fixed-port bind, so both failures share the exit below.
    port = -1;
  }
  if (port <= 0) {
    // The configured port is logged, so a failed bind to any port shows ":0".
    log_line("cannot listen on " + config.listen_host + ":" + std::to_string(config.listen_port));
    return 1;
  }
#ifdef _WIN32
  stopping_server = &server;
  ::SetConsoleCtrlHandler(stop_on_console_event, TRUE);
#else
  // stop_signals is copied into the thread. sigwait returns on whichever of SIGINT or SIGTERM
  // comes first, and stop then makes listen_after_bind return on the main thread.
  std::thread stopper([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  // main never joins this thread; it stays blocked in sigwait until a signal arrives or the
  // process exits.
  stopper.detach();
#endif
  // Only the provider's host is logged: some providers take a key in the address's query.
  auto provider = qelvan::ai::split_service_url(config.base_url);
  // provider is dereferenced without a check because parse_gateway_config already refused any
  // base_url that split_service_url does not accept.
  log_line("listening on http://" + config.listen_host + ":" + std::to_string(port) +
           ", forwarding to " + provider->host + ":" + std::to_string(provider->port) +
           " (timeout " + std::to_string(config.timeout) + " s)");
  // Blocks serving requests until stop is called from the signal thread or the console handler.
  server.listen_after_bind();
  log_line("stopped");
  // Status 0 after a clean stop, matching the help text.
  return 0;
}
