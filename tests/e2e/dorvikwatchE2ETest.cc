// End-to-end tests of dorvikwatch. Every test runs inside
// tests/fixture/with-dorvikd, which gives it private network and mount
// namespaces, a dorvikd-sim on 127.0.0.1 (unless --no-daemon) and the
// DORVIK_* variables. The watcher runs as a child process with its standard
// output and error on pipes; announcements are sealed by dorvikwatch-sender
// under the simulator's group key (the raw bytes of group_key in its state
// directory), or under a key of its own where the watcher must refuse them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "TavAuth.hh"
#include "TavPiKelvoRequestMessage.hh"
#include "TavPiKelvoResponseMessage.hh"
#include "TavSocket.hh"

#include "TavE2ESupport.hh"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using TavTest::Env;
using TavTest::ParseJson;

std::string Watcher()
{
    return Env("DORVIK_BIN") + "/dorvikwatch";
}

std::string Sender()
{
    return Env("DORVIK_BIN") + "/dorvikwatch-sender";
}

std::string GroupKeyFile()
{
    return Env("DORVIK_STATE") + "/group_key";
}

// The usage text of the watcher's declarations, for the program name
// "dorvikwatch".
const char* const kUsage =
    "usage: dorvikwatch [-g|--group value] [-h|--host value] [-p|--port value]\n"
    "[-g|--group group]:\n"
    "  multicast address:port\n"
    "[-h|--host host]:\n"
    "  dorvikd host\n"
    "[-p|--port port]:\n"
    "  dorvikd TCP port\n";

const char* const kHostHint =
    "The DORVIKDHOST environment variable may be used in place of\n"
    "the [-h host] argument.\n";

const char* const kNoKey = "Failed to retrieve multicast encryption key\n";

// Environment changes for a child: a value sets the variable, nullptr
// removes it.
using EnvChanges = std::map<std::string, const char*>;

