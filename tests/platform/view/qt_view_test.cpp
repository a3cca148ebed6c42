// The Qt view: user input through the real widgets (model first, then the notification; a
// control that is disabled or hidden in the model takes nothing), the widgets following the
// model, dragging by the client area, colours from WM_CTLCOLOR, screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/gdi/font.h"
#include "platform/window/drawing_port.h"
#include "platform/window/window_model.h"
#include "platform/window/window_ops.h"
#include "support/platform/res_builder.h"
#include "support/platform/window_test_support.h"

namespace {

using platform::testing::ChooseItem;
using platform::testing::Click;
using platform::testing::InspectView;
using platform::testing::PumpPosted;
using platform::testing::PumpUntil;
using wintest::RecordingDialog;
using wintest::StandardTemplate;

// Adds nothing to wintest::WindowTest; it only gives these tests their own suite name.
class ViewTest : public wintest::WindowTest {};

// Finds a child control of the dialog by its control id; GetDlgItem gives null when there is no
// such item, and the later calls would then act on no window.
HWND Item(CWnd& d, int id) {
    return ::GetDlgItem(d.m_hWnd, id);
}

// The window functions give the size of the screen the view shows its windows on.
TEST_F(ViewTest, TheSystemMetricsGiveTheViewsScreen) {
    // The width is checked for being positive first, because if the view and the metrics both gave
    // 0 the equality checks would pass while proving nothing.
    const SIZE screen = platform::testing::ViewScreenSize();
    ASSERT_GT(screen.cx, 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen.cx);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen.cy);
}

// Each case changes the button, or the whole dialog, through the plain window functions, then
// clicks through the widget. The real click must be dropped, while a WM_COMMAND posted directly
// still reaches the handler, showing that input is refused, not the handler.
TEST_F(ViewTest, AControlThatIsDisabledOrHiddenInTheModelTakesNoClick) {
    struct Case {
        const char* name;
        std::function<void(HWND)> change;
        // When false, the click comes before SyncView, so the widget may still look enabled or
        // shown; the model alone has to refuse the click.
        bool letViewCatchUp;
    };
    const Case cases[] = {
        {"disabled, view behind", [](HWND b) { EnableWindow(b, FALSE); }, false},
        {"disabled, view caught up", [](HWND b) { EnableWindow(b, FALSE); }, true},
        {"hidden, view behind", [](HWND b) { ShowWindow(b, SW_HIDE); }, false},
        {"hidden, view caught up", [](HWND b) { ShowWindow(b, SW_HIDE); }, true},
        {"dialog disabled", [](HWND b) { EnableWindow(GetParent(b), FALSE); }, false},
    };
    for (const Case& c : cases) {
        RecordingDialog dialog;
        // 99 makes the zero check fail if the lambda never runs.
        size_t clicks = 99, posted = 0;
        RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
            HWND button = Item(d, wintest::kButton);
            c.change(button);
            if (c.letViewCatchUp)
                platform::testing::SyncView();
            // The count is read only after PumpPosted, so a WM_COMMAND the click posted late would
            // still be counted and fail the case.
            Click(button);
            EXPECT_TRUE(PumpPosted());
            clicks = d.Count(WM_COMMAND, wintest::kButton);
            // A posted click reaches the handler whatever the button's state.
            d.PostMessage(WM_COMMAND, MAKEWPARAM(wintest::kButton, BN_CLICKED),
                          reinterpret_cast<LPARAM>(button));
            // The count should go from 0 to exactly 1, the posted one.
            PumpUntil([&] { return d.Count(WM_COMMAND, wintest::kButton) > 0; }, 2000);
            posted = d.Count(WM_COMMAND, wintest::kButton);
            // Undoes the "dialog disabled" case before EndDialog; in the other cases the dialog is
            // already enabled.
            EnableWindow(d.m_hWnd, TRUE);
            d.EndDialog(IDOK);
        });
        // c.name tells which of the five cases failed.
        EXPECT_EQ(clicks, 0u) << c.name;
        EXPECT_EQ(posted, 1u) << c.name;
    }
}

