/*
 * Tests an in-process HTTP server that serves registered byte strings and can be told to
 * misbehave, by fetching from it with libcurl. Client wraps one reused curl easy handle and
 * collects each answer into a Reply with the curl result, the status, lower-cased headers and the
 * body. Check applies a row's faults to /file.bin, fetches, and compares the row's status, headers
 * and body. The tests cover plain range serving, each fault, If-Range validators, limits on how
 * often a fault fires, per-file faults under concurrency, keep-alive and the request log, pacing,
 * stalls, and shutting down with connections still open.
 */
#include "support/fault_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Before any test thread exists.
const bool kCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// One answer as curl saw it. `status` stays 0 when no status line arrived, and `headers` keeps
// only the header block that began with the last status line.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Owns one curl easy handle for its whole life. Every Fetch reuses that handle, so curl may keep
// the connection open between calls; KeepsConnectionsAliveAndLogsRequests relies on this. Copying
// is deleted because two copies would both clean up the same handle.
class Client {
  public:
    // `bodiesStarted`, when given, counts the replies whose first body bytes arrived.
    explicit Client(std::atomic<int>* bodiesStarted = nullptr)
        : curl_(curl_easy_init()), bodiesStarted_(bodiesStarted) {}
    // Frees the handle, which also closes any connection it still holds open.
    ~Client() { curl_easy_cleanup(curl_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // `range` is what follows "bytes=", empty for none; so is `ifRange`, the If-Range value.
    Reply Fetch(const std::string& url, const std::string& method = "GET",
                const std::string& range = "", long timeoutMs = 10000,
                const std::string& ifRange = "") {
        // Options set on the handle persist across calls, so each one below is set on every Fetch,
        // with nullptr or a default where a call has no value. Otherwise the range, method or
        // header list of an earlier call would leak into this one.
        Reply reply;
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> extra(
            ifRange.empty() ? nullptr
                            : curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str()),
            curl_slist_free_all);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, extra.get());
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // Bypasses any proxy named in the environment, so requests go straight to the local
        // server.
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        // Keeps curl from using signals for its timeouts, which matters because StopTest runs
        // several Clients on their own threads.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeoutMs);
        // Resets the handle to a plain GET. NOBODY then turns it into a HEAD, and CUSTOMREQUEST
        // sends any other verb, such as DELETE, on the wire.
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST,
                         method == "HEAD" || method == "GET" ? nullptr : method.c_str());
        curl_easy_setopt(curl_, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
        // The header callback writes straight into this call's Reply. The body callback gets the
        // Client instead, because it also needs `bodiesStarted_`.
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        // Points at a local that lives only until Fetch returns. OnBody is only called during the
        // perform below, so the pointer is never used after that.
        reply_ = &reply;
        reply.code = curl_easy_perform(curl_);
        // If the server never sent a status line, curl reports 0 here, which the NeverAnswer
        // checks expect.
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
        return reply;
    }

    // Opens a connection and sends nothing on it.
    CURLcode ConnectOnly(const std::string& url) {
        // With CONNECT_ONLY, perform returns once the connection is up and leaves it open on the
        // handle until the Client is destroyed. StopTest uses this as a connection that never
        // sends a request.
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
        return curl_easy_perform(curl_);
    }

  private:
    // curl calls this once per header line, including the status line and the final blank line. A
    // status line clears the map, so only the last response's headers remain. Lines without a
    // colon are skipped. Example: "Content-Range: bytes 10-99/1000\r\n" yields the name
    // "content-range" and the value "bytes 10-99/1000", with the leading spaces and trailing CR/LF
    // trimmed. An empty value such as "X:\r\n" gives first > last and stores "". A repeated name
    // keeps its last value. Returning the full size tells curl the line was taken; a smaller count
    // would abort the transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* reply = static_cast<Reply*>(user);
        const std::string line(data, size * count);
        if (line.compare(0, 5, "HTTP/") == 0)
            reply->headers.clear();
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto first = line.find_first_not_of(' ', colon + 1);
            const auto last = line.find_last_not_of("\r\n");
            reply->headers[name] = first <= last ? line.substr(first, last - first + 1) : "";
        }
        return size * count;
    }
    // Counts a reply as started when its first chunk arrives while the body is still empty, so
    // each reply is counted at most once. Returning the full size keeps curl from aborting.
    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* client = static_cast<Client*>(user);
        if (client->reply_->body.empty() && client->bodiesStarted_)
            ++*client->bodiesStarted_;
        client->reply_->body.append(data, size * count);
        return size * count;
    }

    CURL* curl_;
    // Optional and not owned. It is shared by every Client in StopTest, hence atomic.
    std::atomic<int>* bodiesStarted_;
    Reply* reply_ = nullptr;
};

