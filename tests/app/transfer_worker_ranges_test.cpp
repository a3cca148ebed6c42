// The split of a file at the data model's limit of 2 GiB into 1 to 12 ranges, as a fresh run
// asks for them: the range texts it hands to libcurl and the records it fills. The output file
// is sparse, and the server takes the connections and never answers, so nothing is transferred.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/dl_info.h"
#include "support/app/engine_fixture.h"

namespace apptest {
namespace {

// Listens on 127.0.0.1 and never accepts: every transfer waits until its run is stopped.
class SilentServer {
  public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

struct Range {
    long long first;
    long long last;  // -1: open-ended, to the end of the file
};

// The ranges that "Add curl connect %d and its range :%s" lines of `log` name, by connection.
std::vector<Range> RangesLogged(const std::string& log) {
    static const std::regex line(R"(Add curl connect (\d+) and its range :(-?\d+)-(-?\d*)\r?\n)");
    std::vector<Range> ranges;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ(ranges.size(), std::stoul((*it)[1])) << "connections in order";
        const std::string last = (*it)[3];
        ranges.push_back({std::stoll((*it)[2]), last.empty() ? -1 : std::stoll(last)});
    }
    return ranges;
}

struct Split {
    DWORD size;
    // The last range's first byte for 1 to 12 ranges.
    long long lastFirst[12];
};

void PrintTo(const Split& split, std::ostream* out) {
    *out << split.size << " bytes";
}

class RangeSplitTest : public EngineTest, public ::testing::WithParamInterface<Split> {};

TEST_P(RangeSplitTest, EveryRangeFollowsTheLastAndTheLastTakesTheRemainder) {
    const DWORD size = GetParam().size;
    SilentServer server;
    ASSERT_NE(0, server.port());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, url);
        for (int split = 1; split <= 12; ++split) {
            SCOPED_TRACE(split);
            std::remove(target_.c_str());
            delete[] dlg.m_pDLInfo;
            dlg.m_pDLInfo = nullptr;
            dlg.m_nSplitNum = split;
            dlg.m_nServerFileSize = size;
            dlg.m_bRangesByte = TRUE;
            // As a start does once its probe has passed.
            dlg.m_nStatus = CZELVDownloaderDlg::STATUS_START_NEW;
            const size_t logged = Log().size();
            ASSERT_EQ(1, dlg.OnResume());
            EXPECT_EQ(size, std::filesystem::file_size(target_));
            const std::vector<Range> ranges = RangesLogged(Log().substr(logged));
            dlg.OnPause();
            ASSERT_EQ(static_cast<size_t>(split), ranges.size());

            const long long chunk = static_cast<long long>(size) / split;
            long long next = 0;
            for (int i = 0; i < split; ++i) {
                SCOPED_TRACE(i);
                const Range& r = ranges[static_cast<size_t>(i)];
                EXPECT_EQ(next, r.first) << "each range begins right after the one before";
                EXPECT_EQ(static_cast<DWORD>(r.first), dlg.m_pDLInfo[i].dwStartRange);
                if (i < split - 1) {
                    EXPECT_EQ(chunk, r.last - r.first + 1);
                    next = r.last + 1;
                }
            }
            const Range& last = ranges.back();
            EXPECT_EQ(-1, last.last) << "the last range runs to the end of the file";
            EXPECT_EQ(GetParam().lastFirst[split - 1], last.first);
            EXPECT_EQ(chunk + static_cast<long long>(size) % split, size - last.first)
                << "the last range takes the remainder";
            EXPECT_EQ(size, dlg.m_pDLInfo[split - 1].ullRangeEnd);
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(NearTwoGiB, RangeSplitTest,
                         ::testing::Values(Split{2147483648u,
                                                 {0, 1073741824, 1431655764, 1610612736, 1717986916,
                                                  1789569705, 1840700268, 1879048192, 1908874352,
                                                  1932735276, 1952257860, 1968526670}},
                                           Split{2147483647u,
                                                 {0, 1073741823, 1431655764, 1610612733, 1717986916,
                                                  1789569705, 1840700268, 1879048185, 1908874352,
                                                  1932735276, 1952257860, 1968526670}}),
                         [](const ::testing::TestParamInfo<Split>& info) {
                             return std::to_string(info.param.size);
                         });

}  // namespace
}  // namespace apptest
