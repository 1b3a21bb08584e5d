// The tavauth tool, run as a program (without a controlling terminal, so it
// can never ask), and the client's default files under the home directory,
// which the tests reach only inside a private mount namespace with a
// temporary directory bound over the home directory.
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "TavAuthTestUtil.hh"

using namespace TavAuthTest;

namespace {

// Outcome of one child run: `status` holds the exit code, or -1 when the child did not exit
// normally; `out` and `err` hold everything it wrote to standard output and standard error.
struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

// The build's tavauth (TAVAUTH_TOOL, set by the build), or $TAVAUTH_TOOL.
std::string Tool()
{
    // The environment variable wins over the compiled-in path, so the tests can be pointed at
    // another tavauth binary without rebuilding.
    const char* env = getenv("TAVAUTH_TOOL");
    return env != nullptr ? env : TAVAUTH_TOOL;
}

// Runs argv with input on standard input, in a new session (no terminal).
Result Exec(const std::vector<std::string>& argv, const std::string& input = std::string())
{
    Result r;
    TempDir io;
    // The child's three streams go through files in a temporary directory rather than pipes. The
    // parent therefore need not read while the child runs, and reads both outputs only after
    // `waitpid`.
    std::string in = io / "in", out = io / "out", err = io / "err";
    WriteFile(in, input, 0600);
    pid_t pid = fork();
    if (pid == 0) {
        // `setsid` makes the child a session leader with no controlling terminal. The tool's open
        // of `/dev/tty` then fails, so any confirmation it needs is refused instead of waiting for
        // an answer.
        setsid();
        int i = open(in.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // `execvp` searches `PATH`, so a bare name such as `ssh-keygen` resolves. If exec fails,
        // the child exits with 127, which no test treats as success.
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal gets -1, a value that can never equal an expected exit code of 0,
    // 1 or 2.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

// Prepends the tool's path to the subcommand arguments and runs it with `input` on standard input.
Result Tavauth(const std::vector<std::string>& args, const std::string& input = std::string())
{
    std::vector<std::string> argv = {Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, input);
}

mode_t Mode(const std::string& path)
{
    struct stat st;
    // Keeps only the permission, setuid, setgid and sticky bits. A failed `stat` yields 0, so a
    // missing file fails any comparison with an expected mode such as 0600.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Builds the JSON object that `trust` accepts as a daemon key. The two trailing newlines are
// whitespace that the tool's parser must pass over.
std::string GetkeyJson(const std::string& base64, const std::string& name)
{
    return "{\"key\":{\"key\":\"" + base64 + "\",\"name\":\"" + name +
           "\"},\"type\":\"serverKey\"}\n\n";
}

// Returns the whitespace-separated field `n`, counted from 0. For example, `Field("bob
// SHA256:xyz\n", 1)` reads "bob", then "SHA256:xyz", and returns the latter.
std::string Field(const std::string& line, int n)
{
    std::istringstream is(line);
    std::string f;
    for (int i = 0; i <= n; ++i)
        is >> f;
    return f;
}

TEST(TavauthTool, HelpAndCommandLineErrors)
{
    Result help = Tavauth({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only the first 40 characters are compared, which is exactly the length of the expected
    // prefix.
    EXPECT_EQ(help.out.compare(0, 40, "usage: tavauth keygen [-f PATH] [-n NAME"), 0) << help.out;
    EXPECT_NE(help.out.find("tavauth trust [-f FILE] [--yes]"), std::string::npos);
    // Each bad command line must exit with 2, print the usage on standard error, and write nothing
    // to standard output; the empty vector means no command at all.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"frobnicate"}, {"keygen", "-x"}, {"keygen", "-f"},
          {"fingerprint", "a", "b"}, {"trust", "--no"}}) {
        Result r = Tavauth(bad);
        EXPECT_EQ(r.status, 2) << (bad.empty() ? "(none)" : bad[0]);
        EXPECT_NE(r.err.find("usage: tavauth"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(TavauthTool, KeygenMakesAPairAndNeverOverwrites)
{
    TempDir dir;
    // `sub` does not exist yet, so keygen itself must create the key's directory, and with mode
    // 0700.
    std::string path = dir / "sub/id";
    Result r = Tavauth({"keygen", "-f", path, "-n", "alice@host"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Mode(dir / "sub"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(path + ".pub"), 0644u);
    Tav::Auth::PublicKeysFile pub;
    ASSERT_TRUE(pub.Load(path + ".pub"));
    ASSERT_EQ(pub.Keys().count("alice@host"), 1u);
    std::string fp = pub.Keys().at("alice@host").Fingerprint();
    EXPECT_NE(r.out.find("Fingerprint: " + fp + " alice@host\n"), std::string::npos) << r.out;

    // With no terminal the overwrite cannot be confirmed, so the second keygen must fail with
    // status 1 and leave the private key byte for byte as it was.
    std::string before = ReadFile(path);
    Result again = Tavauth({"keygen", "-f", path, "-n", "alice@host"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists; not overwritten"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(path), before);

    // A name containing a space is rejected before any file is written, so `x` must not exist
    // afterwards.
    Result badName = Tavauth({"keygen", "-f", dir / "x", "-n", "two words"});
    EXPECT_EQ(badName.status, 1);
    EXPECT_NE(access((dir / "x").c_str(), F_OK), 0);
}

TEST(TavauthTool, FingerprintAgreesWithSshKeygen)
{
    TempDir dir;
    std::string path = dir / "id";
    ASSERT_EQ(Tavauth({"keygen", "-f", path, "-n", "bob"}).status, 0);
    Result pub = Tavauth({"fingerprint", path + ".pub"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    Result priv = Tavauth({"fingerprint", path});
    ASSERT_EQ(priv.status, 0) << priv.err;
    // The output is "name fingerprint", so field 1 is the fingerprint; the next line pins down the
    // whole output.
    std::string fp = Field(pub.out, 1);
    EXPECT_EQ(pub.out, "bob " + fp + "\n");
    EXPECT_NE(priv.out.find(fp), std::string::npos);
    // `ssh-keygen -l` also prints the fingerprint as field 1. The comparison runs only when
    // ssh-keygen ran successfully, so the test still passes on hosts without it.
    Result ssh = Exec({"ssh-keygen", "-l", "-E", "sha256", "-f", path + ".pub"});
    if (ssh.status == 0) {
        EXPECT_EQ(Field(ssh.out, 1), fp) << ssh.out;
    }
    Result missing = Tavauth({"fingerprint", dir / "none"});
    EXPECT_EQ(missing.status, 1);
    // The error message must name the path that could not be opened.
    EXPECT_NE(missing.err.find(dir / "none"), std::string::npos);
}

TEST(TavauthTool, TrustAppendsOnlyWhatIsConfirmedAndConsistent)
{
    TempDir dir;
    ASSERT_EQ(Tavauth({"keygen", "-f", dir / "d1", "-n", "x"}).status, 0);
    ASSERT_EQ(Tavauth({"keygen", "-f", dir / "d2", "-n", "y"}).status, 0);
    // A `.pub` line is "ssh-ed25519 BASE64 NAME", so field 1 is the key's base64 text.
    std::string b1 = Field(ReadFile(dir / "d1.pub"), 1);
    std::string b2 = Field(ReadFile(dir / "d2.pub"), 1);
    std::string known = dir / "known_daemons";

    // No terminal and no --yes: shown, not added.
    Result unconfirmed = Tavauth({"trust", "-f", known}, GetkeyJson(b1, "garage"));
    EXPECT_EQ(unconfirmed.status, 1);
    EXPECT_EQ(unconfirmed.out.compare(0, 19, "Daemon key: garage "), 0) << unconfirmed.out;
    EXPECT_NE(unconfirmed.out.find("SHA256:"), std::string::npos);
    // Refusing must not even create the known-daemons file.
    EXPECT_NE(access(known.c_str(), F_OK), 0);

    Result added = Tavauth({"trust", "-f", known, "--yes"}, GetkeyJson(b1, "garage"));
    ASSERT_EQ(added.status, 0) << added.err;
    // The line written is exactly type, base64 and name, and the new file's mode is 0600.
    EXPECT_EQ(ReadFile(known), "ssh-ed25519 " + b1 + " garage\n");
    EXPECT_EQ(Mode(known), 0600u);

    // The same again changes nothing; a key line works as input too.
    Result same = Tavauth({"trust", "-f", known, "--yes"}, "ssh-ed25519 " + b1 + " garage\n");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(ReadFile(known), "ssh-ed25519 " + b1 + " garage\n");

    struct Refused
    {
        const char* what;
        std::string input;
    };
    // Every entry here must exit with 1, explain itself on standard error, and leave the file as
    // it was. The "bad key" entry shifts the base64 text by one character.
    const std::vector<Refused> refused = {
        {"name bound to another key", GetkeyJson(b2, "garage")},
        {"key under another name", GetkeyJson(b1, "barn")},
        {"not JSON", "{\"key\":"},
        {"wrong type", "{\"key\":{\"key\":\"" + b2 + "\",\"name\":\"shed\"},\"type\":\"clientKey\"}"},
        {"bad key", GetkeyJson(b2.substr(1) + "A", "shed")},
        {"bad name", GetkeyJson(b2, "my shed")},
        {"ssh-rsa line", "ssh-rsa " + b2 + " shed\n"},
        {"empty", ""},
    };
    for (const Refused& r : refused) {
        Result res = Tavauth({"trust", "-f", known, "--yes"}, r.input);
        EXPECT_EQ(res.status, 1) << r.what;
        EXPECT_FALSE(res.err.empty()) << r.what;
        EXPECT_EQ(ReadFile(known), "ssh-ed25519 " + b1 + " garage\n") << r.what;
    }

    // A new name with a new key is appended, and reloading the file yields both entries.
    Result second = Tavauth({"trust", "-f", known, "--yes"}, GetkeyJson(b2, "shed"));
    ASSERT_EQ(second.status, 0) << second.err;
    Tav::Auth::PublicKeysFile f;
    ASSERT_TRUE(f.Load(known));
    EXPECT_EQ(f.Keys().size(), 2u);
    EXPECT_EQ(f.Keys().at("shed").ToBase64String(), b2);
}

// Runs body in a child with a private mount namespace in which a temporary
// directory is bound over the euid's home directory; $HOME points elsewhere,
// since the library must use the password database. The child's exit
// status is the result (0 = all well).
int InPrivateHome(const std::string& tmp, const std::function<int()>& body)
{
    // The child is the one that changes namespaces, so the test process keeps its own mounts and
    // the real home directory is never touched.
    pid_t pid = fork();
    if (pid == 0) {
        struct passwd* pw = getpwuid(geteuid());
        // Making "/" recursively private before the bind stops the bind mount from propagating
        // back to the parent's namespace. Exit code 77 tells the caller to skip the test rather
        // than fail it.
        if (pw == nullptr || unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(tmp.c_str(), pw->pw_dir, nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        setenv("HOME", "/nonexistent", 1);
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // 100 marks a child that did not exit normally; the body's own codes run from 0 to 5.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(TavauthTool, DefaultsLiveUnderTheHomeDirectory)
{
    // `unshare(CLONE_NEWNS)` and `mount` need root here, so without it the test is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    TempDir home;
    // The bound directory stands in for the home directory, so it is given the private mode a home
    // would have.
    ASSERT_EQ(chmod(home.Path().c_str(), 0700), 0);
    TempDir daemon;
    std::string daemonLine;
    // `daemonLine` is later fed to `trust` and must then equal `known_daemons` byte for byte.
    Identities::Generate(daemon / "daemon_key", "dorvikd", daemonLine);

    // Each step returns its own code, so a failing rc identifies the step that failed.
    int rc = InPrivateHome(home.Path(), [&] {
        Result keygen = Tavauth({"keygen", "-n", "tester@box"});
        if (keygen.status != 0)
            return 1;
        Result trust = Tavauth({"trust", "--yes"}, daemonLine);
        if (trust.status != 0)
            return 2;
        // With no file argument, fingerprint reads `~/.tavauth/id_rsa.pub`, so the output must
        // begin with the name keygen was given.
        Result fp = Tavauth({"fingerprint"});
        if (fp.status != 0 || fp.out.compare(0, 11, "tester@box ") != 0)
            return 3;
        // The client's defaults, with an authorized key, reach the daemon.
        WriteFile(daemon / "authorized_clients", ReadFile(std::string(getpwuid(geteuid())->pw_dir) +
                                                          "/.tavauth/id_rsa.pub"),
                  0644);
        // The connected socket pair lets both sides of the handshake run in this one process.
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return 4;
        Side d;
        // The daemon side runs on a thread while the client authenticates on this one. `t.join()`
        // comes before `d` is read.
        std::thread t([&] {
            Tav::Auth::PeerAuthenticator a(daemon / "daemon_key", daemon / "authorized_clients");
            d.ok = a.Accept(fds[1], d.peer, d.secret);
        });
        // Empty paths make the client use its defaults under the home directory, which is what
        // this test checks.
        Tav::Auth::PeerAuthenticator client("", "");
        std::string peer, secret;
        bool ok = client.Authenticate(fds[0], peer, secret);
        t.join();
        // Each side must have succeeded and must have learned the other's name.
        if (!ok || !d.ok || peer != "dorvikd" || d.peer != "tester@box")
            return 5;
        return 0;
    });
    // 77 comes only from the namespace setup in `InPrivateHome`, not from the body.
    if (rc == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
    // The bind existed only inside the child's namespace, so here the files are read straight from
    // the temporary directory.
    EXPECT_EQ(Mode(home / ".tavauth"), 0700u);
    EXPECT_EQ(Mode(home / ".tavauth/id_rsa"), 0600u);
    EXPECT_EQ(Mode(home / ".tavauth/known_daemons"), 0600u);
    EXPECT_EQ(ReadFile(home / ".tavauth/known_daemons"), daemonLine);
}

}  // namespace
