// tavauth: the key tool of libTavAuth.
//
//   tavauth keygen [-f PATH] [-n NAME]   new Ed25519 identity (PATH, PATH.pub)
//   tavauth fingerprint [FILE]           name and fingerprint of each key
//   tavauth trust [-f FILE] [--yes]      add a daemon's key to known_daemons
//
// Defaults live under ~/.tavauth, where ~ is the euid's home directory from
// the password database (not $HOME). Nothing is overwritten without asking on
// the terminal. The library logs through this program's logger, opened with
// LOG_PERROR at "info", so its reasons reach standard error.
//
// Exit status: 0 done, 1 failed or refused, 2 bad command line.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TavAuth.hh"
#include "TavSysLogger.hh"

namespace {

// Printed to standard output for `--help`, and to standard error after every command-line
// complaint.
const char g_usage[] =
    "usage: tavauth keygen [-f PATH] [-n NAME]\n"
    "       tavauth fingerprint [FILE]\n"
    "       tavauth trust [-f FILE] [--yes]\n"
    "\n"
    "  keygen       create an Ed25519 key pair: PATH (private, mode 0600) and\n"
    "               PATH.pub (one key line); PATH defaults to ~/.tavauth/id_rsa,\n"
    "               NAME to user@host\n"
    "  fingerprint  print the name and SHA256 fingerprint of each key in FILE\n"
    "               (key lines, or a private key); default ~/.tavauth/id_rsa.pub\n"
    "  trust        read a daemon's key from standard input (the JSON line of\n"
    "               'dorvikc getkey', or a key line), show its name and\n"
    "               fingerprint, and after confirmation on the terminal (or\n"
    "               with --yes) append it to FILE, default ~/.tavauth/known_daemons\n"
    "\n"
    "Exit status: 0 done, 1 failed or refused, 2 bad command line.\n";

const int g_exitFailed = 1;
const int g_exitUsage = 2;
// Upper bound on what `trust` accepts on standard input (64 KiB).
const size_t g_maxInput = 65536;

// Every command-line error goes through here, which is why all of them exit with 2 and show the
// usage.
int Usage(const std::string& complaint)
{
    std::cerr << "tavauth: " << complaint << "\n" << g_usage;
    return g_exitUsage;
}

int Fail(const std::string& message)
{
    std::cerr << "tavauth: " << message << "\n";
    return g_exitFailed;
}

// Looks up the effective uid (not $HOME or the real uid). Fails when there is no entry or when the
// home directory is not absolute.
bool PasswdEntry(std::string& home, std::string& user)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` may return -1 or a small value, and in either case 16384 bytes is used instead.
    std::vector<char> buf(size > 1024 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    int err;
    // On ERANGE the buffer is doubled while it is under 1 MiB; past that the error ends the loop
    // and the lookup fails.
    while ((err = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (err != 0 || result == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
        return false;
    home = pw.pw_dir;
    user = pw.pw_name != nullptr ? pw.pw_name : "";
    return true;
}

// ~/.tavauth, made (0700) when make is set and it is missing.
bool TavAuthDir(std::string& dir, bool make)
{
    std::string home, user;
    if (!PasswdEntry(home, user)) {
        std::cerr << "tavauth: cannot find the home directory of uid " << geteuid() << "\n";
        return false;
    }
    // One trailing slash is dropped, so "/home/u/" becomes "/home/u/.tavauth". A root home gives
    // "/.tavauth" rather than "//.tavauth".
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    dir = (home == "/" ? std::string() : home) + "/.tavauth";
    // An existing entry (EEXIST) is accepted as is; its type and mode are not checked.
    if (make && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::cerr << "tavauth: cannot create " << dir << ": " << strerror(errno) << "\n";
        return false;
    }
    return true;
}

// Builds user@host. If the password lookup fails, the user part is empty, giving "@host".
std::string DefaultName()
{
    std::string home, user;
    PasswdEntry(home, user);
    char host[256] = {0};
    // The buffer starts zeroed and `gethostname` may fill at most 255 bytes, so the name always
    // ends with a NUL.
    if (gethostname(host, sizeof(host) - 1) != 0)
        host[0] = '\0';
    std::string name = user + "@" + host;
    // A name outside the key-line alphabet is cut down to what fits.
    std::string clean;
    // Each character is tested on its own as a one-character name, so "ann@my host" becomes
    // "ann@myhost"; the result is then cut to 64 characters.
    for (char c : name)
        if (Tav::Auth::PKCrypto::PublicKey::ValidName(std::string(1, c)))
            clean += c;
    return clean.substr(0, 64);
}

bool Exists(const std::string& path)
{
    // `lstat` counts a dangling symbolic link as existing, so keygen will not write through one
    // without asking.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Asks on the terminal, whatever standard input is; false without one.
bool Confirm(const std::string& question, bool& asked)
{
    asked = false;
    // `O_NOCTTY` keeps the open from making the terminal a controlling terminal. Without any
    // terminal the open fails and nothing is asked.
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    // `asked` lets callers tell "answered no" apart from "no terminal", and they print different
    // messages for the two.
    asked = true;
    std::string q = question + " (yes/no)? ";
    if (write(fd, q.data(), q.size()) < 0) {
        close(fd);
        return false;
    }
    std::string answer;
    char c;
    // Reads at most 16 characters, up to a line feed. Only an exact "yes" or "y" counts, so "Yes"
    // or "yes " refuses.
    while (answer.size() < 16 && read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    close(fd);
    return answer == "yes" || answer == "y";
}

// Parses the options, settles the path and name, asks before replacing either half of an existing
// pair, then generates the pair and prints its fingerprint.
int Keygen(const std::vector<std::string>& args)
{
    std::string path, name;
    for (size_t i = 0; i < args.size(); ++i) {
        // `-f` and `-n` each take the next argument, and a repeated option keeps the last value.
        // An option given as the last argument has no value and falls through to the usage error.
        if ((args[i] == "-f" || args[i] == "-n") && i + 1 < args.size()) {
            (args[i] == "-f" ? path : name) = args[i + 1];
            ++i;
        } else {
            return Usage("keygen: unexpected argument '" + args[i] + "'");
        }
    }
    if (path.empty()) {
        std::string dir;
        if (!TavAuthDir(dir, true))
            return g_exitFailed;
        path = dir + "/id_rsa";
    } else {
        // The key's own directory is made (0700) when it is missing.
        std::string::size_type slash = path.rfind('/');
        // `slash > 0` skips "/id", whose parent is the root. Only the last directory level is
        // created.
        if (slash != std::string::npos && slash > 0) {
            std::string dir = path.substr(0, slash);
            if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
                return Fail("cannot create " + dir + ": " + strerror(errno));
        }
    }
    if (name.empty())
        name = DefaultName();
    if (!Tav::Auth::PKCrypto::PublicKey::ValidName(name))
        return Fail("invalid name '" + name + "': use 1 to 64 of A-Z a-z 0-9 . _ @ + -");

    const std::string pub = path + ".pub";
    // If either half exists, the question is asked, and both halves are removed before the new
    // pair is generated.
    if (Exists(path) || Exists(pub)) {
        bool asked = false;
        std::string which = Exists(path) ? path : pub;
        if (!Confirm(which + " exists. Overwrite it and its other half", asked))
            return Fail(asked ? "not overwritten" : which + " exists; not overwritten");
        if ((Exists(path) && unlink(path.c_str()) != 0) || (Exists(pub) && unlink(pub.c_str()) != 0))
            return Fail("cannot remove the old key: " + std::string(strerror(errno)));
    }
    if (!Tav::Auth::PKCrypto::GenerateKeyFiles(path, name))
        return Fail("could not create " + path);
    Tav::Auth::PKCrypto::PublicKey key;
    // The public key is read back from the private file just written, so the printed fingerprint
    // is that of the key on disk.
    if (!Tav::Auth::PKCrypto::LoadPublicKey(path, key))
        return Fail("created " + path + " but cannot read it back");
    std::cout << "Private key: " << path << "\n"
              << "Public key: " << pub << "\n"
              << "Fingerprint: " << key.Fingerprint() << " " << name << "\n";
    return 0;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

int Fingerprint(const std::vector<std::string>& args)
{
    // With no file the default `id_rsa.pub` is used; more than one file is a usage error.
    if (args.size() > 1)
        return Usage("fingerprint: one file at most");
    std::string path;
    if (args.empty()) {
        std::string dir;
        if (!TavAuthDir(dir, false))
            return g_exitFailed;
        path = dir + "/id_rsa.pub";
    } else {
        path = args[0];
    }
    // A private key is recognised by its PEM armour (read only that much).
    char head[12] = {0};
    // `O_NONBLOCK` keeps the open from hanging on a FIFO. 11 bytes are read into a 12-byte zeroed
    // buffer, so `head` is always a terminated string.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail("cannot open " + path + ": " + strerror(errno));
    ssize_t n = read(fd, head, sizeof(head) - 1);
    close(fd);
    // A short read still works with `StartsWith`: the NUL after the bytes read ends the comparison
    // as a mismatch.
    if (n > 0 && StartsWith(head, "-----BEGIN")) {
        Tav::Auth::PKCrypto::PublicKey key;
        if (!Tav::Auth::PKCrypto::LoadPublicKey(path, key))
            return Fail("cannot read the private key " + path);
        std::cout << "(private key " << path << ") " << key.Fingerprint() << "\n";
        return 0;
    }
    Tav::Auth::PublicKeysFile keys;
    if (!keys.Load(path))
        return Fail("cannot read the keys in " + path);
    // Prints one "name fingerprint" line per key, in the order the loaded key map iterates.
    for (const auto& k : keys.Keys())
        std::cout << k.first << " " << k.second.Fingerprint() << "\n";
    return 0;
}

// The daemon's key from standard input: the JSON of 'dorvikc getkey' or a
// key line.
bool ReadOfferedKey(std::string& name, Tav::Auth::PKCrypto::PublicKey& key, std::string& why)
{
    std::string input;
    char buf[4096];
    size_t got;
    // The size limit is checked after each append, so up to 64 KiB plus one 4096-byte block may be
    // read before the input is refused.
    while ((got = fread(buf, 1, sizeof(buf), stdin)) > 0) {
        input.append(buf, got);
        if (input.size() > g_maxInput) {
            why = "standard input is over 64 KiB";
            return false;
        }
    }
    // The first non-whitespace character decides the format: '{' means JSON, anything else means
    // key lines.
    size_t start = input.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        why = "nothing on standard input";
        return false;
    }
    if (input[start] == '{') {
        Json::Value root;
        Json::Reader reader;
        if (!reader.parse(input, root) || !root.isObject()) {
            why = "standard input is not valid JSON";
            return false;
        }
        const Json::Value& type = root["type"];
        const Json::Value& k = root["key"];
        // Only an object of type "serverKey" whose "key" holds a string "key" and a string "name"
        // is accepted; other fields are ignored.
        if (!type.isString() || type.asString() != "serverKey" || !k.isObject() ||
            !k["key"].isString() || !k["name"].isString()) {
            why = "expected {\"key\":{\"key\":...,\"name\":...},\"type\":\"serverKey\"}";
            return false;
        }
        name = k["name"].asString();
        if (!Tav::Auth::PKCrypto::PublicKey::ValidName(name)) {
            why = "the daemon's name is not a valid key name";
            return false;
        }
        if (!Tav::Auth::PKCrypto::PublicKey::FromBase64String(k["key"].asString(), key)) {
            why = "the daemon's key is not an ssh-ed25519 key";
            return false;
        }
        return true;
    }
    Tav::Auth::PublicKeysFile lines;
    if (!lines.Parse(input, "standard input")) {
        why = "standard input holds no valid key line";
        return false;
    }
    // Exactly one key is allowed, so the name and key to trust are never ambiguous.
    if (lines.Keys().size() != 1) {
        why = "standard input must hold exactly one key";
        return false;
    }
    name = lines.Keys().begin()->first;
    key = lines.Keys().begin()->second;
    return true;
}

// Reads the offered key, shows it, checks it against the file, confirms unless --yes was given,
// then appends one line.
int Trust(const std::vector<std::string>& args)
{
    std::string path;
    bool yes = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // `-f` takes the next argument; `--yes` and `-y` skip the terminal question.
        if (args[i] == "-f" && i + 1 < args.size())
            path = args[++i];
        else if (args[i] == "--yes" || args[i] == "-y")
            yes = true;
        else
            return Usage("trust: unexpected argument '" + args[i] + "'");
    }
    if (path.empty()) {
        std::string dir;
        if (!TavAuthDir(dir, true))
            return g_exitFailed;
        path = dir + "/known_daemons";
    }

    std::string name, why;
    Tav::Auth::PKCrypto::PublicKey key;
    if (!ReadOfferedKey(name, key, why))
        return Fail(why);
    // The name and fingerprint are printed before any check or question, so they appear even when
    // trust is refused. The flush puts them out before a prompt goes to the terminal.
    std::cout << "Daemon key: " << name << " " << key.Fingerprint() << "\n" << std::flush;

    bool existing = Exists(path);
    if (existing) {
        Tav::Auth::PublicKeysFile known;
        if (!known.Load(path))
            return Fail("cannot read " + path + "; not changed");
        // Entries are checked in the file's order. An exact match ends with 0 and leaves the file
        // unchanged. A clash of name or of key refuses at the first entry that shows it.
        for (const auto& k : known.Keys()) {
            if (k.first == name && k.second == key) {
                std::cout << name << " is already trusted in " << path << "\n";
                return 0;
            }
            if (k.first == name)
                return Fail("the name " + name + " is bound to another key (" +
                            k.second.Fingerprint() + ") in " + path +
                            "; remove that line first if the daemon's key really changed");
            if (k.second == key)
                return Fail("this key is already trusted under the name " + k.first + " in " +
                            path);
        }
    }
    if (!yes) {
        bool asked = false;
        if (!Confirm("Compare the fingerprint with the one the daemon shows. Trust " + name,
                     asked))
            return Fail(asked ? "not trusted" : "no terminal to confirm on; check the fingerprint and use --yes");
    }

    // `O_APPEND` adds after whatever is there. `O_NOFOLLOW` refuses a symbolic link at the path.
    // Mode 0600 applies only when the file is created here.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail("cannot open " + path + ": " + strerror(errno));
    std::string line = key.ToLine(name) + "\n";
    // Keep lines apart when the file does not end in a line feed.
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        int rfd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (rfd >= 0) {
            // A failed read of the last byte counts as a line feed, so no extra line break is
            // added.
            if (pread(rfd, &last, 1, st.st_size - 1) != 1)
                last = '\n';
            close(rfd);
        }
        if (last != '\n')
            line.insert(0, "\n");
    }
    ssize_t w = write(fd, line.data(), line.size());
    int err = errno;
    // Success needs a complete write and a successful `fsync`. For a short write or a failed
    // `fsync`, the reported error is the current errno, or EIO when errno is 0.
    bool ok = w == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    if (!ok && w >= 0)
        err = errno != 0 ? errno : EIO;
    // A failing `close` is reported only when everything before it succeeded, so an earlier error
    // is not replaced.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return Fail("cannot write " + path + ": " + strerror(err));
    std::cout << "Added " << name << " to " << path << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The library's log reaches standard error through `LOG_PERROR`, at "info" and above.
    Tav::SysLogger::Open("tavauth", LOG_PERROR, LOG_USER);
    Tav::SysLogger::MinimumPriority("info");

    std::vector<std::string> args(argv + 1, argv + argc);
    // `--help` or `-h` anywhere on the line prints the usage and exits 0, even next to an unknown
    // command.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << g_usage;
            return 0;
        }
    }
    if (args.empty())
        return Usage("no command");
    std::string command = args[0];
    // The subcommand receives only the arguments after its own name.
    args.erase(args.begin());
    if (command == "keygen")
        return Keygen(args);
    if (command == "fingerprint")
        return Fingerprint(args);
    if (command == "trust")
        return Trust(args);
    return Usage("unknown command '" + command + "'");
}