// The 1000 bytes served as /file.bin in every fixture test. All sizes and ranges in the tables
// below are measured against it.
const std::string kData = PatternBytes(1000, 7);

// Both bounds are inclusive, like a Content-Range: Slice(10, 99) gives the 90 bytes 10 through 99.
std::string Slice(std::int64_t first, std::int64_t last) {
    return kData.substr(first, last - first + 1);
}

// Waits for a count that the server's threads change; false after a generous bound.
template <typename Read>
bool Eventually(Read read, int expected) {
    // Polls every 5 ms and gives up after 10 s, so a count that never arrives fails the check
    // instead of hanging the test.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (read() != expected) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Each test gets a fresh server with /file.bin registered, plus one client. Members are destroyed
// in reverse order, so the client's connection closes before the server is torn down.
class FaultServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test at once if curl's global setup failed, since no fetch could work without
        // it.
        ASSERT_TRUE(kCurlReady);
        server_.AddFile("/file.bin", kData);
    }
    FaultServer server_;
    Client client_;
};

// Pins down the properties the range checks depend on. Equal arguments give equal bytes, a shorter
// call gives a prefix of a longer one, and another seed differs. No 64-byte window equals one
// shifted by the listed amounts, so a slice served from the wrong offset cannot pass for the right
// one.
TEST(PatternBytesTest, IsDeterministicAndNeverMatchesItselfShifted) {
    const std::string bytes = PatternBytes(4096, 1);
    EXPECT_EQ(bytes, PatternBytes(4096, 1));
    EXPECT_EQ(bytes.substr(0, 100), PatternBytes(100, 1));
    EXPECT_NE(bytes, PatternBytes(4096, 2));
    for (std::size_t shift : {1, 7, 8, 64, 1000}) {
        EXPECT_NE(bytes.substr(0, 64), bytes.substr(shift, 64)) << shift;
    }
}

// One row of a fault table. A `method` of "MISSING" means a GET of /missing, so rows can also
// cover the 404 path.
struct Expect {
    const char* name;
    std::vector<Fault> faults;
    std::string method;
    std::string range;  // after "bytes="
    CURLcode code;
    long status;
    std::map<std::string, std::optional<std::string>> headers;  // nullopt: must be absent
    std::optional<std::string> body;                            // nullopt: not checked
};

// Clears the file's faults before adding the row's, so no row inherits faults from an earlier one.
// Every row shares the fixture's client and server.
void Check(FaultServer& server, Client& client, const Expect& expect) {
    SCOPED_TRACE(expect.name);
    server.ClearFaults("/file.bin");
    for (const Fault& fault : expect.faults)
        server.AddFault("/file.bin", fault);
    // Maps the "MISSING" sentinel onto a real path and verb.
    const std::string path = expect.method == "MISSING" ? "/missing" : "/file.bin";
    const std::string method = expect.method == "MISSING" ? "GET" : expect.method;
    const Reply reply = client.Fetch(server.Url(path), method, expect.range);
    EXPECT_EQ(reply.code, expect.code) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, expect.status);
    for (const auto& [name, value] : expect.headers) {
        const auto found = reply.headers.find(name);
        if (!value) {
            EXPECT_EQ(found, reply.headers.end()) << name;
        } else if (found == reply.headers.end()) {
            ADD_FAILURE() << "no " << name;
        } else {
            EXPECT_EQ(found->second, *value) << name;
        }
    }
    if (expect.body) {
        // Sizes are compared on their own so that a length mismatch is reported in numbers. The
        // comparison below uses EXPECT_TRUE so a failure does not print whole binary bodies.
        EXPECT_EQ(reply.body.size(), expect.body->size());
        EXPECT_TRUE(reply.body == *expect.body);
    }
}

