/*
 * Checks that CMd5Checksum::GetFileMd5 appends a file's 32-character hex MD5 to a CString, or
 * appends nothing when the file cannot be opened, read in full or digested. Results are compared
 * with fixed message digests and with the system's md5sum. Two readers hook the file class through
 * platform::SetFileReader: one cuts reads short or makes them fail, the other records each read's
 * position and size. A small OpenSSL provider makes one MD5 step fail at a time. A failed open
 * must also write two lines to the log, if one is given.
 */
#include "log/md5_checksum.h"

#include <gtest/gtest.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "log/log_file.h"
#include "platform/base/path.h"
#include "platform/fs/file.h"
#include "support/sandbox.h"

namespace {

class Md5ChecksumTest : public fixtures::SandboxTest {
  protected:
    // Writes the bytes into the sandbox and gives the native path. Loops reuse one name, so each
    // case writes over the previous case's file.
    std::string Make(const std::string& name, const std::string& bytes) const {
        const std::string path = sandbox_.Path(name);
        sandbox_.WriteFile(path, bytes);
        return path;
    }
    // Starts from an empty CString, so the result is exactly what GetFileMd5 appended: 32 hex
    // characters, or "" when nothing was appended. The path is first turned into the Windows form
    // that GetFileMd5 takes.
    static CString Md5Of(CMd5Checksum& digest, const std::string& nativePath) {
        CString md5;
        digest.GetFileMd5(md5, fixtures::Sandbox::Win(nativePath).c_str());
        return md5;
    }
};

// The digest of an independent implementation: the system's md5sum.
std::string ReferenceMd5(const std::string& path) {
    // The single quotes keep a path with spaces in one shell word, so a sandbox path must not
    // contain a single quote itself.
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "";
    }
    // Only the first 32 characters are taken, the digest without the file name that follows it; a
    // failed run gives a shorter string, which callers check for.
    char hex[33] = "";
    const size_t got = fread(hex, 1, 32, pipe);
    pclose(pipe);
    return std::string(hex, got);
}

// Seeded, so the same size and seed always give the same bytes; the char cast keeps only the low 8
// bits of each 32-bit output.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

