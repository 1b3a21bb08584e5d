// dorvikd-sim: a door-control daemon with virtual doors, the peer of the
// end-to-end tests and of the demo.
//
//   dorvikd-sim -s STATE -c CONFIG [options]   serves until SIGINT or SIGTERM
//   dorvikd-sim -s STATE approve NAME          authorizes a pending client key
//
// The configuration is a configuration response in JSON; the state directory
// holds the daemon key, the client keys and the group key.
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "TavOptArgs.hh"
#include "TavPiKelvoSimConfig.hh"
#include "TavPiKelvoSimServer.hh"
#include "TavPiKelvoSimState.hh"
#include "TavPublicKeysFile.hh"
#include "TavSvnTag.hh"
#include "TavSysLogger.hh"

static const Tav::SvnTag svntag("@(#) $TavPath: dorvikcomm/apps/dorvikd-sim/dorvikd-sim.cc 1 $");

using Tav::Pi::Kelvo::SimConfig;
using Tav::Pi::Kelvo::SimOptions;
using Tav::Pi::Kelvo::SimServer;
using Tav::Pi::Kelvo::SimState;

namespace {

const char* const g_program = "dorvikd-sim";

// Prints the message with the program name on standard error and exits with status 1; every call
// comes before the server's threads are started.
[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << g_program << ": " << message << std::endl;
    exit(1);
}

// Seconds as a decimal number, into milliseconds within [minMs, maxMs].
int64_t SecondsOption(const std::string& option, const std::string& text, int64_t minMs,
                      int64_t maxMs)
{
    char* end = nullptr;
    errno = 0;
    // strtod must consume the whole text, leave errno at zero and give a finite value whose
    // milliseconds lie in range: "2.5" becomes 2500 ms, while "2.5s", "inf" or, for --interval,
    // "0.05" (50 ms, below 100) are refused.
    double seconds = text.empty() ? NAN : strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || end != text.c_str() + text.size() ||
        !std::isfinite(seconds) || seconds * 1000 < static_cast<double>(minMs) ||
        seconds * 1000 > static_cast<double>(maxMs)) {
        Fail("--" + option + ": not a number of seconds from " + std::to_string(minMs / 1000.0) +
             " to " + std::to_string(maxMs / 1000) + ": \"" + text + "\"");
    }
    // Rounded to the nearest millisecond, so "0.0004" for --move-every gives 0.
    return static_cast<int64_t>(std::llround(seconds * 1000));
}

