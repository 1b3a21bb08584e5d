/*
 * Pulls a file path and a release name out of the version-control keyword string each SvnTag
 * keeps. FileName reads the path after a TavPath or Header keyword and strips the repository
 * prefix from Header paths through RemoveRepoStart. TagName tries caller-supplied tag, branch and
 * trunk patterns in that order and returns the first group of the first pattern that matches.
 */
#include "TavSvnTag.hh"

#include <regex>

static const Tav::SvnTag svntag(
    "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavSvnTag.cc 8402 $");

namespace Tav {

namespace {

const std::regex::flag_type g_regexFlags = std::regex::ECMAScript | std::regex::optimize;

// Searches text for pattern; on a match whose first group exists (the
// pattern has one), stores the match and returns true.
bool SearchWithGroup(const std::string& text, const std::string& pattern, std::smatch& match)
{
    std::regex rgx(pattern, g_regexFlags);
    return std::regex_search(text, match, rgx) && match.size() > 1;
}

}  // namespace

SvnTag::SvnTag(const std::string& keyword) : _keyword(keyword) {}

SvnTag::~SvnTag() {}

std::string SvnTag::FileName() const
{
    std::smatch match;
    // A TavPath keyword wins over Header, and its path is returned as it stands.
    if (std::regex_search(_keyword, match, std::regex(R"(\$TavPath\:[ ]+([^ ]+))", g_regexFlags)))
        return match.str(1);
    if (std::regex_search(_keyword, match, std::regex(R"(\$Header\:[ ]+([^ ]+))", g_regexFlags))) {
        std::string path = match.str(1);
        RemoveRepoStart(path);
        return path;
    }
    return std::string();
}

std::string SvnTag::TagName(const std::string& tagPattern, const std::string& branchPattern,
                            const std::string& trunkPattern) const
{
    std::smatch match;
    if (SearchWithGroup(_keyword, tagPattern, match))
        return match.str(1);
    if (SearchWithGroup(_keyword, branchPattern, match))
        return match.str(1) + "(branch)";
    if (SearchWithGroup(_keyword, trunkPattern, match)) {
        std::string name = match.str(1);
        std::smatch rev;
        // Group 2 is the number after any of the four keyword forms; with trunk name N, a keyword
        // ending "x.cc 42 $" gives "N (42)".
        std::regex revRgx(
            R"((\$TavPath\:[ ]+[^ ]+[ ]+|\$Id\:[ ]+[^ ]+[ ]+|\$Header\:[ ]+[^ ]+[ ]+|\$Revision\:[ ])([0-9]+))",
            g_regexFlags);
        if (std::regex_search(_keyword, rev, revRgx))
            name += " (" + rev.str(2) + ")";
        return name;
    }
    return std::string();
}

bool SvnTag::IsRemoteRepo(const std::string& path) const
{
    return std::regex_search(path, std::regex("^(svn|http)", g_regexFlags));
}

void SvnTag::RemoveRepoStart(std::string& path) const
{
    std::string pattern = R"((svn\+ssh|file|http|https|svn)\:\/\/[^\/]+\/)";
    if (IsRemoteRepo(path))
        pattern += R"([^\/]+\/)";
    path = std::regex_replace(path, std::regex(pattern, g_regexFlags), "");
}

}  // namespace Tav