// A child process with its standard output and error on pipes.
class Child
{
  public:
    Child(const std::vector<std::string>& argv, const std::string& path, const EnvChanges& env)
    {
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << strerror(errno);
            return;
        }
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            if (env.count(entry.substr(0, entry.find('='))) == 0) {
                envText.push_back(entry);
            }
        }
        for (const auto& change : env) {
            if (change.second != nullptr) {
                envText.push_back(change.first + "=" + change.second);
            }
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : envText) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        _pid = fork();
        if (_pid == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, 0);
            execve(path.c_str(), args.data(), envp.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        _out = outPipe[0];
        _err = errPipe[0];
        if (_pid < 0) {
            ADD_FAILURE() << "fork: " << strerror(errno);
        }
    }
    ~Child()
    {
        Kill();
        if (_out >= 0) {
            close(_out);
        }
        if (_err >= 0) {
            close(_err);
        }
    }

    // Reads what arrives until done() holds for the standard output read so
    // far, both pipes are at their end, or the time is up. True when done()
    // held.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(_outText)) {
            struct pollfd fds[2];
            int n = 0;
            for (int fd : {_out, _err}) {
                if (fd >= 0) {
                    fds[n].fd = fd;
                    fds[n].events = POLLIN;
                    fds[n].revents = 0;
                    ++n;
                }
            }
            if (n == 0) {
                return false;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            if (poll(fds, n, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            for (int i = 0; i < n; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                char buf[4096];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                bool isOut = fds[i].fd == _out;
                if (got > 0) {
                    (isOut ? _outText : _errText).append(buf, static_cast<size_t>(got));
                } else {
                    close(fds[i].fd);
                    (isOut ? _out : _err) = -1;
                }
            }
        }
        return true;
    }

    // Standard output holds text (anywhere).
    bool WaitForOutput(const std::string& text, int timeoutMs)
    {
        return ReadUntil(
            [&text](const std::string& out) { return out.find(text) != std::string::npos; },
            timeoutMs);
    }

    // Collects all output and the exit status; -1 (and the child killed)
    // when it has not ended within the time.
    int Wait(int timeoutMs)
    {
        ReadUntil([](const std::string&) { return false; }, timeoutMs);
        if (_out >= 0 || _err >= 0) {
            Kill();
            return -1;
        }
        int status = 0;
        if (waitpid(_pid, &status, 0) != _pid) {
            return -1;
        }
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Still running after the pipes have been read for timeoutMs.
    bool StillRunning(int timeoutMs)
    {
        ReadUntil([](const std::string&) { return false; }, timeoutMs);
        return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0;
    }

    void Kill()
    {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

    const std::string& Out() const { return _outText; }
    const std::string& Err() const { return _errText; }
    // Drops the standard output read so far.
    void ClearOut() { _outText.clear(); }

  private:
    pid_t _pid = -1;
    int _out = -1;
    int _err = -1;
    std::string _outText;
    std::string _errText;
};

// The watcher with arguments; DORVIKDHOST is removed unless env sets it.
std::unique_ptr<Child> StartWatcher(const std::vector<std::string>& args,
                                    EnvChanges env = EnvChanges())
{
    std::vector<std::string> argv = {"dorvikwatch"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (env.count("DORVIKDHOST") == 0) {
        env["DORVIKDHOST"] = nullptr;
    }
    return std::make_unique<Child>(argv, Watcher(), env);
}

struct Outcome
{
    int status;
    std::string out;
    std::string err;
};

// Runs the watcher for a start-up that must end by itself.
Outcome RunWatcher(const std::vector<std::string>& args, EnvChanges env = EnvChanges())
{
    std::unique_ptr<Child> child = StartWatcher(args, env);
    int status = child->Wait(30000);
    return {status, child->Out(), child->Err()};
}

// Runs dorvikwatch-sender to completion; true on success.
bool Send(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"dorvikwatch-sender"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child sender(argv, Sender(), EnvChanges());
    int status = sender.Wait(30000);
    EXPECT_EQ(0, status) << sender.Err();
    return status == 0;
}

// Seals text under the simulator's group key and sends it to group.
bool SendSealed(const std::string& group, const std::string& text)
{
    return Send({"-k", GroupKeyFile(), group, text});
}

// The styled rendering of a one-member object {"name":n}.
std::string Styled(const std::string& name, int n)
{
    return "{\n\t\"" + name + "\" : " + std::to_string(n) + "\n}\n";
}

// Sends numbered markers to group until the watcher prints one (it has
// joined the group by then), and drops what it printed so far. Markers sent
// before the join are lost; the one seen is the last one sent, so nothing
// of them follows.
bool WaitUntilWatching(Child& watcher, const std::string& group)
{
    for (int i = 0; i < 100; ++i) {
        if (!SendSealed(group, "{\"ready\":" + std::to_string(i) + "}")) {
            return false;
        }
        if (watcher.WaitForOutput(Styled("ready", i), 300)) {
            watcher.ClearOut();
            return true;
        }
    }
    ADD_FAILURE() << "the watcher never printed a marker; stderr: " << watcher.Err();
    return false;
}

// The counters of IP packets sent and TCP connections begun in this network
// namespace.
std::string NetworkCounters()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(snmp, line)) {
        lines.push_back(line);
    }
    std::string result;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        std::istringstream names(lines[i]);
        std::istringstream values(lines[i + 1]);
        std::string name;
        std::string value;
        while (names >> name && values >> value) {
            if (name == "OutRequests" || name == "ActiveOpens" || name == "OutDatagrams") {
                result += lines[i].substr(0, lines[i].find(':')) + "." + name + "=" + value + " ";
            }
        }
    }
    return result;
}

// The fixture must have moved us into a network namespace of our own before
// a test changes routes: one made by unshare holds the loopback device alone.
bool InPrivateNetworkNamespace()
{
    if (getenv("DORVIK_TMP") == nullptr) {
        return false;
    }
    std::ifstream dev("/proc/net/dev");
    std::string line;
    std::vector<std::string> devices;
    while (std::getline(dev, line)) {
        std::string::size_type colon = line.find(':');
        if (colon != std::string::npos) {
            std::istringstream name(line.substr(0, colon));
            std::string device;
            name >> device;
            devices.push_back(device);
        }
    }
    return devices == std::vector<std::string>{"lo"};
}

