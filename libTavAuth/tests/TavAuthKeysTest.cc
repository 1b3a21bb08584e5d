// Key files: the permission checks of the handshake, the strict reading of
// key lines, and agreement with OpenSSH and OpenSSL on the formats.
#include <sys/wait.h>

#include "TavAuthTestUtil.hh"

using namespace TavAuthTest;
using Tav::Auth::PublicKeysFile;
using Tav::Auth::PKCrypto::PublicKey;

namespace {

// Output and exit status of a shell command; status -1 when it could not
// run.
std::string Command(const std::string& cmd, int& status)
{
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool Have(const char* tool)
{
    int status;
    Command(std::string("command -v ") + tool, status);
    return status == 0;
}

// A key line built here, from the blob layout of RFC 4253 and RFC 8709.
std::string Blob(const std::string& type, const std::string& key)
{
    auto str = [](const std::string& s) {
        std::string len(4, '\0');
        len[3] = static_cast<char>(s.size());
        return len + s;
    };
    return str(type) + str(key);
}

std::string Line(const std::string& key, const std::string& name,
                 const std::string& type = "ssh-ed25519")
{
    return "ssh-ed25519 " + Base64(Blob(type, key)) + " " + name + "\n";
}

std::string Key(int i)
{
    std::string k(32, '\0');
    for (int j = 0; j < 32; ++j)
        k[j] = static_cast<char>(i * 7 + j * 13 + 1);
    k[0] = static_cast<char>(i);
    k[1] = static_cast<char>(i >> 8);
    return k;
}

class KeyFiles : public LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        Secret(ids.ClientSeed());
        Secret(ids.DaemonSeed());
    }
    // Authenticate with the given key and trust files; the daemon's end
    // must not have received a byte.
    bool ClientWith(const std::string& key, const std::string& trust, bool* sentNothing)
    {
        int p[2];
        SocketPair(p);
        Tav::Auth::PeerAuthenticator a(key, trust);
        std::string peer, secret;
        bool ok = a.Authenticate(p[0], peer, secret);
        struct pollfd pfd = {p[1], POLLIN, 0};
        *sentNothing = poll(&pfd, 1, 0) == 0;
        close(p[0]);
        close(p[1]);
        return ok;
    }
    std::string LastLine(const std::string& role)
    {
        std::vector<std::string> l = LogLines(role);
        return l.empty() ? std::string() : l.back();
    }
    Identities ids;
};

TEST_F(KeyFiles, BadPrivateKeyFailsBeforeAnyByteIsSent)
{
    const std::string good = ReadFile(ids.clientKey);
    struct Case
    {
        const char* what;
        std::function<std::string()> make;
    };
    const std::vector<Case> cases = {
        {"mode 0640", [&] { WriteFile(ids.dir / "k0640", good, 0640); return ids.dir / "k0640"; }},
        {"mode 0644", [&] { WriteFile(ids.dir / "k0644", good, 0644); return ids.dir / "k0644"; }},
        {"mode 0604", [&] { WriteFile(ids.dir / "k0604", good, 0604); return ids.dir / "k0604"; }},
        {"symbolic link",
         [&] {
             EXPECT_EQ(symlink(ids.clientKey.c_str(), (ids.dir / "klink").c_str()), 0);
             return ids.dir / "klink";
         }},
        {"group-writable directory",
         [&] {
             std::string sub = ids.dir / "gw";
             EXPECT_EQ(mkdir(sub.c_str(), 0700), 0);
             EXPECT_EQ(chmod(sub.c_str(), 0770), 0);
             WriteFile(sub + "/key", good, 0600);
             return sub + "/key";
         }},
        {"missing", [&] { return ids.dir / "nothing-here"; }},
    };
    for (const Case& c : cases) {
        std::string path = c.make();
        bool nothing = false;
        EXPECT_FALSE(ClientWith(path, ids.knownDaemons, &nothing)) << c.what;
        EXPECT_TRUE(nothing) << c.what;
        EXPECT_NE(LastLine("client").find(": key_file_perms"), std::string::npos)
            << c.what << ": " << LastLine("client");
    }
    EXPECT_EQ(LogLines("client").size(), cases.size());
}

