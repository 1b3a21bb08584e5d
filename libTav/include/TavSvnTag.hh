// Tav::SvnTag: one module's revision tag text.
//
// Every module holds a file-local static SvnTag named svntag, built from a
// literal of the form "@(#) $TavPath: <repository path> <revision> $" during
// static initialisation. The "@(#)" marker lets `what` and `strings` find the
// revisions a program was built from; the object keeps the literal in the
// binary even though nothing reads it at run time.
//
// Immutable after construction; const members may be called from any thread.
#ifndef TAV_SVNTAG_HH
#define TAV_SVNTAG_HH

#include <string>

namespace Tav {

class SvnTag
{
  public:
    explicit SvnTag(const std::string& keyword);
    ~SvnTag();

    // The file path named by a $TavPath or $Header keyword (repository
    // location stripped from a $Header path); "" when the text has neither.
    std::string FileName() const;

    // Tries the three patterns in order against the text; a pattern counts
    // only when its match has a first group. First: that group. Second: the
    // group followed by "(branch)". Third: the group followed by
    // " (<revision>)" when the text carries a revision. "" otherwise.
    std::string TagName(const std::string& tagPattern, const std::string& branchPattern,
                        const std::string& trunkPattern) const;

  private:
    // Whether path begins with "svn" or "http".
    bool IsRemoteRepo(const std::string& path) const;
    // Strips scheme, host and (for remote repositories) the first path
    // component from path, in place.
    void RemoveRepoStart(std::string& path) const;

    const std::string _keyword;
};

}  // namespace Tav

#endif
