// Window DCs on a running dialog: a control's DC draws into the control, clipped to it, over
// what the dialog drew beneath; the painting and colour messages get real DCs; what a
// WM_CTLCOLOR handler chooses reaches the view.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/afx/paint_dc.h"
#include "platform/base/cstring.h"
#include "platform/base/lasterror.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window_ops.h"
#include "support/platform/window_test_support.h"

namespace {

using platform::testing::InspectView;
using platform::testing::PumpUntil;
using wintest::RecordingDialog;
using wintest::StandardTemplate;

// The fill most tests give the dialog first, so pixels around or beneath a control have one exact
// value to compare against.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLinkBlue = 0xFF0000;  // COLORREF: blue in the third byte

// The rectangle of a control in its dialog's client area.
RECT PlaceOf(HWND control) {
    platform::WindowState s;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; a failed read is recorded and the test carries on with the returned
    // rectangle.
    EXPECT_TRUE(platform::ReadWindow(control, &s));
    return s.rect;
}

// Pixel (x, y) of the test pictures: different along both axes.
COLORREF Pattern(int x, int y) {
    // Red grows with x and green with y, each wrapped into 0..255, and blue is fixed: Pattern(1,
    // 1) is RGB(3, 5, 0x5A), Pattern(100, 60) is RGB(44, 44, 0x5A), so a copy shifted or flipped
    // on either axis fails the checks.
    return RGB(x * 3 % 256, y * 5 % 256, 0x5A);
}

// A bitmap of w x h whose pixel (x, y) is colour(x, y).
class Picture {
  public:
    Picture(int w, int h, COLORREF (*colour)(int, int)) {
        std::vector<BYTE> bits;
        // Rows are stored top row first, so pixel (x, y) sits at byte (y * w + x) * 4; four bytes
        // per pixel keep every row aligned without padding.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                COLORREF c = colour(x, y);
                // A 32-bit bitmap stores blue, green, red, then an unused byte, the reverse of a
                // COLORREF's byte order, so the channels are split and reordered here.
                bits.insert(bits.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
            }
        }
        // The bitmap is owned by the Picture and deleted in its destructor.
        bitmap_ = CreateBitmap(w, h, 1, 32, bits.data());
    }
    ~Picture() { DeleteObject(bitmap_); }
    // Copies the picture to (0, 0) of `dc` over w x h, as the main dialog draws its picture.
    BOOL DrawTo(HDC dc, int w, int h, DWORD rop) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, bitmap_);
        BOOL done = BitBlt(dc, 0, 0, w, h, memory, 0, 0, rop);
        // Putting the memory DC's original bitmap back releases bitmap_ from it, so the picture
        // can be selected again on the next draw and deleted by the destructor.
        SelectObject(memory, old);
        DeleteDC(memory);
        return done;
    }

  private:
    HBITMAP bitmap_;
};

