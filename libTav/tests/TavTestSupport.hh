// Helpers shared by the libTav test programs: capturing standard error (and
// the system log copied there through LOG_PERROR), a pipe that tolerates ends
// already closed by the code under test, and a private directory with gzip
// and bzip2 files written and read with zlib and libbz2 alone. Each object
// owns what it opens; none is meant for more than one thread.
#ifndef TAV_TEST_SUPPORT_HH
#define TAV_TEST_SUPPORT_HH

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "TavSysLogger.hh"

namespace TavTest {

inline bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

// Points descriptor 2 at a temporary file until Take() gives back what
// arrived there. A failed redirection fails the test.
class StderrCapture
{
public:
    StderrCapture()
    {
        fflush(stderr);
        _file = tmpfile();
        _saved = dup(2);
        _ok = _file != nullptr && _saved >= 0 && dup2(fileno(_file), 2) >= 0;
        if (!_ok)
            ADD_FAILURE() << "cannot redirect standard error: " << strerror(errno);
    }
    ~StderrCapture()
    {
        Restore();
        if (_file)
            fclose(_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool Ok() const { return _ok; }

    // Puts descriptor 2 back and returns everything written to it meanwhile;
    // later calls return the same text.
    std::string Take()
    {
        Restore();
        std::string out;
        if (_file == nullptr)
            return out;
        rewind(_file);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, _file)) > 0) out.append(buf, n);
        return out;
    }

private:
    void Restore()
    {
        if (_saved >= 0) {
            fflush(stderr);
            dup2(_saved, 2);
            close(_saved);
            _saved = -1;
        }
    }

    FILE* _file = nullptr;
    int _saved = -1;
    bool _ok = false;
};

// Opens the system log with LOG_PERROR at every priority and captures
// standard error until Text() (or destruction) closes the log and puts
// descriptor 2 back.
class LogCapture
{
public:
    LogCapture()
    {
        Tav::SysLogger::MinimumPriority(LOG_DEBUG);
        _ok = _stderr.Ok() && Tav::SysLogger::Open("test", LOG_PERROR, LOG_USER);
    }
    ~LogCapture() { Text(); }

    bool Ok() const { return _ok; }

    std::string Text()
    {
        if (!_closed) {
            Tav::SysLogger::Close();
            _closed = true;
        }
        return _stderr.Take();
    }

private:
    StderrCapture _stderr;
    bool _ok = false;
    bool _closed = false;
};

// A pipe whose ends are closed on destruction unless already closed. A test
// that hands an end to the code under test sets it to -1.
struct Pipe
{
    int r = -1;
    int w = -1;
    Pipe()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void CloseRead() { CloseIfOpen(r); }
    void CloseWrite() { CloseIfOpen(w); }
    void Put(const std::string& b)
    {
        ASSERT_EQ(write(w, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Everything still in the pipe; closes the write end first.
    std::string Drain()
    {
        CloseWrite();
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(r, buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }

private:
    static void CloseIfOpen(int& fd)
    {
        if (fd >= 0 && IsOpen(fd))
            close(fd);
        fd = -1;
    }
};

// A private directory under /tmp, removed with the files in it.
class TempDir
{
public:
    // stem names the directory: /tmp/<stem>.XXXXXX.
    explicit TempDir(const std::string& stem)
    {
        std::string tmpl = "/tmp/" + stem + ".XXXXXX";
        if (mkdtemp(&tmpl[0]))
            _path = tmpl;
    }
    ~TempDir()
    {
        if (_path.empty())
            return;
        if (DIR* dir = opendir(_path.c_str())) {
            while (struct dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    unlink((_path + "/" + entry->d_name).c_str());
            }
            closedir(dir);
        }
        rmdir(_path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const char* name) const { return _path + "/" + name; }
    bool Ok() const { return !_path.empty(); }

private:
    std::string _path;
};

// Writes bytes as the whole content of a gzip file, with zlib alone.
inline bool WriteGzipFile(const std::string& path, const std::string& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = gzwrite(f, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
    return gzclose(f) == Z_OK && written;
}

// The plain content of a gzip file, read with zlib alone; false when the
// file cannot be opened or read to its end.
inline bool ReadGzipFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) bytes.append(buf, n);
    gzclose(f);
    return n == 0;
}

// Writes bytes as the whole content of a bzip2 file, with libbz2 alone.
inline bool WriteBzip2File(const std::string& path, std::string bytes)
{
    BZFILE* f = BZ2_bzopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = BZ2_bzwrite(f, &bytes[0], bytes.size()) == static_cast<int>(bytes.size());
    BZ2_bzclose(f);
    return written;
}

// The plain content of a bzip2 file, read with libbz2 alone; false when the
// file cannot be opened or read to its end.
inline bool ReadBzip2File(const std::string& path, std::string& bytes)
{
    bytes.clear();
    BZFILE* f = BZ2_bzopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[4096];
    int n;
    while ((n = BZ2_bzread(f, buf, sizeof buf)) > 0) bytes.append(buf, n);
    BZ2_bzclose(f);
    return n == 0;
}

}  // namespace TavTest

#endif