TEST_F(KeyFiles, ForeignOwnedPrivateKeyFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    std::string path = ids.dir / "foreign";
    WriteFile(path, ReadFile(ids.clientKey), 0600);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    bool nothing = false;
    EXPECT_FALSE(ClientWith(path, ids.knownDaemons, &nothing));
    EXPECT_TRUE(nothing);
    EXPECT_NE(LastLine("client").find(": key_file_perms"), std::string::npos) << LastLine("client");

    // The daemon's key is held to the same rule.
    WriteFile(ids.daemonKey, ReadFile(ids.daemonKey), 0644);
    int p[2];
    SocketPair(p);
    Tav::Auth::PeerAuthenticator d(ids.daemonKey, ids.authorizedClients);
    std::string peer, secret;
    EXPECT_FALSE(d.Accept(p[1], peer, secret));
    EXPECT_NE(LastLine("daemon").find(": key_file_perms"), std::string::npos) << LastLine("daemon");
    close(p[0]);
    close(p[1]);
}

TEST_F(KeyFiles, WritableTrustFileIsRefused)
{
    struct Case
    {
        const char* what;
        std::function<std::string()> make;
    };
    const std::vector<Case> cases = {
        {"group-writable file",
         [&] { WriteFile(ids.dir / "t0664", ids.daemonLine, 0664); return ids.dir / "t0664"; }},
        {"world-writable file",
         [&] { WriteFile(ids.dir / "t0646", ids.daemonLine, 0646); return ids.dir / "t0646"; }},
        {"group-writable directory",
         [&] {
             std::string sub = ids.dir / "gw";
             mkdir(sub.c_str(), 0700);
             EXPECT_EQ(chmod(sub.c_str(), 0770), 0);
             WriteFile(sub + "/known", ids.daemonLine, 0644);
             return sub + "/known";
         }},
        {"world-writable directory",
         [&] {
             std::string sub = ids.dir / "ww";
             mkdir(sub.c_str(), 0700);
             EXPECT_EQ(chmod(sub.c_str(), 0777), 0);
             WriteFile(sub + "/known", ids.daemonLine, 0644);
             return sub + "/known";
         }},
        {"symbolic link",
         [&] {
             symlink(ids.knownDaemons.c_str(), (ids.dir / "tlink").c_str());
             return ids.dir / "tlink";
         }},
    };
    for (const Case& c : cases) {
        std::string path = c.make();
        bool nothing = false;
        EXPECT_FALSE(ClientWith(ids.clientKey, path, &nothing)) << c.what;
        EXPECT_TRUE(nothing) << c.what;
        EXPECT_NE(LastLine("client").find(": trust_file_perms"), std::string::npos)
            << c.what << ": " << LastLine("client");
    }
    // The daemon's authorized_clients likewise.
    WriteFile(ids.authorizedClients, ids.clientLine, 0666);
    int p[2];
    SocketPair(p);
    Tav::Auth::PeerAuthenticator d(ids.daemonKey, ids.authorizedClients);
    std::string peer, secret;
    EXPECT_FALSE(d.Accept(p[1], peer, secret));
    EXPECT_NE(LastLine("daemon").find(": trust_file_perms"), std::string::npos) << LastLine("daemon");
    close(p[0]);
    close(p[1]);

    if (geteuid() == 0) {
        // Owned by someone else (not root): refused; owned by root: fine.
        WriteFile(ids.dir / "foreign", ids.daemonLine, 0644);
        ASSERT_EQ(chown((ids.dir / "foreign").c_str(), 65534, 65534), 0);
        bool nothing = false;
        EXPECT_FALSE(ClientWith(ids.clientKey, ids.dir / "foreign", &nothing));
        EXPECT_NE(LastLine("client").find(": trust_file_perms"), std::string::npos);
    }
}

struct LoadCase
{
    const char* what;
    std::string file;  // name inside the directory
    std::string content;
    bool ok;
};

