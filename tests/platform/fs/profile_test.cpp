/*
 * Tests the layer's profile reader, GetPrivateProfileStringA and GetPrivateProfileSectionA, on
 * files written into the sandbox as DownloadCfg.ini. The tests cover the parsing rules, byte
 * encodings and line ends, the buffer protocol with its cuts, the last error, and files that are
 * missing, a folder, a named pipe or too long to name. Most tables fill the buffer with '#' before
 * each call and then check that the byte at the stated size is still '#', which catches writes
 * past the size the caller gave. The cache is checked through
 * platform::testing::ProfileFilesParsed, which counts parses, so tests can show that a file is
 * parsed again only when it changed.
 */
#include "platform/fs/profile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/lasterror.h"
#include "support/named_pipe.h"
#include "support/platform/test_seams.h"
#include "support/sandbox.h"

namespace {

class ProfileTest : public fixtures::SandboxTest {
  protected:
    // Writes the profile (or none, for nullptr) and returns its Windows-form path.
    std::string Profile(const char* text) {
        // Passing nullptr leaves any existing file in place, so callers that need no file remove
        // it first, and callers that write raw bytes themselves call Profile(nullptr) only to get
        // the path.
        const std::string native = sandbox_.Path("DownloadCfg.ini");
        if (text != nullptr)
            sandbox_.WriteFile(native, text);
        return fixtures::Sandbox::Win(native);
    }
};

// Reads a double-zero list as the bytes up to and including its final zero.
std::string ListOf(const char* buffer, size_t size) {
    // The scan reads only buffer[0] through buffer[size - 1]. For "k=v\0\0" it returns the five
    // bytes; without a pair of zeros it adds "<no end>" so the check fails visibly instead of
    // reading on.
    for (size_t i = 0; i + 1 < size; ++i) {
        if (buffer[i] == '\0' && buffer[i + 1] == '\0')
            return std::string(buffer, i + 2);
    }
    return std::string(buffer, size) + "<no end>";
}

TEST_F(ProfileTest, StringReadsValuesByTheWindowsRules) {
    const std::string longValue(300, 'v');
    const std::string longFile = "[Download#1]\nURL=" + longValue + "\n";
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file at all
        const char* section;
        const char* key;
        const char* defaultText;
        DWORD size;
        std::string expected;
    };
    // Each case writes its file and asks for one key with the given buffer size. Where the value
    // does not fit, size - 1 characters are copied and then a zero; for example, size 4 with
    // "abcd" writes "abc", a zero, and answers 3. The default follows the same cut and loses only
    // its trailing blanks.
    const Case cases[] = {
        {"plain", "[Download#1]\nProductName=Product A\n", "Download#1", "ProductName", "", 260,
         "Product A"},
        {"names ignore case", "[download#1]\nproductname=A\n", "DOWNLOAD#1", "ProductName", "", 260,
         "A"},
        {"blanks around names and values", "  [ Config ]  \n\t SN \t=  8  \n", "Config", "SN", "",
         260, "8"},
        {"inner blanks kept", "[s]\nk = a  b \n", "s", "k", "", 260, "a  b"},
        {"double quotes removed", "[s]\nk=\" padded \"\n", "s", "k", "", 260, " padded "},
        {"single quotes removed", "[s]\nk='x'\n", "s", "k", "", 260, "x"},
        {"only one pair of quotes", "[s]\nk=\"\"x\"\"\n", "s", "k", "", 260, "\"x\""},
        {"unmatched quotes kept", "[s]\nk=\"x'\n", "s", "k", "", 260, "\"x'"},
        {"lone quote kept", "[s]\nk=\"\n", "s", "k", "", 260, "\""},
        {"comment lines skipped", "[s]\n;k=commented\n  ; k=too\nk=real\n", "s", "k", "", 260,
         "real"},
        {"semicolon inside a value kept", "[s]\nk=a;b\n", "s", "k", "", 260, "a;b"},
        {"commented header is no header", "[s]\nk=1\n;[t]\nj=2\n", "s", "j", "", 260, "2"},
        {"first key wins", "[s]\nk=first\nK=second\n", "s", "k", "", 260, "first"},
        {"first section wins", "[s]\nk=first\n[t]\n[S]\nk=second\nj=later\n", "s", "k", "", 260,
         "first"},
        {"repeated section not merged", "[s]\nk=1\n[s]\nj=2\n", "s", "j", "dflt", 260, "dflt"},
        {"CR LF line ends", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "", 260, "v"},
        {"last line without line end", "[s]\nk=v", "s", "k", "", 260, "v"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "", 260, "v"},
        {"only the first '=' splits", "[s]\nk=a=b\n", "s", "k", "", 260, "a=b"},
        {"empty value is no default", "[s]\nk=\n", "s", "k", "dflt", 260, ""},
        {"key before any section ignored", "k=v\n[s]\n", "s", "k", "dflt", 260, "dflt"},
        {"line without '=' is no key", "[s]\nk\n", "s", "k", "dflt", 260, "dflt"},
        {"key of another section", "[s]\nk=v\n[t]\n", "t", "k", "dflt", 260, "dflt"},
        {"missing key gives the default", "[s]\nk=v\n", "s", "other", "dflt", 260, "dflt"},
        {"missing section gives the default", "[s]\nk=v\n", "t", "k", "dflt", 260, "dflt"},
        {"missing file gives the default", nullptr, "s", "k", "dflt", 260, "dflt"},
        {"NULL default is empty", nullptr, "s", "k", nullptr, 260, ""},
        {"default loses trailing blanks", nullptr, "s", "k", " d \t ", 260, " d"},
        {"value cut to size - 1", longFile.c_str(), "Download#1", "URL", "", 260,
         longValue.substr(0, 259)},
        {"value of size - 1 fits", "[s]\nk=abc\n", "s", "k", "", 4, "abc"},
        {"value of size cut by one", "[s]\nk=abcd\n", "s", "k", "", 4, "abc"},
        {"default cut to size - 1", nullptr, "s", "k", "abcdef", 4, "abc"},
        {"size 1 gives the empty text", "[s]\nk=abc\n", "s", "k", "", 1, ""},
        {"header without ']'", "[s\nk=v\n", "s", "k", "", 260, "v"},
        {"text after ']' ignored", "[s] trailing\nk=v\n", "s", "k", "", 260, "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that a nullptr case finds no file left by the case before it.
        std::remove(sandbox_.Path("DownloadCfg.ini").c_str());
        const std::string path = Profile(c.file);
        char buffer[1024];
        std::memset(buffer, '#', sizeof buffer);
        const DWORD got =
            GetPrivateProfileStringA(c.section, c.key, c.defaultText, buffer, c.size, path.c_str());
        // The answer counts the characters copied, without the terminating zero.
        EXPECT_EQ(got, c.expected.size());
        EXPECT_EQ(std::string(buffer), c.expected);
        // The buffer holds 1024 bytes, so even size 260 leaves a guard byte to inspect.
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
}

// A profile as common editors save it: every encoding with every line end gives the same
// values, with the characters beyond ASCII in UTF-8 (the ANSI code page) and a surrogate pair
// as the one character it stands for.
TEST_F(ProfileTest, EveryEncodingAndLineEndGivesTheSameValues) {
    // One name has characters beyond ASCII and the other a character outside the 16-bit range,
    // which UTF-16 stores as a surrogate pair.
    const char kName1[] = u8"Prod\u00fckt \u20ac";
    const char kName2[] = u8"\U0001D11E B";
    // Each line is given both as UTF-8 bytes and as UTF-16 text, so every encoding below writes
    // the same content.
    const std::vector<std::pair<std::string, std::u16string>> lines = {
        {"[Download#1]", u"[Download#1]"},
        {std::string("ProductName=") + kName1, u"ProductName=Prod\u00fckt \u20ac"},
        {"URL=http://h/a.exe", u"URL=http://h/a.exe"},
        {"; a comment", u"; a comment"},
        {"[Download#2]", u"[Download#2]"},
        {std::string("ProductName=") + kName2, u"ProductName=\U0001D11E B"},
        {"URL=http://h/b.exe", u"URL=http://h/b.exe"},
    };
    struct Encoding {
        const char* name;
        std::function<std::string(const std::string&, const std::u16string&)> bytes;
    };
    const Encoding encodings[] = {
        {"UTF-8", [](const std::string& text, const std::u16string&) { return text; }},
        {"UTF-8 with a byte-order mark",
         [](const std::string& text, const std::u16string&) { return "\xEF\xBB\xBF" + text; }},
        {"UTF-16 little-endian",
         [](const std::string&, const std::u16string& text) {
             return fixtures::Sandbox::Utf16File(text, false);
         }},
        {"UTF-16 big-endian",
         [](const std::string&, const std::u16string& text) {
             return fixtures::Sandbox::Utf16File(text, true);
         }},
    };
    const std::pair<const char*, const char*> lineEnds[] = {
        {"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
    for (const Encoding& encoding : encodings) {
        for (const auto& [endName, end] : lineEnds) {
            SCOPED_TRACE(std::string(encoding.name) + ", " + endName);
            std::string text;
            std::u16string wide;
            for (const auto& [line, wideLine] : lines) {
                text += line + end;
                wide += wideLine;
                // Line ends are ASCII, so each byte widens to one UTF-16 unit.
                for (const char* c = end; *c != '\0'; ++c)
                    wide += static_cast<char16_t>(*c);
            }
            sandbox_.WriteFile(sandbox_.Path("DownloadCfg.ini"), encoding.bytes(text, wide));
            const std::string path = Profile(nullptr);
            char buffer[260];
            const std::tuple<const char*, const char*, std::string> values[] = {
                {"Download#1", "ProductName", kName1},
                {"Download#1", "URL", "http://h/a.exe"},
                {"Download#2", "ProductName", kName2},
                {"Download#2", "URL", "http://h/b.exe"},
            };
            for (const auto& [section, key, expected] : values) {
                // Only the copied values are compared here; the answers are not.
                GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, path.c_str());
                EXPECT_EQ(expected, buffer) << section << " " << key;
            }
            const DWORD listed =
                GetPrivateProfileSectionA("Download#2", buffer, sizeof buffer, path.c_str());
            // A section comes back as its "key=value" lines, each ending in a zero; the answer
            // counts those zeros but not the list's final one.
            EXPECT_EQ(std::string("ProductName=") + kName2 + '\0' + "URL=http://h/b.exe" + '\0',
                      std::string(buffer, listed));
            EXPECT_EQ(GetPrivateProfileSectionA("Download#3", buffer, sizeof buffer, path.c_str()),
                      0u);
        }
    }
}

// Broken UTF-16 and NUL characters are read without a crash or a read past the file: what
// cannot be a character becomes U+FFFD, and a NUL ends a value for a caller that reads it as
// a C string, never its line.
TEST_F(ProfileTest, BrokenUtf16AndNulCharactersAreReadSafely) {
    using fixtures::Sandbox;
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // The length 13 is given explicitly because the text holds a NUL, which would otherwise end it
    // early; the 8-bit string below is built the same way.
    const std::string nulUtf16 = Sandbox::Utf16File(std::u16string(u"[s]\nk=a\0b\nj=2", 13), false);
    const std::string nul8bit("[s]\nk=a\0b\nj=2", 13);
    struct Case {
        const char* name;
        std::string file;
        const char* key;
        std::string expected;
    };
    // Each unit that cannot be a character becomes one U+FFFD. A NUL cuts the value k short to
    // "a", yet the key j on the next line is still found. A file of only a byte-order mark, or a
    // mark and one byte, has no section and gives the default.
    const Case cases[] = {
        {"an odd byte count, little-endian", Sandbox::Utf16File(u"[s]\nk=v", false) + "A", "k",
         "v" + r},
        {"an odd byte count, big-endian", Sandbox::Utf16File(u"[s]\nk=v", true) + "A", "k",
         "v" + r},
        {"a high surrogate at the end", Sandbox::Utf16File(u"[s]\nk=v\xD800", false), "k", "v" + r},
        {"a lone low surrogate",
         Sandbox::Utf16File(u"[s]\nk=a\xDC00"
                            u"b",
                            true),
         "k", "a" + r + "b"},
        {"a high surrogate before a letter",
         Sandbox::Utf16File(u"[s]\nk=\xD800"
                            u"x",
                            false),
         "k", r + "x"},
        {"a pair in the wrong order", Sandbox::Utf16File(u"[s]\nk=\xDC00\xD800", false), "k",
         r + r},
        {"a NUL character in UTF-16: the value", nulUtf16, "k", "a"},
        {"a NUL character in UTF-16: the next line", nulUtf16, "j", "2"},
        {"a NUL byte in an 8-bit file: the value", nul8bit, "k", "a"},
        {"a NUL byte in an 8-bit file: the next line", nul8bit, "j", "2"},
        {"only a byte-order mark", "\xFF\xFE", "k", "dflt"},
        {"a byte-order mark and one byte", "\xFE\xFF[", "k", "dflt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox_.WriteFile(sandbox_.Path("DownloadCfg.ini"), c.file);
        const std::string path = Profile(nullptr);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        // Size 32 inside a 64-byte buffer leaves buffer[32] as the guard.
        GetPrivateProfileStringA("s", c.key, "dflt", buffer, 32, path.c_str());
        EXPECT_EQ(c.expected, std::string(buffer));
        EXPECT_EQ('#', buffer[32]) << "wrote past the buffer";
    }
}

// Size 0 answers 0 and writes nothing; a null buffer answers 0 even with a size.
TEST_F(ProfileTest, StringWithSizeZeroTouchesNothing) {
    const std::string path = Profile("[s]\nk=v\n");
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", buffer, 0, path.c_str()), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", nullptr, 10, path.c_str()), 0u);
}

// The last error is ERROR_SUCCESS when the whole value fits and ERROR_MORE_DATA when it is cut
// (size 3 turns "value" into "va"). It is ERROR_FILE_NOT_FOUND for a missing key and for a missing
// file, although the default is still copied in both cases.
TEST_F(ProfileTest, StringReportsMissingAndCutValuesInTheLastError) {
    const std::string path = Profile("[s]\nk=value\n");
    char buffer[260];
    GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    GetPrivateProfileStringA("s", "k", "", buffer, 3, path.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    GetPrivateProfileStringA("s", "none", "", buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const std::string missing = fixtures::Sandbox::Win(sandbox_.Path("none.ini"));
    GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, missing.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProfileTest, FileIsReadAfreshAtEveryCall) {
    const std::string path = Profile("[s]\nk=old\n");
    char buffer[260];
    GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "old");
    Profile("[s]\nk=new\n");
    GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "new");
}

// A file is parsed once and kept while it stays the same, but every kind of change to it is
// seen by the next call, also when its size and its modification time stay as they were.
TEST_F(ProfileTest, AKeptFileIsParsedAgainAfterEveryChange) {
    // Every change keeps the file the same size, since "old" and "new" have equal length, so the
    // size alone cannot reveal it.
    const std::string native = sandbox_.Path("DownloadCfg.ini");
    const std::string path = Profile("[s]\nk=old\n");
    struct Case {
        const char* name;
        std::function<void()> change;  // leaves k=new, as long as k=old was
    };
    const Case cases[] = {
        {"rewritten in place", [&] { sandbox_.WriteFile(native, "[s]\nk=new\n"); }},
        {"rewritten and its modification time put back",
         [&] {
             struct stat before {};
             ASSERT_EQ(stat(native.c_str(), &before), 0);
             sandbox_.WriteFile(native, "[s]\nk=new\n");
             // The old access and modification times are written back, so only other signs of
             // change remain for the reader to notice.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
         }},
        {"another file renamed over it",
         [&] {
             sandbox_.WriteFile(native + ".new", "[s]\nk=new\n");
             ASSERT_EQ(rename((native + ".new").c_str(), native.c_str()), 0);
         }},
    };
    char buffer[260];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from k=old and reads it once, so that the file is kept before the
        // change is made.
        Profile("[s]\nk=old\n");
        fixtures::Sandbox::WaitUntilChangeTimesPassed(native);
        GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, path.c_str());
        ASSERT_STREQ(buffer, "old");
        // A second read of the unchanged file must not parse it again.
        const unsigned long parsed = platform::testing::ProfileFilesParsed();
        GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, path.c_str());
        EXPECT_EQ(platform::testing::ProfileFilesParsed(), parsed) << "kept while unchanged";
        c.change();
        GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, path.c_str());
        EXPECT_STREQ(buffer, "new");
    }
}