// Each notification's recorded event must already carry the new model state: the new selection of
// the combo and list, the check's new state, the edit's whole text.
TEST_F(ViewTest, TheModelHasChangedWhenTheNotificationArrives) {
    RecordingDialog dialog;
    std::vector<wintest::Event> seen;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        CComboBox combo;
        combo.Attach(Item(d, wintest::kCombo));
        for (const char* t : {"Product A", "Product B", "Product C"})
            combo.AddString(t);
        combo.SetCurSel(0);
        // Detach before the wrapper is destroyed, so destroying the wrapper leaves the dialog's
        // control alone.
        combo.Detach();
        for (const char* t : {"Tips", "FAQ"}) {
            ::SendMessageA(Item(d, wintest::kList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        }
        // Syncs first, so the widgets hold the three combo items and two list items and indices 2
        // and 1 exist to be chosen.
        platform::testing::SyncView();
        ChooseItem(Item(d, wintest::kCombo), 2);
        ChooseItem(Item(d, wintest::kList), 1);
        Click(Item(d, wintest::kCheck));
        // The first check notification must arrive before the second click, so the events come in
        // order: checked, then unchecked.
        PumpUntil([&] { return d.Count(WM_COMMAND, wintest::kCheck) == 1; }, 2000);
        Click(Item(d, wintest::kCheck));
        platform::testing::TypeText(Item(d, wintest::kEdit), "proxy.example:8080");
        Click(Item(d, wintest::kLink));
        Click(Item(d, wintest::kLabel));  // no SS_NOTIFY: no notification
        // After six events, PumpPosted lets any extra one arrive, for example from the label,
        // which would make the size 7 and fail below.
        PumpUntil([&] { return d.events.size() >= 6; }, 2000);
        EXPECT_TRUE(PumpPosted());
        seen = d.events;
        d.EndDialog(IDOK);
    });
    // Only used in the failure message, as id/code pairs.
    std::string got;
    for (const auto& e : seen)
        got += std::to_string(e.id) + "/" + std::to_string(e.code) + " ";
    // Six events: combo, list, two check clicks, a single EN_CHANGE for all the typed text, and
    // the link; the label adds none.
    ASSERT_EQ(seen.size(), 6u) << got;
    EXPECT_EQ(seen[0].id, wintest::kCombo);
    EXPECT_EQ(seen[0].code, CBN_SELCHANGE);
    EXPECT_EQ(seen[0].selection, 2);
    EXPECT_EQ(seen[1].id, wintest::kList);
    EXPECT_EQ(seen[1].selection, 1);
    EXPECT_EQ(seen[2].id, wintest::kCheck);
    EXPECT_EQ(seen[2].check, BST_CHECKED);
    EXPECT_EQ(seen[3].check, BST_UNCHECKED);
    EXPECT_EQ(seen[4].id, wintest::kEdit);
    EXPECT_EQ(seen[4].code, EN_CHANGE);
    EXPECT_EQ(seen[4].text, "proxy.example:8080");
    EXPECT_EQ(seen[5].id, wintest::kLink);
    EXPECT_EQ(seen[5].code, STN_CLICKED);
}