TEST_F(KeyFiles, LoadAcceptsOnlyStrictKeyLines)
{
    const std::string k1 = Key(1), k2 = Key(2);
    std::string name64(64, 'n');
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += Line(Key(i + 10), "k" + std::to_string(i));
    std::string big = Line(k1, "one") + "#" + std::string(65536, 'c') + "\n";
    std::string b64 = Base64(Blob("ssh-ed25519", k1));
    std::string bang = b64;
    bang[20] = '!';
    const std::vector<LoadCase> cases = {
        {"one key", "id_rsa.pub", Line(k1, "alice@host"), true},
        {"comments, blank lines, CRLF", "known",
         "# daemons\n\n  ssh-ed25519 " + b64 + " garage\r\n\t" + Line(k2, "shed"), true},
        {"64-character name", "known", Line(k1, name64), true},
        {"ssh-rsa", "known", "ssh-rsa " + b64 + " old\n", false},
        {"'!' in the Base64", "known", "ssh-ed25519 " + bang + " x\n", false},
        {"padded Base64", "known", "ssh-ed25519 " + b64.substr(0, 67) + "= x\n", false},
        {"wrong inner type", "known", Line(k1, "x", "ssh-ed25518"), false},
        {"31-byte key", "known",
         "ssh-ed25519 " + Base64(Blob("ssh-ed25519", k1.substr(0, 31)) + "z") + " x\n", false},
        {"two keys in id_rsa.pub", "id_rsa.pub", Line(k1, "a") + Line(k2, "b"), false},
        {"no key in id_rsa.pub", "id_rsa.pub", "# empty\n", false},
        {"duplicate names", "known", Line(k1, "a") + Line(k2, "a"), false},
        {"duplicate keys", "known", Line(k1, "a") + Line(k1, "b"), false},
        {"65-character name", "known", Line(k1, name64 + "n"), false},
        {"name with a space-free bad character", "known", Line(k1, "a/b"), false},
        {"two fields", "known", "ssh-ed25519 " + b64 + "\n", false},
        {"four fields", "known", "ssh-ed25519 " + b64 + " a b\n", false},
        {"over 64 KiB", "known", big, false},
        {"257 keys", "known", many, false},
        {"256 keys", "known", many.substr(0, many.rfind("ssh-ed25519")), true},
    };
    size_t failures = 0;
    for (const LoadCase& c : cases) {
        std::string path = ids.dir / c.file;
        WriteFile(path, c.content, 0644);
        PublicKeysFile f;
        EXPECT_EQ(f.Load(path), c.ok) << c.what;
        if (!c.ok) {
            ++failures;
            EXPECT_TRUE(f.Keys().empty()) << c.what;
            std::vector<std::string> lines = LogLines("keys");
            ASSERT_EQ(lines.size(), failures) << c.what;
            EXPECT_NE(lines.back().find(": key_file_format ("), std::string::npos) << lines.back();
            EXPECT_NE(lines.back().find(path), std::string::npos) << lines.back();
        }
    }
    // The failing line is named, and an unsupported type by its name.
    WriteFile(ids.dir / "known", Line(k1, "a") + "\nssh-rsa " + b64 + " old\n", 0644);
    PublicKeysFile f;
    EXPECT_FALSE(f.Load(ids.dir / "known"));
    std::vector<std::string> lines = LogLines("keys");
    EXPECT_NE(lines.back().find(ids.dir / "known:3: key type ssh-rsa"), std::string::npos)
        << lines.back();

    // What a good file yields.
    WriteFile(ids.dir / "known", Line(k1, "garage") + Line(k2, "shed"), 0644);
    ASSERT_TRUE(f.Load(ids.dir / "known"));
    ASSERT_EQ(f.Keys().size(), 2u);
    EXPECT_EQ(f.Keys().begin()->first, "garage");
    EXPECT_EQ(f.Keys().at("garage").Bytes(), k1);
    EXPECT_EQ(f.Keys().at("shed").ToBase64String(), Base64(Blob("ssh-ed25519", k2)));
    EXPECT_EQ(f.Keys().at("shed").ToLine("shed") + "\n", Line(k2, "shed"));
}