TEST_F(FaultServerTest, AnswersCorrectlyWithoutFaults) {
    const std::optional<std::string> none;
    const Expect cases[] = {
        {"head",
         {},
         "HEAD",
         "",
         CURLE_OK,
         200,
         {{"content-length", "1000"}, {"accept-ranges", "bytes"}},
         ""},
        {"whole",
         {},
         "GET",
         "",
         CURLE_OK,
         200,
         {{"content-length", "1000"}, {"content-range", none}},
         kData},
        {"range",
         {},
         "GET",
         "10-99",
         CURLE_OK,
         206,
         {{"content-range", "bytes 10-99/1000"}, {"content-length", "90"}},
         Slice(10, 99)},
        {"one byte",
         {},
         "GET",
         "999-999",
         CURLE_OK,
         206,
         {{"content-range", "bytes 999-999/1000"}},
         Slice(999, 999)},
        {"open end",
         {},
         "GET",
         "900-",
         CURLE_OK,
         206,
         {{"content-range", "bytes 900-999/1000"}},
         Slice(900, 999)},
        {"end past size",
         {},
         "GET",
         "990-5000",
         CURLE_OK,
         206,
         {{"content-range", "bytes 990-999/1000"}},
         Slice(990, 999)},
        {"suffix",
         {},
         "GET",
         "-100",
         CURLE_OK,
         206,
         {{"content-range", "bytes 900-999/1000"}},
         Slice(900, 999)},
        {"unsatisfiable",
         {},
         "GET",
         "1000-",
         CURLE_OK,
         416,
         {{"content-range", "bytes */1000"}},
         ""},
        {"reversed range ignored",
         {},
         "GET",
         "50-10",
         CURLE_OK,
         200,
         {{"content-range", none}},
         kData},
        {"several ranges ignored", {}, "GET", "0-1,5-6", CURLE_OK, 200, {}, kData},
        {"unknown path", {}, "MISSING", "", CURLE_OK, 404, {}, ""},
        {"other method", {}, "DELETE", "", CURLE_OK, 405, {{"allow", "GET, HEAD"}}, ""},
    };
    for (const Expect& expect : cases)
        Check(server_, client_, expect);
}