// The reader asks for one value per call, four calls per section: a long file is still parsed
// once, not once per call.
TEST_F(ProfileTest, ALongFileIsParsedOnceForAllItsValues) {
    // 4000 sections of three keys each: one section probe plus three key reads per section comes
    // to 16000 calls, and a last probe for section 4001 makes 16001.
    const int kSections = 4000;
    std::string text;
    for (int n = 1; n <= kSections; ++n) {
        const std::string i = std::to_string(n);
        text += "[Download#" + i + "]\nProductName=P" + i + "\nMD5=m" + i + "\nURL=u" + i + "\n";
    }
    const std::string path = Profile(text.c_str());
    fixtures::Sandbox::WaitUntilChangeTimesPassed(sandbox_.Path("DownloadCfg.ini"));
    const unsigned long parsed = platform::testing::ProfileFilesParsed();
    char buffer[260];
    for (int n = 1; n <= kSections + 1; ++n) {
        const std::string section = "Download#" + std::to_string(n);
        const DWORD probed = GetPrivateProfileSectionA(section.c_str(), buffer, 260, path.c_str());
        // The section after the last one is missing, so it answers 0 and ends the loop.
        if (n > kSections) {
            EXPECT_EQ(probed, 0u);
            break;
        }
        ASSERT_GT(probed, 0u) << section;
        for (const auto& [key, prefix] :
             {std::pair{"ProductName", "P"}, std::pair{"MD5", "m"}, std::pair{"URL", "u"}}) {
            GetPrivateProfileStringA(section.c_str(), key, "", buffer, 260, path.c_str());
            ASSERT_EQ(std::string(buffer), prefix + std::to_string(n)) << section;
        }
    }
    // After the wait, every call shares a single parse.
    EXPECT_EQ(platform::testing::ProfileFilesParsed() - parsed, 1u);
}

