/*
 * Tests the file-system helpers: existence and directory checks, whole-file reads and writes,
 * directory creation and splitting off a parent directory, each test working in a fresh TempDir.
 * Failures are caught as Error through error_of and checked for the message, which is formatted as
 * "[Errno N] text: 'path'", for the ErrorKind and, for reads, for the context. Most checks are
 * tables of Case structs, and each row's name is streamed into the expectation so that a failing
 * row is identified.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "test_support.h"

namespace tallowmere {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The error an action throws, or nothing.
std::optional<Error> error_of(const std::function<void()>& action) {
    // Only Error is caught and returned by value. Any other exception type escapes to gtest and
    // fails the test.
    try {
        action();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

TEST(Fs, ExistenceAndDirectories) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "sub");
    // The link target "sub" is relative, so it resolves inside dir. The next link points at
    // nothing and stays dangling.
    std::filesystem::create_symlink("sub", dir / "link_to_dir");
    std::filesystem::create_symlink("missing", dir / "dangling");
    struct Case {
        std::string name;
        bool exists;
        bool directory;
    };
    // The link to a directory counts as existing and as a directory, while the dangling link
    // counts as missing, so all three checks follow links. A path under a regular file reads as
    // missing rather than as an error.
    for (const Case& c : std::vector<Case>{{"file", true, false},
                                           {"sub", true, true},
                                           {"link_to_dir", true, true},
                                           {"dangling", false, false},
                                           {"missing", false, false},
                                           {"file/below_a_file", false, false}}) {
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(path_exists(path), c.exists) << c.name;
        // For every row of this table the throwing form agrees with path_exists. The two differ
        // only for the over-long name below.
        EXPECT_EQ(path_exists_or_throw(path), c.exists) << c.name;
        EXPECT_EQ(is_directory(path), c.directory) << c.name;
    }
    // A name too long for the file system is a failure, not a missing path.
    const std::string too_long = (dir / std::string(300, 'n')).string();
    // path_exists turns this failure into false, while the throwing form reports it as an IO
    // error.
    EXPECT_FALSE(path_exists(too_long));
    std::optional<Error> error = error_of([&] { path_exists_or_throw(too_long); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), "[Errno 36] File name too long: '" + too_long + "'");
    EXPECT_EQ(error->kind(), ErrorKind::IO);
}

TEST(Fs, ReadingWholeFiles) {
    TempDir dir;
    // These are four bytes with an embedded NUL and a high byte. The length is given explicitly
    // because the literal would otherwise stop at the NUL, and the check confirms that reads are
    // byte-exact.
    const std::string bytes("a\0b\xff", 4);
    write_file(dir / "data", bytes);
    std::filesystem::create_directory(dir / "sub");
    EXPECT_EQ(read_whole_file((dir / "data").string()), bytes);
    EXPECT_EQ(read_file_if_readable((dir / "data").string()), bytes);

    struct Case {
        std::string name;
        std::string message;
        ErrorKind kind;
    };
    // A missing file gives NotFound and a directory gives IO. read_file_if_readable returns
    // nullopt for both.
    for (const Case& c : std::vector<Case>{{"missing", "[Errno 2] No such file or directory", ErrorKind::NotFound},
                                           {"sub", "[Errno 21] Is a directory", ErrorKind::IO}}) {
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(read_file_if_readable(path), std::nullopt) << c.name;
        std::optional<Error> error = error_of([&] { read_whole_file(path); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(std::string(error->what()), c.message + ": '" + path + "'");
        EXPECT_EQ(error->kind(), c.kind) << c.name;
        // context() holds the bare path, while what() appends it quoted.
        EXPECT_EQ(error->context(), path);
    }
}

TEST(Fs, WritingWholeFiles) {
    TempDir dir;
    const std::string path = (dir / "out.txt").string();
    // The shorter second text must replace the longer one entirely, leaving no tail of the first
    // text.
    write_whole_file(path, "a longer first text");
    write_whole_file(path, "short");
    EXPECT_EQ(read_file(path), "short");
    // The parent "no" does not exist, and write_whole_file does not create it, so the failure is
    // NotFound.
    std::optional<Error> error = error_of([&] { write_whole_file((dir / "no" / "x").string(), "x"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::NotFound);
}

// os.makedirs and pathlib's mkdir(parents=True) make the same tree and name
// the component that could not be made.
TEST(Fs, MakingDirectories) {
    // Both functions go through the same checks, each with a fresh TempDir.
    for (auto make : {make_directories, make_directories_pathlib}) {
        TempDir dir;
        const std::string deep = (dir / "a" / "b" / "c").string();
        make(deep);
        EXPECT_TRUE(is_directory(deep));
        make(deep);  // an existing directory is fine
        write_file(dir / "plain", "x");
        // The message names the full requested path, not only the component that blocked it.
        std::optional<Error> error = error_of([&] { make((dir / "plain" / "sub").string()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(std::string(error->what()),
                  "[Errno 20] Not a directory: '" + (dir / "plain" / "sub").string() + "'");
        // An existing directory was accepted above, but a regular file at the target path is
        // reported as File exists.
        error = error_of([&] { make((dir / "plain").string()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(std::string(error->what()), "[Errno 17] File exists: '" + (dir / "plain").string() + "'");
    }

    TempDir dir;
    const std::string one = (dir / "one").string();
    make_directory(one);
    // The second call succeeds without any flag, so exist_ok defaults to true.
    make_directory(one);
    EXPECT_TRUE(is_directory(one));
    std::optional<Error> error = error_of([&] { make_directory(one, /*exist_ok=*/false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), "[Errno 17] File exists: '" + one + "'");
    // A missing parent gives NotFound, so make_directory creates only the last level.
    error = error_of([&] { make_directory((dir / "x" / "y").string()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::NotFound);

    make_parent_directories((dir / "p" / "q" / "file.csv").string());
    EXPECT_TRUE(is_directory((dir / "p" / "q").string()));
    // With no directory part, the call must return without throwing.
    make_parent_directories("bare_name.csv");  // no directory part: nothing to make
}

TEST(Fs, ParentDirectory) {
    struct Case {
        std::string path;
        std::string parent;
    };
    // A bare name has an empty parent. A single root slash is kept as "/", and a double one as
    // "//". Doubled inner slashes collapse, as "a//c.csv" gives "a", and a trailing slash is
    // dropped before splitting.
    for (const Case& c : std::vector<Case>{{"a/b/c.csv", "a/b"},
                                           {"c.csv", ""},
                                           {"/c.csv", "/"},
                                           {"//c.csv", "//"},
                                           {"a//c.csv", "a"},
                                           {"a/b/", "a/b"}})
        EXPECT_EQ(parent_directory(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace tallowmere
