/*
 * Keeps the simulator's state directory: the daemon key pair, the authorized and pending client
 * key files and the group key. Apart from the freshly generated key pair, files are written
 * through WriteFileAtomically. Create and every change to the client key files run under the
 * object's mutex and then an flock on the directory's lock file, always in that order. Create
 * checks the directory, then fills in what is missing in a fixed order: key pair, authorized list,
 * pending list, group key. AddClientKey and Approve re-read both client files on each call, so
 * they see changes another process made in between.
 */
#include "TavPiKelvoSimState.hh"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "TavSvnTag.hh"
#include "TavSymCryptoMessage.hh"

static const Tav::SvnTag svntag(
    "@(#) $TavPath: dorvikcomm/apps/dorvikd-sim/TavPiKelvoSimState.cc 1 $");

namespace Tav {
namespace Pi {
namespace Kelvo {

namespace {

using Tav::Auth::PublicKeysFile;
typedef Tav::Auth::PKCrypto::PublicKey Key;

// The key files are small by the authentication library's own limit.
const size_t k_maxKeyFile = 64 * 1024;
// Length in bytes a group key must have, checked both when one is made and when one is read back,
// together with its first byte.
const size_t k_groupKeySize = 33;

// Builds a message such as "cannot open /state/group_key: No such file or directory"; err is
// passed in because calls made after the failing one may change errno.
std::string SysFault(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

// Directory part of path, used to fsync the directory after a rename: "a/b" gives "a", "b" gives
// ".", "/b" gives "/".
std::string DirName(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// Fsyncs the directory itself, so that a rename done inside it is on disk and not only the renamed
// file's data.
bool SyncDirectory(const std::string& dir, std::string& fault)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fault = SysFault("cannot open the directory", dir, errno);
        return false;
    }
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        fault = SysFault("cannot fsync the directory", dir, err);
        return false;
    }
    close(fd);
    return true;
}

// Loops because write may take only part of the buffer; an interrupted call is retried, and any
// other error returns false with errno left for the caller to read.
bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens path without following a symbolic link and fsyncs it; used on the files the key generator
// wrote, before they are renamed into place.
bool SyncFile(const std::string& path, std::string& fault)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fault = SysFault("cannot open", path, errno);
        return false;
    }
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        fault = SysFault("cannot fsync", path, err);
        return false;
    }
    close(fd);
    return true;
}

// Uses lstat, so a symbolic link counts as existing even when its target does not; only ENOENT
// means absent, and any other error is reported as a fault.
bool Exists(const std::string& path, bool& exists, std::string& fault)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        exists = true;
        return true;
    }
    if (errno == ENOENT) {
        exists = false;
        return true;
    }
    fault = SysFault("cannot examine", path, errno);
    return false;
}

// Succeeds when path is gone afterwards, including when it was never there; used to clear
// leftovers of a key generation that stopped halfway.
bool RemoveIfThere(const std::string& path, std::string& fault)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        fault = SysFault("cannot remove", path, errno);
        return false;
    }
    return true;
}

// Holds an exclusive flock on the state directory's lock file.
class DirLock
{
public:
    // Creates the lock file when missing and blocks until the exclusive flock is granted, retrying
    // after a signal; the lock lasts until the destructor closes the descriptor. A failure is kept
    // in _err and reported only through Held.
    explicit DirLock(const std::string& dir) : _fd(-1), _err(0)
    {
        _fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_fd < 0) {
            _err = errno;
            return;
        }
        while (flock(_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                _err = errno;
                close(_fd);
                _fd = -1;
                return;
            }
        }
    }
    ~DirLock()
    {
        if (_fd >= 0) {
            close(_fd);
        }
    }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

    bool Held(const std::string& dir, std::string& fault) const
    {
        if (_fd < 0) {
            fault = SysFault("cannot lock", dir + "/lock", _err);
        }
        return _fd >= 0;
    }

private:
    int _fd;
    int _err;
};

// Adds line as the new last line, first ending text with a newline if it lacks one: "a" plus "b"
// gives "a\nb\n", "" plus "b" gives "b\n".
std::string Appended(const std::string& text, const std::string& line)
{
    std::string out = text;
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    return out + line + "\n";
}