// All changes come from another thread through the plain window functions. Right after join,
// InspectView must already show each one, with no pumping in between.
TEST_F(ViewTest, TheWidgetsFollowTheModelChangedFromAWorker) {
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        HWND dlg = d.m_hWnd;
        LOGFONTA lf{};
        lf.lfHeight = 16;
        lf.lfWeight = FW_BOLD;
        lf.lfUnderline = 1;
        // snprintf keeps the face name within LF_FACESIZE and terminated.
        std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", "Segoe UI");
        // The font is deleted only after the dialog ends, because the label still uses it until
        // then.
        HFONT bold = CreateFontIndirectA(&lf);
        // Captures by reference; join ensures every change is made before the first check.
        std::thread([&] {
            SetWindowTextA(dlg, "Setup Downloader");
            SetDlgItemTextA(dlg, wintest::kButton, "Pause");
            SetDlgItemTextA(dlg, wintest::kLabel, "1.5 MB of 9.0 MB");
            HWND bar = GetDlgItem(dlg, wintest::kProgress);
            SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            SendMessageA(bar, PBM_SETPOS, 64, 0);
            SendMessageA(bar, PBM_SETBKCOLOR, 0, RGB(0xDE, 0xDE, 0xDE));
            SendMessageA(bar, PBM_SETBARCOLOR, 0, RGB(0, 0xE6, 0));
            SendDlgItemMessageA(dlg, wintest::kCheck, BM_SETCHECK, BST_CHECKED, 0);
            SendDlgItemMessageA(dlg, wintest::kCombo, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>("Only product"));
            SendDlgItemMessageA(dlg, wintest::kCombo, CB_SETCURSEL, 0, 0);
            EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
            ShowWindow(GetDlgItem(dlg, wintest::kLink), SW_HIDE);
            SendDlgItemMessageA(dlg, wintest::kLabel, WM_SETFONT, reinterpret_cast<WPARAM>(bold),
                                TRUE);
        }).join();
        EXPECT_EQ(InspectView(dlg).text, "Setup Downloader");
        EXPECT_EQ(InspectView(Item(d, wintest::kButton)).text, "Pause");
        auto label = InspectView(Item(d, wintest::kLabel));
        EXPECT_EQ(label.text, "1.5 MB of 9.0 MB");
        // FW_BOLD is 700, and lfUnderline 1 shows as fontUnderline true.
        EXPECT_EQ(label.fontWeight, 700);
        EXPECT_TRUE(label.fontUnderline);
        auto bar = InspectView(Item(d, wintest::kProgress));
        EXPECT_EQ(bar.minimum, 0);
        EXPECT_EQ(bar.maximum, 100);
        EXPECT_EQ(bar.value, 64);
        // RGB(0xDE,0xDE,0xDE) reads 0xDEDEDE in either byte order; RGB(0,0xE6,0) keeps green in
        // the middle byte, so 0x00E600.
        EXPECT_EQ(bar.backgroundColor, 0xDEDEDEu);
        EXPECT_EQ(bar.barColor, 0x00E600u);
        // BST_CHECKED is 1.
        EXPECT_EQ(InspectView(Item(d, wintest::kCheck)).check, 1);
        auto combo = InspectView(Item(d, wintest::kCombo));
        EXPECT_EQ(combo.items, std::vector<std::string>{"Only product"});
        EXPECT_EQ(combo.current, 0);
        EXPECT_FALSE(InspectView(Item(d, IDOK)).enabled);
        EXPECT_FALSE(InspectView(Item(d, wintest::kLink)).shown);
        d.EndDialog(IDCANCEL);
        DeleteObject(bold);
    });
}

TEST_F(ViewTest, EachControlKindHasItsWidget) {
    platform::DialogTemplate t = StandardTemplate();
    // Adds a second edit with ES_PASSWORD under id 1020, so the password flag can be compared
    // against the ordinary edit.
    t.items.push_back(wintest::Item("Edit", 1020, ES_PASSWORD, "", 120, 50, 70, 13));
    RecordingDialog dialog;
    RunWith(dialog, t, [&](RecordingDialog& d) {
        struct Case {
            int id;
            const char* kind;
        };
        const Case cases[] = {{wintest::kButton, "button"}, {wintest::kCheck, "check"},
                              {wintest::kCombo, "combo"},   {wintest::kList, "list"},
                              {wintest::kEdit, "edit"},     {wintest::kProgress, "progress"},
                              {wintest::kLink, "link"},     {wintest::kLabel, "label"},
                              {wintest::kFrame, "frame"},   {1020, "edit"}};
        for (const Case& c : cases)
            EXPECT_EQ(InspectView(Item(d, c.id)).widgetKind, c.kind);
        EXPECT_EQ(InspectView(d.m_hWnd).widgetKind, "dialog");
        EXPECT_TRUE(InspectView(Item(d, 1020)).password);
        EXPECT_FALSE(InspectView(Item(d, wintest::kEdit)).password);
        // The text is expected with its & marker kept, as the message notes.
        EXPECT_EQ(InspectView(Item(d, wintest::kButton)).text, "&Press") << "Qt's mnemonic";
        d.EndDialog(IDOK);
    });
}

// Turns presses inside the client rectangle into caption hits when byClientArea is set, and
// records the position of every WM_MOVE.
class DraggableDialog : public RecordingDialog {
  public:
    bool byClientArea = true;
    std::vector<POINT> moves;

