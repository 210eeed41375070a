/*
 * Tests the path helpers. normalisePath strips surrounding white space, quotes and one trailing
 * slash. joinPath resolves only leading "." and ".." components, with either separator. The tests
 * also cover absolutePath, pathExists, and sameFile, which is checked against a temporary
 * directory holding a file, a hard link, a symbolic link and an unrelated file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <testsupport/tempdir.h>

#include "paths.h"

namespace {

using namespace evaltool;

TEST(Paths, Normalise) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"pts.txt\" ", "pts.txt"},
        {"  \t/data/pts.txt\r\n", "/data/pts.txt"},
        {"\"/my \"dir\"/f\"", "/my dir/f"},
        {"/data/", "/data"},
        {"/data//", "/data/"},
        {"/", "/"},
        {"", ""},
        {"\"\"", ""},
    };
    // All double quotes are removed, even inside the path, and only one trailing slash goes:
    // "/data//" keeps one, while "/" stays as it is.
    for (const Case& c : cases) EXPECT_EQ(normalisePath(c.in), c.out) << c.in;
}

TEST(Paths, JoinResolvesLeadingDotComponentsOnly) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/w/sub", "../f.txt", "/w/f.txt"},
        {"/w/sub", "./f.txt", "/w/sub/f.txt"},
        {"/w/sub", "f.txt", "/w/sub/f.txt"},
        {"/w/sub", "./.././f.txt", "/w/f.txt"},
        {"/w/sub", "..", "/w/"},
        {"/a/b/c", "../../f.txt", "/a/f.txt"},
        {"/a/b/c", "..\\..\\f.txt", "/a/f.txt"},
        {"/a/b/c/", "\"../f.txt\" ", "/a/b/f.txt"},
        {"/a", "../../../f.txt", "/f.txt"},
        {"/a/b", "sub/../f", "/a/b/sub/../f"},
        // Names that begin with dots are names: hidden files, not steps up.
        {"/w", ".pts.txt", "/w/.pts.txt"},
        {"/w/sub", "..name", "/w/sub/..name"},
        {"/a/b", ".../f", "/a/b/.../f"},
        {"/w/sub", "../.hidden/x", "/w/.hidden/x"},
    };
    // Steps up stop at the root, as in "/a" with "../../../f.txt" giving "/f.txt". A ".." after an
    // ordinary component is kept as given, and ".." alone leaves a trailing slash, as in "/w/".
    for (const Case& c : cases) EXPECT_EQ(joinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

TEST(Paths, AbsoluteFormKeepsAbsolutePathsAndJoinsTheRestToTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // An empty path stays empty and does not become the working directory.
    EXPECT_EQ(absolutePath(""), "");
    EXPECT_EQ(absolutePath("/data/pts.txt"), "/data/pts.txt");
    // Drive-letter and double-backslash forms count as absolute and are returned unchanged.
    EXPECT_EQ(absolutePath("C:\\data\\pts.txt"), "C:\\data\\pts.txt");
    EXPECT_EQ(absolutePath("\\\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(absolutePath("pts.txt"), std::string(cwd) + "/pts.txt");
    EXPECT_EQ(absolutePath("./pts.txt"), std::string(cwd) + "/pts.txt");
    EXPECT_EQ(absolutePath(".pts.txt"), std::string(cwd) + "/.pts.txt");
}

TEST(Paths, ExistenceOfFileSystemEntries) {
    EXPECT_TRUE(pathExists("/"));
    EXPECT_FALSE(pathExists(""));
    EXPECT_FALSE(pathExists("/no/such/entry/here"));
}

TEST(Paths, SameFileFollowsLinksAndSpellings) {
    testsupport::TempDir dir;
    const std::string file = dir / "f.txt", hardLink = dir / "hard.txt", softLink = dir / "soft.txt";
    testsupport::writeFile(file, "x");
    testsupport::writeFile(dir / "other.txt", "x");
    // Asserted because every sameFile check below depends on both links existing.
    ASSERT_EQ(link(file.c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), softLink.c_str()), 0);

    EXPECT_TRUE(sameFile(file, dir / "./f.txt"));
    EXPECT_TRUE(sameFile(file, hardLink));
    EXPECT_TRUE(sameFile(softLink, file));
    EXPECT_FALSE(sameFile(file, dir / "other.txt"));
    // A missing second path compares unequal, as does an empty first one.
    EXPECT_FALSE(sameFile(file, dir / "missing.txt"));
    EXPECT_FALSE(sameFile("", file));
}

}  // namespace
