// Tav::SvnTag: file and tag names derived from revision tag texts.
#include "TavSvnTag.hh"

#include <gtest/gtest.h>

namespace {

const char g_requestTag[] =
    "@(#) $TavPath: tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoRequestMessage.cc "
    "9875 $";
const char g_ioTag[] = "@(#) $TavPath: tav/libTav/tags/libTav-0.6.12/src/TavIO.cc 9807 $";

TEST(SvnTag, FileNameFromKeywords)
{
    const struct
    {
        const char* text;
        const char* fileName;
    } cases[] = {
        {g_requestTag,
         "tav/quenda/dorvikcomm/tags/dorvikcomm-0.1.3/src/TavPiKelvoRequestMessage.cc"},
        {g_ioTag, "tav/libTav/tags/libTav-0.6.12/src/TavIO.cc"},
        {"$TavPath:    a/b.cc 1 $", "a/b.cc"},
        {"no keyword here", ""},
        {"", ""},
        {"$TavPath:no blank.cc 1 $", ""},
        // Header paths lose the repository's location: for svn, http and
        // https also the first path component (the repository's name).
        {"@(#) $Header: svn://door.example/repos/tav/libTav/src/TavIO.cc 9807 2011-03-01 $",
         "tav/libTav/src/TavIO.cc"},
        {"$Header: svn+ssh://door.example/repos/tav/x.cc 12 $", "tav/x.cc"},
        {"$Header: http://door.example/repos/tav/x.cc 12 $", "tav/x.cc"},
        {"$Header: https://door.example/repos/tav/x.cc 12 $", "tav/x.cc"},
        {"$Header: file://localhost/var/svn/tav/x.cc 12 $", "var/svn/tav/x.cc"},
        {"$Header: /var/svn/tav/x.cc 12 $", "/var/svn/tav/x.cc"},
        // $TavPath wins over $Header.
        {"$Header: svn://h/r/a.cc 1 $ $TavPath: b/c.cc 2 $", "b/c.cc"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tav::SvnTag(c.text).FileName(), c.fileName) << c.text;
}

TEST(SvnTag, TagNameTriesThreePatterns)
{
    const char tagPattern[] = "/tags/([^/]+)/";
    const char branchPattern[] = "/branches/([^/]+)/";
    const char trunkPattern[] = "tav/([^/]+)/trunk/";
    const struct
    {
        const char* text;
        const char* first;
        const char* expected;
    } cases[] = {
        {g_ioTag, tagPattern, "libTav-0.6.12"},
        {"$TavPath: tav/libTav/branches/fix-7/src/TavIO.cc 9900 $", tagPattern, "fix-7(branch)"},
        {"$TavPath: tav/libTav/trunk/src/TavIO.cc 9901 $", tagPattern, "libTav (9901)"},
        {"$Id: tav/libTav/trunk/src/TavIO.cc 42 2011-03-01 $", tagPattern, "libTav (42)"},
        {"$Header: tav/libTav/trunk/src/TavIO.cc 43 $", tagPattern, "libTav (43)"},
        {"tav/libTav/trunk/ $Revision: 44 $", tagPattern, "libTav (44)"},
        {"tav/libTav/trunk/ without revision", tagPattern, "libTav"},
        {"nothing to find", tagPattern, ""},
        // A first pattern without a group does not count, even when found.
        {g_ioTag, "/tags/", ""},
        {"$TavPath: tav/libTav/branches/b/x.cc 1 $", "branches", "b(branch)"},
        // A group that took no part in the match contributes nothing.
        {g_ioTag, "(nomatch)?TavIO", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tav::SvnTag(c.text).TagName(c.first, branchPattern, trunkPattern), c.expected)
            << c.text << " / " << c.first;
    }
}

TEST(SvnTag, RevisionFollowsTheThirdGroup)
{
    // One blank, an opening parenthesis, the digits and a closing one.
    EXPECT_EQ(Tav::SvnTag(g_requestTag).TagName("(x)y", "(x)z", "src/(TavPiKelvo[A-Za-z]+)"),
              "TavPiKelvoRequestMessage (9875)");
}

}  // namespace