TEST_F(Md5ChecksumTest, TestSuiteOfRfc1321) {
    struct Case {
        const char* message;
        const char* md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // One object serves every case, so nothing from one file may carry over into the next digest.
    CMd5Checksum digest(nullptr);
    for (const Case& c : cases) {
        EXPECT_STREQ(Md5Of(digest, Make("message", c.message)), c.md5) << '"' << c.message << '"';
    }
}

// Whole blocks of 1 MiB, a remainder, both, and neither.
TEST_F(Md5ChecksumTest, SizesAroundTheBlockAgreeWithAnIndependentDigest) {
    // 0 has no block, 1048575 only a remainder, 1048576 one whole block, 1048577 a block plus 1
    // byte, 2097152 two blocks, and 3000000 two blocks plus 902848 bytes.
    const size_t sizes[] = {0, 1048575, 1048576, 1048577, 2097152, 3000000};
    CMd5Checksum digest(nullptr);
    for (size_t size : sizes) {
        const std::string path = Make("sized.bin", RandomBytes(size, static_cast<unsigned>(size)));
        ASSERT_EQ(std::filesystem::file_size(path), size);
        const std::string expected = ReferenceMd5(path);
        // Without this check, a missing md5sum would compare against an empty string.
        ASSERT_EQ(expected.size(), 32u) << "md5sum gave no digest";
        EXPECT_EQ(std::string(Md5Of(digest, path)), expected) << size << " bytes";
    }
}

TEST_F(Md5ChecksumTest, DigestIsAppendedBehindExistingText) {
    CMd5Checksum digest(nullptr);
    // The text already present must stay as the prefix, so the digest is appended and does not
    // replace it.
    CString md5("md5=");
    digest.GetFileMd5(md5, fixtures::Sandbox::Win(Make("abc", "abc")).c_str());
    EXPECT_STREQ(md5, "md5=900150983cd24fb0d6963f7d28e17f72");
}

// A large file, a missing one, two small ones, then the large one again: neither the failed open
// nor the earlier files may disturb a later digest.
TEST_F(Md5ChecksumTest, OneObjectHashesFilesInARow) {
    CMd5Checksum digest(nullptr);
    const std::string big = Make("big", RandomBytes(1048577, 7));
    EXPECT_EQ(std::string(Md5Of(digest, big)), ReferenceMd5(big));
    EXPECT_STREQ(Md5Of(digest, sandbox_.Path("missing")), "");
    EXPECT_STREQ(Md5Of(digest, Make("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_STREQ(Md5Of(digest, Make("md", "message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(std::string(Md5Of(digest, big)), ReferenceMd5(big));
}

// Reads of the file class that end early or fail after `limit` bytes of this test's reads.
class LimitedReader : public platform::FileReader {
  public:
    // Installs itself as the only file reader while it lives and removes itself on destruction, so
    // it must outlive the GetFileMd5 call it shapes.
    LimitedReader(size_t limit, bool fail) : limit_(limit), fail_(fail) {
        platform::SetFileReader(this);
    }
    ~LimitedReader() override { platform::SetFileReader(nullptr); }

    long Read(int fd, void* buffer, size_t count) override {
        // Once limit_ bytes have been given, every further read reports end of file (0) or fails
        // with EIO (-1).
        if (given_ >= limit_) {
            if (!fail_)
                return 0;
            errno = EIO;
            return -1;
        }
        // Capped at the remaining allowance. With a limit of 1000 and a request for 1048576, 1000
        // bytes come back, and the next call returns 0.
        const ssize_t got = ::read(fd, buffer, std::min(count, limit_ - given_));
        // Only bytes actually read count toward the limit; errors and end of file add nothing.
        if (got > 0)
            given_ += static_cast<size_t>(got);
        return got;
    }

  private:
    const size_t limit_;
    const bool fail_;
    size_t given_ = 0;
};

// Records where each read of the file class starts and how much it asks for.
struct ReadCall {
    // The file offset before the read. The equality operator and PrintTo let gtest compare and
    // print vectors of calls.
    long long at;
    size_t count;
    bool operator==(const ReadCall& other) const { return at == other.at && count == other.count; }
};
void PrintTo(const ReadCall& call, std::ostream* out) {
    *out << call.count << " at " << call.at;
}
class RecordingReader : public platform::FileReader {
  public:
    RecordingReader() { platform::SetFileReader(this); }
    ~RecordingReader() override { platform::SetFileReader(nullptr); }

    long Read(int fd, void* buffer, size_t count) override {
        // lseek with SEEK_CUR reads the position without moving it, so the following read starts
        // exactly where it was recorded.
        calls.push_back({static_cast<long long>(lseek(fd, 0, SEEK_CUR)), count});
        return ::read(fd, buffer, count);
    }
    std::vector<ReadCall> calls;
};

// The file is read in blocks of 1 MiB, each at its own position, then the remainder.
TEST_F(Md5ChecksumTest, ReadsWholeBlocksOf1MiBThenTheRemainder) {
    // 3000000 = 2 × 1048576 + 902848, so that file takes two whole blocks and one short read; an
    // empty file expects no read at all.
    const struct {
        size_t size;
        std::vector<ReadCall> reads;
    } cases[] = {
        {0, {}},
        {1000, {{0, 1000}}},
        {1048576, {{0, 1048576}}},
        {1048577, {{0, 1048576}, {1048576, 1}}},
        {3000000, {{0, 1048576}, {1048576, 1048576}, {2097152, 902848}}},
    };
    CMd5Checksum digest(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = Make("sized.bin", RandomBytes(c.size, 5));
        // Made after the file is written and destroyed at the end of each round, so the calls hold
        // only this case's reads.
        RecordingReader reader;
        EXPECT_EQ(std::string(Md5Of(digest, path)), ReferenceMd5(path));
        EXPECT_EQ(c.reads, reader.calls);
    }
}

// The file's length promises more than its reads give (it shrank, or a read failed): nothing
// may be appended for bytes that were never read.
TEST_F(Md5ChecksumTest, ShortOrFailingReadGivesNoDigest) {
    // The file is one whole block plus 100 bytes. Limit 1000 ends inside the block, and kBlock +
    // 50 ends halfway through the 100-byte remainder. A failure at 4096 hits the block, and one at
    // kBlock hits the first read of the remainder.
    const size_t kBlock = 1048576;
    const std::string path = Make("shrinking.bin", RandomBytes(kBlock + 100, 3));
    const struct {
        const char* name;
        size_t limit;
        bool fail;
    } cases[] = {
        {"short in a whole block", 1000, false},
        {"short in the remainder", kBlock + 50, false},
        {"failing in a whole block", 4096, true},
        {"failing in the remainder", kBlock, true},
    };
    CMd5Checksum digest(nullptr);
    for (const auto& c : cases) {
        CString md5("kept");
        {
            // The inner scope removes the reader before the check and before the next case, so the
            // final digest uses plain reads.
            LimitedReader reader(c.limit, c.fail);
            digest.GetFileMd5(md5, fixtures::Sandbox::Win(path).c_str());
        }
        EXPECT_STREQ(md5, "kept") << c.name;
    }
    // After four failed calls, the same object still gives the right digest.
    EXPECT_EQ(std::string(Md5Of(digest, path)), ReferenceMd5(path)) << "the same object again";
}

// A provider whose MD5 fails at one step, chosen per case, with the others working and writing
// a recognisable digest: a digest from it would show that a failure was ignored.
enum class FailingStep { kInit, kUpdate, kFinal };
// Read by each failing callback to decide whether its step returns 0 (failure) or 1.
std::atomic<FailingStep> g_failingStep{FailingStep::kInit};

int FailingInit(void*, const OSSL_PARAM[]) {
    return g_failingStep.load() == FailingStep::kInit ? 0 : 1;
}
int FailingUpdate(void*, const unsigned char*, size_t) {
    return g_failingStep.load() == FailingStep::kUpdate ? 0 : 1;
}
// Writes 16 bytes of 0xAB even when it reports failure, so a digest that ignored the failure would
// show up as that pattern.
int FailingFinal(void*, unsigned char* out, size_t* length, size_t size) {
    if (size >= 16) {
        std::memset(out, 0xAB, 16);
        *length = 16;
    }
    return g_failingStep.load() == FailingStep::kFinal ? 0 : 1;
}
// One static context is shared by all users; freeing does nothing and duplicating returns the same
// pointer, so there is nothing to own.
void* FailingNewContext(void*) {
    static int context;
    return &context;
}
void FailingFreeContext(void*) {}
void* FailingDupContext(void* context) {
    return context;
}
// Answers only the digest size (16) and block size (64); parameters that were not asked for are
// skipped, and a failed set returns 0.
int FailingGetParams(OSSL_PARAM params[]) {
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_SIZE);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, 16))
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_BLOCK_SIZE);
    return p == nullptr || OSSL_PARAM_set_size_t(p, 64);
}