// A named pipe in the file's place reads as no file, at once: a reader waiting for the pipe's
// other end would hold the window for ever.
TEST_F(ProfileTest, ANamedPipeReadsAsNoFileWithoutWaiting) {
    const std::string native = sandbox_.Path("DownloadCfg.ini");
    // A named pipe stands where the file would be, and the reads run inside
    // ReturnsWithoutWaitingOn.
    ASSERT_TRUE(fixtures::MakeNamedPipe(native));
    const std::string path = fixtures::Sandbox::Win(native);
    char buffer[260];
    EXPECT_TRUE(fixtures::ReturnsWithoutWaitingOn(native, [&] {
        EXPECT_EQ(GetPrivateProfileSectionA("s", buffer, sizeof buffer, path.c_str()), 0u);
        // The default "d" is copied, so the answer is 1, and the error is ERROR_FILE_NOT_FOUND as
        // for a missing file.
        EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, path.c_str()), 1u);
        EXPECT_STREQ(buffer, "d");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }));
}

TEST_F(ProfileTest, AFolderOrAnOverlongNameReadsAsNoFile) {
    char buffer[260];
    // The sandbox root, a folder, is given as the file and reads as no file, so the default comes
    // back.
    const std::string folder = fixtures::Sandbox::Win(sandbox_.root());
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, folder.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");

    // A real file whose Windows-form name is MAX_PATH long: refused before the file system.
    const std::string base = sandbox_.Path("");
    // Path("") gives the root with its separator, so adding MAX_PATH minus its length in 'n's
    // makes a native path exactly MAX_PATH long. WriteFile's result is checked by Exists, and the
    // test is skipped where the file system refuses such a name.
    const std::string native = base + std::string(MAX_PATH - base.size(), 'n');
    ASSERT_EQ(native.size(), static_cast<size_t>(MAX_PATH));
    sandbox_.WriteFile(native, "[s]\nk=v\n");
    if (!fixtures::Sandbox::Exists(native))
        GTEST_SKIP() << "name too long for this file system";
    const std::string path = fixtures::Sandbox::Win(native);
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", buffer, sizeof buffer, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
}

