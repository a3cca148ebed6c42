/*
 * Holds every window as a Record in one map keyed by its HWND number, behind one mutex, and tracks
 * what the view has yet to see in three collections: changed and repainted windows, and destroyed
 * HWNDs. TakeChanges drains them. Each mutator computes under the lock whether the change listener
 * is due, and calls it and any destroy listeners only after the lock is released. Painting state
 * (invalid, erase) and backing images live on the same records and are used by the queue's paint
 * step and the view.
 */
#include "platform/window/window_model.h"

#include <strings.h>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/handle_table.h"

namespace platform {

namespace {

// Per-window storage: the public state plus tree links, the procedure, the modal outcome (ended,
// result) and the paint flags. invalid and erase stay set until TakeInvalid or ValidateModelWindow
// clears both together.
struct Record {
    WindowState state;
    std::vector<HWND> children;
    WindowProcedure* procedure = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    bool invalid = false;
    bool erase = false;
    bool drawn = false;
    std::unique_ptr<QImage> image;
};

// The HWND's number is the map key. Sorting keys ascending is how SortedByCreation and
// InvalidWindows order windows.
uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

// Kept beside the model, without its lock, for a signal handler to read.
std::atomic<int> g_topLevelWindows{0};

// changed and repainted are sets, so a window touched many times is reported once. destroyed is a
// vector in removal order. listenerCalled stays true from the first notification until TakeChanges
// or SetChangeListener resets it.
struct Model {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::unique_ptr<Record>> windows;
    std::unordered_set<uintptr_t> changed;
    std::vector<HWND> destroyed;
    std::unordered_set<uintptr_t> repainted;
    bool listenerCalled = false;
    void (*listener)() = nullptr;
    std::vector<std::function<void(HWND, WindowProcedure*)>> destroyListeners;

    Record* Find(HWND hwnd) {
        auto it = windows.find(Key(hwnd));
        return it == windows.end() ? nullptr : it->second.get();
    }
    // Returns the listener to call once the lock is released, if this is the first change.
    void (*MarkChanged(HWND hwnd))() {
        changed.insert(Key(hwnd));
        return Pending();
    }
    // Example: three ChangeWindow calls before TakeChanges each reach here. The first returns the
    // listener, and the next two return null, so the view gets one wake-up.
    void (*Pending())() {
        if (listenerCalled || listener == nullptr)
            return nullptr;
        listenerCalled = true;
        return listener;
    }
};

Model& model() {
    static Model* m = new Model;  // used by workers and static destructors until the very end
    return *m;
}

// Always called after the lock is released: std::mutex is not recursive, so a listener that calls
// back into the model would otherwise deadlock.
void Notify(void (*listener)()) {
    if (listener != nullptr)
        listener();
}

// Copies the keys into a vector and sorts ascending, since unordered_set iteration has no stable
// order.
std::vector<HWND> SortedByCreation(const std::unordered_set<uintptr_t>& keys) {
    std::vector<uintptr_t> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<HWND> out;
    out.reserve(sorted.size());
    for (uintptr_t k : sorted)
        out.push_back(reinterpret_cast<HWND>(k));
    return out;
}

}  // namespace

// Compares class names without regard to case. Any class not listed becomes Other, and Dialog is
// never returned from here.
WindowKind KindOf(const std::string& windowClass, DWORD style) {
    auto is = [&](const char* name) { return strcasecmp(windowClass.c_str(), name) == 0; };
    if (is("Button")) {
        // Button types not named below, such as BS_PUSHBUTTON or BS_DEFPUSHBUTTON, fall to
        // PushButton.
        switch (style & BS_TYPEMASK) {
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE:
                return WindowKind::CheckBox;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                return WindowKind::RadioButton;
            case BS_GROUPBOX:
                return WindowKind::GroupBox;
            default:
                return WindowKind::PushButton;
        }
    }
    if (is("Static")) {
        DWORD type = style & SS_TYPEMASK;
        // These two ranges rely on the rectangle, frame and etched styles being numbered
        // contiguously. SS_LEFT (0), for example, lies in neither range and yields Static.
        if ((type >= SS_BLACKRECT && type <= SS_WHITEFRAME) ||
            (type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME)) {
            return WindowKind::Frame;
        }
        return WindowKind::Static;
    }
    if (is("Edit"))
        return WindowKind::Edit;
    if (is("ComboBox"))
        return WindowKind::ComboBox;
    if (is("ListBox"))
        return WindowKind::ListBox;
    if (is("msctls_progress32"))
        return WindowKind::Progress;
    return WindowKind::Other;
}

HWND CreateModelWindow(const WindowState& initial) {
    Model& m = model();
    void (*listener)() = nullptr;
    HWND hwnd;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        Record* parent = nullptr;
        // The parent is checked before a handle number is drawn, so a refused create consumes no
        // number.
        if (initial.parent != nullptr) {
            parent = m.Find(initial.parent);
            if (parent == nullptr)
                return nullptr;
        }
        hwnd = reinterpret_cast<HWND>(NewHandleNumber(HandleKind::Window));
        auto record = std::make_unique<Record>();
        record->state = initial;
        record->state.hwnd = hwnd;
        if (parent != nullptr) {
            parent->children.push_back(hwnd);
        } else {
            // The atomic count mirrors top-level records so TopLevelWindowsExist can read it
            // without the lock.
            g_topLevelWindows.fetch_add(1);
        }
        m.windows.emplace(Key(hwnd), std::move(record));
        listener = m.MarkChanged(hwnd);
    }
    Notify(listener);
    return hwnd;
}