using Function = void (*)(void);
const OSSL_DISPATCH kFailingMd5[] = {
    {OSSL_FUNC_DIGEST_NEWCTX, reinterpret_cast<Function>(FailingNewContext)},
    {OSSL_FUNC_DIGEST_INIT, reinterpret_cast<Function>(FailingInit)},
    {OSSL_FUNC_DIGEST_UPDATE, reinterpret_cast<Function>(FailingUpdate)},
    {OSSL_FUNC_DIGEST_FINAL, reinterpret_cast<Function>(FailingFinal)},
    {OSSL_FUNC_DIGEST_FREECTX, reinterpret_cast<Function>(FailingFreeContext)},
    {OSSL_FUNC_DIGEST_DUPCTX, reinterpret_cast<Function>(FailingDupContext)},
    {OSSL_FUNC_DIGEST_GET_PARAMS, reinterpret_cast<Function>(FailingGetParams)},
    {0, nullptr},
};
// The property string is what the default properties set below select, so an MD5 fetch by any of
// these names lands on this table.
const OSSL_ALGORITHM kFailingDigests[] = {
    {"MD5:SSL3-MD5:1.2.840.113549.2.5", "provider=zelv-failing", kFailingMd5, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
// Offers algorithms only for digest queries; noCache 0 allows the library to cache the answer.
const OSSL_ALGORITHM* FailingQuery(void*, int operation, int* noCache) {
    *noCache = 0;
    return operation == OSSL_OP_DIGEST ? kFailingDigests : nullptr;
}
const OSSL_DISPATCH kFailingProvider[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<Function>(FailingQuery)},
    {0, nullptr},
};
int FailingProviderInit(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                        void** context) {
    *out = kFailingProvider;
    *context = nullptr;
    return 1;
}

TEST_F(Md5ChecksumTest, AFailingDigestStepGivesNoDigest) {
    // Loaded first: a provider loaded by name stops the default one from loading by itself.
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(standard, nullptr);
    // Registers the init function under the name, so the load by the same name that follows finds
    // it.
    ASSERT_EQ(OSSL_PROVIDER_add_builtin(nullptr, "zelv-failing", FailingProviderInit), 1);
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "zelv-failing");
    ASSERT_NE(provider, nullptr);
    // From here on, MD5 fetched with the default properties comes from the failing provider
    // instead of the default one.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=zelv-failing"), 1);
    const std::string path = Make("abc", "abc");
    const struct {
        const char* name;
        FailingStep step;
    } cases[] = {
        {"update", FailingStep::kUpdate},
        {"final", FailingStep::kFinal},
        {"init", FailingStep::kInit},
    };
    for (const auto& c : cases) {
        g_failingStep = c.step;
        // A new object for each case, so every step's failure is met by a fresh digest.
        CMd5Checksum digest(nullptr);
        CString md5("kept");
        digest.GetFileMd5(md5, fixtures::Sandbox::Win(path).c_str());
        EXPECT_STREQ(md5, "kept") << c.name;
    }
    // Clears the property and unloads the provider, and the next call drops the errors the failed
    // steps queued, so the real MD5 is used again.
    EXPECT_EQ(EVP_set_default_properties(nullptr, ""), 1);
    OSSL_PROVIDER_unload(provider);
    ERR_clear_error();
    CMd5Checksum digest(nullptr);
    EXPECT_STREQ(Md5Of(digest, path), "900150983cd24fb0d6963f7d28e17f72") << "the real MD5 again";
    OSSL_PROVIDER_unload(standard);
}

