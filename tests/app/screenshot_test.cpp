// Renders both dialog templates into PNG files beside the test programs, so the layout can be
// looked at without a display (docs/ holds pictures of the real program, scripts/screenshots.sh),
// and reads the progress bar's colours back from the main dialog's picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/app/app_fixture.h"
#include "support/app/png_picture.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

std::string OutputPath(const char* name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

class GrabbingDialog : public CDialog {
  public:
    GrabbingDialog(UINT id, std::string path) : CDialog(id), path_(std::move(path)) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        grabbed = platform::testing::GrabWindow(m_hWnd, path_.c_str());
        EndDialog(IDOK);
        return TRUE;
    }
    bool grabbed = false;

  private:
    std::string path_;
};

TEST_F(DialogTest, BothTemplatesRenderIntoPngFiles) {
    std::error_code ignored;
    const std::string main = OutputPath("main_dialog.png");
    std::filesystem::remove(main, ignored);
    RECT bar{};
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        dlg.ResetProgressBar();
        dlg.m_progress.SetPos(40);
        bar = platform::testing::InspectView(dlg.m_progress.m_hWnd).geometry;
        EXPECT_TRUE(platform::testing::GrabWindow(dlg.m_hWnd, main.c_str()));
    }));
    Picture picture;
    ASSERT_TRUE(DecodePng(fixtures::Sandbox::ReadFile(main), &picture));
    // The bar's first 40 hundredths in the bar colour, the rest in its background: 0x00E600 and
    // 0xDEDEDE as COLORREF (blue in the high byte), RGB(0, 230, 0) and RGB(222, 222, 222). The
    // style shades the bar a little; the frame and where the colours meet are left out.
    const auto near = [](COLORREF want, COLORREF got) {
        return std::abs(GetRValue(want) - GetRValue(got)) <= 24 &&
               std::abs(GetGValue(want) - GetGValue(got)) <= 24 &&
               std::abs(GetBValue(want) - GetBValue(got)) <= 24;
    };
    const auto within = [&](const RECT& r, COLORREF want) {
        const int pixels = (r.right - r.left) * (r.bottom - r.top);
        return pixels > 0 && picture.Count(r, [&](COLORREF p) { return near(want, p); }) == pixels;
    };
    const int split = bar.left + (bar.right - bar.left) * 40 / 100;
    EXPECT_TRUE(within({bar.left + 3, bar.top + 3, split - 3, bar.bottom - 3}, RGB(0, 230, 0)))
        << "the bar";
    EXPECT_TRUE(within({split + 3, bar.top + 3, bar.right - 3, bar.bottom - 3}, RGB(222, 222, 222)))
        << "its background";

    const std::string proxy = OutputPath("proxy_dialog.png");
    std::filesystem::remove(proxy, ignored);
    GrabbingDialog dlg(IDD_CONFIG_PROXY, proxy);
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_TRUE(dlg.grabbed);
    EXPECT_GT(std::filesystem::file_size(proxy, ignored), 1000u);
}

}  // namespace
}  // namespace apptest