void DestroyModelWindow(HWND hwnd) {
    Model& m = model();
    std::vector<HWND> gone;
    // Records are moved out so their destructors run after unlock, and so each listener can still
    // be given the removed window's procedure.
    std::vector<std::unique_ptr<Record>> records;  // freed outside the lock
    std::vector<std::function<void(HWND, WindowProcedure*)>> listeners;
    void (*listener)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        Record* root = m.Find(hwnd);
        if (root == nullptr)
            return;
        // Children first, so a listener never sees a child whose parent is already gone.
        std::function<void(HWND)> collect = [&](HWND h) {
            Record* r = m.Find(h);
            if (r == nullptr)
                return;
            for (HWND child : r->children)
                collect(child);
            gone.push_back(h);
        };
        collect(hwnd);
        // Only the root is detached from its parent; descendants' child lists disappear with their
        // records.
        if (Record* parent = m.Find(root->state.parent)) {
            auto& siblings = parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
        }
        if (root->state.parent == nullptr)
            g_topLevelWindows.fetch_sub(1);
        // Dropping each HWND from changed and repainted keeps TakeChanges from reporting a removed
        // window as changed. Instead it appears once in destroyed.
        for (HWND h : gone) {
            auto it = m.windows.find(Key(h));
            records.push_back(std::move(it->second));
            m.windows.erase(it);
            m.changed.erase(Key(h));
            m.repainted.erase(Key(h));
            m.destroyed.push_back(h);
        }
        // The listener list is copied under the lock, so listeners may be added while these calls
        // run.
        listeners = m.destroyListeners;
        // Destruction is recorded in destroyed rather than changed, but the listener is still
        // woken if it is due.
        listener = m.Pending();
    }
    // records[i] belongs to gone[i] because both were filled by the same loop.
    for (size_t i = 0; i < gone.size(); ++i) {
        for (auto& l : listeners)
            l(gone[i], records[i]->procedure);
    }
    Notify(listener);
}

void AddDestroyListener(std::function<void(HWND, WindowProcedure*)> listener) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.destroyListeners.push_back(std::move(listener));
}

bool IsModelWindow(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.Find(hwnd) != nullptr;
}

// With a null out, this only tests whether the window exists.
bool ReadWindow(HWND hwnd, WindowState* out) {
    return InspectWindow(hwnd, [&](const WindowState& s) {
        if (out != nullptr)
            *out = s;
    });
}

