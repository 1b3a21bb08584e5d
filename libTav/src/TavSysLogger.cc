/*
 * Wraps the system log behind one process-wide, mutex-guarded state. Open records the identity and
 * calls openlog. The Log overloads build a format string and pass it with the caller's arguments
 * to VLog, which drops messages less severe than the minimum, prefixes a priority tag and calls
 * vsyslog. The display switches and the minimum priority are atomics, set and read without the
 * mutex. Until Open succeeds, and after Close, VLog returns false.
 */
#include "TavSysLogger.hh"
#include "TavSvnTag.hh"

#include <atomic>
#include <mutex>

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavSysLogger.cc 9022 $");

namespace Tav {

namespace {

// Option bits Open accepts: LOG_PID, LOG_CONS, LOG_NDELAY, LOG_NOWAIT and
// LOG_PERROR. LOG_ODELAY is refused with everything else.
const int g_acceptedOptions = 0x3b;

const std::map<int, std::string> g_priorityTags = {
    {LOG_EMERG, "[M]"},   {LOG_ALERT, "[A]"},  {LOG_CRIT, "[C]"}, {LOG_ERR, "[E]"},
    {LOG_WARNING, "[W]"}, {LOG_NOTICE, "[N]"}, {LOG_INFO, "[I]"}, {LOG_DEBUG, "[D]"},
};

const std::map<std::string, int> g_priorityNames = {
    {"emergency", LOG_EMERG}, {"alert", LOG_ALERT},   {"critical", LOG_CRIT}, {"error", LOG_ERR},
    {"warning", LOG_WARNING}, {"notice", LOG_NOTICE}, {"info", LOG_INFO},     {"debug", LOG_DEBUG},
};

const std::map<std::string, int> g_facilities = {
    {"user", LOG_USER},     {"auth", LOG_AUTH},     {"daemon", LOG_DAEMON}, {"local0", LOG_LOCAL0},
    {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
    {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
};

// openlog keeps the identity pointer, so the text lives here while the log
// is open.
std::string g_identity;
bool g_open = false;
std::mutex g_mutex;

std::atomic<int> g_minimumPriority{LOG_DEBUG};
std::atomic<bool> g_showPriorities{true};
std::atomic<bool> g_showFileLocation{true};
std::atomic<bool> g_showFunction{false};

bool KnownFacility(int facility)
{
    for (const auto& entry : g_facilities)
        if (entry.second == facility)
            return true;
    return false;
}

// File names and function texts go into a format that the system log
// expands; doubling each '%' keeps them literal.
void AppendLiteral(std::string& fmt, const std::string& text)
{
    for (char c : text) {
        fmt += c;
        if (c == '%')
            fmt += '%';
    }
}

}  // namespace

bool SysLogger::Open(const char* ident, int options, int facility)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A second Open fails until Close runs. An unknown facility or any option bit outside
    // g_acceptedOptions also fails before openlog is reached.
    if (g_open || !KnownFacility(facility) || (options & ~g_acceptedOptions) != 0)
        return false;
    if (ident != nullptr)
        g_identity = ident;
    openlog(ident != nullptr ? g_identity.c_str() : nullptr, options, facility);
    g_open = true;
    return true;
}

bool SysLogger::Open(const char* ident, int options, const std::string& facility)
{
    auto it = g_facilities.find(facility);
    if (it == g_facilities.end())
        return false;
    return Open(ident, options, it->second);
}

bool SysLogger::Close()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open = false;
    return true;
}

bool SysLogger::Log(const std::string& file, int line, const std::string& function, int priority,
                    const char* fmt, ...)
{
    std::string text(fmt != nullptr ? fmt : "");
    if (g_showFunction) {
        text += " (";
        AppendLiteral(text, function);
        text += ")";
    }
    if (g_showFileLocation) {
        // Only the base name after the last '/' is shown; a name without '/' is used whole.
        std::string::size_type slash = file.rfind('/');
        text += " {";
        AppendLiteral(text, slash == std::string::npos ? file : file.substr(slash + 1));
        text += ":" + std::to_string(line) + "}";
    }
    va_list args;
    va_start(args, fmt);
    bool result = VLog(priority, text, args);
    va_end(args);
    return result;
}

bool SysLogger::Log(int priority, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    bool result = VLog(priority, fmt != nullptr ? fmt : "", args);
    va_end(args);
    return result;
}

bool SysLogger::VLog(int priority, const std::string& fmt, va_list& args)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_open)
        return false;
    // Syslog priorities grow less severe as the number rises, so with a minimum of LOG_WARNING a
    // LOG_INFO message is dropped. A filtered message still counts as success.
    if (priority > g_minimumPriority)
        return true;
    std::string final;
    if (g_showPriorities) {
        auto it = g_priorityTags.find(priority);
        // An unknown priority gets no tag but still gets the separating space.
        if (it != g_priorityTags.end())
            final = it->second;
        final += ' ';
    }
    final += fmt;
    vsyslog(priority, final.c_str(), args);
    return true;
}

bool SysLogger::ShowPriorities()
{
    return g_showPriorities;
}

bool SysLogger::ShowPriorities(bool show)
{
    g_showPriorities = show;
    return show;
}

bool SysLogger::ShowFileLocation()
{
    return g_showFileLocation;
}

bool SysLogger::ShowFileLocation(bool show)
{
    g_showFileLocation = show;
    return show;
}

bool SysLogger::ShowFunction()
{
    return g_showFunction;
}

bool SysLogger::ShowFunction(bool show)
{
    g_showFunction = show;
    return show;
}

int SysLogger::MinimumPriority()
{
    return g_minimumPriority;
}

int SysLogger::MinimumPriority(int priority)
{
    g_minimumPriority = priority;
    return priority;
}

// An unknown name leaves the minimum unchanged and returns the current value.
int SysLogger::MinimumPriority(const std::string& name)
{
    auto it = g_priorityNames.find(name);
    if (it != g_priorityNames.end())
        g_minimumPriority = it->second;
    return g_minimumPriority;
}

int SysLogger::PriorityValue(const std::string& name)
{
    auto it = g_priorityNames.find(name);
    // Unknown names map to LOG_DEBUG, the least severe level.
    return it != g_priorityNames.end() ? it->second : LOG_DEBUG;
}

std::string SysLogger::PriorityTag(int priority)
{
    auto it = g_priorityTags.find(priority);
    return it != g_priorityTags.end() ? it->second : std::string();
}

}  // namespace Tav