TEST_F(FaultServerTest, EmptyFileHasNoSatisfiableRange) {
    // With zero bytes even "0-" names a byte that does not exist, so it gets 416 and a total of 0.
    // The unranged GET still succeeds with an empty body.
    server_.AddFile("/empty", "");
    Reply head = client_.Fetch(server_.Url("/empty"), "HEAD");
    EXPECT_EQ(head.headers["content-length"], "0");
    Reply whole = client_.Fetch(server_.Url("/empty"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "");
    Reply range = client_.Fetch(server_.Url("/empty"), "GET", "0-");
    EXPECT_EQ(range.status, 416);
    EXPECT_EQ(range.headers["content-range"], "bytes */0");
}

// Bytes the server sends in place of file data. Inside the file each one is the bitwise complement
// of the real byte, so it never equals it. Past byte 999 it is kGarbageBeyondEnd. Example:
// Garbage(200, 7) is the complements of bytes 200 through 206.
std::string Garbage(std::int64_t first, std::int64_t count) {
    std::string out;
    for (std::int64_t p = first; p < first + count; ++p) {
        out += p < 1000 ? static_cast<char>(~kData[p]) : kGarbageBeyondEnd;
    }
    return out;
}

TEST_F(FaultServerTest, EachFaultDoesWhatItPromises) {
    // `none` marks a header the answer must lack. Head faults change only HEAD answers: the status
    // with an optional Location, a missing or false Content-Length, and a missing Accept-Ranges or
    // one set to "none". The "head faults leave GET alone" row shows that a GET still gets 200
    // with the true length.
    const std::optional<std::string> none;
    // In the range rows, ExtraClaimAsked(7) claims 100-199 but sends 107 bytes, and the extra 7
    // are Garbage(200, 7). ExtraClaimHonest sends the real bytes 200-206 and claims them.
    // ClaimFirstHalf on 100-199 claims 100-149 and then sends 50 bytes of garbage. GarbageAfterEnd
    // only applies to open-ended or unranged requests. ShortBody(30) announces 100 bytes but sends
    // 70, giving CURLE_PARTIAL_FILE. DropAfter(n) closes after n body bytes. ContentEncoding
    // labels the body gzip but sends complemented bytes.
    const Expect cases[] = {
        {"301",
         {Fault::HeadStatus(301, "/elsewhere")},
         "HEAD",
         "",
         CURLE_OK,
         301,
         {{"location", "/elsewhere"}, {"accept-ranges", none}},
         ""},
        {"302",
         {Fault::HeadStatus(302, "http://127.0.0.1:1/x")},
         "HEAD",
         "",
         CURLE_OK,
         302,
         {{"location", "http://127.0.0.1:1/x"}},
         ""},
        {"404", {Fault::HeadStatus(404)}, "HEAD", "", CURLE_OK, 404, {{"location", none}}, ""},
        {"500", {Fault::HeadStatus(500)}, "HEAD", "", CURLE_OK, 500, {}, ""},
        {"no length",
         {Fault::NoContentLength()},
         "HEAD",
         "",
         CURLE_OK,
         200,
         {{"content-length", none}, {"accept-ranges", "bytes"}},
         ""},
        {"lying length",
         {Fault::LyingLength(123456)},
         "HEAD",
         "",
         CURLE_OK,
         200,
         {{"content-length", "123456"}},
         ""},
        {"no accept-ranges",
         {Fault::NoAcceptRanges()},
         "HEAD",
         "",
         CURLE_OK,
         200,
         {{"accept-ranges", none}, {"content-length", "1000"}},
         ""},
        {"accept-ranges none",
         {Fault::AcceptRangesNone()},
         "HEAD",
         "",
         CURLE_OK,
         200,
         {{"accept-ranges", "none"}},
         ""},
        {"head faults leave GET alone",
         {Fault::HeadStatus(500), Fault::NoContentLength()},
         "GET",
         "",
         CURLE_OK,
         200,
         {{"content-length", "1000"}},
         kData},
        {"ignore range",
         {Fault::IgnoreRange()},
         "GET",
         "10-19",
         CURLE_OK,
         200,
         {{"content-range", none}, {"content-length", "1000"}},
         kData},
        {"ignore range at zero",
         {Fault::IgnoreRangeAtZero()},
         "GET",
         "0-99",
         CURLE_OK,
         200,
         {{"content-range", none}, {"content-length", "1000"}},
         kData},
        {"ignore range at zero leaves other ranges",
         {Fault::IgnoreRangeAtZero()},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-range", "bytes 100-199/1000"}},
         Slice(100, 199)},
        {"shift forward",
         {Fault::ShiftStart(5)},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-range", "bytes 105-204/1000"}},
         Slice(105, 204)},
        {"shift back",
         {Fault::ShiftStart(-5)},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-range", "bytes 95-194/1000"}},
         Slice(95, 194)},
        {"wrong total",
         {Fault::WrongTotal(2000)},
         "GET",
         "0-99",
         CURLE_OK,
         206,
         {{"content-range", "bytes 0-99/2000"}},
         Slice(0, 99)},
        {"extra, claims asked",
         {Fault::ExtraClaimAsked(7)},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-range", "bytes 100-199/1000"}, {"content-length", "107"}},
         Slice(100, 199) + Garbage(200, 7)},
        {"extra, claims honestly",
         {Fault::ExtraClaimHonest(7)},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-range", "bytes 100-206/1000"}, {"content-length", "107"}},
         Slice(100, 206)},
        {"claims the first half, sends all",
         {Fault::ClaimFirstHalf()},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-range", "bytes 100-149/1000"}, {"content-length", "100"}},
         Slice(100, 149) + Garbage(150, 50)},
        {"claims the first half of one byte",
         {Fault::ClaimFirstHalf()},
         "GET",
         "7-7",
         CURLE_OK,
         206,
         {{"content-range", "bytes 7-7/1000"}, {"content-length", "1"}},
         Slice(7, 7)},
        {"garbage after end",
         {Fault::GarbageAfterEnd(9)},
         "GET",
         "990-",
         CURLE_OK,
         206,
         {{"content-range", "bytes 990-999/1000"}, {"content-length", "19"}},
         Slice(990, 999) + Garbage(1000, 9)},
        {"garbage after end, no range",
         {Fault::GarbageAfterEnd(3)},
         "GET",
         "",
         CURLE_OK,
         200,
         {{"content-length", "1003"}},
         kData + Garbage(1000, 3)},
        {"garbage needs an open end",
         {Fault::GarbageAfterEnd(9)},
         "GET",
         "0-99",
         CURLE_OK,
         206,
         {{"content-range", "bytes 0-99/1000"}},
         Slice(0, 99)},
        {"range faults need a range",
         {Fault::IgnoreRange(), Fault::ShiftStart(5)},
         "GET",
         "",
         CURLE_OK,
         200,
         {{"content-range", none}},
         kData},
        {"short body",
         {Fault::ShortBody(30)},
         "GET",
         "100-199",
         CURLE_PARTIAL_FILE,
         206,
         {{"content-length", "100"}},
         Slice(100, 169)},
        {"drop",
         {Fault::DropAfter(40)},
         "GET",
         "100-199",
         CURLE_RECV_ERROR,
         206,
         {{"content-length", "100"}},
         Slice(100, 139)},
        {"drop before the body", {Fault::DropAfter(0)}, "GET", "", CURLE_RECV_ERROR, 200, {}, ""},
        {"slow drop",
         {Fault::RateLimit(20000), Fault::DropAfter(300)},
         "GET",
         "",
         CURLE_RECV_ERROR,
         200,
         {},
         Slice(0, 299)},
        {"unknown path keeps its 404", {}, "MISSING", "", CURLE_OK, 404, {}, ""},
        {"content encoding",
         {Fault::ContentEncoding()},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-encoding", "gzip"},
          {"content-range", "bytes 100-199/1000"},
          {"content-length", "100"}},
         Garbage(100, 100)},
        {"content encoding, no range",
         {Fault::ContentEncoding()},
         "GET",
         "",
         CURLE_OK,
         200,
         {{"content-encoding", "gzip"}, {"content-length", "1000"}},
         Garbage(0, 1000)},
        {"content encoding leaves HEAD alone",
         {Fault::ContentEncoding()},
         "HEAD",
         "",
         CURLE_OK,
         200,
         {{"content-encoding", none}, {"content-length", "1000"}},
         ""},
        {"no body length",
         {Fault::NoBodyLength()},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-length", none}, {"content-range", "bytes 100-199/1000"}},
         Slice(100, 199)},
        {"no body length, extra claimed as asked",
         {Fault::ExtraClaimAsked(7), Fault::NoBodyLength()},
         "GET",
         "100-199",
         CURLE_OK,
         206,
         {{"content-length", none}, {"content-range", "bytes 100-199/1000"}},
         Slice(100, 199) + Garbage(200, 7)},
    };
    // Rows run in table order on one client. Because Check clears faults first, each row's outcome
    // depends only on its own faults.
    for (const Expect& expect : cases)
        Check(server_, client_, expect);
}