TEST_F(Md5ChecksumTest, FileThatCannotBeOpenedExclusivelyLogsTwoLinesAndGivesNoDigest) {
    struct Case {
        const char* name;
        int cause;
        int osError;
    };
    const Case cases[] = {
        {"missing", 2, 2},
        {"read-only", 5, 5},
        {"held", 11, 32},
        {"path too long", 3, -1},
    };
    // Each log line begins with a two-digit date, a time of day, and a tab.
    const char kStamp[] = "[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t";
    for (bool withLog : {true, false}) {
        for (const Case& c : cases) {
            // A fresh sandbox for each case, so a read-only or held file from one case does not
            // reach the next.
            fixtures::Sandbox sandbox;
            std::string path = sandbox.Path("target.bin");
            // For "held", this keeps the file open for reading until the end of the round, across
            // the GetFileMd5 call.
            CFile holder;
            if (std::string(c.name) == "read-only") {
                sandbox.WriteFile(path, "abc");
                ASSERT_EQ(chmod(path.c_str(), 0444), 0);
            } else if (std::string(c.name) == "held") {
                sandbox.WriteFile(path, "abc");
                ASSERT_TRUE(holder.Open(fixtures::Sandbox::Win(path).c_str(), CFile::modeRead));
            } else if (std::string(c.name) == "path too long") {
                // A name of MAX_PATH characters pushes the whole path past the limit.
                path = sandbox.Path(std::string(MAX_PATH, 'x'));
            }

            CLogFile log;
            CString dir;
            // InitLogFile fills dir, whose Download.log is read below.
            log.InitLogFile(nullptr, dir);
            // A known first line shows the log works even when the digest object gets no log.
            log.WriteLog("before", FALSE, LOG_INFO);
            CMd5Checksum digest(withLog ? &log : nullptr);
            CString md5("unchanged");
            digest.GetFileMd5(md5, fixtures::Sandbox::Win(path).c_str());
            // Closed before reading, so every line is in the file.
            log.Close();
            EXPECT_STREQ(md5, "unchanged") << c.name;

            const std::string written =
                fixtures::Sandbox::ReadFile(platform::ToNativePath(dir) + "Download.log");
            std::string expected = std::string(kStamp) + "INFO: before\r\n";
            if (withLog) {
                expected += std::string(kStamp) +
                            "INFO: Open file failed, err=" + std::to_string(c.cause) + "\r\n" +
                            kStamp + "INFO: Open file failed, OS err=" + std::to_string(c.osError) +
                            "\r\n";
            }
            // Skips the fixed banner. regex_match must cover the whole rest, so any extra or
            // missing line fails the case.
            const std::string afterBanner = written.substr(
                std::string("\r\n\r\n\r\n***** Downloader Log Start *****\r\n").size());
            EXPECT_TRUE(std::regex_match(afterBanner, std::regex(expected)))
                << c.name << (withLog ? " with" : " without") << " a log:\n"
                << written;
        }
    }
}

}  // namespace