unsigned CountOption(const std::string& option, const std::string& text, unsigned min,
                     unsigned max)
{
    unsigned long value = 0;
    // At most nine digits, so value stays below 1,000,000,000 and cannot overflow; the loop keeps
    // accumulating past a non-digit, but ok is then false. "12" gives 1*10+2 = 12, while "", "-1"
    // and "+5" are refused.
    bool ok = !text.empty() && text.size() <= 9;
    for (char ch : text) {
        ok = ok && ch >= '0' && ch <= '9';
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (!ok || value < min || value > max) {
        Fail("--" + option + ": not a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ": \"" + text + "\"");
    }
    return static_cast<unsigned>(value);
}

// The approve command: checks the existing directory without creating any state, needs no
// configuration, prints the name with the key's fingerprint and returns the process exit status.
int Approve(const std::string& stateDir, const std::string& name)
{
    SimState state(stateDir);
    std::string fault;
    std::string fingerprint;
    if (!state.OpenExisting(fault) || !state.Approve(name, fingerprint, fault)) {
        std::cerr << g_program << ": cannot approve " << name << ": " << fault << std::endl;
        return 1;
    }
    std::cout << "approved " << name << " " << fingerprint << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Signals are taken by one thread with sigwait, so every thread started
    // from here on must have them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed its connection returns an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    Tav::OptArgs args;
    args.AddOptArg("P", "pairing", false, "",
                   "authorize every key handed in with addClientKey at once (tests and demos "
                   "only)");
    args.AddOptArg("c:", "config", false, "", "configuration file (a configuration response)");
    args.AddOptArg("d:", "door-speed", false, "10", "door travel in percent per second");
    args.AddOptArg("i:", "interval", false, "5", "seconds between status announcements");
    args.AddOptArg("k:", "key-name", false, "dorvikd-sim", "name of a newly made daemon key");
    args.AddOptArg("l:", "listen", false, "127.0.0.1", "IPv4 address to listen on");
    args.AddOptArg("m:", "move-every", false, "0",
                   "seconds between presses of a wall button, door after door (0: never)");
    args.AddOptArg("r:", "connections-per-minute", false, "10",
                   "TCP connections accepted per sender address and minute");
    args.AddOptArg("s:", "state", true, "", "state directory (keys, client lists, group key)");
    args.AddOptArg("u:", "datagrams-per-minute", false, "30",
                   "UDP datagrams taken per sender address and minute");
    args.AddNormalArg("approve name", false);
    // first is the index of the first argument left after the options; any remaining ones must be
    // exactly "approve NAME".
    int first = args.Parse(argc, argv);

    const std::string stateDir = args.Get<std::string>('s');
    if (first < argc) {
        if (std::string(argv[first]) != "approve" || first + 2 != argc) {
            args.Usage(argv[0]);
            return 1;
        }
        return Approve(stateDir, argv[first + 1]);
    }

    SimOptions options;
    const std::string listenText = args.Get<std::string>('l');
    struct in_addr listenAddr;
    // inet_pton accepts only the dotted IPv4 form; s_addr is in network byte order and is handed
    // to Ipv4Address as it is.
    if (inet_pton(AF_INET, listenText.c_str(), &listenAddr) != 1) {
        Fail("--listen: not an IPv4 address: \"" + listenText + "\"");
    }
    options.listen = Tav::Ipv4Address(static_cast<ipv4addr_t>(listenAddr.s_addr));
    // Announcements every 0.1 s up to one hour; button presses from 0, meaning never, up to one
    // hour.
    options.intervalMs = SecondsOption("interval", args.Get<std::string>('i'), 100, 3600000);
    options.moveEveryMs = SecondsOption("move-every", args.Get<std::string>('m'), 0, 3600000);
    options.doorSpeed =
        static_cast<int>(CountOption("door-speed", args.Get<std::string>('d'), 1, 10000));
    options.connectionsPerMinute = CountOption(
        "connections-per-minute", args.Get<std::string>('r'), 1, 1000000);
    options.datagramsPerMinute =
        CountOption("datagrams-per-minute", args.Get<std::string>('u'), 1, 1000000);
    // Pairing is on when the stored value of -P is non-empty.
    options.pairing = !args.Get<std::string>('P').empty();
    const std::string keyName = args.Get<std::string>('k');
    if (!Tav::Auth::PKCrypto::PublicKey::ValidName(keyName)) {
        Fail("--key-name: not a valid key name ([A-Za-z0-9._@+-], 1 to 64): \"" + keyName +
             "\"");
    }

    // -c is not marked required in the option table because approve needs no configuration;
    // serving without it prints the usage and fails.
    const std::string configPath = args.Get<std::string>('c');
    if (configPath.empty()) {
        args.Usage(argv[0]);
        Fail("no configuration file given (-c)");
    }
    SimConfig config;
    std::string fault;
    if (!config.Load(configPath, fault)) {
        Fail("configuration file " + configPath + " " + fault);
    }

    // The log is opened from the configuration before the state is made; with LOG_PERROR, messages
    // also go to standard error.
    if (!Tav::SysLogger::Open(g_program, LOG_PID | LOG_PERROR, config.LogFacility())) {
        Fail("cannot open the system log with the facility " + config.LogFacility());
    }
    Tav::SysLogger::MinimumPriority(config.MinimumLogPriority());
    Tav::SysLogger::ShowFileLocation(config.LogFileLocations());

    SimState state(stateDir);
    // Create writes its note about a newly made key pair to standard output.
    if (!state.Create(keyName, std::cout, fault)) {
        Fail(fault);
    }
    if (options.pairing) {
        std::cerr << g_program
                  << ": WARNING: pairing is on: every key handed in with addClientKey is "
                     "authorized at once. For tests and demos only."
                  << std::endl;
    }

    SimServer server(config, state, options);
    // Open logs its own reason, so nothing more is printed here.
    if (!server.Open()) {
        return 1;
    }
    std::atomic<bool> finished(false);
    // Waits for SIGINT or SIGTERM, retrying sigwait until it succeeds, then stops the server; this
    // is the only thread here that calls Stop.
    std::thread signalTaker([&] {
        int sig = 0;
        while (sigwait(&stopSignals, &sig) != 0) {
        }
        // finished is set only after Run has returned, so the wake-up signal sent below is not
        // logged as a request to stop.
        if (!finished) {
            SYSLOGGER_LOG(LOG_NOTICE, "signal %d: finishing the connections in progress", sig);
        }
        server.Stop();
    });
    server.Run();
    finished = true;
    // Wakes the signal thread if it is still in sigwait so the join can finish; SIGTERM is blocked
    // in that thread, so sigwait takes it instead of the process ending.
    pthread_kill(signalTaker.native_handle(), SIGTERM);
    signalTaker.join();
    return 0;
}
