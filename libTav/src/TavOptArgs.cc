/*
 * Collects option descriptions keyed by the first character of their flag, with a second map from
 * long names back to that character, plus plain argument descriptions that only the usage text
 * uses. Parse walks argv from index 1, taking words of the form "-x" or "--name" and storing each
 * option's value in its entry, and stops at "--", at the first other word or at the end. It then
 * exits through Fail with the usage text if a required option still has an empty value. Options
 * must be added before Parse, and Get reads the stored values after it.
 */
#include "TavOptArgs.hh"
#include "TavSvnTag.hh"

#include <cstdlib>
#include <iostream>

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavOptArgs.cc 8388 $");

namespace Tav {

OptArg::OptArg() : _required(false), _needsValue(false) {}

OptArg::OptArg(const std::string& flag, const std::string& longName, bool required,
               const std::string& defaultValue, const std::string& help)
    : _flag(flag),
      _longName(longName),
      _required(required),
      _needsValue(flag.size() == 2 && flag[1] == ':'),
      _value(defaultValue),
      _help(help)
{
}

OptArgs::OptArgs() {}

void OptArgs::AddOptArg(const std::string& flag, const std::string& longName, bool required,
                        const std::string& defaultValue, const std::string& help)
{
    AddOptArg(OptArg(flag, longName, required, defaultValue, help));
}

void OptArgs::AddOptArg(const OptArg& opt)
{
    // An empty flag has no letter; it is filed under NUL rather than read
    // past the end.
    unsigned char letter = opt.Flag().empty() ? 0 : static_cast<unsigned char>(opt.Flag()[0]);
    _optArgs[letter] = opt;
    _longNames[opt.LongName()] = letter;
}

void OptArgs::AddNormalArg(const std::string& text, bool required)
{
    _normalArgs.emplace_back(text, required);
}

int OptArgs::Parse(int argc, char** argv)
{
    std::vector<std::string> args;
    // Null argv entries become empty strings.
    for (int n = 0; n < argc; ++n) args.emplace_back(argv[n] != nullptr ? argv[n] : "");
    const std::string programName = args.empty() ? std::string() : args[0];

    size_t i = 1;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.compare(0, 2, "--") == 0) {
            // A bare "--" is consumed and ends the options, so the returned index points past it.
            if (arg.size() == 2) {
                ++i;
                break;
            }
            auto name = _longNames.find(arg.substr(2));
            if (name == _longNames.end())
                Fail(programName);
            TakeValue(_optArgs[name->second], args, i);
        } else if (arg.size() == 2 && arg[0] == '-') {
            auto opt = _optArgs.find(static_cast<unsigned char>(arg[1]));
            if (opt == _optArgs.end())
                Fail(programName);
            TakeValue(opt->second, args, i);
        } else {
            break;
        }
    }

    for (const auto& entry : _optArgs)
        if (entry.second.Required() && entry.second.Value().empty())
            Fail(programName);
    // Index of the first unconsumed word: with "f:" declared, "prog -f x in.txt" returns 3.
    return static_cast<int>(i);
}

void OptArgs::TakeValue(OptArg& opt, const std::vector<std::string>& args, size_t& i) const
{
    if (opt.NeedsValue()) {
        ++i;
        // A value flag given as the last word is an error, not an empty value.
        if (i == args.size())
            Fail(args[0]);
        opt.Value(args[i]);
    } else {
        opt.Value("1");
    }
    // Leaves i on the word after the one consumed.
    ++i;
}

void OptArgs::Fail(const std::string& programName) const
{
    Usage(programName);
    // Never returns: the exit status is 1 after the usage text.
    std::exit(1);
}

void OptArgs::Usage(const std::string& programName) const
{
    std::cerr << "usage: " << programName;
    for (const auto& entry : _optArgs) {
        const OptArg& opt = entry.second;
        std::cerr << ' ' << (opt.Required() ? "" : "[") << '-' << entry.first << "|--"
                  << opt.LongName() << (opt.NeedsValue() ? " value" : "")
                  << (opt.Required() ? "" : "]");
    }
    for (const NormalArg& arg : _normalArgs)
        std::cerr << ' ' << (arg.Required() ? "" : "[") << arg.Text()
                  << (arg.Required() ? "" : "]");
    std::cerr << std::endl;

    for (const auto& entry : _optArgs) {
        const OptArg& opt = entry.second;
        if (opt.Help().empty())
            continue;
        std::cerr << (opt.Required() ? "" : "[") << '-' << entry.first << "|--" << opt.LongName();
        if (opt.NeedsValue())
            std::cerr << ' ' << opt.LongName();
        std::cerr << (opt.Required() ? "" : "]") << ":\n"
                  << "  " << opt.Help() << '\n';
    }
    std::cerr.flush();
}

template <>
std::string OptArgs::Get<std::string>(char letter) const
{
    auto it = _optArgs.find(static_cast<unsigned char>(letter));
    // An unknown letter reads as an empty string.
    return it != _optArgs.end() ? it->second.Value() : std::string();
}

}  // namespace Tav