// Paints the whole client area straight through a window DC, without any erase or paint message;
// the tests use it to stand for the dialog's erase.
void Fill(HWND hwnd, COLORREF colour) {
    HDC dc = GetDC(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH brush = CreateSolidBrush(colour);
    EXPECT_NE(FillRect(dc, &client, brush), 0);
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
}

// x and y are in hwnd's client coordinates; a point outside its clip reads as CLR_INVALID.
COLORREF PixelOf(HWND hwnd, int x, int y) {
    HDC dc = GetDC(hwnd);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return c;
}

class WindowDcTest : public wintest::WindowTest {};

// Ends the dialog however the test's body leaves.
struct EndsDialog {
    CDialog& dialog;
    // An ASSERT that fails returns from the test's lambda early, so this destructor is what still
    // ends the dialog in that case.
    ~EndsDialog() { dialog.EndDialog(IDOK); }
};

TEST_F(WindowDcTest, AControlsDcIsClippedToTheControlAndLeavesTheDialogAlone) {
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        HWND frame = ::GetDlgItem(d.m_hWnd, wintest::kFrame);
        RECT place = PlaceOf(frame);
        RECT client, dialogClient;
        GetClientRect(frame, &client);
        GetClientRect(d.m_hWnd, &dialogClient);
        // The control must be more than two pixels wide, so the corner checks below are distinct
        // from (0, 0) and client.right is a real column beyond the picture's corner.
        ASSERT_GT(client.right, 2);
        // Gives the dialog a known colour around and beneath the control before the control is
        // drawn on.
        Fill(d.m_hWnd, kWhite);
        // A picture larger than the control, copied over the dialog's size.
        Picture picture(client.right + 40, client.bottom + 40, &Pattern);
        // The picture is 40 pixels larger than the control on each axis and is copied with the
        // dialog's extent, so only the control's clipping keeps it inside.
        HDC dc = GetDC(frame);
        EXPECT_TRUE(picture.DrawTo(dc, dialogClient.right, dialogClient.bottom, SRCCOPY));
        EXPECT_EQ(GetPixel(dc, 0, 0), Pattern(0, 0));
        EXPECT_EQ(GetPixel(dc, client.right - 1, client.bottom - 1),
                  Pattern(client.right - 1, client.bottom - 1));
        // client.right is one past the control's last column, so reading there from the control's
        // DC falls outside its clip.
        EXPECT_EQ(GetPixel(dc, client.right, 0), CLR_INVALID) << "outside the control";
        ReleaseDC(frame, dc);
        // place.right and place.bottom are the first dialog pixels just right of and just below
        // the control.
        EXPECT_EQ(PixelOf(d.m_hWnd, place.right, place.top), kWhite) << "right of the control";
        EXPECT_EQ(PixelOf(d.m_hWnd, place.left, place.bottom), kWhite) << "below it";
        EXPECT_EQ(PixelOf(d.m_hWnd, place.left, place.top), kWhite)
            << "the picture went into the control's own image";
    });
}

TEST_F(WindowDcTest, APictureAndedOntoAControlCombinesWithTheDialogBeneath) {
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        HWND frame = ::GetDlgItem(d.m_hWnd, wintest::kFrame);
        RECT client;
        GetClientRect(frame, &client);
        const int w = client.right, h = client.bottom;
        Picture first(w, h, &Pattern);
        Picture second(w, h, [](int x, int y) { return RGB(y % 256, 0x81, x % 256); });
        HDC dc = GetDC(frame);

        Fill(d.m_hWnd, kWhite);
        // Right after the dialog is filled, the control's DC reads white: the control shows what
        // the dialog drew beneath it.
        EXPECT_EQ(GetPixel(dc, 1, 1), kWhite) << "the dialog's fill shows through";
        // SRCAND stores source AND destination; white has every bit set, so the result is exactly
        // the picture.
        EXPECT_TRUE(first.DrawTo(dc, w, h, SRCAND));
        EXPECT_EQ(GetPixel(dc, 1, 1), Pattern(1, 1)) << "white AND picture is the picture";

        // The dialog's next erase covers the old picture; the new one is not mixed with it.
        Fill(d.m_hWnd, kWhite);
        EXPECT_EQ(GetPixel(dc, 1, 1), kWhite);
        EXPECT_TRUE(second.DrawTo(dc, w, h, SRCAND));
        // The second picture at (w - 1, 2) is RGB(2, 0x81, (w - 1) % 256); ANDed onto the fresh
        // white fill it stays unchanged, which shows the first picture was covered.
        EXPECT_EQ(GetPixel(dc, w - 1, 2), RGB(2, 0x81, (w - 1) % 256));

        const COLORREF tint = RGB(0x0F, 0xF0, 0xFF);
        Fill(d.m_hWnd, tint);
        EXPECT_TRUE(first.DrawTo(dc, w, h, SRCAND));
        // AND works channel by channel because each channel is its own byte: Pattern(3, 4) is
        // RGB(9, 20, 0x5A), and ANDed with RGB(0x0F, 0xF0, 0xFF) it gives RGB(9, 16, 0x5A).
        EXPECT_EQ(GetPixel(dc, 3, 4), Pattern(3, 4) & tint);
        ReleaseDC(frame, dc);
    });
}

