// Command-line option parsing.
//
// Tav::OptArgs holds a program's declared options (a one-letter form "-p"
// and a long form "--port", a default value, a help line) and positional
// arguments, the latter only for the usage text. Parse fills in the option
// values and returns the index of the first positional argument; every
// parse error prints the usage text to standard error and exits with
// status 1. Values are text; Get converts them with Tav::StringTo.
//
// An OptArgs is used from one thread: declared, parsed once, then read.
#ifndef TAV_OPTARGS_HH
#define TAV_OPTARGS_HH

#include "TavStringUtils.hh"

#include <map>
#include <string>
#include <vector>

namespace Tav {

// One declared option. The flag is a letter ("v") or a letter and ':'
// ("p:"); only the latter takes the next argument as its value.
class OptArg
{
  public:
    OptArg();
    OptArg(const std::string& flag, const std::string& longName, bool required,
           const std::string& defaultValue, const std::string& help);

    const std::string& Flag() const { return _flag; }
    const std::string& LongName() const { return _longName; }
    bool Required() const { return _required; }
    bool Required(bool required) { return _required = required; }
    bool NeedsValue() const { return _needsValue; }
    const std::string& Value() const { return _value; }
    const std::string& Value(const std::string& value) { return _value = value; }
    // An empty help text gives the option no help entry in the usage text.
    const std::string& Help() const { return _help; }
    const std::string& Help(const std::string& help) { return _help = help; }

  private:
    std::string _flag;
    std::string _longName;
    bool _required;
    bool _needsValue;
    std::string _value;
    std::string _help;
};

// One declared positional argument, shown verbatim in the usage text
// ("host", "(status|config|getkey|addkey)"); never compared with the
// arguments given.
class NormalArg
{
  public:
    NormalArg(const std::string& text, bool required) : _text(text), _required(required) {}

    const std::string& Text() const { return _text; }
    bool Required() const { return _required; }

  private:
    std::string _text;
    bool _required;
};

class OptArgs
{
  public:
    OptArgs();

    // Declares an option under the letter flag[0], replacing every field of
    // an earlier declaration of that letter; longName then leads to it too.
    void AddOptArg(const std::string& flag, const std::string& longName, bool required,
                   const std::string& defaultValue, const std::string& help);
    void AddOptArg(const OptArg& opt);
    void AddNormalArg(const std::string& text, bool required);

    // Parses "-x [value]" and "--name [value]" up to the first argument
    // that is neither (or past a "--") and returns its index in argv.
    // An undeclared option, a missing value or an empty required value
    // prints the usage text for argv[0] and exits with status 1.
    int Parse(int argc, char** argv);

    // Writes the usage text to standard error; does not exit.
    void Usage(const std::string& programName) const;

    // The option's value converted with StringTo; a value-initialised T
    // when the letter is not declared (a failed conversion leaves what
    // StringTo left).
    template <typename T>
    T Get(char letter) const
    {
        T result{};
        auto it = _optArgs.find(static_cast<unsigned char>(letter));
        if (it != _optArgs.end())
            StringTo(it->second.Value(), result);
        return result;
    }

  private:
    // Takes the value of opt from argv at i (advancing past it) or sets
    // "1" for an option without value; exits on a missing value.
    void TakeValue(OptArg& opt, const std::vector<std::string>& args, size_t& i) const;
    [[noreturn]] void Fail(const std::string& programName) const;

    // Letter table, ordered by the letter's unsigned byte value.
    std::map<unsigned char, OptArg> _optArgs;
    // Long name to the letter of its entry in _optArgs.
    std::map<std::string, unsigned char> _longNames;
    std::vector<NormalArg> _normalArgs;
};

// A string value is the text itself.
template <>
std::string OptArgs::Get<std::string>(char letter) const;

}  // namespace Tav

#endif
