// Tav::Pi::Kelvo::SimState: the state directory of dorvikd-sim.
//
// The directory (mode 0700) holds the daemon's key pair (daemon_key,
// daemon_key.pub), the client keys it accepts (authorized_clients), the
// client keys handed in over UDP and waiting for an operator
// (pending_clients), and the group key of the announcements (group_key, 33
// bytes, mode 0600), made once and kept across restarts. Every file is
// replaced atomically (temporary file, fsync, rename, fsync of the
// directory), so a crash or a signal leaves either the old or the new file.
// Changes to the key files take an flock on "lock" in the directory, so
// the running daemon and the approve command never lose each other's
// change; the handshake re-reads authorized_clients per connection.
//
// One object may be used from several threads: the key-file changes are
// serialised by the lock; the accessors return values fixed by Open.
#ifndef TAV_PI_KELVO_SIM_STATE_HH
#define TAV_PI_KELVO_SIM_STATE_HH

#include <sys/types.h>

#include <mutex>
#include <ostream>
#include <string>

#include "TavPublicKeysFile.hh"

namespace Tav {
namespace Pi {
namespace Kelvo {

// Replaces path by a file holding content with the given mode: a temporary
// file beside it, written, fsynced and renamed over path, then the directory
// fsynced. False with fault set (and no temporary file left) on any error.
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         std::string& fault);

class SimState
{
public:
    enum AddResult
    {
        e_added,         // stored now
        e_alreadyThere,  // the same name and key were stored before
        e_refused        // not stored; why says so
    };

    explicit SimState(const std::string& dir);

    // Makes the directory and whatever state is missing: the key pair (under
    // keyName; its name and fingerprint are written to notes), empty key
    // files, the group key. False with fault set when the directory or a
    // file cannot be made, or an existing one is unusable.
    bool Create(const std::string& keyName, std::ostream& notes, std::string& fault);
    // Opens an existing directory without creating anything (for approve).
    bool OpenExisting(std::string& fault);

    const std::string& Dir() const { return _dir; }
    std::string KeyPath() const { return _dir + "/daemon_key"; }
    std::string PublicKeyPath() const { return _dir + "/daemon_key.pub"; }
    std::string AuthorizedPath() const { return _dir + "/authorized_clients"; }
    std::string PendingPath() const { return _dir + "/pending_clients"; }
    std::string GroupKeyPath() const { return _dir + "/group_key"; }

    // Valid after Create.
    const std::string& KeyName() const { return _keyName; }
    const Tav::Auth::PKCrypto::PublicKey& PublicKey() const { return _publicKey; }
    const std::string& GroupKey() const { return _groupKey; }

    // Stores a client key (Base64 field of a key line) under name: into
    // authorized_clients when authorize is true, else into pending_clients.
    // Refused: an invalid name or key, a name or key already stored
    // differently, a full file.
    AddResult AddClientKey(const std::string& name, const std::string& base64, bool authorize,
                           std::string& why);
    // Moves the pending key of that name into authorized_clients; its
    // fingerprint is returned.
    bool Approve(const std::string& name, std::string& fingerprint, std::string& fault);

private:
    bool CheckDirectory(std::string& fault);
    bool EnsureKeyPair(const std::string& keyName, std::ostream& notes, std::string& fault);
    bool EnsureKeyFile(const std::string& path, std::string& fault);
    bool EnsureGroupKey(std::string& fault);
    // Reads a key file whole; a missing file reads as empty.
    bool ReadKeyFile(const std::string& path, std::string& text,
                     Tav::Auth::PublicKeysFile& keys, std::string& fault);

    std::string _dir;
    std::string _keyName;
    Tav::Auth::PKCrypto::PublicKey _publicKey;
    std::string _groupKey;
    // Serialises this process's changes; the flock covers other processes.
    std::mutex _mutex;
};

}  // namespace Kelvo
}  // namespace Pi
}  // namespace Tav

#endif