TEST_F(WindowDcTest, ADialogThatClipsItsChildrenLeavesTheirDrawing) {
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        // WS_CLIPCHILDREN is added to the running dialog, so the dialog's own drawing skips the
        // areas its children cover.
        platform::ChangeWindow(d.m_hWnd,
                               [](platform::WindowState& s) { s.style |= WS_CLIPCHILDREN; });
        HWND frame = ::GetDlgItem(d.m_hWnd, wintest::kFrame);
        Fill(frame, RGB(1, 2, 3));
        // Unlike the test above, where the control showed the dialog's fill, with the style set
        // the white fill leaves the frame's colour in place.
        Fill(d.m_hWnd, kWhite);
        EXPECT_EQ(PixelOf(frame, 0, 0), RGB(1, 2, 3));
    });
}

TEST_F(WindowDcTest, WindowDcsHoldNoBitmapAndRefuseToDrawOnceTheWindowIsGone) {
    HWND gone = nullptr;
    HDC orphan = nullptr;
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        HDC dc = GetDC(d.m_hWnd);
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
        // A window DC refuses the bitmap, and SelectObject returns null for it; the bitmap was
        // never selected, so it can be deleted below.
        EXPECT_EQ(SelectObject(dc, bitmap), nullptr) << "bitmaps go into memory DCs only";
        EXPECT_EQ(WindowFromDC(dc), d.m_hWnd);
        EXPECT_EQ(WindowFromDC(memory), nullptr);
        DeleteDC(memory);
        DeleteObject(bitmap);
        ReleaseDC(d.m_hWnd, dc);
        // A DC for the label is kept past RunWith; once the dialog has ended the label's handle no
        // longer names a window, as the IsWindow check after RunWith confirms.
        gone = ::GetDlgItem(d.m_hWnd, wintest::kLabel);
        orphan = GetDC(gone);
    });
    ASSERT_NE(orphan, nullptr);
    EXPECT_FALSE(IsWindow(gone));
    RECT rect{0, 0, 5, 5};
    // Drawing through the kept DC fails and sets ERROR_INVALID_WINDOW_HANDLE as the last error,
    // checked on the next line before any other call can change it.
    EXPECT_EQ(FillRect(orphan, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0)
        << "nothing left to draw into";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetPixel(orphan, 0, 0), CLR_INVALID);
    // Releasing the kept DC still returns 1, while asking for a new DC for the dead handle returns
    // null.
    EXPECT_EQ(ReleaseDC(gone, orphan), 1);
    EXPECT_EQ(GetDC(gone), nullptr);
}

// Paints as the main dialog does: the background on erase, a mark in WM_PAINT.
class PaintingDialog : public RecordingDialog {
  public:
    // Every DC pointer OnEraseBkgnd received, null ones included; its size counts the erases.
    std::vector<CDC*> erased;
    int paints = 0;
    // erased.size() as seen inside OnPaint after the paint DC was begun, which lets a test check
    // whether an erase ran before the paint.
    int erasesInPaint = 0;
    // Must be created before the dialog runs; it fills the erased background and is the brush
    // OnCtlColor returns for every kind.
    CBrush background;
    // One (control id, CTLCOLOR kind) pair per colour query, with id 0 when no control is given.
    std::vector<std::pair<int, UINT>> asked;