  protected:
    // The hit-test point is in screen coordinates, so the client rectangle is converted to screen
    // coordinates before PtInRect; HTCAPTION makes a press there start a window drag.
    afx_msg LRESULT OnNcHitTest(CPoint point) {
        CRect client;
        GetClientRect(&client);
        ClientToScreen(&client);
        if (byClientArea && client.PtInRect(point))
            return HTCAPTION;
        // Otherwise default hit testing, under which a press in the client area does not move the
        // window.
        return CWnd::OnNcHitTest(point);
    }
    afx_msg void OnMove(int x, int y) { moves.push_back(POINT{x, y}); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(DraggableDialog, RecordingDialog)
ON_WM_NCHITTEST()
ON_WM_MOVE()
END_MESSAGE_MAP()

TEST_F(ViewTest, APressOnTheClientAreaMovesTheWindowWhenTheHitTestSaysCaption) {
    // false is the control case: the same drag must leave the window where it was and record no
    // WM_MOVE.
    for (bool caption : {true, false}) {
        DraggableDialog dialog;
        dialog.byClientArea = caption;
        RECT before{}, after{};
        RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
            GetWindowRect(d.m_hWnd, &before);
            RECT client;
            GetClientRect(d.m_hWnd, &client);
            // The bottom left corner holds no control.
            platform::testing::Drag(d.m_hWnd, POINT{2, client.bottom - 3}, 30, 20);
            EXPECT_TRUE(PumpPosted());
            GetWindowRect(d.m_hWnd, &after);
            d.EndDialog(IDOK);
        });
        if (caption) {
            // The window must move by exactly the drag: 30 across, 20 down.
            EXPECT_EQ(after.left - before.left, 30);
            EXPECT_EQ(after.top - before.top, 20);
            ASSERT_FALSE(dialog.moves.empty());
            // The last recorded WM_MOVE must agree with the final window rectangle.
            EXPECT_EQ(dialog.moves.back().x, after.left);
            EXPECT_EQ(dialog.moves.back().y, after.top);
        } else {
            EXPECT_EQ(after.left, before.left);
            EXPECT_EQ(after.top, before.top);
            EXPECT_TRUE(dialog.moves.empty());
        }
    }
}

// Device contexts that are only numbers: enough to see which messages carry which.
struct FakeDrawing {
    // Never reset and shared by every test in the process, so only released > 0 is checked.
    static inline int released = 0;
    static HDC WindowDc(HWND hwnd) {
        // Gives each window a distinct, non-null fake HDC, its handle plus 1, so a test can tell
        // whose DC a message carried.
        return reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(hwnd) + 1);
    }
    static void Release(HWND, HDC) { ++released; }
    // The same number cast to CDC*; the handlers here only store and compare it.
    static CDC* FromHandle(HDC dc) { return reinterpret_cast<CDC*>(dc); }
    // Every DC reports blue text and bkMode 1, and the call always succeeds.
    static bool Colours(HDC, platform::DcColors* out) {
        out->text = RGB(0, 0, 255);
        out->bkMode = 1;
        return true;
    }
    // Only the brush that ColourDialog::OnCtlColor returns maps to white; any other brush reports
    // failure.
    static bool Brush(HBRUSH brush, COLORREF* out) {
        if (brush != reinterpret_cast<HBRUSH>(0x77))
            return false;
        *out = RGB(255, 255, 255);
        return true;
    }
    // Bundles the five fakes into a DrawingPort for SetDrawingPort.
    static platform::DrawingPort Port() {
        platform::DrawingPort hooks;
        hooks.windowDc = &WindowDc;
        hooks.releaseDc = &Release;
        hooks.dcFromHandle = &FromHandle;
        hooks.dcColors = &Colours;
        hooks.brushColor = &Brush;
        return hooks;
    }
};

// Records the DC, control id and kind of each WM_CTLCOLOR, the DC of each WM_ERASEBKGND, and
// counts WM_PAINT.
class ColourDialog : public RecordingDialog {
  public:
    struct Asked {
        CDC* dc;
        int id;
        UINT kind;
    };
    std::vector<Asked> asked;
    std::vector<CDC*> erased;
    int paints = 0;

