// libTavAuth: peer authentication, connection secrets and single-message
// encryption for the door-control programs (namespace Tav::Auth).
//
// One fixed suite: Ed25519 identities (OpenSSH public-key lines), X25519
// ephemeral agreement, HKDF-SHA256, XChaCha20-Poly1305. The library resolves
// the Tav::IO encodings, Tav::SysLogger::Log and the type information of
// Tav::Readable/Tav::Writable from the program that loads it, and logs only
// through SYSLOGGER_LOG. No exception crosses this interface.
//
// Thread safety: objects are used by one thread at a time; the process-wide
// replay registry behind SymCrypto::Message is guarded by a mutex.
#ifndef TAV_AUTH_HH
#define TAV_AUTH_HH

#include "TavAuthExport.hh"
#include "TavPeerAuthenticator.hh"
#include "TavPublicKeysFile.hh"
#include "TavSymCryptoMessage.hh"

#endif