// The port a UDP socket is bound to on address (dotted), from the kernel's
// table; -1 when there is none.
int BoundUdpPort(const std::string& address)
{
    unsigned a, b, c, d;
    if (sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        return -1;
    }
    // /proc/net/udp prints the address as the host-order value of the
    // network-order word: little-endian here.
    char hex[16];
    snprintf(hex, sizeof hex, "%02X%02X%02X%02X:", d, c, b, a);
    std::ifstream udp("/proc/net/udp");
    std::string line;
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        if (local.compare(0, 9, hex) == 0) {
            return static_cast<int>(strtol(local.c_str() + 9, nullptr, 16));
        }
    }
    return -1;
}

std::string WithPort(int port)
{
    return std::to_string(port);
}

// A stand-in for the daemon on a port of its own: it authenticates with the
// simulator's daemon key (which the client trusts) and gives every
// connection one scripted answer to the request it reads.
class ScriptedDaemon
{
  public:
    ScriptedDaemon()
    {
        EXPECT_TRUE(_listener.Open(PF_INET, SOCK_STREAM, 0));
        EXPECT_TRUE(_listener.Bind(Tav::Ipv4Address(std::string("127.0.0.1")), 0));
        EXPECT_TRUE(_listener.Listen(4));
        Tav::Ipv4Address address;
        EXPECT_TRUE(_listener.Getsockname(address, _port));
    }

    uint16_t Port() const { return _port; }

    // Serves one connection in the background: answer is written as the
    // response; a null answer pointer closes the connection unanswered.
    void ServeOnce(const Json::Value* answer)
    {
        Join();
        _request = Json::Value();
        _thread = std::thread([this, answer] {
            Tav::Ipv4Address peerAddress;
            uint16_t peerPort = 0;
            Tav::Socket connection = _listener.Accept(peerAddress, peerPort);
            if (!connection) {
                return;
            }
            const std::string state = getenv("DORVIK_STATE") ? getenv("DORVIK_STATE") : "";
            Tav::Auth::PeerAuthenticator authenticator(state + "/daemon_key",
                                                       state + "/authorized_clients");
            std::string peer;
            std::string secret;
            if (!authenticator.Accept(connection, peer, secret)) {
                return;
            }
            Tav::Pi::Kelvo::RequestMessage request;
            if (request.Read(connection, secret)) {
                _request = request.Json();
            }
            if (answer != nullptr) {
                Tav::Pi::Kelvo::ResponseMessage(*answer).Write(connection, secret);
            }
            Tav::Auth::ForgetSession(secret);
        });
    }

    // The request of the last connection served.
    const Json::Value& Request()
    {
        Join();
        return _request;
    }

    ~ScriptedDaemon() { Join(); }

  private:
    void Join()
    {
        if (_thread.joinable()) {
            _thread.join();
        }
    }

    Tav::Socket _listener;
    uint16_t _port = 0;
    std::thread _thread;
    Json::Value _request;
};