  protected:
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        // A colour message with no control is recorded with id 0.
        asked.push_back({dc, control != nullptr ? control->GetDlgCtrlID() : 0, kind});
        // Always the brush FakeDrawing::Brush recognises, which the view then reports as a white
        // background.
        return reinterpret_cast<HBRUSH>(0x77);
    }
    afx_msg BOOL OnEraseBkgnd(CDC* dc) {
        erased.push_back(dc);
        // TRUE reports the background as erased.
        return TRUE;
    }
    afx_msg void OnPaint() {
        ++paints;
        CWnd::OnPaint();
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ColourDialog, RecordingDialog)
ON_WM_CTLCOLOR()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(ViewTest, PaintingAndColourMessagesCarryTheDrawingCodesDeviceContexts) {
    const platform::DrawingPort hooks = FakeDrawing::Port();
    // The previous port is kept and put back right after RunWith, before any ASSERT can return
    // early and leave the fake installed for later tests.
    const platform::DrawingPort* before = platform::SetDrawingPort(&hooks);
    ColourDialog dialog;
    HWND dlg = nullptr;
    platform::testing::ViewState link, list;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        dlg = d.m_hWnd;
        ::SendMessageA(Item(d, wintest::kList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("FAQ"));
        // Waits for a paint, then flushes posted messages, so the colour messages have come before
        // the widgets are inspected.
        PumpUntil([&] { return dialog.paints > 0; }, 2000);
        EXPECT_TRUE(PumpPosted());
        link = InspectView(Item(d, wintest::kLink));
        list = InspectView(Item(d, wintest::kList));
        d.EndDialog(IDOK);
    });
    platform::SetDrawingPort(before);
    ASSERT_FALSE(dialog.erased.empty()) << "showing the dialog erases its background";
    // The first erase must carry the dialog's fake DC: WindowDc gives handle plus 1, and
    // FromHandle casts it unchanged.
    EXPECT_EQ(dialog.erased[0], FakeDrawing::FromHandle(FakeDrawing::WindowDc(dlg)));
    EXPECT_GT(dialog.paints, 0);
    // Gives the kind of the first colour request for that id, or -1 if none came.
    auto kindOf = [&](int id) -> int {
        for (auto& a : dialog.asked) {
            if (a.id == id)
                return static_cast<int>(a.kind);
        }
        return -1;
    };
    EXPECT_EQ(kindOf(wintest::kLink), CTLCOLOR_STATIC);
    EXPECT_EQ(kindOf(wintest::kLabel), CTLCOLOR_STATIC);
    EXPECT_EQ(kindOf(wintest::kList), CTLCOLOR_LISTBOX);
    EXPECT_EQ(kindOf(wintest::kButton), CTLCOLOR_BTN);
    EXPECT_EQ(kindOf(wintest::kEdit), CTLCOLOR_EDIT);
    // RGB(0,0,255) is the COLORREF 0xFF0000; the view reports colours as 0xRRGGBB, so blue reads
    // 0x0000FF.
    EXPECT_EQ(link.textColor, 0x0000FFu) << "COLORREF 0xFF0000 is blue";
    // bkMode 1 is TRANSPARENT.
    EXPECT_TRUE(link.transparent);
    EXPECT_EQ(list.textColor, 0x0000FFu);
    // White comes from the brush that OnCtlColor returned, through FakeDrawing::Brush.
    EXPECT_EQ(list.backgroundColor, 0xFFFFFFu);
    EXPECT_GT(FakeDrawing::released, 0);
}

// A combo box's face asks for its colours as an edit field (editable) or a static text (a drop
// list, or disabled); only its drop-down list asks as a list box, after the face.
TEST_F(ViewTest, AComboBoxsFaceAsksByItsStyleAndOnlyItsDropDownAsAListBox) {
    struct Case {
        int id;
        DWORD style;
        UINT face;
    };
    const Case cases[] = {
        {2001, CBS_DROPDOWNLIST, CTLCOLOR_STATIC},
        {2002, CBS_DROPDOWN, CTLCOLOR_EDIT},
        {2003, CBS_SIMPLE, CTLCOLOR_EDIT},
        {2004, CBS_DROPDOWN | WS_DISABLED, CTLCOLOR_STATIC},
    };
    platform::DialogTemplate t = StandardTemplate();
    t.items.clear();
    // Four combos, 20 units apart, at y = 5, 25, 45 and 65.
    short y = 5;
    for (const Case& c : cases) {
        t.items.push_back(wintest::Item("ComboBox", c.id, c.style, "", 5, y, 100, 60));
        y += 20;
    }
    const platform::DrawingPort hooks = FakeDrawing::Port();
    const platform::DrawingPort* before = platform::SetDrawingPort(&hooks);
    ColourDialog dialog;
    RunWith(dialog, t, [&](RecordingDialog& d) {
        // Waits for at least two requests per combo, a face and a list, so 8 in all.
        PumpUntil([&] { return dialog.asked.size() >= 2 * std::size(cases); }, 2000);
        d.EndDialog(IDOK);
    });
    platform::SetDrawingPort(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<UINT> kinds;
        for (const auto& a : dialog.asked) {
            if (a.id == c.id)
                kinds.push_back(a.kind);
        }
        ASSERT_GE(kinds.size(), 2u);
        // The first request is the face, with the kind its style calls for; the second is the
        // drop-down list.
        EXPECT_EQ(c.face, kinds[0]);
        EXPECT_EQ(static_cast<UINT>(CTLCOLOR_LISTBOX), kinds[1]);
        // Face and list requests must come in equal numbers, one list request for each face
        // request.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), c.face),
                  std::count(kinds.begin(), kinds.end(), static_cast<UINT>(CTLCOLOR_LISTBOX)))
            << "each ask of the face, and only one, is followed by its drop-down's";
    }
}