// The name under which keys holds key, or "".
std::string NameOf(const PublicKeysFile& keys, const Key& key)
{
    // Linear search by key value, since the file's lookup is by name; the first matching name
    // found is returned.
    for (const auto& entry : keys.Keys()) {
        if (entry.second == key) {
            return entry.first;
        }
    }
    return "";
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         std::string& fault)
{
    // The temporary name carries the process id and a per-process counter, so concurrent writers
    // in this or another process use distinct temporary files, and O_EXCL refuses one that already
    // exists.
    static std::atomic<unsigned> g_counter(0);
    std::string tmp = path + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." +
                      std::to_string(g_counter++);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        fault = SysFault("cannot create", tmp, errno);
        return false;
    }
    int err = 0;
    const char* what = "";
    // fchmod sets the mode exactly, since the mode given to open is reduced by the umask.
    if (fchmod(fd, mode) != 0) {
        err = errno;
        what = "cannot set the mode of";
    } else if (!WriteAll(fd, content)) {
        err = errno;
        what = "cannot write";
    } else if (fsync(fd) != 0) {
        err = errno;
        what = "cannot fsync";
    }
    // close is checked because a write error may surface only there; the first error recorded is
    // the one reported, and rename is tried only when every earlier step succeeded.
    if (close(fd) != 0 && err == 0) {
        err = errno;
        what = "cannot close";
    }
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        what = "cannot rename into place";
    }
    // On any failure up to here the temporary file is removed and path keeps its previous content.
    if (err != 0) {
        unlink(tmp.c_str());
        fault = SysFault(what, tmp, err);
        return false;
    }
    // The directory is fsynced after the rename so the new entry itself is durable; if this fails,
    // false is returned although path already holds the new content.
    return SyncDirectory(DirName(path), fault);
}

SimState::SimState(const std::string& dir) : _dir(dir)
{
    // Trailing slashes are stripped so the derived paths contain a single slash between parts; a
    // lone "/" is kept.
    while (_dir.size() > 1 && _dir.back() == '/') {
        _dir.pop_back();
    }
}

bool SimState::CheckDirectory(std::string& fault)
{
    struct stat st;
    if (lstat(_dir.c_str(), &st) != 0) {
        fault = SysFault("cannot examine the state directory", _dir, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fault = "the state directory " + _dir + " is not a directory";
        return false;
    }
    // The directory must belong to this user or to root and must not be writable by group or
    // others; because of lstat, a symbolic link in its place fails the directory test.
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        fault = "the state directory " + _dir + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        fault = "the state directory " + _dir + " is writable by group or others";
        return false;
    }
    return true;
}

bool SimState::OpenExisting(std::string& fault)
{
    return CheckDirectory(fault);
}

bool SimState::Create(const std::string& keyName, std::ostream& notes, std::string& fault)
{
    // An existing directory is accepted and its mode is checked next rather than set, so 0700
    // applies only to a directory made here.
    if (mkdir(_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fault = SysFault("cannot create the state directory", _dir, errno);
        return false;
    }
    if (!CheckDirectory(fault)) {
        return false;
    }
    // Mutex before flock, the same order as in AddClientKey and Approve; the && chain stops at the
    // first failing step, which leaves its fault set.
    std::lock_guard<std::mutex> guard(_mutex);
    DirLock lock(_dir);
    return lock.Held(_dir, fault) && EnsureKeyPair(keyName, notes, fault) &&
           EnsureKeyFile(AuthorizedPath(), fault) && EnsureKeyFile(PendingPath(), fault) &&
           EnsureGroupKey(fault);
}

bool SimState::EnsureKeyPair(const std::string& keyName, std::ostream& notes,
                             std::string& fault)
{
    bool exists = false;
    // Only the private file decides whether a pair is generated; an existing daemon_key is kept,
    // and daemon_key.pub is then checked against it or rewritten from it.
    if (!Exists(KeyPath(), exists, fault)) {
        return false;
    }
    bool created = false;
    if (!exists) {
        // A new pair is made under temporary names and renamed into place,
        // public half first: daemon_key exists only when complete.
        std::string fresh = KeyPath() + ".new";
        if (!RemoveIfThere(fresh, fault) || !RemoveIfThere(fresh + ".pub", fault)) {
            return false;
        }
        if (!Tav::Auth::PKCrypto::GenerateKeyFiles(fresh, keyName)) {
            fault = "cannot create the daemon key " + fresh;
            return false;
        }
        if (!SyncFile(fresh, fault) || !SyncFile(fresh + ".pub", fault)) {
            return false;
        }
        if (rename((fresh + ".pub").c_str(), PublicKeyPath().c_str()) != 0) {
            fault = SysFault("cannot rename into place", fresh + ".pub", errno);
            return false;
        }
        if (rename(fresh.c_str(), KeyPath().c_str()) != 0) {
            fault = SysFault("cannot rename into place", fresh, errno);
            return false;
        }
        if (!SyncDirectory(_dir, fault)) {
            return false;
        }
        created = true;
    }
    // The public key is loaded from the private key file, so it is the reference that
    // daemon_key.pub must match.
    Key key;
    if (!Tav::Auth::PKCrypto::LoadPublicKey(KeyPath(), key)) {
        fault = "cannot load the daemon key " + KeyPath();
        return false;
    }
    if (!Exists(PublicKeyPath(), exists, fault)) {
        return false;
    }
    std::string name = keyName;
    // An existing public file must hold exactly this key on one line, and the name found there
    // replaces keyName; a missing one is written from the loaded key under keyName with mode 0644.
    if (exists) {
        PublicKeysFile pub;
        if (!pub.Load(PublicKeyPath()) || pub.Keys().size() != 1) {
            fault = PublicKeyPath() + " does not hold exactly one valid key line";
            return false;
        }
        if (pub.Keys().begin()->second != key) {
            fault = PublicKeyPath() + " does not hold the public half of " + KeyPath();
            return false;
        }
        name = pub.Keys().begin()->first;
    } else if (!WriteFileAtomically(PublicKeyPath(), key.ToLine(name) + "\n", 0644, fault)) {
        return false;
    }
    _keyName = name;
    _publicKey = key;
    // The note appears only when the pair was generated in this call, not when an existing pair is
    // reused.
    if (created) {
        notes << "dorvikd-sim: created the daemon key " << name << " " << key.Fingerprint()
              << std::endl;
    }
    return true;
}

bool SimState::ReadKeyFile(const std::string& path, std::string& text, PublicKeysFile& keys,
                           std::string& fault)
{
    // text and keys are cleared first, so a missing file leaves both empty and still returns true.
    text.clear();
    keys = PublicKeysFile();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        fault = SysFault("cannot open", path, errno);
        return false;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int err = errno;
            close(fd);
            fault = SysFault("cannot read", path, err);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
        // Reading stops as soon as the text passes 64 KiB, so an oversized file is never taken
        // whole.
        if (text.size() > k_maxKeyFile) {
            close(fd);
            fault = path + " is larger than 64 KiB";
            return false;
        }
    }
    close(fd);
    if (!keys.Parse(text, path)) {
        fault = path + " is not a valid file of key lines";
        return false;
    }
    return true;
}