std::string Base64(const std::string& bytes)
{
    std::string text;
    CryptoPP::StringSource source(
        bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

}  // namespace

class Dorvikwatch : public ::testing::Test
{
};

TEST_F(Dorvikwatch, PrintsAnnouncementsStyledAndPromptlyThroughAPipe)
{
    std::unique_ptr<Child> watcher = StartWatcher({"-h", Env("DORVIK_HOST")});
    const std::string group = Env("DORVIK_GROUP");
    ASSERT_TRUE(WaitUntilWatching(*watcher, group));

    // Members in key order, one tab per level, one line feed after the
    // closing brace; it arrives although the watcher keeps running and its
    // output is a pipe.
    ASSERT_TRUE(SendSealed(group, "{\"b\":1,\"a\":2}"));
    const std::string expected = "{\n\t\"a\" : 2,\n\t\"b\" : 1\n}\n";
    EXPECT_TRUE(watcher->WaitForOutput(expected, 10000)) << watcher->Out();
    EXPECT_TRUE(watcher->StillRunning(500)) << watcher->Err();
    EXPECT_EQ(expected, watcher->Out());
    EXPECT_EQ("", watcher->Err());
}

TEST_F(Dorvikwatch, PrintsTheDaemonsAnnouncements)
{
    std::unique_ptr<Child> watcher = StartWatcher({"-h", Env("DORVIK_HOST")});
    // The simulator announces every half second here; two whole documents
    // show the separation.
    auto twoDocuments = [](const std::string& out) {
        size_t first = out.find("\n}\n");
        return first != std::string::npos && out.find("\n}\n", first + 3) != std::string::npos;
    };
    ASSERT_TRUE(watcher->ReadUntil(twoDocuments, 20000)) << watcher->Out() << watcher->Err();
    const std::string& out = watcher->Out();
    const std::string first = out.substr(0, out.find("\n}\n") + 3);
    EXPECT_EQ(0u, first.find("{\n\t\"garageDoorStatus\" : \n\t{\n\t\t\"")) << first;
    EXPECT_NE(std::string::npos, first.find("\n\t\"location\" : \n\t{\n\t\t\"latitude\" : "))
        << first;
    EXPECT_NE(std::string::npos, first.find("\n\t\"time\" : \"")) << first;
    // The next document starts right after the first one's line feed.
    EXPECT_EQ(0u, out.compare(first.size(), 3, "{\n\t")) << out;
    EXPECT_EQ(std::string::npos, out.find("\n\n")) << out;
    EXPECT_EQ("", watcher->Err());
}

TEST_F(Dorvikwatch, NoHostPrintsUsageAndHintsWithoutNetworkActivity)
{
    const std::string before = NetworkCounters();
    ASSERT_NE("", before);
    const std::vector<std::pair<std::vector<std::string>, EnvChanges>> cases = {
        {{}, {}},
        {{"-h", ""}, {}},
        {{"-h", ""}, {{"DORVIKDHOST", ""}}},
        {{"-p", "2121", "-g", "224.0.0.42:2121"}, {}},
    };
    for (const auto& c : cases) {
        Outcome run = RunWatcher(c.first, c.second);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(std::string(kUsage) + kHostHint, run.err);
        EXPECT_EQ("", run.out);
    }
    EXPECT_EQ(before, NetworkCounters());
}

TEST_F(Dorvikwatch, PortWithoutDigitsEndsBeforeAnyNetworkActivity)
{
    const std::string before = NetworkCounters();
    for (const char* port : {"abc", "", " ", "-1", "x2121", "99999999999999999999"}) {
        Outcome run = RunWatcher({"-h", "127.0.0.1", "-p", port});
        EXPECT_EQ(1, run.status) << "-p '" << port << "'";
        EXPECT_NE(std::string::npos, run.err.find(kUsage)) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find(kNoKey)) << run.err;
        EXPECT_EQ("", run.out);
    }
    EXPECT_EQ(before, NetworkCounters());

    // The counters do see an attempt: no daemon listens here.
    Outcome run = RunWatcher({"-h", "127.0.0.1", "-p", " 2121"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kNoKey, run.err);
    EXPECT_NE(before, NetworkCounters());
}

// A refused group makes the watcher end right after the key retrieval, so
// "Bad multicast group" shows that the key came from the daemon addressed.
TEST_F(Dorvikwatch, HostOptionBeatsTheEnvironmentAndEmptyFallsBack)
{
    const std::string host = Env("DORVIK_HOST");
    const std::string bad = "0.0.0.0:2121";
    const std::string refused = "Bad multicast group " + bad + "\n" + kUsage;

    Outcome run = RunWatcher({"-h", host, "-g", bad}, {{"DORVIKDHOST", "nohost.invalid"}});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(refused, run.err);

    run = RunWatcher({"-h", "", "-g", bad}, {{"DORVIKDHOST", host.c_str()}});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(refused, run.err);

    run = RunWatcher({"-g", bad}, {{"DORVIKDHOST", host.c_str()}});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(refused, run.err);

    run = RunWatcher({"-h", "nohost.invalid", "-g", bad}, {{"DORVIKDHOST", host.c_str()}});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Host 'nohost.invalid' not found.\n", run.err);
}

TEST_F(Dorvikwatch, PortBeyond65535Wraps)
{
    const int port = std::stoi(Env("DORVIK_PORT"));
    const std::string bad = "0.0.0.0:2121";
    Outcome run = RunWatcher({"-h", Env("DORVIK_HOST"), "-p", WithPort(port + 65536), "-g", bad});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Bad multicast group " + bad + "\n" + kUsage, run.err);

    run = RunWatcher({"-h", Env("DORVIK_HOST"), "-p", WithPort(port + 1), "-g", bad});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kNoKey, run.err);
}

TEST_F(Dorvikwatch, AcceptsGroupsInsideTheMulticastBlock)
{
    // Group option, the address the watcher binds, and (for port 0, which
    // the system fills in) no port of its own.
    struct Case
    {
        std::vector<std::string> args;
        std::string address;
        int port;
    };
    const std::vector<Case> cases = {
        {{}, "224.0.0.42", 2121},
        {{"-g", "group=224.0.0.42:2121;"}, "224.0.0.42", 2121},
        {{"--group", "224.0.0.43:2122"}, "224.0.0.43", 2122},
        {{"-g", "239.255.255.255:0"}, "239.255.255.255", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-h", Env("DORVIK_HOST")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::unique_ptr<Child> watcher = StartWatcher(args);
        int bound = -1;
        for (int i = 0; i < 100 && bound < 0 && watcher->StillRunning(100); ++i) {
            bound = BoundUdpPort(c.address);
        }
        ASSERT_GE(bound, 0) << c.address << " never bound; stderr: " << watcher->Err();
        if (c.port != 0) {
            EXPECT_EQ(c.port, bound);
        } else {
            EXPECT_NE(0, bound);
        }
        const std::string group = c.address + ":" + WithPort(bound);
        EXPECT_TRUE(WaitUntilWatching(*watcher, group)) << group;
        EXPECT_TRUE(SendSealed(group, "{\"on\":1}"));
        EXPECT_TRUE(watcher->WaitForOutput(Styled("on", 1), 10000)) << group;
        EXPECT_EQ("", watcher->Err());
    }
}

TEST_F(Dorvikwatch, RefusesOtherGroupsAfterKeyRetrieval)
{
    for (const char* group :
         {"240.0.0.1:2121", "223.255.255.255:2121", "224.0.0.42", "224.0.0.42:65536",
          "224.0.0.42:99999999999999999999999", "0.0.0.0:2121", "224.0.0.42:", "nonsense", ""}) {
        Outcome run = RunWatcher({"-h", Env("DORVIK_HOST"), "-g", group});
        EXPECT_EQ(1, run.status) << group;
        EXPECT_EQ(std::string("Bad multicast group ") + group + "\n" + kUsage, run.err);
        EXPECT_EQ("", run.out);
    }
}

// No --client in the fixture: the daemon does not know the user's key.
TEST_F(Dorvikwatch, DaemonThatRefusesTheClientGivesNoKey)
{
    // The key is sought before the group is looked at.
    for (const char* group : {"224.0.0.42:2121", "240.0.0.1:2121"}) {
        Outcome run = RunWatcher({"-h", Env("DORVIK_HOST"), "-g", group});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(kNoKey, run.err);
        EXPECT_EQ("", run.out);
    }
}

TEST_F(Dorvikwatch, SkipsWhatItCannotOpenAndGoesOn)
{
    std::unique_ptr<Child> watcher = StartWatcher({"-h", Env("DORVIK_HOST")});
    const std::string group = Env("DORVIK_GROUP");
    ASSERT_TRUE(WaitUntilWatching(*watcher, group));

    // Sealed under a key the watcher does not hold.
    ASSERT_TRUE(Send({"-r", group, "{\"foreign\":1}"}));
    ASSERT_TRUE(SendSealed(group, "{\"next\":1}"));
    // Under the right key, but not JSON.
    ASSERT_TRUE(SendSealed(group, "not json"));
    ASSERT_TRUE(SendSealed(group, "{\"next\":2}"));
    // One frame sent twice, byte for byte.
    ASSERT_TRUE(Send({"-R", "-k", GroupKeyFile(), group, "{\"twice\":1}"}));
    ASSERT_TRUE(SendSealed(group, "{\"next\":3}"));

    const std::string expected =
        Styled("next", 1) + Styled("next", 2) + Styled("twice", 1) + Styled("next", 3);
    EXPECT_TRUE(watcher->WaitForOutput(Styled("next", 3), 10000)) << watcher->Out();
    EXPECT_TRUE(watcher->StillRunning(500)) << watcher->Err();
    EXPECT_EQ(expected, watcher->Out());
    EXPECT_EQ("", watcher->Err());
}

TEST_F(Dorvikwatch, BindFailureIsReported)
{
    // A socket without SO_REUSEPORT holds the group's port.
    const std::string group = "224.0.0.42:2199";
    Child holder({"dorvikwatch-sender", "-H", "60", group}, Sender(), EnvChanges());
    ASSERT_TRUE(holder.WaitForOutput("holding\n", 10000)) << holder.Err();

    Outcome run = RunWatcher({"-h", Env("DORVIK_HOST"), "-g", group});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("Failed to bind to multicast group " + group + "\n", run.err);
    EXPECT_EQ("", run.out);
}

TEST_F(Dorvikwatch, JoinFailureIsReported)
{
    ASSERT_TRUE(InPrivateNetworkNamespace());
    // Without a route for the group the system finds no interface to join
    // it on; binding still works.
    ASSERT_EQ(0, system("ip route del 224.0.0.0/4 dev lo"));

    Outcome run = RunWatcher({"-h", Env("DORVIK_HOST")});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(std::string("Failed to join multicast group 224.0.0.42:2121\n"), run.err);
    EXPECT_EQ("", run.out);
}

TEST_F(Dorvikwatch, ResponsesWithoutAUsableKeyGiveNoKey)
{
    ScriptedDaemon daemon;
    const std::string port = WithPort(daemon.Port());
    const std::vector<std::string> answers = {
        "{\"mcastKey\":\"\"}",    "{}",   "{\"key\":\"AgAA\"}", "[\"AgAA\"]", "{\"mcastKey\":5}",
        "{\"mcastKey\":\"!!!\"}", "null",
    };
    for (const std::string& text : answers) {
        Json::Value answer = ParseJson(text);
        daemon.ServeOnce(&answer);
        Outcome run = RunWatcher({"-h", "127.0.0.1", "-p", port});
        EXPECT_EQ(1, run.status) << text;
        EXPECT_EQ(kNoKey, run.err) << text;
        EXPECT_EQ(ParseJson("{\"type\":\"getMcastKey\"}"), daemon.Request()) << text;
    }

    // A daemon that authenticates and then closes without an answer.
    daemon.ServeOnce(nullptr);
    Outcome run = RunWatcher({"-h", "127.0.0.1", "-p", port});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kNoKey, run.err);

    // The same stand-in handing out the group key, with a member more, is
    // good enough to watch with.
    std::ifstream keyFile(GroupKeyFile(), std::ios::binary);
    std::string groupKey((std::istreambuf_iterator<char>(keyFile)),
                         std::istreambuf_iterator<char>());
    Json::Value answer;
    answer["mcastKey"] = Base64(groupKey);
    answer["extra"] = true;
    daemon.ServeOnce(&answer);
    std::unique_ptr<Child> watcher = StartWatcher({"-h", "127.0.0.1", "-p", port});
    EXPECT_TRUE(WaitUntilWatching(*watcher, Env("DORVIK_GROUP")));
    EXPECT_EQ("", watcher->Err());
}