  protected:
    afx_msg BOOL OnEraseBkgnd(CDC* dc) {
        erased.push_back(dc);
        // With no DC nothing is filled, and FALSE reports the background as not erased.
        if (dc == nullptr)
            return FALSE;
        RECT client;
        GetClientRect(&client);
        dc->FillRect(&client, &background);
        return TRUE;
    }
    afx_msg void OnPaint() {
        ++paints;
        CPaintDC dc(this);
        // Constructing the CPaintDC begins the paint, which sends WM_ERASEBKGND when an erase is
        // owed, so an erase that comes first is already counted here.
        erasesInPaint = static_cast<int>(erased.size());
        // A 3x3 mark at the origin: pixel (2, 2) is inside it and (3, 3) is not, which is what the
        // test checks.
        dc.FillSolidRect(0, 0, 3, 3, RGB(9, 9, 9));
    }
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        // The base handler runs first, but its brush is discarded in favour of background.
        CWnd::OnCtlColor(dc, control, kind);
        int id = control != nullptr ? control->GetDlgCtrlID() : 0;
        asked.emplace_back(id, kind);
        // Every static gets a transparent background mode, and only the link also gets kLinkBlue
        // text; list boxes get blue text but keep the opaque mode.
        if (kind == CTLCOLOR_STATIC) {
            if (id == wintest::kLink)
                dc->SetTextColor(kLinkBlue);
            dc->SetBkMode(TRANSPARENT);
        } else if (kind == CTLCOLOR_LISTBOX) {
            dc->SetTextColor(kLinkBlue);
        }
        return background;
    }
    DECLARE_MESSAGE_MAP()
};
// These entries route the three messages to the handlers above; without them the handlers would
// never be called.
BEGIN_MESSAGE_MAP(PaintingDialog, RecordingDialog)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST_F(WindowDcTest, EraseAndPaintHandlersDrawIntoTheDialog) {
    PaintingDialog dialog;
    ASSERT_TRUE(dialog.background.CreateSolidBrush(RGB(0, 128, 255)));
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        // Waits for the first WM_PAINT of the shown dialog; the ASSERT returns early if none
        // arrives within the limit.
        ASSERT_TRUE(PumpUntil([&] { return dialog.paints > 0; }, 2000));
        ASSERT_FALSE(dialog.erased.empty());
        EXPECT_NE(dialog.erased[0], nullptr);
        EXPECT_EQ(PixelOf(d.m_hWnd, 50, 60), RGB(0, 128, 255));
        EXPECT_EQ(PixelOf(d.m_hWnd, 2, 2), RGB(9, 9, 9));
        EXPECT_EQ(PixelOf(d.m_hWnd, 3, 3), RGB(0, 128, 255));

        // Redrawn at once: erased, then painted, within the call.
        Fill(d.m_hWnd, RGB(1, 1, 1));
        size_t erases = dialog.erased.size();
        int paints = dialog.paints;
        // RDW_UPDATENOW makes the erase and paint happen inside this call, so the counters can be
        // checked straight after it.
        d.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        EXPECT_EQ(dialog.erased.size(), erases + 1);
        EXPECT_EQ(dialog.paints, paints + 1);
        EXPECT_EQ(dialog.erasesInPaint, static_cast<int>(erases + 1)) << "erase comes first";
        EXPECT_EQ(PixelOf(d.m_hWnd, 50, 60), RGB(0, 128, 255));

        // A paint DC begun while an erase is owed erases first, and validates the window.
        d.InvalidateRect(nullptr, TRUE);
        {
            CPaintDC dc(&d);
            EXPECT_NE(dc.GetSafeHdc(), nullptr);
            EXPECT_EQ(dialog.erased.size(), erases + 2);
            // fErase stays false because OnEraseBkgnd returned TRUE.
            EXPECT_FALSE(dc.m_ps.fErase) << "the handler erased";
        }
        // The paint DC's scope has ended, and the check expects TakeInvalid to find nothing left
        // to paint.
        EXPECT_FALSE(platform::TakeInvalid(d.m_hWnd, nullptr));
    });
}

TEST_F(WindowDcTest, ColoursAHandlerChoosesReachTheView) {
    PaintingDialog dialog;
    ASSERT_TRUE(dialog.background.CreateSolidBrush(RGB(0xFA, 0xF0, 0xE6)));
    platform::testing::ViewState link, label, list, combo;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        ::SendMessageA(::GetDlgItem(d.m_hWnd, wintest::kList), LB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>("FAQ"));
        // The result is not asserted; the view checks below are what fail if no paint or colour
        // query came.
        PumpUntil([&] { return dialog.paints > 0 && !dialog.asked.empty(); }, 2000);
        EXPECT_TRUE(platform::testing::PumpPosted());
        link = InspectView(::GetDlgItem(d.m_hWnd, wintest::kLink));
        label = InspectView(::GetDlgItem(d.m_hWnd, wintest::kLabel));
        list = InspectView(::GetDlgItem(d.m_hWnd, wintest::kList));
        combo = InspectView(::GetDlgItem(d.m_hWnd, wintest::kCombo));
    });
    // kLinkBlue's COLORREF 0xFF0000 means red 0, green 0, blue 0xFF, which the view writes in
    // 0xRRGGBB form as 0x0000FF.
    EXPECT_EQ(link.textColor, 0x0000FFu) << "shown as 0xRRGGBB";
    EXPECT_TRUE(link.transparent);
    // The label is a static that is not the link, so it is made transparent but its text colour is
    // never set.
    EXPECT_EQ(label.textColor, 0x000000u) << "a DC's text colour starts black";
    EXPECT_TRUE(label.transparent);
    EXPECT_EQ(list.textColor, 0x0000FFu);
    // The list-box branch sets only the text colour, so the list keeps an opaque background.
    EXPECT_FALSE(list.transparent);
    // The handler's brush RGB(0xFA, 0xF0, 0xE6) in 0xRRGGBB form.
    EXPECT_EQ(list.backgroundColor, 0xFAF0E6u) << "the handler's brush";
    // A drop list's face is no list box: it takes the static texts' colours; its drop-down
    // list takes the list boxes'.
    EXPECT_EQ(combo.textColor, 0x000000u);
    EXPECT_EQ(combo.listTextColor, 0x0000FFu);
}