// A missing file is made empty with mode 0600; an existing one is read and parsed only so that an
// unreadable or invalid file fails here, and its contents are then dropped.
bool SimState::EnsureKeyFile(const std::string& path, std::string& fault)
{
    bool exists = false;
    if (!Exists(path, exists, fault)) {
        return false;
    }
    if (!exists) {
        return WriteFileAtomically(path, "", 0600, fault);
    }
    std::string text;
    PublicKeysFile keys;
    return ReadKeyFile(path, text, keys, fault);
}

bool SimState::EnsureGroupKey(std::string& fault)
{
    const std::string path = GroupKeyPath();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only ENOENT leads to making a new key; any other open error is reported below.
    if (fd < 0 && errno == ENOENT) {
        std::string key = Tav::Auth::NewGroupKey();
        // A freshly made key must pass the same length and first-byte checks as one read from disk
        // before it is stored.
        if (key.size() != k_groupKeySize || key[0] != '\x02') {
            fault = "cannot make a group key";
            return false;
        }
        if (!WriteFileAtomically(path, key, 0600, fault)) {
            return false;
        }
        _groupKey = key;
        return true;
    }
    if (fd < 0) {
        fault = SysFault("cannot open", path, errno);
        return false;
    }
    // An existing file must be a regular file of this user, with no group or other access and
    // exactly 33 bytes; fstat examines the open descriptor, so the checks apply to the very file
    // that is read.
    struct stat st;
    std::string key;
    if (fstat(fd, &st) != 0) {
        fault = SysFault("cannot examine", path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        fault = path + " is not a regular file";
    } else if (st.st_uid != geteuid()) {
        fault = path + " belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        fault = path + " is readable or writable by group or others";
    } else if (st.st_size != static_cast<off_t>(k_groupKeySize)) {
        fault = path + " does not hold a group key (33 bytes)";
    } else {
        char buf[k_groupKeySize];
        ssize_t n;
        do {
            n = read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        // One read suffices once the size has been checked; a short read or a wrong first byte
        // leaves key empty.
        if (n < 0) {
            fault = SysFault("cannot read", path, errno);
        } else if (static_cast<size_t>(n) != k_groupKeySize || buf[0] != '\x02') {
            fault = path + " does not hold a group key (33 bytes)";
        } else {
            key.assign(buf, k_groupKeySize);
        }
    }
    close(fd);
    // An empty key means one of the branches above set fault; the descriptor is closed before this
    // in every case.
    if (key.empty()) {
        return false;
    }
    _groupKey = key;
    return true;
}

SimState::AddResult SimState::AddClientKey(const std::string& name, const std::string& base64,
                                           bool authorize, std::string& why)
{
    Key key;
    // Name and key are validated before any lock is taken, so bad input never touches the
    // directory.
    if (!Key::ValidName(name)) {
        why = "the key name is not valid";
        return e_refused;
    }
    if (!Key::FromBase64String(base64, key)) {
        why = "the key is not a valid ssh-ed25519 key";
        return e_refused;
    }
    std::lock_guard<std::mutex> guard(_mutex);
    DirLock lock(_dir);
    if (!lock.Held(_dir, why)) {
        return e_refused;
    }
    std::string authorizedText, pendingText;
    PublicKeysFile authorized, pending;
    if (!ReadKeyFile(AuthorizedPath(), authorizedText, authorized, why) ||
        !ReadKeyFile(PendingPath(), pendingText, pending, why)) {
        return e_refused;
    }
    // An authorized entry with the same name and key counts as already there even when authorize
    // is false, so an approved client may hand in its key again without an error.
    auto known = authorized.Keys().find(name);
    if (known != authorized.Keys().end()) {
        if (known->second == key) {
            return e_alreadyThere;
        }
        why = "the name " + name + " is authorized for another key";
        return e_refused;
    }
    // A key may be stored under one name only; the same key under a different authorized name is
    // refused.
    std::string other = NameOf(authorized, key);
    if (!other.empty()) {
        why = "the key is authorized under the name " + other;
        return e_refused;
    }
    const std::string& path = authorize ? AuthorizedPath() : PendingPath();
    const std::string& text = authorize ? authorizedText : pendingText;
    // Pending entries are consulted only when adding to the pending list; with authorize true the
    // key goes straight into authorized_clients whatever pending_clients holds.
    if (!authorize) {
        auto waiting = pending.Keys().find(name);
        if (waiting != pending.Keys().end()) {
            if (waiting->second == key) {
                return e_alreadyThere;
            }
            why = "the name " + name + " is pending for another key";
            return e_refused;
        }
        other = NameOf(pending, key);
        if (!other.empty()) {
            why = "the key is pending under the name " + other;
            return e_refused;
        }
    }
    // The file is rewritten whole from its earlier text plus one line, and the result is parsed
    // again first; a result over 64 KiB or one that no longer parses is refused as full, and the
    // file stays as it was.
    std::string updated = Appended(text, key.ToLine(name));
    PublicKeysFile check;
    if (updated.size() > k_maxKeyFile || !check.Parse(updated, path)) {
        why = path + " is full";
        return e_refused;
    }
    if (!WriteFileAtomically(path, updated, 0600, why)) {
        return e_refused;
    }
    return e_added;
}

bool SimState::Approve(const std::string& name, std::string& fingerprint, std::string& fault)
{
    std::lock_guard<std::mutex> guard(_mutex);
    DirLock lock(_dir);
    if (!lock.Held(_dir, fault)) {
        return false;
    }
    std::string authorizedText, pendingText;
    PublicKeysFile authorized, pending;
    if (!ReadKeyFile(AuthorizedPath(), authorizedText, authorized, fault) ||
        !ReadKeyFile(PendingPath(), pendingText, pending, fault)) {
        return false;
    }
    // Only a name present in pending_clients can be approved.
    auto waiting = pending.Keys().find(name);
    if (waiting == pending.Keys().end()) {
        fault = "no pending key is named " + name;
        return false;
    }
    const Key key = waiting->second;
    // The pending key may already be authorized under the same name, the state left by a stop
    // between the two writes below; any other clash of name or key is refused.
    auto known = authorized.Keys().find(name);
    if (known != authorized.Keys().end() && known->second != key) {
        fault = "the name " + name + " is authorized for another key";
        return false;
    }
    std::string other = NameOf(authorized, key);
    if (!other.empty() && other != name) {
        fault = "the key is authorized under the name " + other;
        return false;
    }
    // authorized_clients is appended only when the name is not there yet, so approving again adds
    // no second line.
    if (known == authorized.Keys().end()) {
        std::string updated = Appended(authorizedText, key.ToLine(name));
        PublicKeysFile check;
        if (updated.size() > k_maxKeyFile || !check.Parse(updated, AuthorizedPath())) {
            fault = AuthorizedPath() + " is full";
            return false;
        }
        // Authorized first: a stop in between leaves the key in both files,
        // and approving it again finishes the move.
        if (!WriteFileAtomically(AuthorizedPath(), updated, 0600, fault)) {
            return false;
        }
    }
    // pending_clients is rebuilt from the parsed entries minus this name, one key line each,
    // rather than edited as text.
    std::string rest;
    for (const auto& entry : pending.Keys()) {
        if (entry.first != name) {
            rest += entry.second.ToLine(entry.first) + "\n";
        }
    }
    if (!WriteFileAtomically(PendingPath(), rest, 0600, fault)) {
        return false;
    }
    fingerprint = key.Fingerprint();
    return true;
}

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav
