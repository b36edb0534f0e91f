// Posting to the environment's thread, object counts, the view registry, the
// fired-event records and the journal.
#include "runtime.h"

#include <deque>
#include <mutex>

namespace wv
{

// ---- Object counts -------------------------------------------------------
namespace
{
std::mutex g_countLock;
// Used with g_countLock held. The map is never freed, so an object released during shutdown can
// still be counted out.
std::map<std::string, long>& Counts()
{
    static auto* counts = new std::map<std::string, long>(); // outlives static destructors
    return *counts;
}
std::atomic<INT64> g_token{0};
} // namespace

void CountObject(const char* kind, int delta)
{
    std::lock_guard<std::mutex> lock(g_countLock);
    // A new kind starts at zero. An entry that falls back to zero stays in the map, which is why
    // LiveObjectsByKind skips zeros.
    Counts()[kind] += delta;
}

long LiveObjects()
{
    std::lock_guard<std::mutex> lock(g_countLock);
    long n = 0;
    for (auto& [k, v] : Counts())
        n += v;
    return n;
}

std::vector<std::pair<std::string, long>> LiveObjectsByKind()
{
    std::lock_guard<std::mutex> lock(g_countLock);
    std::vector<std::pair<std::string, long>> out;
    for (auto& [k, v] : Counts())
        if (v)
            out.push_back({k, v});
    return out;
}

INT64 NextToken()
{
    // The first token is 1, which leaves 0 free to mean no registration.
    return ++g_token;
}

namespace
{
// One per thread, so calls running on different threads do not see each other's names.
thread_local const char* t_call = nullptr;
} // namespace

ApiCall::ApiCall(const char* name) : outer_(t_call)
{
    // The outermost call keeps its name. If "A" calls into "B", Current() stays "A" throughout,
    // and the destructors restore "A" and then null. Only the pointer is kept, so the name must
    // outlive the call; a literal does.
    if (!t_call)
        t_call = name;
}

ApiCall::~ApiCall()
{
    t_call = outer_;
}

const char* ApiCall::Current()
{
    return t_call;
}

// ---- Texts ---------------------------------------------------------------
std::wstring Wide(const std::string& utf8)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    // The first call only measures and the second fills. As the length is passed explicitly, no
    // terminator is counted: the two bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Str(LPCWSTR s)
{
    return s ? std::wstring(s) : std::wstring();
}

// The caller owns the copy and frees it with CoTaskMemFree.
HRESULT OutString(const std::wstring& value, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    // Room for the terminator is included: "abc" takes (3 + 1) * 2 = 8 bytes.
    const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    auto* p = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!p)
    {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    memcpy(p, value.c_str(), bytes);
    *out = p;
    return S_OK;
}

// ---- Posting -------------------------------------------------------------
namespace
{
// The message carries no data; it only wakes the window, and the work itself waits in the thread's
// queue.
constexpr UINT kRunTask = WM_APP + 0x57;

struct Poster
{
    HWND hwnd = nullptr;
    std::deque<std::function<void()>> tasks;
};
std::mutex g_postLock;
std::map<DWORD, Poster>& Posters()
{
    static auto* posters = new std::map<DWORD, Poster>();
    return *posters;
}
// The first thread to call EnsurePoster; zero until then, and not changed afterwards.
DWORD g_uiThread = 0;

LRESULT CALLBACK PosterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Creating the window sends messages here while PosterWindow's caller holds the lock, so these
    // must be passed on before the lock is touched.
    if (msg != kRunTask)
        return DefWindowProcW(hwnd, msg, wp, lp);
    std::function<void()> task;
    {
        // The lock is released before the task runs. A task may well call Post, which takes the
        // same mutex and would otherwise deadlock. One message runs one task, so other messages
        // get their turn in between.
        std::lock_guard<std::mutex> lock(g_postLock);
        auto& p = Posters()[GetCurrentThreadId()];
        if (p.tasks.empty())
            return 0;
        task = std::move(p.tasks.front());
        p.tasks.pop_front();
    }
    task();
    return 0;
}

HWND PosterWindow(DWORD thread)
{
    // Called with the lock held; the window is made on first use by its own
    // thread (a window belongs to the thread that creates it).
    auto& p = Posters()[thread];
    // For another thread this returns whatever exists, possibly null; a window made here for it
    // would be served by the wrong message loop.
    if (p.hwnd || thread != GetCurrentThreadId())
        return p.hwnd;
    // The window class belongs to the process, so it is registered once however many threads make
    // a window.
    static ATOM atom = []
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = PosterProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"WebView2StandInPoster";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    p.hwnd = CreateWindowExW(0, L"WebView2StandInPoster", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    return p.hwnd;
}
} // namespace

// Has to run on a thread before others can post to it.
void EnsurePoster()
{
    std::lock_guard<std::mutex> lock(g_postLock);
    PosterWindow(GetCurrentThreadId());
    if (!g_uiThread)
        g_uiThread = GetCurrentThreadId();
}

void Post(DWORD thread, std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(g_postLock);
    HWND hwnd = PosterWindow(thread);
    if (!hwnd)
        return; // a thread that never made an environment has no loop of ours
    // Queued before the message is sent, so the wake-up finds its task.
    Posters()[thread].tasks.push_back(std::move(task));
    PostMessageW(hwnd, kRunTask, 0, 0);
}

void PostUi(std::function<void()> task)
{
    // Before any EnsurePoster the task goes to the calling thread, whose window is then made on
    // the spot.
    Post(g_uiThread ? g_uiThread : GetCurrentThreadId(), std::move(task));
}

DWORD UiThread()
{
    return g_uiThread;
}

// Sums all threads' queues. A task is taken off before it runs and does not count itself, so the
// driver's idle check can see zero from inside its own task.
size_t PendingTasks()
{
    std::lock_guard<std::mutex> lock(g_postLock);
    size_t n = 0;
    for (auto& [t, p] : Posters())
        n += p.tasks.size();
    return n;
}

// ---- Views ---------------------------------------------------------------
namespace
{
// By number; empty once the view is forgotten (see ForgetView).
std::vector<std::shared_ptr<ViewState>> g_views;
// Ordered by id, and ids only grow, so begin() is the oldest record. Once 512 are held, the next
// event drops the oldest.
std::map<int, std::shared_ptr<Fired>> g_fired;
int g_firedSeq = 0;
} // namespace

std::shared_ptr<ViewState> NewView()
{
    auto v = std::make_shared<ViewState>();
    // The number is the position plus one. Forgetting a view empties its slot without removing it,
    // so numbers are not reused.
    v->id = static_cast<int>(g_views.size()) + 1;
    v->settings = std::make_shared<SettingsValues>(DefaultSettings());
    g_views.push_back(v);
    return v;
}

std::shared_ptr<ViewState> FindView(int id)
{
    if (id < 1 || id > static_cast<int>(g_views.size()))
        return nullptr;
    if (auto& v = g_views[static_cast<size_t>(id - 1)])
        return v;
    // Forgotten: a closed view with nothing recorded, made for the caller.
    auto v = std::make_shared<ViewState>();
    // This object is not put in the registry: each lookup of a forgotten view makes a fresh one,
    // and changes to it are lost.
    v->id = id;
    v->closed = true;
    v->settings = std::make_shared<SettingsValues>();
    return v;
}

std::vector<std::shared_ptr<ViewState>> AllViews()
{
    std::vector<std::shared_ptr<ViewState>> kept;
    for (auto& v : g_views)
        if (v)
            kept.push_back(v);
    return kept;
}

int ViewsMade()
{
    // Counts forgotten views too, unlike AllViews.
    return static_cast<int>(g_views.size());
}

// Only the registry's reference is dropped, and only for a closed view; other holders keep the
// state alive.
void ForgetView(int id)
{
    if (id >= 1 && id <= static_cast<int>(g_views.size()) && g_views[static_cast<size_t>(id - 1)]->closed)
        g_views[static_cast<size_t>(id - 1)].reset();
}

// ---- Fired events --------------------------------------------------------
std::shared_ptr<Fired> NewFired(const std::string& event, int view)
{
    auto f = std::make_shared<Fired>();
    f->id = ++g_firedSeq;
    f->event = event;
    f->view = view;
    g_fired[f->id] = f;
    // Keep the records of the last few hundred events only.
    while (g_fired.size() > 512)
        g_fired.erase(g_fired.begin());
    return f;
}

std::shared_ptr<Fired> FindFired(int id)
{
    auto it = g_fired.find(id);
    // Null also for an event whose record has been dropped as too old.
    return it == g_fired.end() ? nullptr : it->second;
}

json FiredJson(const Fired& f)
{
    json j = f.result;
    j["fired"] = f.id;
    j["deferred"] = f.deferralTaken;
    j["deferralCompleted"] = f.completions > 0;
    if (f.completions > 1)
        j["deferralCompletions"] = f.completions;
    return j;
}

namespace
{
void RunThen(const std::shared_ptr<Fired>& f)
{
    if (f->thenRan)
        return;
    // Set even when there is no follow-up, so repeated completions cannot start it twice.
    f->thenRan = true;
    if (f->then)
    {
        // The request's own outcome follows on a later turn, as the runtime
        // acts on the arguments only after the event has been dispatched.
        auto then = std::move(f->then);
        // A moved-from function has an unspecified value, so it is emptied explicitly.
        f->then = nullptr;
        PostUi(std::move(then));
    }
}
} // namespace

void HandlersReturned(const std::shared_ptr<Fired>& f, const std::vector<HRESULT>& results)
{
    json hrs = json::array();
    for (HRESULT hr : results)
        hrs.push_back(static_cast<int32_t>(hr));
    f->result["handlers"] = hrs;
    f->handlersDone = true;
    // The follow-up needs both the handlers' return and any deferral's completion. If a handler
    // completes its deferral before returning, Complete holds back and this line starts the
    // follow-up; if completion comes later, this line is skipped and Complete starts it.
    if (!f->deferralTaken || f->completions > 0)
        RunThen(f);
}

namespace
{
class Deferral final : public Object<Deferral, ICoreWebView2Deferral, ICoreWebView2Deferral>
{
  public:
    static constexpr const char* kKind = "Deferral";
    explicit Deferral(std::shared_ptr<Fired> f) : f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        ApiCall call("Complete");
        // A result from Failure ends the call before the completion is counted, so the event stays
        // deferred.
        if (auto hr = Failure("Complete"))
            return *hr;
        // Repeated calls are counted and reported, but RunThen acts only on the first.
        ++f_->completions;
        Emit({{"event", "deferralCompleted"}, {"view", f_->view}, {"name", f_->event}, {"result", FiredJson(*f_)}});
        if (f_->handlersDone)
            RunThen(f_);
        return S_OK;
    }

  private:
    std::shared_ptr<Fired> f_;
};
} // namespace

Ref<ICoreWebView2Deferral> MakeDeferral(std::shared_ptr<Fired> f)
{
    // Must happen before HandlersReturned looks at the flag, or the event goes ahead without
    // waiting.
    f->deferralTaken = true;
    return Make<Deferral>(std::move(f));
}

} // namespace wv
