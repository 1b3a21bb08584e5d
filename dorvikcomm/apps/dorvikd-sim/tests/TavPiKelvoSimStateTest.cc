/*
 * Tests SimState, which keeps the daemon's files in one directory, and WriteFileAtomically, which
 * replaces a file whole. Create makes the directory and its files on first start, or checks and
 * reloads them on later starts, and writes a line to its notes stream only when it makes a new
 * daemon key. Client keys enter the pending list and move to the authorized list through Approve,
 * unless they are added as pairing. The fixture gives each test a fresh temporary top directory;
 * the state directory beneath it does not exist yet, so Create has to make it.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "TavPiKelvoSimState.hh"
#include "TavPublicKeysFile.hh"
#include "TavSysLogger.hh"

using Tav::Auth::PublicKeysFile;
using Tav::Auth::PKCrypto::PublicKey;
using Tav::Pi::Kelvo::SimState;
using Tav::Pi::Kelvo::WriteFileAtomically;

namespace {

class SimStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The authentication library explains its refusals in the log.
        Tav::SysLogger::Open("SimStateTest", LOG_PERROR, LOG_USER);
        char pattern[] = "/tmp/simstate.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        _top = pattern;
        _dir = _top + "/state";
    }
    void TearDown() override
    {
        // The whole temporary tree goes, generated client keys included, and the log is closed.
        std::system(("rm -rf '" + _top + "'").c_str());
        Tav::SysLogger::Close();
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
        // lstat reports a link's own mode rather than its target's. The mask keeps the permission
        // bits along with the set-id and sticky bits.
        return st.st_mode & 07777;
    }
    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::set<std::string> Names(const std::string& dir)
    {
        std::set<std::string> names;
        DIR* d = opendir(dir.c_str());
        EXPECT_NE(nullptr, d);
        // If opendir failed, the failure is recorded and the set comes back empty.
        while (struct dirent* e = d ? readdir(d) : nullptr) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        if (d) {
            closedir(d);
        }
        return names;
    }
    // A client key made by the library: its Base64 field.
    std::string ClientKey(const std::string& name)
    {
        // Client key files are made beside the state directory, not inside it, so they never
        // appear in Names(_dir).
        std::string path = _top + "/" + name;
        EXPECT_TRUE(Tav::Auth::PKCrypto::GenerateKeyFiles(path, name));
        PublicKey key;
        EXPECT_TRUE(Tav::Auth::PKCrypto::LoadPublicKey(path, key));
        return key.ToBase64String();
    }
    static std::map<std::string, PublicKey> Keys(const std::string& path)
    {
        PublicKeysFile file;
        EXPECT_TRUE(file.Load(path)) << path;
        // Keys are mapped by name, so tests can count or look up one name.
        return file.Keys();
    }

    std::string _top;
    std::string _dir;
};

}  // namespace

TEST_F(SimStateTest, FirstStartMakesEveryFileWithItsMode)
{
    SimState state(_dir);
    std::ostringstream notes;
    std::string fault;
    ASSERT_TRUE(state.Create("garage", notes, fault)) << fault;

    EXPECT_EQ(0700u, Mode(_dir));
    EXPECT_EQ(0600u, Mode(state.KeyPath()));
    EXPECT_EQ(0600u, Mode(state.AuthorizedPath()));
    EXPECT_EQ(0600u, Mode(state.PendingPath()));
    EXPECT_EQ(0600u, Mode(state.GroupKeyPath()));
    // Exactly these six names: no temporary files remain after the writes.
    EXPECT_EQ((std::set<std::string>{"daemon_key", "daemon_key.pub", "authorized_clients",
                                     "pending_clients", "group_key", "lock"}),
              Names(_dir));

    std::string group = Contents(state.GroupKeyPath());
    // The group key file holds 33 bytes, the first of them 0x02, and GroupKey() returns those same
    // bytes.
    ASSERT_EQ(33u, group.size());
    EXPECT_EQ('\x02', group[0]);
    EXPECT_EQ(group, state.GroupKey());

    EXPECT_EQ("garage", state.KeyName());
    auto pub = Keys(state.PublicKeyPath());
    ASSERT_EQ(1u, pub.size());
    EXPECT_EQ("garage", pub.begin()->first);
    EXPECT_EQ(state.PublicKey(), pub.begin()->second);
    // The only note on a first start names the new key and its fingerprint.
    EXPECT_EQ("dorvikd-sim: created the daemon key garage " + state.PublicKey().Fingerprint() +
                  "\n",
              notes.str());
    EXPECT_TRUE(Keys(state.AuthorizedPath()).empty());
}

TEST_F(SimStateTest, RestartKeepsKeysAndSaysNothing)
{
    std::ostringstream notes;
    std::string fault;
    SimState first(_dir);
    ASSERT_TRUE(first.Create("garage", notes, fault)) << fault;
    SimState second(_dir);
    std::ostringstream again;
    // On restart the existing key is kept: the new name is ignored, and nothing is noted.
    ASSERT_TRUE(second.Create("other-name", again, fault)) << fault;
    EXPECT_EQ("", again.str());
    EXPECT_EQ(first.GroupKey(), second.GroupKey());
    EXPECT_EQ(first.PublicKey(), second.PublicKey());
    EXPECT_EQ("garage", second.KeyName());
}

TEST_F(SimStateTest, RefusesUnsafeOrDamagedState)
{
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so each converts to a plain function pointer.
        void (*spoil)(const SimState&);
        const char* fault;
    };
    const Case cases[] = {
        {"shared group key", [](const SimState& s) { chmod(s.GroupKeyPath().c_str(), 0640); },
         "readable or writable by group or others"},
        {"short group key",
         [](const SimState& s) { truncate(s.GroupKeyPath().c_str(), 32); },
         "does not hold a group key"},
        {"open directory", [](const SimState& s) { chmod(s.Dir().c_str(), 0777); },
         "is writable by group or others"},
        {"bad key list",
         [](const SimState& s) { std::ofstream(s.PendingPath()) << "ssh-rsa AAAA x\n"; },
         "pending_clients is not a valid file of key lines"},
    };
    for (const Case& c : cases) {
        // Each case starts from a freshly made state, spoils one thing, and expects the next
        // Create to refuse.
        std::system(("rm -rf '" + _dir + "'").c_str());
        std::ostringstream notes;
        std::string fault;
        SimState made(_dir);
        ASSERT_TRUE(made.Create("garage", notes, fault)) << fault;
        c.spoil(made);
        SimState state(_dir);
        EXPECT_FALSE(state.Create("garage", notes, fault)) << c.what;
        EXPECT_NE(std::string::npos, fault.find(c.fault)) << c.what << ": " << fault;
    }
}

TEST_F(SimStateTest, ClientKeysGoPendingThenApproved)
{
    SimState state(_dir);
    std::ostringstream notes;
    std::string why;
    ASSERT_TRUE(state.Create("garage", notes, why)) << why;
    const std::string alice = ClientKey("alice");
    const std::string bob = ClientKey("bob");

    // A repeat of the same name and key is reported as already there. A known name with another
    // key, a known key under another name, a name with a space, and a key with its first character
    // cut off are all refused.
    EXPECT_EQ(SimState::e_added, state.AddClientKey("alice", alice, false, why)) << why;
    EXPECT_EQ(SimState::e_alreadyThere, state.AddClientKey("alice", alice, false, why));
    EXPECT_EQ(SimState::e_refused, state.AddClientKey("alice", bob, false, why));
    EXPECT_EQ(SimState::e_refused, state.AddClientKey("alice2", alice, false, why));
    EXPECT_EQ(SimState::e_refused, state.AddClientKey("bad name", bob, false, why));
    EXPECT_EQ(SimState::e_refused, state.AddClientKey("bob", bob.substr(1), false, why));
    EXPECT_EQ(1u, Keys(state.PendingPath()).count("alice"));
    EXPECT_TRUE(Keys(state.AuthorizedPath()).empty());

    std::string fingerprint;
    std::string fault;
    EXPECT_FALSE(state.Approve("bob", fingerprint, fault));
    EXPECT_NE(std::string::npos, fault.find("no pending key is named bob")) << fault;
    // Approve moves the key from pending to authorized and returns its fingerprint; the authorized
    // file keeps mode 0600.
    ASSERT_TRUE(state.Approve("alice", fingerprint, fault)) << fault;
    PublicKey aliceKey;
    ASSERT_TRUE(PublicKey::FromBase64String(alice, aliceKey));
    EXPECT_EQ(aliceKey.Fingerprint(), fingerprint);
    auto authorized = Keys(state.AuthorizedPath());
    ASSERT_EQ(1u, authorized.count("alice"));
    EXPECT_EQ(aliceKey, authorized["alice"]);
    EXPECT_TRUE(Keys(state.PendingPath()).empty());
    EXPECT_EQ(0600u, Mode(state.AuthorizedPath()));

    // Pairing puts a key straight into the authorized list.
    EXPECT_EQ(SimState::e_added, state.AddClientKey("bob", bob, true, why)) << why;
    EXPECT_EQ(2u, Keys(state.AuthorizedPath()).size());
    // A key already authorized counts as already there even when it is asked to go pending.
    EXPECT_EQ(SimState::e_alreadyThere, state.AddClientKey("bob", bob, false, why));
}

TEST_F(SimStateTest, ApproveKeepsTheOperatorsLines)
{
    SimState state(_dir);
    std::ostringstream notes;
    std::string why;
    ASSERT_TRUE(state.Create("garage", notes, why)) << why;
    const std::string alice = ClientKey("alice");
    PublicKey aliceKey;
    ASSERT_TRUE(PublicKey::FromBase64String(alice, aliceKey));
    std::string comment = "# door users\n";
    ASSERT_TRUE(WriteFileAtomically(state.AuthorizedPath(), comment, 0600, why)) << why;
    ASSERT_EQ(SimState::e_added, state.AddClientKey("alice", alice, false, why)) << why;
    std::string fingerprint;
    ASSERT_TRUE(state.Approve("alice", fingerprint, why)) << why;
    // Approve appends its key line after the lines already in the file, comments included.
    EXPECT_EQ(comment + aliceKey.ToLine("alice") + "\n", Contents(state.AuthorizedPath()));
}

TEST_F(SimStateTest, AtomicWriteReplacesWholeAndLeavesNothingBehind)
{
    ASSERT_EQ(0, mkdir(_dir.c_str(), 0700));
    const std::string path = _dir + "/file";
    std::string fault;
    ASSERT_TRUE(WriteFileAtomically(path, "first\n", 0644, fault)) << fault;
    ASSERT_TRUE(WriteFileAtomically(path, std::string("sec\0ond", 7), 0600, fault)) << fault;
    // The whole content is replaced, an embedded NUL included, and the file takes the new mode
    // even though it existed with 0644.
    EXPECT_EQ(std::string("sec\0ond", 7), Contents(path));
    EXPECT_EQ(0600u, Mode(path));
    EXPECT_EQ(std::set<std::string>{"file"}, Names(_dir));

    // A missing parent directory makes the write fail with the system's error text and leaves
    // nothing behind.
    EXPECT_FALSE(WriteFileAtomically(_dir + "/missing/file", "x", 0600, fault));
    EXPECT_NE(std::string::npos, fault.find("No such file or directory")) << fault;
    EXPECT_EQ(std::set<std::string>{"file"}, Names(_dir));
}