TEST_F(ViewTest, WithoutTheDrawingCodeNoHandlerGetsANullDeviceContext) {
    // With no port installed, handlers get no erase or colour messages at all, rather than
    // messages with a null DC; painting still happens.
    const platform::DrawingPort* before = platform::SetDrawingPort(nullptr);
    ColourDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        PumpUntil([&] { return dialog.paints > 0; }, 2000);
        EXPECT_TRUE(PumpPosted());
        d.EndDialog(IDOK);
    });
    platform::SetDrawingPort(before);
    EXPECT_TRUE(dialog.erased.empty());
    EXPECT_TRUE(dialog.asked.empty());
    EXPECT_GT(dialog.paints, 0) << "WM_PAINT still comes";
}

// The user interface starts with the drawing code's port installed, in every process that runs
// it: handlers get the erase and colour messages with device contexts that draw.
TEST_F(ViewTest, TheUserInterfaceStartsWithTheDrawingCodesDeviceContexts) {
    ColourDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        // The test installs no port, so the DCs come from whatever port is in place when the user
        // interface starts.
        PumpUntil([&] { return !dialog.erased.empty() && !dialog.asked.empty(); }, 10000);
        d.EndDialog(IDOK);
    });
    ASSERT_FALSE(dialog.erased.empty());
    EXPECT_NE(dialog.erased[0], nullptr);
    ASSERT_FALSE(dialog.asked.empty());
    EXPECT_NE(dialog.asked[0].dc, nullptr);
}

TEST_F(ViewTest, TheDialogTakesTheIconOfWmSetIcon) {
    resbuild::Writer res = resbuild::NewRes();
    const resbuild::Bytes red = {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF,
                                 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
    // One icon image, and a group entry with id 128 that LoadIconA finds.
    resbuild::AddEntry(res, 3, 1, resbuild::IconBitmap(2, 2, 32, {}, red, resbuild::Bytes(8, 0)));
    resbuild::AddEntry(res, 14, 128, resbuild::GroupIcon({{2, 1}}));
    HMODULE module = platform::LoadResourceModuleFromBytes(res.bytes());
    HICON icon = LoadIconA(module, MAKEINTRESOURCEA(128));
    ASSERT_NE(icon, nullptr);
    RecordingDialog dialog;
    // Opposite starting values make both checks fail if the lambda never runs.
    bool before = true, after = false;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        before = InspectView(d.m_hWnd).hasIcon;
        ::SendMessageA(d.m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        after = InspectView(d.m_hWnd).hasIcon;
        d.EndDialog(IDOK);
    });
    // The module is freed only after the dialog that used its icon has ended.
    FreeLibrary(module);
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

TEST_F(ViewTest, GrabWindowWritesAPicture) {
    RecordingDialog dialog;
    std::string path = sandbox_.Path("dialog.png");
    bool grabbed = false;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        grabbed = platform::testing::GrabWindow(d.m_hWnd, path.c_str());
        d.EndDialog(IDOK);
    });
    ASSERT_TRUE(grabbed);
    std::string bytes = fixtures::Sandbox::ReadFile(path);
    // More than the 8-byte PNG signature, whose bytes 1 to 3 are "PNG".
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

}  // namespace