bool ChangeWindow(HWND hwnd, const std::function<void(WindowState&)>& change) {
    Model& m = model();
    void (*listener)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        Record* r = m.Find(hwnd);
        if (r == nullptr)
            return false;
        // Runs under the model's lock, so other threads never see a half-applied change.
        change(r->state);
        listener = m.MarkChanged(hwnd);
    }
    Notify(listener);
    return true;
}

bool InspectWindow(HWND hwnd, const std::function<void(const WindowState&)>& look) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    if (r == nullptr)
        return false;
    look(r->state);
    return true;
}

std::vector<HWND> ChildrenOf(HWND parent) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(parent);
    return r == nullptr ? std::vector<HWND>{} : r->children;
}

HWND ChildWithId(HWND parent, int id) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(parent);
    if (r == nullptr)
        return nullptr;
    for (HWND child : r->children) {
        Record* c = m.Find(child);
        if (c != nullptr && c->state.id == id)
            return child;
    }
    return nullptr;
}

HWND TopLevelOf(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    // Climbs parent links. If a parent is not found, the climb stops at the last record reached.
    while (r != nullptr && r->state.parent != nullptr) {
        Record* up = m.Find(r->state.parent);
        if (up == nullptr)
            break;
        r = up;
    }
    return r == nullptr ? nullptr : r->state.hwnd;
}

bool TopLevelWindowsExist() {
    return g_topLevelWindows.load() > 0;
}

std::vector<HWND> AllWindows() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::unordered_set<uintptr_t> keys;
    for (auto& entry : m.windows)
        keys.insert(entry.first);
    return SortedByCreation(keys);
}

bool IsShownInModel(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    if (r == nullptr)
        return false;
    // Every record from the window up to its top-level window must have visible set; one hidden
    // ancestor hides the whole subtree.
    for (; r != nullptr; r = m.Find(r->state.parent)) {
        if (!r->state.visible)
            return false;
    }
    return true;
}

bool AcceptsUserInput(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    if (r == nullptr)
        return false;
    for (; r != nullptr; r = m.Find(r->state.parent)) {
        // A dialog whose modal run has ended also blocks input to all of its controls, even before
        // it is destroyed.
        if (!r->state.visible || !r->state.enabled || r->ended)
            return false;
    }
    return true;
}

POINT ClientOriginOnScreen(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    POINT p{0, 0};
    // Adds each level's left and top. Example: a dialog at (100,50) with a button at (10,20) gives
    // (110,70).
    for (Record* r = m.Find(hwnd); r != nullptr; r = m.Find(r->state.parent)) {
        p.x += r->state.rect.left;
        p.y += r->state.rect.top;
    }
    return p;
}

void SetWindowProcedure(HWND hwnd, WindowProcedure* procedure) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (Record* r = m.Find(hwnd))
        r->procedure = procedure;
}

WindowProcedure* WindowProcedureOf(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    return r == nullptr ? nullptr : r->procedure;
}

bool EndModal(HWND hwnd, INT_PTR result) {
    Model& m = model();
    void (*listener)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        Record* r = m.Find(hwnd);
        if (r == nullptr)
            return false;
        // ended is never cleared afterwards. Hiding the window and marking it changed lets the
        // view drop it from the screen.
        r->ended = true;
        r->result = result;
        r->state.visible = false;
        listener = m.MarkChanged(hwnd);
    }
    Notify(listener);
    return true;
}

bool ModalEnded(HWND hwnd, INT_PTR* result) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    if (r == nullptr || !r->ended)
        return false;
    if (result != nullptr)
        *result = r->result;
    return true;
}

bool InEndedModal(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Checks the window itself first, then each parent.
    for (Record* r = m.Find(hwnd); r != nullptr; r = m.Find(r->state.parent)) {
        if (r->ended)
            return true;
    }
    return false;
}

