// A small host for libQUORLExternalAnalyticsClient.so: loads it with dlopen as
// the recorder does, sets up one client for one camera channel from the
// command line, runs its event listener for a while and reports what the
// client tells the host. The requests to the recorder and the database rows go
// wherever the recorder's registry points the library.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/AnalyticsLibrary.h"

namespace {

// A printf format with two %s: the program name and the default library, as main passes them.
const char kUsage[] =
    "usage: %s [options]\n"
    "  --library PATH       the library to load (default: %s)\n"
    "  --type N             device type: 0 VideoIQ, 1 UDP Technology, 2 SenTech CrossPoint,\n"
    "                       3 UDP Technology (KARVO-IP-A), 6 Cpro, 7 Cpro (KARVO-IP-B) (default 2)\n"
    "  --camera N           the recorder's camera channel (default 1); cameras take their address\n"
    "                       from the channel's settings in the recorder's registry\n"
    "  --url URL            the device's data URL, http://HOST[:PORT]/PATH (CrossPoint)\n"
    "  --http-port N        the device's HTTP port (default 80, or the port of --url)\n"
    "  --https-port N       the device's HTTPS port; with --https the requests use TLS\n"
    "  --https\n"
    "  --user NAME          device credentials (--password-file reads the password from a\n"
    "  --password-file F    file, so it stays out of the process list)\n"
    "  --rule ID=NAME[!]    maps device rule NAME to recorder rule ID; a trailing ! makes\n"
    "                       its alarms silent (repeatable)\n"
    "  --counters           collect counters (and show them on the recorder's display)\n"
    "  --diagnostic         diagnostic mode: print the raw device data handed to the host\n"
    "  --seconds N          stop after N seconds (default: until interrupted)\n";

// silent is 1 when the rule was given with a trailing '!', else 0.
struct Rule {
  int id;
  std::string name;
  int silent;
};

// -1 in httpPort, httpsPort and seconds means not given: ports go to the client only when
// positive, and a negative seconds runs until interrupted or the listener ends.
struct Options {
  std::string library = QUORL_DEFAULT_LIBRARY;
  int type = 2;
  int camera = 1;
  std::string url;
  int httpPort = -1;
  int httpsPort = -1;
  bool https = false;
  std::string user;
  std::string password;
  std::vector<Rule> rules;
  bool counters = false;
  bool diagnostic = false;
  int seconds = -1;
  bool help = false;
};

// Needs an '=' with text on both sides; the id comes from atoi, so a non-numeric id becomes 0.
// "5=Intrusion!" gives id 5, name "Intrusion", silent 1, while "5=!" leaves an empty name and
// fails.
bool ParseRule(const char* text, Rule& rule) {
  const char* equals = strchr(text, '=');
  if (!equals || equals == text || !equals[1]) return false;
  rule.id = atoi(text);
  rule.name = equals + 1;
  rule.silent = rule.name.back() == '!';
  if (rule.silent) rule.name.pop_back();
  return !rule.name.empty();
}

// The port of "scheme://host:port/path", or -1; the URL loses its port, since
// the client takes the port from its own setting.
int TakeUrlPort(std::string& url) {
  size_t host = url.find("://");
  host = host == std::string::npos ? 0 : host + 3;
  size_t path = url.find('/', host);
  size_t colon = url.find(':', host);
  if (colon == std::string::npos || (path != std::string::npos && colon > path)) return -1;
  int port = atoi(url.c_str() + colon + 1);
  url.erase(colon, (path == std::string::npos ? url.size() : path) - colon);
  return port;
}

// Only the first line counts, at most 511 characters, with its CR/LF stripped; an empty file
// yields false, which fails option parsing. The 'e' mode opens the file close-on-exec.
bool ReadPasswordFile(const char* path, std::string& password) {
  FILE* file = fopen(path, "re");
  if (!file) return false;
  char line[512] = "";
  bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  line[strcspn(line, "\r\n")] = '\0';
  password = line;
  return read;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  static const option kOptions[] = {
      {"library", required_argument, nullptr, 'l'}, {"type", required_argument, nullptr, 't'},
      {"camera", required_argument, nullptr, 'c'},  {"url", required_argument, nullptr, 'u'},
      {"http-port", required_argument, nullptr, 'p'}, {"https-port", required_argument, nullptr, 'P'},
      {"https", no_argument, nullptr, 's'},         {"user", required_argument, nullptr, 'n'},
      {"password-file", required_argument, nullptr, 'w'}, {"rule", required_argument, nullptr, 'r'},
      {"counters", no_argument, nullptr, 'C'},      {"diagnostic", no_argument, nullptr, 'd'},
      {"seconds", required_argument, nullptr, 'S'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  // The short-option string is empty, so only long options exist; an unknown option or a missing
  // argument comes back as '?' and fails parsing.
  for (int option; (option = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    Rule rule;
    switch (option) {
      case 'l': options.library = optarg; break;
      case 't': options.type = atoi(optarg); break;
      case 'c': options.camera = atoi(optarg); break;
      case 'u': options.url = optarg; break;
      case 'p': options.httpPort = atoi(optarg); break;
      case 'P': options.httpsPort = atoi(optarg); break;
      case 's': options.https = true; break;
      case 'n': options.user = optarg; break;
      case 'w':
        if (!ReadPasswordFile(optarg, options.password)) return false;
        break;
      case 'r':
        if (!ParseRule(optarg, rule)) return false;
        options.rules.push_back(rule);
        break;
      case 'C': options.counters = true; break;
      case 'd': options.diagnostic = true; break;
      case 'S': options.seconds = atoi(optarg); break;
      // --help returns at once, skipping the checks below; main then prints the usage to stdout.
      case 'h': options.help = true; return true;
      default: return false;
    }
  }
  // An explicit --http-port wins over the port in --url; without --url the empty string gives -1
  // and changes nothing.
  int urlPort = TakeUrlPort(options.url);
  if (options.httpPort < 0) options.httpPort = urlPort;
  // Leftover non-option arguments make the command line invalid.
  return optind == argc;
}

// Set by the SIGINT/SIGTERM handler and polled by Watch every half second.
volatile sig_atomic_t g_interrupted = 0;
// "host(type N)": every line says which client it is about.
char g_name[32] = "host";
// The ## lets SAY take a format with no arguments.
#define SAY(format, ...) printf("%s: " format, g_name, ##__VA_ARGS__)
void Interrupt(int) { g_interrupted = 1; }

// Copies the string the library returned, then releases it with free; a null pointer becomes an
// empty string.
std::string Take(char* text) {
  std::string copy = text ? text : "";
  free(text);
  return copy;
}

// Initialize with the device type comes first, before any setter; ports are set only when positive
// so the client keeps its own defaults otherwise.
void Configure(const AnalyticsLibrary& api, void* client, const Options& options) {
  api.CExternalAnalyticsClient__Initialize(client, options.type);
  api.CExternalAnalyticsClient__put_QuorlCameraNumber(client, options.camera);
  api.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>(options.url.c_str()));
  if (options.httpPort > 0) api.CExternalAnalyticsClient__put_HTTPPort(client, options.httpPort);
  if (options.httpsPort > 0) api.CExternalAnalyticsClient__put_HTTPSPort(client, options.httpsPort);
  api.CExternalAnalyticsClient__put_UseHTTPS(client, options.https ? 1 : 0);
  api.CExternalAnalyticsClient__put_Username(client, const_cast<char*>(options.user.c_str()));
  api.CExternalAnalyticsClient__put_Password(client, const_cast<char*>(options.password.c_str()));
  api.CExternalAnalyticsClient__put_CollectCounters(client, options.counters ? 1 : 0);
  api.CExternalAnalyticsClient__put_DisplayCountersInQuorl(client, options.counters ? 1 : 0);
  api.CExternalAnalyticsClient__put_DiagnosticMode(client, options.diagnostic ? 1 : 0);
  for (const Rule& rule : options.rules) {
    api.CExternalAnalyticsClient__AddRuleMapping(client, rule.id, const_cast<char*>(rule.name.c_str()), rule.silent);
    SAY("device rule \"%s\" -> recorder rule %d%s\n", rule.name.c_str(), rule.id,
           rule.silent ? " (silent)" : "");
  }
}

// Reports changes of what the host polls, every half second, until the time
// is up, the listener has ended or the host is interrupted.
void Watch(const AnalyticsLibrary& api, void* client, const Options& options) {
  // With negative seconds the deadline is computed but never checked, because the loop condition
  // short-circuits.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  int receiving = 0;
  std::string lastData;
  while (!g_interrupted && (options.seconds < 0 || std::chrono::steady_clock::now() < end)) {
    // Only changes are reported; starting from 0, nothing is printed until the device first
    // delivers.
    int now = api.CExternalAnalyticsClient__IsReceivingEvents(client);
    if (now != receiving) SAY("device %s\n", now ? "delivers data" : "not delivering");
    receiving = now;
    // Repeated identical data is printed once, and empty data never.
    std::string data = Take(api.CExternalAnalyticsClient__GetNotificationData(client));
    if (!data.empty() && data != lastData) SAY("notification data (%zu bytes)\n%s\n", data.size(), data.c_str());
    lastData = data;
    // Stops early when the listener has ended by itself.
    if (!api.CExternalAnalyticsClient__IsEventListenerRunning(client)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

int Run(const AnalyticsLibrary& api, const Options& options) {
  void* client = api.CExternalAnalyticsClient__new();
  Configure(api, client, options);
  char* rules = nullptr;
  int gotRules = api.CExternalAnalyticsClient__GetRules(client, &rules);
  std::string text;
  // Device rule lines are joined with ", " and CRs dropped: "A\r\nB\r\n" prints as "A, B, ".
  for (char ch : Take(rules))
    if (ch == '\n')
      text += ", ";
    else if (ch != '\r')
      text += ch;
  SAY("rules of the device: %s\n", gotRules ? text.c_str() : "(none: the device did not answer)");
  api.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  SAY("event listener started\n");
  Watch(api, client, options);
  // The listener is stopped before the client is deleted; Run reports 0 whatever the device did.
  api.CExternalAnalyticsClient__StopEventListener(client);
  api.CExternalAnalyticsClient__delete(client);
  SAY("client stopped and deleted\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each SAY line appear at once even when stdout is a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  // Help goes to stdout with status 0, a bad command line to stderr with status 2.
  if (!ParseOptions(argc, argv, options) || options.help) {
    fprintf(options.help ? stdout : stderr, kUsage, argv[0], QUORL_DEFAULT_LIBRARY);
    return options.help ? 0 : 2;
  }
  // snprintf truncates the name to fit g_name's 32 bytes.
  snprintf(g_name, sizeof g_name, "host(type %d)", options.type);
  // The handlers only set the flag, so an interrupt ends Watch and the client is still stopped and
  // deleted.
  signal(SIGINT, Interrupt);
  signal(SIGTERM, Interrupt);
  AnalyticsLibrary library(options.library.c_str());
  // A library that cannot be used ends the program with status 1 and its error.
  if (!library.Usable()) {
    fprintf(stderr, "host: cannot use %s: %s\n", options.library.c_str(), library.Error().c_str());
    return 1;
  }
  return Run(library, options);
}
