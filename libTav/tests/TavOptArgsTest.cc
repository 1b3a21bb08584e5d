// Tav::OptArgs with the declarations dorvikc and dorvikwatch make. Parse
// errors end the process, so they run in a child whose standard error and
// exit status are collected.
#include "TavOptArgs.hh"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>

namespace {

// Declares one optional option that takes a value and two required positional arguments.
// g_clientUsage is the text Usage is expected to print for exactly these declarations, so a change
// to either one needs the same change in the other.
void DeclareClient(Tav::OptArgs& opts)
{
    opts.AddOptArg("p:", "port", false, "2121", "TCP port");
    // The parenthesised alternation is passed as a plain positional name and appears word for word
    // in the usage line.
    opts.AddNormalArg("(status|config|getkey|addkey)", true);
    opts.AddNormalArg("host", true);
}

// Declares three optional value options and no positionals. host has an empty default, so Get
// returns "" for 'h' until -h or --host is given.
void DeclareWatcher(Tav::OptArgs& opts)
{
    opts.AddOptArg("g:", "group", false, "224.0.0.42:2121", "multicast address:port");
    opts.AddOptArg("h:", "host", false, "", "dorvikd host");
    opts.AddOptArg("p:", "port", false, "2121", "dorvikd TCP port");
}

// The first line lists options and then positionals, with "value" as the placeholder. Each option
// with help text then gets a block that uses its long name as the placeholder. Positionals carry
// no help, so they get no block.
const char g_clientUsage[] =
    "usage: dorvikc [-p|--port value] (status|config|getkey|addkey) host\n"
    "[-p|--port port]:\n"
    "  TCP port\n";

// The options appear in letter order g, h, p, and each is followed by its own help block.
const char g_watcherUsage[] =
    "usage: dorvikwatch [-g|--group value] [-h|--host value] [-p|--port value]\n"
    "[-g|--group group]:\n"
    "  multicast address:port\n"
    "[-h|--host host]:\n"
    "  dorvikd host\n"
    "[-p|--port port]:\n"
    "  dorvikd TCP port\n";

// argv as a program receives it.
class Argv
{
  public:
    // The arguments are copied into owned strings so that argv() can hand out writable char
    // pointers, as a char** parameter requires.
    Argv(std::initializer_list<const char*> args) : _args(args.begin(), args.end()) {}
    int argc() const { return static_cast<int>(_args.size()); }
    // Built on each call, so that copies point at their own strings.
    char** argv()
    {
        // The pointer array holds argc entries followed by a nullptr, which matches argv[argc] in
        // a real main. The returned pointer is rebuilt on the next call.
        _ptrs.clear();
        for (std::string& a : _args) _ptrs.push_back(&a[0]);
        _ptrs.push_back(nullptr);
        return _ptrs.data();
    }

  private:
    std::vector<std::string> _args;
    std::vector<char*> _ptrs;
};

struct Outcome
{
    int status = -1;  // exit status, -1 when the child did not exit
    // err holds everything the child wrote to descriptor 2, and out holds everything it wrote to
    // descriptor 1.
    std::string err;
    std::string out;
};

// Reads until end of file or a read error and appends exactly n bytes each round, so embedded NULs
// are kept; then closes fd. End of file only arrives once every write end is closed.
std::string Slurp(int fd)
{
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, n);
    close(fd);
    return text;
}

