// Tests of the file system layer: path checks before reading and whole-file replacement.
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <tqcvtools/files.hpp>

#include "tests/support/temp_dir.hpp"

namespace tqcv::test {
namespace {

using tqcv::OutputFile;
using tqcv::removeUnfinishedOutputs;
using tqcv::unreadableReason;
using tqcv::writeFileAtomically;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller goes on. Existing contents are replaced.
void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Files, UnreadableReasonSaysWhatThePathIs) {
    TempDir dir;
    spit(dir / "image.png", "x");
    // A plain blocking open of a FIFO for reading waits until a writer appears, so the path has to
    // be judged by its file type; a check that simply opened it would hang here.
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir / "image.png", ""},
        {dir / "missing.png", "no such file or directory"},
        {dir.path(), "is a directory"},
        {dir / "fifo.png", "is a FIFO, device or socket, not a regular file"},
        {"/dev/null", "is a FIFO, device or socket, not a regular file"},
    };
    for (const Case& c : cases) EXPECT_EQ(unreadableReason(c.path), c.reason) << c.path;
}

TEST(Files, UnreadableReasonSaysPermissionDenied) {
    TempDir dir;
    const std::string path = dir / "secret.png";
    spit(path, "x");
    // Mode 0 does not stop root from reading, so the check goes through runUnprivileged. The
    // lambda turns a match into 0, the value expected below.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(
        runUnprivileged([&] { return unreadableReason(path) == "permission denied" ? 0 : 1; }), 0);
}

TEST(Files, ReplacesTheFileOnlyOnCommit) {
    TempDir dir;
    const std::string path = dir / "out.csv";
    spit(path, "old");
    OutputFile file;
    ASSERT_TRUE(file.open(path)) << file.error();
    ASSERT_TRUE(file.write(std::string(200000, 'n')));  // more than one buffer
    // Far more than a small write has been handed over, yet the target still shows its old bytes:
    // the data must gather in the temporary until commit.
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(folderEntries(dir.path()).size(), 2u);  // the file and one temporary beside it
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(slurp(path), std::string(200000, 'n'));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.csv"});
}

TEST(Files, AbandonedFileLeavesTheOldOneAndNoTemporary) {
    TempDir dir;
    const std::string path = dir / "out.json";
    spit(path, "old");
    {
        // The inner block makes the destructor run before the checks below.
        OutputFile file;
        ASSERT_TRUE(file.open(path));
        ASSERT_TRUE(file.write("new"));
    }  // destroyed without commit
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.json"});
}

// What a signal handler calls: the temporaries of unfinished outputs go, the targets and the
// files already committed stay; the outputs themselves can still be abandoned or destroyed.
TEST(Files, RemoveUnfinishedOutputsRemovesOnlyTheirTemporaries) {
    TempDir dir;
    spit(dir / "a.csv", "old a");
    OutputFile a, b, done;
    // a replaces an existing file and b creates a new one, so b.csv itself is not among the
    // entries counted before the removal.
    ASSERT_TRUE(a.open(dir / "a.csv") && a.write(std::string(100000, 'a')));
    ASSERT_TRUE(b.open(dir / "b.csv") && b.write("b"));
    ASSERT_TRUE(done.open(dir / "done.csv") && done.write("done") && done.commit());
    EXPECT_EQ(folderEntries(dir.path()).size(), 4u);  // a.csv, done.csv and two temporaries
    removeUnfinishedOutputs();
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.csv", "done.csv"}));
    EXPECT_EQ(slurp(dir / "a.csv"), "old a");
    EXPECT_EQ(slurp(dir / "done.csv"), "done");
    // An output opened afterwards is found again.
    OutputFile c;
    ASSERT_TRUE(c.open(dir / "c.csv"));
    removeUnfinishedOutputs();
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.csv", "done.csv"}));
    // The temporary of a is already gone, and abandon has to cope with that. The destructors of b
    // and c meet the same situation when the test ends.
    a.abandon();
}

TEST(Files, KilledWriterLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir / "big.csv";
    spit(path, "old contents\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutputFile file;
        // _exit ends the child without running destructors or the test framework's exit code,
        // which belong to the parent.
        if (!file.open(path)) _exit(2);
        for (int i = 0; i < 1000; ++i) file.write(std::string(4096, 'x'));
        // SIGKILL cannot be caught, so neither a destructor nor a handler can tidy up. By now 1000
        // * 4096 = 4096000 bytes have been passed to write.
        raise(SIGKILL);  // dies half way, before commit
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by signal is told apart from _exit(2) and _exit(3). Without this, a child that failed
    // to open its output would also leave the old file whole and the test would pass for the wrong
    // reason.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(slurp(path), "old contents\n");
}

TEST(Files, WritesThroughASymbolicLink) {
    TempDir dir;
    spit(dir / "real.txt", "old");
    // The link text is relative, so it resolves against the link's own folder and not the working
    // directory of the test.
    ASSERT_EQ(symlink("real.txt", (dir / "link.txt").c_str()), 0);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir / "link.txt", "new", 3, &error)) << error;
    struct stat st;
    // lstat describes the link itself; stat would follow it to real.txt and could not show whether
    // the link was replaced by a regular file.
    ASSERT_EQ(lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(dir / "real.txt"), "new");
}

TEST(Files, KeepsThePermissionsOfTheFileItReplaces) {
    TempDir dir;
    const std::string path = dir / "report.txt";
    spit(path, "old");
    // 0640 differs from the 0600 of mkstemp and from the 0644 a new file gets under the common
    // umask 022, so a replacement that kept its own mode would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(path, "new", 3, nullptr));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Files, ReportsEveryFailedWrite) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"/dev/full", "cannot write '/dev/full': No space left on device"},
        {dir / "no/such/folder/out.csv",
         "cannot write '" + (dir / "no/such/folder/out.csv") + "': no such file or directory"},
        {dir.path(), "cannot write '" + dir.path() + "': Is a directory"},
    };
    // The failures come at different points: /dev/full can be opened but refuses the data with
    // ENOSPC, while the other two paths cannot be opened as files to write.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(writeFileAtomically(c.path, "data", 4, &error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    // Nothing is left behind in a folder that could be written.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(Files, WritesToADeviceDirectly) {
    std::string error;
    EXPECT_TRUE(writeFileAtomically("/dev/null", "data", 4, &error)) << error;
}

// /proc/self/fd/N links to the open file itself; what readlink gives ("/tmp/x (deleted)") names
// no path. Such a file is written through the link, emptied first, and nothing appears under
// the bogus name.
TEST(Files, WritesAFileThatNoPathNamesThroughItsLink) {
    TempDir dir;
    const std::string path = dir / "scratch.txt";
    spit(path, "old contents, longer than the new ones");
    // The open descriptor keeps the file alive after its name is removed. Read-only is enough, as
    // the writer reaches the file through the link and not through this descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlink(path.c_str()), 0);  // open but nameless: readlink gives "... (deleted)"
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string error;
    EXPECT_TRUE(writeFileAtomically(link, "new", 3, &error)) << error;
    char buffer[64] = {};
    // The old contents have 38 characters and the buffer holds 64, so a file that was overwritten
    // but not emptied would give 38 here instead of 3.
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 3);
    EXPECT_STREQ(buffer, "new");
    ::close(fd);
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

}  // namespace
}  // namespace tqcv::test
