// Tav::SysLogger: the process-wide front end to the system log.
//
// A class of static members only: it opens the system log once with an
// identity, option bits and a facility, drops messages above a minimum
// priority, and decorates each message with a priority tag, optionally the
// calling function, and the caller's source file and line.
//
// Thread safety: Open, Close and the emitting step (VLog) are serialised by
// one non-recursive mutex. The switches and the minimum priority are atomic.
//
// Tav::SysLogger::Log(file, line, function, priority, fmt, ...) keeps its
// exact signature: programs export it to the authentication library.
#ifndef TAV_SYSLOGGER_HH
#define TAV_SYSLOGGER_HH

#include <syslog.h>

#include <cstdarg>
#include <map>
#include <string>

// Logs through Tav::SysLogger::Log with the caller's file, line and
// pretty-function text. Priorities are the syslog severities (LOG_ERR, ...).
#define SYSLOGGER_LOG(priority, ...) \
    Tav::SysLogger::Log(__FILE__, __LINE__, __PRETTY_FUNCTION__, (priority), __VA_ARGS__)

namespace Tav {

class SysLogger
{
public:
    // Opens the system log. False, with nothing changed, when the log is
    // already open, when the facility is not one of user, auth, daemon,
    // local0..local7, or when options has a bit outside LOG_PID, LOG_CONS,
    // LOG_NDELAY, LOG_NOWAIT and LOG_PERROR. A null ident leaves the system
    // log's default identity.
    static bool Open(const char* ident, int options, int facility);
    // The same with the facility by name ("user", "auth", "daemon",
    // "local0" .. "local7").
    static bool Open(const char* ident, int options, const std::string& facility);
    // Marks the log closed; later calls emit nothing until the next Open.
    static bool Close();

    // Decorated entry point: appends " (function)" and " {basename:line}"
    // as the switches say, then hands on to VLog. A '%' inside file or
    // function is escaped; the caller's own format is expanded unchanged.
    static bool Log(const std::string& file, int line, const std::string& function,
                    int priority, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    // Undecorated: straight to VLog.
    static bool Log(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // False when the log is not open; true otherwise, also when the
    // message was dropped by the minimum priority.
    static bool VLog(int priority, const std::string& fmt, va_list& args);

    static bool ShowPriorities();
    static bool ShowPriorities(bool show);
    static bool ShowFileLocation();
    static bool ShowFileLocation(bool show);
    static bool ShowFunction();
    static bool ShowFunction(bool show);

    static int MinimumPriority();
    static int MinimumPriority(int priority);
    // Sets the minimum priority by name ("info", exact case) when the name
    // is known; returns the minimum priority in force afterwards.
    static int MinimumPriority(const std::string& name);

    // The number for a priority name, LOG_DEBUG (7) for an unknown name.
    static int PriorityValue(const std::string& name);
    // The tag ("[E]", ...) for a priority number, "" when it has none.
    static std::string PriorityTag(int priority);
};

}  // namespace Tav

#endif
