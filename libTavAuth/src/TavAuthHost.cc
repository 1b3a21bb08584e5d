// Linked into every program that loads libTavAuth (through tav_link_auth).
//
// The library resolves the eighteen Tav::IO encodings it frames its data
// with, Tav::SysLogger::Log and the type information of Tav::Readable and
// Tav::Writable from the program. A static archive gives up only the members
// something already asked for, so this table asks for them: it pulls TavIO
// and TavSysLogger out of libTav.a whatever the program uses itself. It also
// makes the compiler emit the two typeinfo objects in the executable (both
// interfaces have only an inline destructor, so their typeinfo is a weak
// COMDAT emitted where it is used); the dynamic list exports them, and the
// library's references to them then bind to the program's copies.
#include <typeinfo>

#include "TavAuthHostInterface.hh"
#include "TavReadable.hh"
#include "TavWritable.hh"

namespace {

__attribute__((used)) const void* const g_tavAuthHostSymbols[] = {
    TAVAUTH_HOST_FUNCTIONS,
    &typeid(Tav::Readable),
    &typeid(Tav::Writable),
};

}  // namespace