// Runs body in a child process; it exits with 0 when body returns.
Outcome InChild(const std::function<void()>& body)
{
    Outcome result;
    int err[2], out[2];
    // On failure the test is marked failed and status stays -1, so each status expectation in the
    // caller fails too.
    if (pipe(err) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    // Both the stdio and iostream buffers are flushed before fork. Otherwise pending parent output
    // would be copied into the child and flushed into the captured pipe.
    fflush(stdout);
    std::cout.flush();
    pid_t pid = fork();
    if (pid == 0) {
        // Standard error and output are redirected onto the write ends, and then all four original
        // descriptors are closed, so the child's only writers are descriptors 1 and 2.
        dup2(err[1], 2);
        dup2(out[1], 1);
        close(err[0]);
        close(out[0]);
        close(err[1]);
        close(out[1]);
        // If body ends the process itself, as Parse does on an error, the status is whatever body
        // chose. The flush below only runs when body returns.
        body();
        std::cout.flush();
        // _exit skips static destructors and atexit handlers, so the test framework's teardown
        // does not also run in the child.
        _exit(0);
    }
    // The parent must drop its write ends, or Slurp would wait forever for an end of file.
    close(err[1]);
    close(out[1]);
    // The pipes hold far less than their capacity: read after the exit.
    int status = 0;
    waitpid(pid, &status, 0);
    result.err = Slurp(err[0]);
    result.out = Slurp(out[0]);
    // A child killed by a signal leaves status at -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

TEST(OptArgs, ClientIndicesAndValues)
{
    struct Case
    {
        Argv args;
        int index;
        std::string port;
    };
    // Each case gives argv, the index Parse returns, and the resulting -p value. Parsing stops at
    // the first argument that is not exactly a declared -x or --name, so "status host -p 99" keeps
    // the default. "--" is consumed and the following index is returned. Glued text such as -p2121
    // or -pq is not split and ends parsing without an error. A repeated option keeps its last
    // value: -p 1 --port 2 gives "2" and index 5. An empty value is stored as given.
    Case cases[] = {
        {{"dorvikc", "-p", "99", "status", "host"}, 3, "99"},
        {{"dorvikc", "--port", "99", "status", "host"}, 3, "99"},
        {{"dorvikc", "status", "host", "-p", "99"}, 1, "2121"},
        {{"dorvikc", "--", "-p"}, 2, "2121"},
        {{"dorvikc", "-p2121", "status"}, 1, "2121"},
        {{"dorvikc", "-p", "1", "--port", "2", "status"}, 5, "2"},
        {{"dorvikc", "-p", "7", "--", "status"}, 4, "7"},
        {{"dorvikc", "-", "status"}, 1, "2121"},
        {{"dorvikc", "", "status"}, 1, "2121"},
        {{"dorvikc", "-pq", "status"}, 1, "2121"},
        {{"dorvikc"}, 1, "2121"},
        {{"dorvikc", "-p", ""}, 3, ""},
    };
    for (Case& c : cases) {
        // argv[1] labels each failure; the case with only a program name has the terminating null
        // there, hence "(none)".
        SCOPED_TRACE(::testing::PrintToString(c.args.argv()[1] ? c.args.argv()[1] : "(none)"));
        // A fresh OptArgs per case, so values parsed in one case do not carry over to the next.
        Tav::OptArgs opts;
        DeclareClient(opts);
        EXPECT_EQ(opts.Parse(c.args.argc(), c.args.argv()), c.index);
        EXPECT_EQ(opts.Get<std::string>('p'), c.port);
    }
}

TEST(OptArgs, ParseErrorsPrintUsageAndExitOne)
{
    // The cases are an unknown letter, a long name that only begins with a declared one, the
    // --name=value form, a value option at the end of argv, and an uppercase letter.
    const std::vector<Argv> cases = {
        {"dorvikc", "-x", "status"},
        {"dorvikc", "--portnumber", "1", "status"},
        {"dorvikc", "--port=99", "status"},
        {"dorvikc", "-p"},
        {"dorvikc", "--port"},
        {"dorvikc", "-P", "1"},
    };
    // c is taken by value because argv() is non-const and the vector is const.
    for (Argv c : cases) {
        SCOPED_TRACE(c.argv()[1]);
        Outcome o = InChild([&] {
            Tav::OptArgs opts;
            DeclareClient(opts);
            opts.Parse(c.argc(), c.argv());
            std::cout << "returned";
        });
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, g_clientUsage);
        // An empty out shows that Parse never returned, since the lambda would otherwise print
        // "returned".
        EXPECT_EQ(o.out, "");
    }
}

TEST(OptArgs, UsageTextsOfThePrograms)
{
    // Usage writes to standard error and returns, so the child ends through InChild's own
    // _exit(0).
    Outcome client = InChild([] {
        Tav::OptArgs opts;
        DeclareClient(opts);
        opts.Usage("dorvikc");
    });
    EXPECT_EQ(client.status, 0);  // Usage itself does not exit
    EXPECT_EQ(client.err, g_clientUsage);

    Outcome watcher = InChild([] {
        Tav::OptArgs opts;
        DeclareWatcher(opts);
        opts.Usage("dorvikwatch");
    });
    EXPECT_EQ(watcher.status, 0);
    EXPECT_EQ(watcher.err, g_watcherUsage);
}

TEST(OptArgs, WatcherParsesItsOptions)
{
    Tav::OptArgs opts;
    DeclareWatcher(opts);
    Argv args{"dorvikwatch", "--host", "door.local", "-g", "239.1.2.3:4000"};
    // When every argument is consumed as an option, Parse returns argc. The -p option is not
    // given, so it keeps its default.
    EXPECT_EQ(opts.Parse(args.argc(), args.argv()), 5);
    EXPECT_EQ(opts.Get<std::string>('h'), "door.local");
    EXPECT_EQ(opts.Get<std::string>('g'), "239.1.2.3:4000");
    EXPECT_EQ(opts.Get<std::string>('p'), "2121");

    Outcome o = InChild([] {
        Tav::OptArgs opts;
        DeclareWatcher(opts);
        Argv args{"dorvikwatch", "-x"};
        opts.Parse(args.argc(), args.argv());
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, g_watcherUsage);
}

TEST(OptArgs, UsageNamesTheProgramFromArgvZero)
{
    Outcome o = InChild([] {
        Tav::OptArgs opts;
        DeclareClient(opts);
        Argv args{"/usr/local/bin/dorvikc", "-x"};
        opts.Parse(args.argc(), args.argv());
    });
    EXPECT_EQ(o.status, 1);
    // Only the first 32 characters are compared: the program name is printed exactly as given,
    // full path included.
    EXPECT_EQ(o.err.substr(0, 32), "usage: /usr/local/bin/dorvikc [-");
}

TEST(OptArgs, OptionsWithoutValueReadOne)
{
    // Both declarations give an option without a value. Giving it stores "1", which Get<bool>
    // reads as true, and leaves "next" as the first unparsed argument at index 2. If it is absent,
    // the default "0" remains.
    for (const char* flag : {"v", "v::"}) {
        SCOPED_TRACE(flag);
        Tav::OptArgs opts;
        opts.AddOptArg(flag, "verbose", false, "0", "");
        Argv given{"prog", "-v", "next"};
        EXPECT_EQ(opts.Parse(given.argc(), given.argv()), 2);
        EXPECT_EQ(opts.Get<std::string>('v'), "1");
        EXPECT_TRUE(opts.Get<bool>('v'));

        Tav::OptArgs other;
        other.AddOptArg(flag, "verbose", false, "0", "");
        Argv longForm{"prog", "--verbose"};
        EXPECT_EQ(other.Parse(longForm.argc(), longForm.argv()), 2);
        EXPECT_EQ(other.Get<std::string>('v'), "1");

        Tav::OptArgs absent;
        absent.AddOptArg(flag, "verbose", false, "0", "");
        Argv none{"prog", "x"};
        EXPECT_EQ(absent.Parse(none.argc(), none.argv()), 1);
        EXPECT_EQ(absent.Get<std::string>('v'), "0");
    }
}

TEST(OptArgs, RequiredOptionNeedsNonEmptyValue)
{
    // A required option with a non-empty default passes when it is absent. With an empty default
    // it must be given, and giving an empty value fails the same way.
    Tav::OptArgs withDefault;
    withDefault.AddOptArg("k:", "key", true, "abc", "key file");
    Argv none{"prog"};
    EXPECT_EQ(withDefault.Parse(none.argc(), none.argv()), 1);

    Outcome absent = InChild([] {
        Tav::OptArgs opts;
        opts.AddOptArg("k:", "key", true, "", "key file");
        opts.AddOptArg("v", "verbose", false, "", "");
        opts.AddNormalArg("file", false);
        Argv none{"prog", "-v"};
        opts.Parse(none.argc(), none.argv());
    });
    EXPECT_EQ(absent.status, 1);
    // Required options are shown without brackets, value-less options without "value", and an
    // optional positional in brackets. Only options with non-empty help get a block.
    EXPECT_EQ(absent.err,
              "usage: prog -k|--key value [-v|--verbose] [file]\n"
              "-k|--key key:\n"
              "  key file\n");

    Outcome emptyGiven = InChild([] {
        Tav::OptArgs opts;
        opts.AddOptArg("k:", "key", true, "abc", "");
        Argv args{"prog", "-k", ""};
        opts.Parse(args.argc(), args.argv());
    });
    EXPECT_EQ(emptyGiven.status, 1);
    EXPECT_EQ(emptyGiven.err, "usage: prog -k|--key value\n");

    Outcome given = InChild([] {
        Tav::OptArgs opts;
        opts.AddOptArg("k:", "key", true, "", "");
        Argv args{"prog", "--key", "x"};
        // A wrong result is reported as status 2 instead of the 0 that InChild gives when body
        // returns.
        if (opts.Parse(args.argc(), args.argv()) != 3 || opts.Get<std::string>('k') != "x")
            _exit(2);
    });
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(given.err, "");
}

TEST(OptArgs, EmptyDeclarationsGiveOneUsageLine)
{
    Outcome o = InChild([] {
        Tav::OptArgs opts;
        opts.Usage("prog");
    });
    EXPECT_EQ(o.err, "usage: prog\n");
}

TEST(OptArgs, UsageListsLettersInByteOrder)
{
    Outcome o = InChild([] {
        Tav::OptArgs opts;
        // Usage sorts letters by byte value, so 'A' comes before 'a'. alpha has empty help, so it
        // has no block.
        opts.AddOptArg("z", "zed", false, "", "last");
        opts.AddOptArg("A:", "alpha", false, "", "");
        opts.AddOptArg("a", "lower", true, "1", "first lower");
        opts.Usage("prog");
    });
    EXPECT_EQ(o.err,
              "usage: prog [-A|--alpha value] -a|--lower [-z|--zed]\n"
              "-a|--lower:\n"
              "  first lower\n"
              "[-z|--zed]:\n"
              "  last\n");
}

TEST(OptArgs, RedeclaredLetterReplacesEntry)
{
    Tav::OptArgs opts;
    opts.AddOptArg("p:", "port", false, "2121", "TCP port");
    // The redeclaration takes effect at once for the default, yet Parse still accepts the old long
    // name for the same letter. Usage below shows only the newest long name, required flag and
    // value kind.
    opts.AddOptArg("p:", "peer", false, "none", "peer name");
    EXPECT_EQ(opts.Get<std::string>('p'), "none");

    Argv byOldName{"prog", "--port", "x"};
    EXPECT_EQ(opts.Parse(byOldName.argc(), byOldName.argv()), 3);
    EXPECT_EQ(opts.Get<std::string>('p'), "x");
    Argv byNewName{"prog", "--peer", "y"};
    EXPECT_EQ(opts.Parse(byNewName.argc(), byNewName.argv()), 3);
    EXPECT_EQ(opts.Get<std::string>('p'), "y");

    Outcome o = InChild([] {
        Tav::OptArgs opts;
        opts.AddOptArg("p:", "port", false, "2121", "TCP port");
        opts.AddOptArg("p", "peer", true, "none", "peer name");
        opts.Usage("prog");
    });
    EXPECT_EQ(o.err, "usage: prog -p|--peer\n-p|--peer:\n  peer name\n");
}

TEST(OptArgs, GetConvertsWithStringTo)
{
    Tav::OptArgs opts;
    DeclareClient(opts);
    opts.AddOptArg("r:", "rate", false, "2.5", "");
    opts.AddOptArg("n:", "name", false, "abc", "");
    // Conversions that fail give 0: "2121" does not fit an unsigned char (0 to 255), and "abc" is
    // not an int. An undeclared letter gives 0, "" or false.
    EXPECT_EQ(opts.Get<int>('p'), 2121);
    EXPECT_EQ(opts.Get<unsigned short>('p'), 2121);
    EXPECT_EQ(opts.Get<unsigned char>('p'), 0);  // out of range: stays 0
    EXPECT_EQ(opts.Get<double>('r'), 2.5);
    EXPECT_EQ(opts.Get<int>('n'), 0);
    EXPECT_EQ(opts.Get<int>('x'), 0);
    EXPECT_EQ(opts.Get<std::string>('x'), "");
    EXPECT_FALSE(opts.Get<bool>('x'));
}

TEST(OptArgs, OptArgRecord)
{
    // A default OptArg has empty strings and false flags.
    Tav::OptArg empty;
    EXPECT_EQ(empty.Flag(), "");
    EXPECT_EQ(empty.LongName(), "");
    EXPECT_FALSE(empty.Required());
    EXPECT_FALSE(empty.NeedsValue());
    EXPECT_EQ(empty.Value(), "");
    EXPECT_EQ(empty.Help(), "");

    const struct
    {
        const char* flag;
        bool needsValue;
    } flags[] = {{"p:", true}, {"p", false}, {"p::", false}, {":", false}, {"pq", false}};
    for (const auto& f : flags)
        EXPECT_EQ(Tav::OptArg(f.flag, "x", false, "", "").NeedsValue(), f.needsValue) << f.flag;

    Tav::OptArg opt("t:", "timeout", false, "5", "seconds");
    // The setters return the value just set. AddOptArg takes the changed record, so Get yields
    // "9", and Usage prints the required form with the new help.
    EXPECT_TRUE(opt.Required(true));
    EXPECT_EQ(opt.Value("9"), "9");
    EXPECT_EQ(opt.Help("wait"), "wait");
    Tav::OptArgs opts;
    opts.AddOptArg(opt);
    EXPECT_EQ(opts.Get<std::string>('t'), "9");

    Outcome o = InChild([&] {
        Tav::OptArgs opts;
        opts.AddOptArg(opt);
        opts.Usage("prog");
    });
    EXPECT_EQ(o.err, "usage: prog -t|--timeout value\n-t|--timeout timeout:\n  wait\n");
}

}  // namespace
