// The loader entry, the environment and the controller options.
#include "args.h"
#include "engine.h"
#include "objects.h"
#include "resources.h"

#include <shlobj.h>

namespace wv
{

namespace
{

// Holds the two options a program sets before creating a controller.
// CreateCoreWebView2ControllerWithOptions reads them back through the interface getters (see
// ControllerOptionsInPrivate) and never casts to this class.
class ControllerOptions final
    : public Object<ControllerOptions, ICoreWebView2ControllerOptions, ICoreWebView2ControllerOptions>
{
  public:
    static constexpr const char* kKind = "ControllerOptions";
    WV_TEXT_PROPERTY(ProfileName, profile_)
    WV_PROPERTY(IsInPrivateModeEnabled, BOOL, inPrivate_)
    std::wstring profile_;
    bool inPrivate_ = false;
};

// State is small: the user data folder, the id of the creating thread and one handler list. A view
// created here keeps a reference in v->env, and NewWindowArgs::put_NewWindow compares those
// pointers to tell whether two views belong together, so one environment has to stay one object.
class Environment final
    : public Object<Environment, ICoreWebView2Environment15, ICoreWebView2Environment, ICoreWebView2Environment2,
                    ICoreWebView2Environment3, ICoreWebView2Environment4, ICoreWebView2Environment5,
                    ICoreWebView2Environment6, ICoreWebView2Environment7, ICoreWebView2Environment8,
                    ICoreWebView2Environment9, ICoreWebView2Environment10, ICoreWebView2Environment11,
                    ICoreWebView2Environment12, ICoreWebView2Environment13, ICoreWebView2Environment14,
                    ICoreWebView2Environment15>
{
  public:
    static constexpr const char* kKind = "Environment";
    // The id of the constructing thread is where Create posts its work later, so build the object
    // on the thread that is to run the program's callbacks.
    explicit Environment(std::wstring folder) : folder_(std::move(folder)), thread_(GetCurrentThreadId()) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        // An armed failure is returned directly and before the arguments are looked at; the
        // handler is not called in that case.
        if (auto hr = Failure("CreateCoreWebView2Controller"))
            return *hr;
        return Create(parent, false, L"", handler);
    }

    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override
    {
        return Made("CreateWebResourceResponse", response,
                    [&] { return MakeResponse(Ref<IStream>::Share(content), status, Str(reason), Str(headers)); });
    }

    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override { return OutString(L"120.0.0.0", v); }
    WV_EVENT_PAIR(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler, versions_)

    HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* postData, LPCWSTR headers,
                                                       ICoreWebView2WebResourceRequest** request) override
    {
        // Built without Made, so no armed failure is consulted here; a null out pointer is the one
        // thing refused.
        if (!request)
            return E_POINTER;
        *request =
            MakeRequest(Str(uri), Str(method), ParseHeaderLines(Str(headers)), Ref<IStream>::Share(postData)).Detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** out) override
    {
        return Made("CreatePrintSettings", out, MakePrintSettings);
    }

    HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* v) override { return OutString(folder_, v); }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override
    {
        return Made("CreateCoreWebView2ControllerOptions", out, MakeControllerOptions);
    }

    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* options,
                                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        if (auto hr = Failure("CreateCoreWebView2ControllerWithOptions"))
            return *hr;
        // With null options the helper leaves profile empty and returns false, which makes this
        // call equal to CreateCoreWebView2Controller.
        std::wstring profile;
        const bool inPrivate = ControllerOptionsInPrivate(options, &profile);
        return Create(parent, inPrivate, profile, handler);
    }

    HRESULT STDMETHODCALLTYPE CreateFindOptions(ICoreWebView2FindOptions** out) override
    {
        return Made("CreateFindOptions", out, MakeFindOptions);
    }

  private:
    // A factory method: a null out pointer or an armed failure for `call`
    // answers first; otherwise the new object goes to `out`.
    template <typename T, typename F> static HRESULT Made(const char* call, T** out, F make)
    {
        // Detach, further down, hands the new reference to the caller, who has to release it.
        if (!out)
            return E_POINTER;
        if (auto hr = Failure(call))
            return *hr;
        *out = make().Detach();
        return S_OK;
    }
    // Shared end of both controller calls. Bad arguments are answered by the return value; once
    // the work is posted the return value is S_OK and the outcome, good or bad, reaches the
    // program through the handler.
    HRESULT Create(HWND parent, bool inPrivate, std::wstring profile,
                   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
    {
        if (!handler)
            return E_POINTER;
        if (!parent || !IsWindow(parent))
            return E_INVALIDARG;
        // The posted work outlives this call, so the handler and the environment are held by
        // references of their own.
        auto h = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Share(handler);
        auto self = Ref<ICoreWebView2Environment>::Share(this);
        // Asked now and not inside the posted work, so that an armed failure belongs to this call
        // even when several creations are waiting in the queue.
        const auto late = AsyncFailure("controllerCompleted");
        Post(thread_,
             [h, self, parent, inPrivate, profile, late, folder = folder_]
             {
                 if (late)
                 {
                     h->Invoke(*late, nullptr);
                     return;
                 }
                 // A parent destroyed meanwhile cannot take a view.
                 if (!IsWindow(parent))
                 {
                     // Reported through the handler, unlike the E_INVALIDARG for the same
                     // condition above, because Create has already returned S_OK.
                     h->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
                     return;
                 }
                 // The view's fields are filled before the controller is made and before
                 // engine::OpenPage gets the view. The env reference keeps the environment alive
                 // as long as the view holds it.
                 auto v = NewView();
                 v->parent = parent;
                 v->inPrivate = inPrivate;
                 v->profileName = profile;
                 v->env = self;
                 Ref<ICoreWebView2Controller> controller = MakeController(v);
                 // Runs with the page's result in engine mode and with S_OK otherwise. Its
                 // captured reference keeps the controller alive while the page opens; it is
                 // mutable because the failure path resets that reference.
                 auto created = [h, v, controller, parent, inPrivate](HRESULT hr) mutable
                 {
                     // The view can be closed while its page opens: with hr S_OK and v->closed
                     // set, the handler gets E_ABORT and no controller.
                     if (FAILED(hr) || v->closed)
                     {
                         // The view never reaches the program.
                         controller = nullptr;
                         h->Invoke(FAILED(hr) ? hr : E_ABORT, nullptr);
                         return;
                     }
                     // Emitted before the handler runs, so the record names the view ahead of
                     // whatever the program does with it.
                     Emit({{"event", "viewCreated"},
                           {"view", v->id},
                           {"parent", static_cast<long long>(reinterpret_cast<intptr_t>(parent))},
                           {"inPrivate", inPrivate}});
                     h->Invoke(S_OK, controller.get());
                 };
                 // In engine mode the view is handed over once its page is
                 // ready; the page's profile is the environment's folder.
                 if (engine::Active())
                     engine::OpenPage(v, folder, created);
                 else
                     created(S_OK);
             });
        return S_OK;
    }

    std::wstring folder_;
    DWORD thread_;
    Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> versions_;
};

} // namespace