// If-Range as a real server honours it: the range only under the file's strong ETag or its
// exact Last-Modified date, else the whole file with 200; every answer names both.
TEST_F(FaultServerTest, IfRangeGivesTheRangeOnlyUnderTheFilesValidator) {
    // Must match the file's Last-Modified value character for character for If-Range to succeed.
    // The "another date" row differs from it by a single field.
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* why;
        FaultServer::Validators validators;
        std::string ifRange;
        long status;
    };
    const Case cases[] = {
        {"its strong ETag", {"\"a\"", date}, "\"a\"", 206},
        {"another ETag", {"\"a\"", date}, "\"b\"", 200},
        {"its date", {"\"a\"", date}, date, 206},
        {"another date", {"\"a\"", date}, "Wed, 02 Dec 2026 10:00:00 GMT", 200},
        {"a weak ETag, even its own", {"W/\"a\"", ""}, "W/\"a\"", 200},
        {"a file without validators", {}, "\"a\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Re-adds /v.bin with each case's validators, and the checks below expect the newest
        // registration to apply.
        server_.AddFile("/v.bin", kData, c.validators);
        Reply reply = client_.Fetch(server_.Url("/v.bin"), "GET", "100-199", 10000, c.ifRange);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_TRUE(reply.body == (c.status == 206 ? Slice(100, 199) : kData));
        // The request log records the If-Range value exactly as the client sent it.
        EXPECT_EQ(c.ifRange, server_.Requests().back().ifRange);
        for (const char* method : {"GET", "HEAD"}) {
            reply = client_.Fetch(server_.Url("/v.bin"), method);
            // Uses operator[], which yields "" for an absent header. A file without validators
            // therefore passes only if neither header is sent, or if it is sent empty.
            EXPECT_EQ(c.validators.etag, reply.headers["etag"]) << method;
            EXPECT_EQ(c.validators.lastModified, reply.headers["last-modified"]) << method;
        }
    }
}