TEST_F(KeyFiles, FingerprintsAgreeWithSshKeygen)
{
    if (!Have("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen not installed";
    PublicKeysFile f;
    ASSERT_TRUE(f.Load(ids.clientKey + ".pub"));
    ASSERT_EQ(f.Keys().size(), 1u);
    const PublicKey& key = f.Keys().at("alice");
    int status;
    std::string out = Command("ssh-keygen -l -E sha256 -f " + ids.clientKey + ".pub", status);
    ASSERT_EQ(status, 0) << out;
    // "256 SHA256:<fingerprint> alice (ED25519)"
    EXPECT_EQ(out, "256 " + key.Fingerprint() + " alice (ED25519)\n");
    EXPECT_EQ(key.Fingerprint().size(), 7u + 43u);
}

TEST_F(KeyFiles, PrivateKeysInteroperateWithOpenssl)
{
    if (!Have("openssl"))
        GTEST_SKIP() << "openssl not installed";
    int status;
    // Ours: OpenSSL reads it, and derives the same public key.
    std::string der = Command("openssl pkey -in " + ids.clientKey + " -pubout -outform DER", status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(der.size(), 44u);
    PublicKey ours;
    ASSERT_TRUE(Tav::Auth::PKCrypto::LoadPublicKey(ids.clientKey, ours));
    EXPECT_EQ(ours.Bytes(), der.substr(12));
    EXPECT_EQ(ours.ToLine("alice") + "\n", ids.clientLine);

    // OpenSSL's: we read it and a handshake runs on it.
    std::string theirs = ids.dir / "openssl_key";
    Command("openssl genpkey -algorithm ed25519 -out " + theirs, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0600), 0);
    Secret(PemSeed(ReadFile(theirs)));
    der = Command("openssl pkey -in " + theirs + " -pubout -outform DER", status);
    PublicKey key;
    ASSERT_TRUE(Tav::Auth::PKCrypto::LoadPublicKey(theirs, key));
    EXPECT_EQ(key.Bytes(), der.substr(12));
    WriteFile(ids.knownDaemons, key.ToLine("dorvikd") + "\n", 0644);
    ids.daemonKey = theirs;
    Outcome r = RunHandshake(ids);
    EXPECT_TRUE(r.client.ok);
    EXPECT_TRUE(r.daemon.ok);
    SecretHalves(r.client.secret);

    // Garbage in a PEM wrapper is a format error, not a crash.
    std::string junk = ids.dir / "junk";
    WriteFile(junk, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0600);
    EXPECT_FALSE(Tav::Auth::PKCrypto::LoadPublicKey(junk, key));
    EXPECT_NE(LastLine("key").find(": key_file_format"), std::string::npos) << LastLine("key");
}

TEST_F(KeyFiles, GenerateNeverOverwrites)
{
    std::string path = ids.dir / "new";
    ASSERT_TRUE(Tav::Auth::PKCrypto::GenerateKeyFiles(path, "bob@box"));
    Secret(PemSeed(ReadFile(path)));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((path + ".pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFile(path).compare(0, 28, "-----BEGIN PRIVATE KEY-----\n"), 0);
    std::string before = ReadFile(path);
    std::string pubBefore = ReadFile(path + ".pub");
    EXPECT_EQ(pubBefore.compare(0, 12, "ssh-ed25519 "), 0);
    EXPECT_EQ(pubBefore.substr(pubBefore.size() - 9), " bob@box\n");

    EXPECT_FALSE(Tav::Auth::PKCrypto::GenerateKeyFiles(path, "bob@box"));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(ReadFile(path + ".pub"), pubBefore);

    // A stray .pub alone also stops it, before a private key is written.
    std::string other = ids.dir / "other";
    WriteFile(other + ".pub", "keep me\n", 0644);
    EXPECT_FALSE(Tav::Auth::PKCrypto::GenerateKeyFiles(other, "x"));
    EXPECT_NE(access(other.c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(other + ".pub"), "keep me\n");

    EXPECT_FALSE(Tav::Auth::PKCrypto::GenerateKeyFiles(ids.dir / "third", "no spaces"));
    EXPECT_NE(access((ids.dir / "third").c_str(), F_OK), 0);
}

}  // namespace