Ref<ICoreWebView2ControllerOptions> MakeControllerOptions()
{
    return Make<ControllerOptions>();
}

// Returns the in-private flag and writes the profile name. The string behind profile stays as it
// was when options is null or the name cannot be read.
bool ControllerOptionsInPrivate(ICoreWebView2ControllerOptions* options, std::wstring* profile)
{
    if (!options)
        return false;
    BOOL inPrivate = FALSE;
    options->get_IsInPrivateModeEnabled(&inPrivate);
    LPWSTR name = nullptr;
    if (SUCCEEDED(options->get_ProfileName(&name)) && name)
    {
        *profile = name;
        // The getter's string belongs to the caller, so it is freed once copied.
        CoTaskMemFree(name);
    }
    return inPrivate != FALSE;
}

Ref<ICoreWebView2Environment15> MakeEnvironment(std::wstring folder)
{
    return Make<Environment>(std::move(folder));
}

} // namespace wv

// Entry point the program's loader calls. A null handler or an armed failure is returned directly;
// trouble in connecting is kept in outcome and delivered through the handler, while the call
// itself returns S_OK.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler)
{
    using namespace wv;
    (void)browserExecutableFolder;
    (void)environmentOptions;
    if (!environmentCreatedHandler)
        return E_POINTER;
    if (auto hr = Failure("CreateCoreWebView2EnvironmentWithOptions"))
        return *hr;
    EnsurePoster();
    std::wstring folder = Str(userDataFolder);
    if (folder.empty())
    {
        // The runtime's default: a folder beside the executable.
        wchar_t exe[MAX_PATH] = {};
        // Example: C:\app\demo.exe gives the folder C:\app\demo.exe.WebView2.
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        folder = std::wstring(exe) + L".WebView2";
    }
    wchar_t full[MAX_PATH] = {};
    // Resolves a relative folder against the current directory of this moment; with C:\app
    // current, data becomes C:\app\data. When the call fails the folder stays as given.
    if (GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr))
        folder = full;
    // Creates missing parent folders too. A folder that already exists is reported as an error
    // code, so the result is not taken as a failure.
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);

    // A chain in which a step runs only if those before it succeeded; an armed
    // environmentCompleted failure therefore replaces a success but not a real connection error.
    HRESULT outcome = ConnectDriverIfAsked();
    if (SUCCEEDED(outcome))
        outcome = engine::ConnectIfAsked();
    if (SUCCEEDED(outcome))
        if (auto hr = AsyncFailure("environmentCompleted"))
            outcome = *hr;
    auto h = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Share(environmentCreatedHandler);
    // Posted so that the handler runs after this function has returned. The environment is made
    // inside the posted work, which gives it this thread's id.
    Post(GetCurrentThreadId(),
         [h, folder, outcome]
         {
             if (FAILED(outcome))
             {
                 h->Invoke(outcome, nullptr);
                 return;
             }
             auto env = MakeEnvironment(folder);
             Emit({{"event", "environmentCreated"}, {"userDataFolder", Utf8(folder)}});
             h->Invoke(S_OK, env.get());
         });
    return S_OK;
}