// A server whose answers each name a version of their own, and one (or a cache before it) that
// ignores If-Range: the bytes stay the file's.
TEST_F(FaultServerTest, AnswerWideFaultsChangeTheValidatorsAndIfRange) {
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    server_.AddFile("/v.bin", kData, {"\"a\"", date});
    // Each answer, HEAD or GET, gets its own ETag: the file's tag with "-N" appended, where N
    // counts answers from 1. Last-Modified also changes per answer.
    server_.AddFault("/v.bin", Fault::ValidatorPerAnswer());
    std::vector<std::string> etags, dates;
    for (const char* method : {"HEAD", "GET", "HEAD"}) {
        const Reply reply = client_.Fetch(server_.Url("/v.bin"), method);
        EXPECT_EQ(200, reply.status) << method;
        etags.push_back(reply.headers.at("etag"));
        dates.push_back(reply.headers.at("last-modified"));
    }
    EXPECT_EQ("\"a-1\"", etags[0]);
    EXPECT_EQ("\"a-2\"", etags[1]);
    EXPECT_EQ("\"a-3\"", etags[2]);
    // The second logged request carries the ETag that was sent in answer to it.
    EXPECT_EQ(etags[1], server_.Requests()[1].etag) << "the requests name what was answered";
    EXPECT_NE(dates[0], dates[1]);
    EXPECT_NE(dates[1], dates[2]);
    // No validator the client can have seen is the next answer's.
    for (const std::string& validator : {etags[2], dates[2]}) {
        const Reply reply =
            client_.Fetch(server_.Url("/v.bin"), "GET", "100-199", 10000, validator);
        EXPECT_EQ(200, reply.status) << validator;
        EXPECT_TRUE(reply.body == kData);
    }
    // A file without validators gets none.
    server_.AddFault("/file.bin", Fault::ValidatorPerAnswer());
    const Reply plain = client_.Fetch(server_.Url("/file.bin"), "HEAD");
    EXPECT_EQ(0u, plain.headers.count("etag"));
    EXPECT_EQ(0u, plain.headers.count("last-modified"));

    server_.ClearFaults("/v.bin");
    // Times(1) lets exactly one ranged GET ignore a mismatched If-Range. That answer is 206 with
    // the real bytes and the file's own ETag "a"; the next request is honoured.
    server_.AddFault("/v.bin", Fault::IgnoreIfRange().Times(1));
    Reply ignored = client_.Fetch(server_.Url("/v.bin"), "GET", "100-199", 10000, "\"b\"");
    EXPECT_EQ(206, ignored.status);
    EXPECT_TRUE(ignored.body == Slice(100, 199));
    EXPECT_EQ("\"a\"", ignored.headers["etag"]);
    Reply honoured = client_.Fetch(server_.Url("/v.bin"), "GET", "100-199", 10000, "\"b\"");
    EXPECT_EQ(200, honoured.status) << "only the first GET ignored it";
}