TEST_F(WindowDcTest, AnotherThreadCannotDrawIntoAWindow) {
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        Fill(d.m_hWnd, kWhite);
        // The DC belongs to this thread; the worker below tries to draw with it.
        HDC dc = GetDC(d.m_hWnd);
        int filled = -1;
        DWORD error = 0;
        std::thread worker([&] {
            RECT rect{0, 0, 10, 10};
            filled = FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            // Read inside the worker because the last error is kept per thread.
            error = GetLastError();
        });
        // Joined before the checks, so filled and error hold the worker's values.
        worker.join();
        EXPECT_EQ(filled, 0);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // The white fill made before the worker ran is still there.
        EXPECT_EQ(GetPixel(dc, 5, 5), kWhite);
        ReleaseDC(d.m_hWnd, dc);
    });
}

TEST_F(WindowDcTest, TextIsDrawnInTheTextColourOverItsCellWhenOpaque) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 60, 30);
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto count = [&](auto test) {
        int n = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 60; ++x)
                n += test(GetPixel(dc, x, y)) ? 1 : 0;
        }
        return n;
    };
    // The glyph test accepts a range of colours, while the cell test below is an exact match.
    auto reddish = [](COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 100; };
    auto blue = [](COLORREF c) { return c == RGB(0, 0, 255); };
    RECT all{0, 0, 60, 30};
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkColor(dc, RGB(0, 0, 255));
    for (int mode : {OPAQUE, TRANSPARENT}) {
        SCOPED_TRACE(mode == OPAQUE ? "opaque" : "transparent");
        // Refilled white on each pass, so the transparent pass does not see the cell the opaque
        // pass left.
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(dc, mode);
        ASSERT_TRUE(TextOutA(dc, 4, 4, "HH", 2));
        EXPECT_GT(count(reddish), 10) << "the glyphs";
        // The blue background cell appears only in OPAQUE mode; the red glyphs appear in both.
        EXPECT_EQ(count(blue) > 10, mode == OPAQUE) << "the cell";
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255)) << "left of the text";
        EXPECT_EQ(GetPixel(dc, 59, 29), RGB(255, 255, 255));
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Draws a picture file into the frame on every erase, reading the file each time.
class PictureDialog : public RecordingDialog {
  public:
    // The file name is appended directly to this, which is why it must end in a separator.
    CString folder;  // Windows form, ending in '\\'
    CBrush white;
    int erases = 0;