TEST_F(ProfileTest, SectionCopiesItsLinesAsADoubleZeroList) {
    using namespace std::string_literals;
    const std::string big = "[Download#1]\nURL=" + std::string(300, 'u') + "\n";
    struct Case {
        const char* name;
        const char* file;
        const char* section;
        DWORD size;
        std::string expected;  // the list up to its final zero
        DWORD result;
    };
    const Case cases[] = {
        {"present", "[Download#1]\nProductName = A \nURL=\"http://h/a.exe\"\n", "download#1", 260,
         "ProductName=A\0URL=http://h/a.exe\0\0"s, 33},
        {"comments and blank lines left out", "[s]\n\n; note\nk=v\n", "s", 260, "k=v\0\0"s, 4},
        {"line without '=' kept", "[s]\n  loose text \nk=v\n", "s", 260, "loose text\0k=v\0\0"s,
         15},
        {"repeated keys all listed", "[s]\nk=1\nk=2\n", "s", 260, "k=1\0k=2\0\0"s, 8},
        {"ends at the next section", "[s]\nk=v\n[t]\nj=w\n", "s", 260, "k=v\0\0"s, 4},
        {"empty section", "[s]\n[t]\nj=w\n", "s", 260, "\0\0"s, 0},
        {"comments only", "[s]\n;k=v\n", "s", 260, "\0\0"s, 0},
        {"missing section", "[t]\nj=w\n", "s", 260, "\0\0"s, 0},
        {"missing file", nullptr, "s", 260, "\0\0"s, 0},
        {"exactly fits", "[s]\nk=v\nj=w\n", "s", 9, "k=v\0j=w\0\0"s, 8},
        {"one short: cut, two zeros", "[s]\nk=v\nj=w\n", "s", 8, "k=v\0j=\0\0"s, 6},
        {"cut inside the first line", "[s]\nkey=value\n", "s", 5, "key\0\0"s, 3},
        {"size 2", "[s]\nk=v\n", "s", 2, "\0\0"s, 0},
        {"long line still counts as present", big.c_str(), "Download#1", 260,
         "URL=" + std::string(254, 'u') + "\0\0"s, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(sandbox_.Path("DownloadCfg.ini").c_str());
        const std::string path = Profile(c.file);
        char buffer[1024];
        std::memset(buffer, '#', sizeof buffer);
        // The section name is matched without regard to case, as "download#1" shows.
        EXPECT_EQ(GetPrivateProfileSectionA(c.section, buffer, c.size, path.c_str()), c.result);
        EXPECT_EQ(ListOf(buffer, c.size), c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
}

TEST_F(ProfileTest, SectionWithTinyBuffers) {
    const std::string path = Profile("[s]\nk=v\n");
    char buffer[2] = {'#', '#'};
    // Size 0 writes nothing. Size 1 writes only the one zero and answers 0, and a null buffer also
    // answers 0.
    EXPECT_EQ(GetPrivateProfileSectionA("s", buffer, 0, path.c_str()), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetPrivateProfileSectionA("s", buffer, 1, path.c_str()), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(GetPrivateProfileSectionA("s", nullptr, 260, path.c_str()), 0u);
}

TEST_F(ProfileTest, NullSectionOrKeyListsTheNames) {
    using namespace std::string_literals;
    // [ONE] repeats [One] in another case, [] has an empty name, "loose" has no '=', and K repeats
    // k.
    const std::string path =
        Profile("[One]\nk=1\nloose\nK=2\nj=3\n[]\n[two]\n[ONE]\nlate=4\n[Three]\n");
    char buffer[260];
    // Names are listed once each, in file order: the repeated [ONE] and the empty [] are left out,
    // and the answer 14 counts each name's zero but not the final one.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, 260, path.c_str()), 14u);
    EXPECT_EQ(ListOf(buffer, 260), "One\0two\0Three\0\0"s);
    // Keys of "one" are k and j: the line without '=' is skipped, K counts as a repeat of k, and
    // late from the repeated section is not merged in.
    EXPECT_EQ(GetPrivateProfileStringA("one", nullptr, "d", buffer, 260, path.c_str()), 4u);
    EXPECT_EQ(ListOf(buffer, 260), "k\0j\0\0"s);
    // For a missing section the list is empty and the default "d" is not used.
    EXPECT_EQ(GetPrivateProfileStringA("none", nullptr, "d", buffer, 260, path.c_str()), 0u);
    EXPECT_EQ(ListOf(buffer, 260), "\0\0"s);
    // Cut to size 6, the list holds "One" and two zeros and answers size - 2, which is 4.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, 6, path.c_str()), 4u);
    EXPECT_EQ(ListOf(buffer, 6), "One\0\0"s);
}

}  // namespace