TEST_F(FaultServerTest, FaultLimitedToFirstRequestsOfItsKind) {
    // Times(n) counts only the requests a fault applies to. HeadStatus counts HEADs, IgnoreRange
    // counts ranged GETs and DropAfter counts GETs. Trace: two HEADs give 500 then 200, and
    // neither uses a drop. The unranged GET uses drop 1. The first "0-9" uses drop 2 and the range
    // fault, so it gets 200 and then a receive error. The third request finds every fault spent.
    server_.AddFault("/file.bin", Fault::DropAfter(10).Times(2));
    server_.AddFault("/file.bin", Fault::HeadStatus(500).Times(1));
    server_.AddFault("/file.bin", Fault::IgnoreRange().Times(1));
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "HEAD").status, 500);
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "HEAD").status, 200);
    // The unranged GET does not use up the range fault; both use up a drop.
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin")).code, CURLE_RECV_ERROR);
    Reply second = client_.Fetch(server_.Url("/file.bin"), "GET", "0-9");
    EXPECT_EQ(second.code, CURLE_RECV_ERROR);
    EXPECT_EQ(second.status, 200);
    Reply third = client_.Fetch(server_.Url("/file.bin"), "GET", "0-9");
    EXPECT_EQ(third.code, CURLE_OK);
    EXPECT_EQ(third.status, 206);
    EXPECT_EQ(third.body, Slice(0, 9));

    // A range elsewhere does not use up a fault of the range at byte 0.
    server_.AddFault("/file.bin", Fault::IgnoreRangeAtZero().Times(1));
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "GET", "10-19").status, 206);
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "GET", "0-9").status, 200);
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "GET", "0-9").status, 206);
}

// Faults are keyed by path, so a fault on /file.bin leaves /other.bin untouched.
TEST_F(FaultServerTest, FaultsBelongToOneFileAndChangeWhileRunning) {
    server_.AddFile("/other.bin", PatternBytes(10, 1));
    server_.AddFault("/file.bin", Fault::HeadStatus(500));
    EXPECT_EQ(client_.Fetch(server_.Url("/other.bin"), "HEAD").status, 200);
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "HEAD").status, 500);
    server_.ClearFaults("/file.bin");
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "HEAD").status, 200);

    // Faults come and go while another thread's requests run.
    std::thread toggler([this] {
        for (int i = 0; i < 200; ++i) {
            server_.AddFault("/file.bin", Fault::HeadStatus(500));
            server_.ClearFaults("/file.bin");
        }
    });
    for (int i = 0; i < 20; ++i) {
        const long status = client_.Fetch(server_.Url("/file.bin"), "HEAD").status;
        EXPECT_TRUE(status == 200 || status == 500) << status;
    }
    toggler.join();
}

TEST_F(FaultServerTest, KeepsConnectionsAliveAndLogsRequests) {
    const auto before = Clock::now();
    client_.Fetch(server_.Url("/file.bin"), "HEAD");
    client_.Fetch(server_.Url("/file.bin"), "GET", "0-499");
    client_.Fetch(server_.Url("/file.bin"), "GET", "500-");
    client_.Fetch(server_.Url("/missing?x=1"));
    // All four fetches share one client, so the server accepts one connection and never has more
    // than one open at a time.
    EXPECT_EQ(server_.ConnectionsAccepted(), 1);
    EXPECT_EQ(server_.MaxConnectionsOpen(), 1);

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The log keeps the path without its query string, so "/missing?x=1" is logged as "/missing".
    // It keeps the whole Range value including "bytes=", and "" when no Range was sent.
    const std::vector<std::vector<std::string>> expected = {{"HEAD", "/file.bin", ""},
                                                            {"GET", "/file.bin", "bytes=0-499"},
                                                            {"GET", "/file.bin", "bytes=500-"},
                                                            {"GET", "/missing", ""}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(
            (std::vector<std::string>{requests[i].method, requests[i].path, requests[i].range}),
            expected[i]);
        // Log times never precede the test's start and never go backwards.
        EXPECT_GE(requests[i].time, i == 0 ? before : requests[i - 1].time);
    }
}

TEST_F(FaultServerTest, RateLimitPacesTheBody) {
    server_.AddFault("/file.bin", Fault::RateLimit(4000));
    const auto start = Clock::now();
    const Reply reply = client_.Fetch(server_.Url("/file.bin"));
    // At 4000 bytes a second the last of 1000 bytes cannot leave before 200 ms.
    EXPECT_GE(Clock::now() - start, milliseconds(190));
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_TRUE(reply.body == kData);
}

TEST_F(FaultServerTest, StallAndSilenceLastUntilTheClientGivesUp) {
    // StallAfter applies to the GET and NeverAnswer to the HEAD. With a 300 ms timeout, the GET
    // ends after 50 bytes under a 200 status, and the HEAD ends with status 0 because no status
    // line ever came.
    server_.AddFault("/file.bin", Fault::StallAfter(50));
    server_.AddFault("/file.bin", Fault::NeverAnswer());
    const Reply stalled = client_.Fetch(server_.Url("/file.bin"), "GET", "", 300);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stalled.status, 200);
    EXPECT_TRUE(stalled.body == Slice(0, 49));
    const Reply silent = client_.Fetch(server_.Url("/file.bin"), "HEAD", "", 300);
    EXPECT_EQ(silent.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(silent.status, 0);
    // The server notices the client leave and closes its side.
    EXPECT_TRUE(Eventually([this] { return server_.ConnectionsOpen(); }, 0));
}

