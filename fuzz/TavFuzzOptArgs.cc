// OptArgs::Parse on command lines made from the fuzzer's bytes: the first
// byte picks one of three declaration sets (the client's, the watcher's,
// and one with value-less, required, replaced and unusual options); the
// rest, cut at NUL bytes, is argv (argv[0] first).
//
// Parse ends the process with exit(1) on every error, and libFuzzer counts
// a target that exits as a failure. Forking for each input would cost a
// process per run, and replacing exit() would unwind through frames that
// were compiled for a call that never returns. So the target carries a
// model of Parse, written from the option rules on its own: it predicts
// whether a command line is an error; those are not passed to Parse (the
// unit tests show that they print the usage text and exit with status 1).
// Every other command line is parsed, and the model's index and values must
// come out: a line that Parse wrongly treats as an error still ends the
// run, as a failure that names the input. The usage text is checked
// against the model's for every input.
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TavFuzzSupport.hh"
#include "TavOptArgs.hh"

namespace {

struct Decl
{
    std::string flag, longName;
    bool required;
    std::string value, help;
};

const std::vector<std::vector<Decl>> g_sets = {
    {{"p:", "port", false, "2121", "TCP port"}},
    {{"g:", "group", false, "224.0.0.42:2121", "multicast address:port"},
     {"h:", "host", false, "", "dorvikd host"},
     {"p:", "port", false, "2121", "dorvikd TCP port"}},
    {{"v", "verbose", false, "", "talk more"},
     {"n:", "name", true, "anon", "a name"},
     {"r:", "required", true, "", "must be given"},
     {"q::", "quiet", false, "0", ""},
     {"x:", "first", false, "one", "replaced below"},
     {"x", "second", false, "two", "replaces -x"},
     {"\xe9:", "eacute", false, "", "a letter above 127"},
     {"", "empty", false, "", "no letter"}},
};

struct Opt
{
    bool needsValue = false, required = false;
    std::string longName, value, help;
};

struct Model
{
    std::map<unsigned char, Opt> letters;
    std::map<std::string, unsigned char> longs;

    explicit Model(const std::vector<Decl>& decls)
    {
        for (const Decl& d : decls) {
            unsigned char letter = d.flag.empty() ? 0 : static_cast<unsigned char>(d.flag[0]);
            Opt& o = letters[letter];
            o.needsValue = d.flag.size() == 2 && d.flag[1] == ':';
            o.required = d.required;
            o.longName = d.longName;
            o.value = d.value;
            o.help = d.help;
            longs[d.longName] = letter;
        }
    }

    // The index Parse returns, or -1 where Parse must print the usage text
    // and exit.
    int Parse(const std::vector<std::string>& args)
    {
        size_t i = 1;
        while (i < args.size()) {
            const std::string& a = args[i];
            Opt* o = nullptr;
            if (a.size() >= 2 && a[0] == '-' && a[1] == '-') {
                if (a.size() == 2) {
                    ++i;
                    break;
                }
                auto it = longs.find(a.substr(2));
                if (it == longs.end())
                    return -1;
                o = &letters[it->second];
            } else if (a.size() == 2 && a[0] == '-') {
                auto it = letters.find(static_cast<unsigned char>(a[1]));
                if (it == letters.end())
                    return -1;
                o = &it->second;
            } else {
                break;
            }
            if (o->needsValue) {
                if (++i == args.size())
                    return -1;
                o->value = args[i];
            } else {
                o->value = "1";
            }
            ++i;
        }
        for (const auto& e : letters)
            if (e.second.required && e.second.value.empty())
                return -1;
        return static_cast<int>(i);
    }

    std::string Usage(const std::string& program, const std::string& positional) const
    {
        std::string s = "usage: " + program;
        for (const auto& e : letters) {
            const Opt& o = e.second;
            s += std::string(" ") + (o.required ? "" : "[") + "-" + static_cast<char>(e.first) +
                 "|--" + o.longName + (o.needsValue ? " value" : "") + (o.required ? "" : "]");
        }
        return s + positional + "\n";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::vector<Decl>& decls = g_sets[data[0] % g_sets.size()];
    std::vector<std::string> args;
    std::string piece;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 1)
        args.push_back(piece);
    if (args.size() > 64)
        return 0;

    Tav::OptArgs opts;
    for (const Decl& d : decls) opts.AddOptArg(d.flag, d.longName, d.required, d.value, d.help);
    std::string positional;
    if (data[0] % g_sets.size() == 0) {
        opts.AddNormalArg("(status|config|getkey|addkey)", true);
        opts.AddNormalArg("host", true);
        positional = " (status|config|getkey|addkey) host";
    }
    Model model(decls);

    // The usage text before parsing, captured from standard error.
    const std::string program = args.empty() ? std::string() : args[0];
    std::ostringstream usage;
    std::streambuf* saved = std::cerr.rdbuf(usage.rdbuf());
    opts.Usage(program);
    std::cerr.rdbuf(saved);
    const std::string firstLine = model.Usage(program, positional);
    if (usage.str().compare(0, firstLine.size(), firstLine) != 0)
        TavFuzz::Die("the usage line differs from the option rules");

    const int expected = model.Parse(args);
    if (expected < 0)
        return 0;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int index = opts.Parse(static_cast<int>(args.size()), argv.data());
    if (index != expected)
        TavFuzz::Die("Parse returned another index than the option rules give");
    for (const auto& e : model.letters) {
        const char letter = static_cast<char>(e.first);
        if (opts.Get<std::string>(letter) != e.second.value)
            TavFuzz::Die("an option holds another value than the option rules give");
        (void)opts.Get<int>(letter);
        (void)opts.Get<unsigned short>(letter);
        (void)opts.Get<bool>(letter);
        (void)opts.Get<double>(letter);
    }
    return 0;
}
