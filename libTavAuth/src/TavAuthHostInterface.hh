// The host interface of libTavAuth: what the library resolves from the
// program that loads it. Listed once, taken by exact signature, for the two
// tables that name it: the program's (TavAuthHost.cc, which pulls the
// members out of libTav.a) and the library's (TavAuthIo.cc, which binds
// every entry when the library is loaded).
#ifndef TAV_AUTH_HOST_INTERFACE_HH
#define TAV_AUTH_HOST_INTERFACE_HH

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "TavIO.hh"
#include "TavSysLogger.hh"

#define TAVAUTH_HOST_FN(type, name) reinterpret_cast<const void*>(static_cast<type>(&name))

// The eighteen Tav::IO encodings and Tav::SysLogger::Log, as a list of
// initialisers of a const void* array.
#define TAVAUTH_HOST_FUNCTIONS                                                              \
    TAVAUTH_HOST_FN(ssize_t (*)(int, uint16_t), Tav::IO::Write),                            \
    TAVAUTH_HOST_FN(ssize_t (*)(int, uint32_t), Tav::IO::Write),                            \
    TAVAUTH_HOST_FN(ssize_t (*)(int, const std::string&), Tav::IO::Write),                  \
    TAVAUTH_HOST_FN(ssize_t (*)(int, uint16_t&), Tav::IO::Read),                            \
    TAVAUTH_HOST_FN(ssize_t (*)(int, uint32_t&), Tav::IO::Read),                            \
    TAVAUTH_HOST_FN(ssize_t (*)(int, std::string&), Tav::IO::Read),                         \
    TAVAUTH_HOST_FN(size_t (*)(FILE*, uint16_t), Tav::IO::Write),                           \
    TAVAUTH_HOST_FN(size_t (*)(FILE*, uint32_t), Tav::IO::Write),                           \
    TAVAUTH_HOST_FN(size_t (*)(FILE*, const std::string&), Tav::IO::Write),                 \
    TAVAUTH_HOST_FN(size_t (*)(FILE*, uint16_t&), Tav::IO::Read),                           \
    TAVAUTH_HOST_FN(size_t (*)(FILE*, uint32_t&), Tav::IO::Read),                           \
    TAVAUTH_HOST_FN(size_t (*)(FILE*, std::string&), Tav::IO::Read),                        \
    TAVAUTH_HOST_FN(std::ostream& (*)(std::ostream&, uint16_t), Tav::IO::Write),            \
    TAVAUTH_HOST_FN(std::ostream& (*)(std::ostream&, uint32_t), Tav::IO::Write),            \
    TAVAUTH_HOST_FN(std::ostream& (*)(std::ostream&, const std::string&), Tav::IO::Write),  \
    TAVAUTH_HOST_FN(std::istream& (*)(std::istream&, uint16_t&), Tav::IO::Read),            \
    TAVAUTH_HOST_FN(std::istream& (*)(std::istream&, uint32_t&), Tav::IO::Read),            \
    TAVAUTH_HOST_FN(std::istream& (*)(std::istream&, std::string&), Tav::IO::Read),         \
    TAVAUTH_HOST_FN(bool (*)(const std::string&, int, const std::string&, int, const char*, ...), \
                    Tav::SysLogger::Log)

#endif