TEST_F(FaultServerTest, HoldEndsAtItsBound) {
    // HoldFor caps how long the silence lasts. After 100 ms the server closes the connection, so
    // the HEAD ends in CURLE_GOT_NOTHING and the GET in CURLE_PARTIAL_FILE with its 5 bytes, long
    // before the 60 s client timeout.
    server_.AddFault("/file.bin", Fault::NeverAnswer().HoldFor(milliseconds(100)));
    server_.AddFault("/file.bin", Fault::StallAfter(5).HoldFor(milliseconds(100)));
    EXPECT_EQ(client_.Fetch(server_.Url("/file.bin"), "HEAD", "", 60000).code, CURLE_GOT_NOTHING);
    const Reply stalled = client_.Fetch(server_.Url("/file.bin"), "GET", "", 60000);
    EXPECT_EQ(stalled.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(stalled.body, Slice(0, 4));
}

// Stalled, silent and idle connections, with their clients still waiting.
class StopTest : public ::testing::TestWithParam<bool> {};

// The parameter chooses between destroying the server and calling Stop. Five connections are open:
// one idle one, two GETs stalled after 10 bytes and two HEADs that are never answered. Either way
// of shutting down must close all of them and release every waiting client.
TEST_P(StopTest, EndsEveryConnectionPromptly) {
    const bool destroy = GetParam();
    auto server = std::make_unique<FaultServer>();
    server->AddFile("/file.bin", kData);
    server->AddFault("/file.bin", Fault::StallAfter(10));
    server->AddFault("/file.bin", Fault::NeverAnswer());
    const std::string url = server->Url("/file.bin");
    Client idle;
    ASSERT_EQ(idle.ConnectOnly(url), CURLE_OK);
    // Sized in advance so that each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<Reply> replies(4);
    std::vector<std::thread> clients;
    std::atomic<int> bodiesStarted{0};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // `i` is captured by value so each thread keeps its own index. Even indexes send GET and
        // odd ones HEAD.
        clients.emplace_back([&, i] {
            Client client(&bodiesStarted);
            replies[i] = client.Fetch(url, i % 2 ? "HEAD" : "GET", "", 60000);
        });
    }
    // Four requests are logged, one from each thread; the idle connection sends none.
    EXPECT_TRUE(server->WaitForRequests(4, std::chrono::seconds(10)));
    // Waiting until both GET bodies have started ensures each stall is under way before shutdown.
    EXPECT_TRUE(Eventually([&] { return bodiesStarted.load(); }, 2));  // both stalls began
    EXPECT_EQ(server->ConnectionsOpen(), 5);
    EXPECT_EQ(server->MaxConnectionsOpen(), 5);

    const auto start = Clock::now();
    if (destroy) {
        server.reset();
    } else {
        server->Stop();
        // Stop has already closed every connection by the time it returns. The accepted count
        // still includes all five: four clients plus the idle one.
        EXPECT_EQ(server->ConnectionsOpen(), 0);
        EXPECT_EQ(server->ConnectionsAccepted(), 5);
    }
    for (auto& client : clients)
        client.join();
    // Far below the 30 s a hold lasts on its own.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // Stalled GETs end with part of their body and CURLE_PARTIAL_FILE. Unanswered HEADs end
        // with CURLE_GOT_NOTHING.
        EXPECT_EQ(replies[i].code, i % 2 ? CURLE_GOT_NOTHING : CURLE_PARTIAL_FILE) << i;
    }
    // Only the Stop variant still holds a server here.
    if (server)
        server->Stop();  // a second Stop is harmless
}

// Runs the test with false and true, named "Stop" and "Destroy".
INSTANTIATE_TEST_SUITE_P(StopOrDestroy, StopTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Destroy" : "Stop"; });

}  // namespace
}  // namespace fixtures