  protected:
    // Each erase fills the dialog white, reads the picture file anew, and ANDs it into the frame
    // through the frame's own DC, so whatever the file holds at that moment is what shows.
    afx_msg BOOL OnEraseBkgnd(CDC* dc) {
        ++erases;
        CRect rect;
        GetClientRect(&rect);
        // Over this white fill, SRCAND leaves exactly the picture's colours.
        dc->FillRect(&rect, &white);
        HBITMAP picture = (HBITMAP)LoadImageA(nullptr, folder + "product_name.bmp", IMAGE_BITMAP, 0,
                                              0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
        CWnd* frame = GetDlgItem(wintest::kFrame);
        HDC frameDc = ::GetDC(frame->m_hWnd);
        HDC memory = CreateCompatibleDC(frameDc);
        HGDIOBJ old = SelectObject(memory, picture);
        // The extent is the dialog's client size, not the frame's; the frame's DC clips the copy
        // to the frame.
        BitBlt(frameDc, 0, 0, rect.Width(), rect.Height(), memory, 0, 0, SRCAND);
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(picture);
        ::ReleaseDC(frame->m_hWnd, frameDc);
        // TRUE tells the window its background has been erased.
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PictureDialog, RecordingDialog)
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

// A 24-bit bitmap file of w x h pixels of one colour.
std::string BitmapFile(int w, int h, COLORREF colour) {
    // Each row holds three bytes per pixel, rounded up to a multiple of four: w = 5 gives 15
    // bytes, stored as 16.
    const int stride = (w * 3 + 3) / 4 * 4;
    std::string bytes = "BM";
    // Little-endian, lowest byte first, as the file format expects.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint32_t v) {
        bytes += static_cast<char>(v & 0xFF), bytes += static_cast<char>(v >> 8);
    };
    // File header: total size, a reserved zero, and the offset 54 of the pixels, past the 14-byte
    // file header and the 40-byte info header.
    u32(54 + stride * h), u32(0), u32(54);
    // Info header: its size 40, width, a positive height meaning rows run bottom to top, one
    // plane, 24 bits per pixel, no compression, then zero for the image size and the remaining
    // fields.
    u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
    // All rows are the same colour, so the bottom-to-top order makes no difference; padding bytes
    // stay zero from the row's initial value.
    for (int y = 0; y < h; ++y) {
        std::string row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            // Pixels are stored blue, green, red.
            row[x * 3] = static_cast<char>(GetBValue(colour));
            row[x * 3 + 1] = static_cast<char>(GetGValue(colour));
            row[x * 3 + 2] = static_cast<char>(GetRValue(colour));
        }
        bytes += row;
    }
    return bytes;
}

TEST_F(WindowDcTest, APictureFileIsDrawnAgainAtEveryEraseAsItIsThen) {
    PictureDialog dialog;
    ASSERT_TRUE(dialog.white.CreateSolidBrush(kWhite));
    // The sandbox root with a trailing separator, in the form the dialog prepends to the file
    // name.
    dialog.folder = fixtures::Sandbox::Win(sandbox_.root() + "/").c_str();
    const std::string file = sandbox_.Path("product_name.bmp");
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        EndsDialog end{d};
        HWND frame = ::GetDlgItem(d.m_hWnd, wintest::kFrame);
        RECT client;
        GetClientRect(frame, &client);
        const UINT now = RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW;
        struct Step {
            const char* name;
            bool write;
            COLORREF colour;
            COLORREF shown;
        } steps[] = {
            {"a picture larger than the control", true, RGB(200, 10, 90), RGB(200, 10, 90)},
            {"the file replaced", true, RGB(5, 180, 60), RGB(5, 180, 60)},
            {"the file gone: the white fill", false, 0, kWhite},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.write) {
                sandbox_.WriteFile(file,
                                   BitmapFile(client.right + 30, client.bottom + 30, step.colour));
            } else {
                std::remove(file.c_str());
            }
            int erases = dialog.erases;
            // RDW_UPDATENOW runs the erase inside this call, so the file is read again before the
            // checks below.
            d.RedrawWindow(nullptr, nullptr, now);
            EXPECT_EQ(dialog.erases, erases + 1);
            // With the file removed, the test expects only the dialog's white fill to show in the
            // frame.
            EXPECT_EQ(PixelOf(frame, 0, 0), step.shown);
            EXPECT_EQ(PixelOf(frame, client.right - 1, client.bottom - 1), step.shown);
            RECT place = PlaceOf(frame);
            // place.right + 1 is a dialog pixel just outside the frame; it stays white though the
            // copy's extent was the dialog's size.
            EXPECT_EQ(PixelOf(d.m_hWnd, place.right + 1, place.top), kWhite) << "cut at the edge";
        }
    });
}

}  // namespace