void InvalidateModelWindow(HWND hwnd, bool erase) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (Record* r = m.Find(hwnd)) {
        r->invalid = true;
        // Erase requests accumulate: once any invalidation asked for an erase, it stays requested
        // until the flags are taken or validated.
        r->erase = r->erase || erase;
    }
}

void ValidateModelWindow(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (Record* r = m.Find(hwnd))
        r->invalid = r->erase = false;
}

std::vector<HWND> InvalidWindows() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::vector<uintptr_t> found;
    for (auto& [key, r] : m.windows) {
        if (r->invalid)
            found.push_back(key);
    }
    // Ascending keys follow creation order, which places parents before their children.
    std::sort(found.begin(), found.end());
    std::vector<HWND> out;
    for (uintptr_t key : found)
        out.push_back(reinterpret_cast<HWND>(key));
    return out;
}

bool TakeInvalid(HWND hwnd, bool* erase) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    if (r == nullptr || !r->invalid)
        return false;
    if (erase != nullptr)
        *erase = r->erase;
    // Clears both flags in the same locked step that reports them, so two callers cannot both
    // paint the same invalidation.
    r->invalid = r->erase = false;
    return true;
}

QImage* BackingImage(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    if (r == nullptr)
        return nullptr;
    const RECT& rc = r->state.rect;
    // Each side is clamped to at least 1, so an empty or inverted rect still yields an image. A
    // rect of (0,0,0,0) gives 1x1.
    QSize size(std::max<LONG>(rc.right - rc.left, 1), std::max<LONG>(rc.bottom - rc.top, 1));
    // A new image is made only when the size differs, so repeated calls at one size return the
    // same image.
    if (!r->image || r->image->size() != size) {
        auto image = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        if (r->image) {
            QPainter painter(image.get());
            // Source mode copies the old pixels, alpha included, instead of blending them onto the
            // transparent fill. A shrunken image keeps only the old top-left part.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(0, 0, *r->image);
        }
        r->image = std::move(image);
    }
    return r->image.get();
}

void BackingImageChanged(HWND hwnd) {
    Model& m = model();
    void (*listener)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        Record* r = m.Find(hwnd);
        if (r == nullptr)
            return;
        // drawn is never cleared, so once a window has been drawn into, the view keeps painting
        // its image.
        r->drawn = true;
        m.repainted.insert(Key(hwnd));
        // Goes to repainted rather than changed, so the view can refresh the image without
        // re-reading the state.
        listener = m.Pending();
    }
    Notify(listener);
}

bool BackingImageDrawn(HWND hwnd) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    Record* r = m.Find(hwnd);
    return r != nullptr && r->drawn;
}

namespace {
// These defaults hold until the view calls SetScreenSize.
std::atomic<int> g_screenWidth{1024};
std::atomic<int> g_screenHeight{768};
}  // namespace

void SetScreenSize(SIZE size) {
    g_screenWidth.store(size.cx);
    g_screenHeight.store(size.cy);
}

SIZE ScreenSize() {
    return SIZE{g_screenWidth.load(), g_screenHeight.load()};
}

void SetChangeListener(void (*listener)()) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.listener = listener;
    // Resetting the flag ensures a newly installed listener hears about the next change even if
    // the old one was already called.
    m.listenerCalled = false;
}

ModelChanges TakeChanges() {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    ModelChanges out;
    out.changed = SortedByCreation(m.changed);
    out.repainted = SortedByCreation(m.repainted);
    // The swap leaves destroyed empty. The two clears and the flag reset make the next change wake
    // the listener again.
    out.destroyed.swap(m.destroyed);
    m.changed.clear();
    m.repainted.clear();
    m.listenerCalled = false;
    return out;
}

// No MarkChanged here, so the view's own frame changes do not come back to it as changes.
void SetWindowRectFromView(HWND hwnd, const RECT& rect) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (Record* r = m.Find(hwnd))
        r->state.rect = rect;
}

void SetIconicFromView(HWND hwnd, bool iconic) {
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (Record* r = m.Find(hwnd))
        r->state.iconic = iconic;
}

}  // namespace platform
